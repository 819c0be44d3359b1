#pragma once
// SSH connections: a target to an authenticated connection, directly or through one jump host.
// Every hop's host key is checked against the pin file after key exchange and before anything of
// the credential is sent.
#include <libssh/libssh.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace ssh {

class Tunnel;

// One libssh session. Driven by one thread at a time; freed (without a disconnect message) with
// the last reference. A session reached through a jump host keeps the tunnel alive.
class Connection {
 public:
  explicit Connection(ssh_session s) : s_(s) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ssh_session get() const { return s_; }
  void keep_alive(std::shared_ptr<Tunnel> link) { link_ = std::move(link); }
  // Hands the session to a new owner that frees it itself (the SFTP client); the tunnel stays
  // with this object, so keep it alive as long as the session, and let the tunnel go of the
  // session before freeing it (Tunnel::detach).
  ssh_session release() { return std::exchange(s_, nullptr); }

 private:
  ssh_session s_;
  std::shared_ptr<Tunnel> link_;
};

// The host-key handler of one connection: pins on first sight, refuses a changed key. The refusal
// text is kept in its slot for the connect step to report.
class Client {
 public:
  Client(std::string host, std::uint16_t port, std::filesystem::path pin_path)
      : host_(std::move(host)), port_(port), pin_path_(std::move(pin_path)) {}
  // True to accept the server's key. Also refuses when the pin file cannot be read.
  bool check_server_key(ssh_session s);
  std::optional<std::string> take_refusal();

 private:
  std::string host_;
  std::uint16_t port_;
  std::filesystem::path pin_path_;
  std::mutex mu_;
  std::optional<std::string> refusal_;
};

struct SshHandle {
  std::shared_ptr<Connection> target;
  // Through a jump host: the tunnel that carries the target's session (it holds the jump connection
  // and its tunnel open). Empty for a direct connection.
  std::shared_ptr<Tunnel> jump;

  // A "session" channel on the target connection (blocking; run it on the session's own thread).
  // Bounded: a server that does not answer within 15 s (or before cancel is raised) fails it.
  util::Result<ssh_channel> channel_open_session_blocking() const;
  util::Result<ssh_channel> channel_open_session_blocking(const util::CancelFlag& cancel) const;
  // Sends a disconnect (by application) on the target connection and ignores the outcome.
  void disconnect_blocking() const;
  // As poll(2), for a wait on the target's socket outside libssh: through a jump host the tunnel's
  // bytes move meanwhile (they move only while the session is driven).
  int wait(pollfd* fds, nfds_t n, int timeout_ms) const;
};

// The libssh event a loop on the target's session polls. Through a jump host it is the tunnel's,
// which holds the session's socket and the relay; otherwise a new one holding the session, removed
// again at the end. A loop adds and removes its own descriptors as usual.
class SessionEvent {
 public:
  explicit SessionEvent(const SshHandle& h);
  ~SessionEvent();
  SessionEvent(const SessionEvent&) = delete;
  SessionEvent& operator=(const SessionEvent&) = delete;
  ssh_event get() const { return ev_; }

 private:
  ssh_session s_;
  ssh_event ev_;
  bool own_;
};

struct ConnectLimits {
  std::chrono::milliseconds handshake{15000};
  // The connection carries bulk data (a remote screen's pixels, megabytes a picture): where the
  // processor has AES instructions it offers AES-GCM first, which costs several times less
  // processor time per byte there than ChaCha20-Poly1305, the library's first choice. The same
  // ciphers are offered either way, so every server that accepts one connection accepts the other.
  bool bulk = false;
};

// Blocking forms, for code that already runs on a session thread or the blocking pool.
util::Result<SshHandle> connect_blocking(const SshTarget& target, const std::filesystem::path& pin_path,
                                         const ConnectLimits& limits, const util::CancelFlag& cancel);

// Connects within 15 s per hop (resolution, TCP, handshake and the host-key check).
util::Task<util::Result<SshHandle>> connect(const SshTarget& target);
util::Task<util::Result<SshHandle>> connect(const SshTarget& target, std::filesystem::path pin_path,
                                            ConnectLimits limits);

// The fingerprint ("SHA256:...") and algorithm name of a session's server key.
util::Result<std::pair<std::string, std::string>> server_key_identity(ssh_session s);

}  // namespace ssh
