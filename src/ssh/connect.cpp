#include "ssh/connect.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "known_hosts/known_hosts.hpp"
#include "models/authentication.hpp"
#include "ssh/tunnel.hpp"
#include "util/bytes.hpp"

namespace ssh {

namespace {

using Clock = std::chrono::steady_clock;

std::string lib_error(void* obj) {
  const char* e = ssh_get_error(obj);
  return e && *e ? std::string(e) : std::string("unknown SSH error");
}

bool has_control_chars(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Waits briefly for the session's socket so a non-blocking libssh call can make progress; through
// the tunnel `via` when the session runs over one that has joined it.
void wait_socket(ssh_session s, int ms, Tunnel* via = nullptr) {
  int fd = ssh_get_fd(s);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  pollfd p{fd, POLLIN, 0};
  if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) p.events |= POLLOUT;
  if (via)
    via->wait(&p, 1, ms);
  else
    ::poll(&p, 1, ms);
}

enum class Step { Ok, Error, TimedOut, Cancelled };

// Drives a non-blocking libssh call returning SSH_OK / SSH_AGAIN / SSH_ERROR to its end.
template <class F>
Step drive(ssh_session s, F call, std::optional<Clock::time_point> deadline, const util::CancelFlag& cancel,
           Tunnel* via = nullptr) {
  for (;;) {
    int rc = call();
    if (rc == SSH_OK) return Step::Ok;
    if (rc != SSH_AGAIN) return Step::Error;
    if (cancel.load()) return Step::Cancelled;
    if (deadline && Clock::now() >= *deadline) return Step::TimedOut;
    wait_socket(s, 5, via);
  }
}

// libssh's own list of ciphers, with AES-GCM moved to the front.
constexpr const char* kBulkCiphers =
    "aes256-gcm@openssh.com,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,"
    "aes128-ctr";

bool has_aes_instructions() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#else
  return false;
#endif
}

ssh_session new_session(const SshTarget& t, const ConnectLimits& limits) {
  ssh_session s = ssh_new();
  if (!s) return nullptr;
  bool off = false;
  // Never read ~/.ssh/config or the system configuration; the host comes first so that a user
  // part inside the host text cannot override the target's user.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off);
  ssh_options_set(s, SSH_OPTIONS_HOST, t.host.c_str());
  unsigned int port = t.port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, t.user.c_str());
  // libssh writes whole packets, so holding a short one back to merge it with the next only delays
  // it: with Nagle on, a request or window message sent while earlier bytes are unacknowledged
  // waits for the peer's delayed ACK, up to 40 ms on Linux. A jump host's relay hands on packets
  // the inner session has already framed, and the target's window messages wait on that path too.
  // (A session over a tunnel's descriptor has no TCP socket of its own; libssh leaves it alone.)
  int nodelay = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
  if (limits.bulk && has_aes_instructions()) {
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kBulkCiphers);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kBulkCiphers);
  }
  return s;
}

// The private key text is encrypted when it carries a PEM encryption header or an OpenSSH key
// whose cipher is not "none".
bool looks_encrypted(const std::string& text) {
  if (text.find("ENCRYPTED") != std::string::npos) return true;
  auto b = text.find("-----BEGIN OPENSSH PRIVATE KEY-----");
  if (b == std::string::npos) return false;
  // The cipher name follows the magic at the start of the decoded body.
  std::string body;
  auto start = text.find('\n', b);
  auto end = text.find("-----END", start);
  if (start == std::string::npos || end == std::string::npos) return false;
  for (char c : text.substr(start, end - start))
    if (!std::isspace(static_cast<unsigned char>(c))) body += c;
  static const std::string tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string raw;
  unsigned v = 0;
  int bits = 0;
  for (char c : body.substr(0, std::min<std::size_t>(body.size(), 64))) {
    auto pos = tbl.find(c);
    if (pos == std::string::npos) break;
    v = (v << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      raw += static_cast<char>((v >> bits) & 0xff);
    }
  }
  const std::string magic("openssh-key-v1\0", 15);
  if (raw.size() < magic.size() + 8 || raw.compare(0, magic.size(), magic) != 0) return false;
  std::size_t off = magic.size();
  uint32_t len = util::load_be32(raw.data() + off);
  if (off + 4 + len > raw.size()) return true;
  return raw.compare(off + 4, len, "none") != 0;
}

// Repeats a non-blocking libssh authentication call while it answers SSH_AUTH_AGAIN, under the
// deadline; nullopt when the deadline passed or the caller gave up (the reason is in why).
template <class F>
std::optional<int> drive_auth(ssh_session s, F call, Clock::time_point deadline, const util::CancelFlag& cancel,
                              std::string& why) {
  for (;;) {
    int rc = call();
    if (rc != SSH_AUTH_AGAIN) return rc;
    if (cancel.load()) {
      why = "the SSH connection was abandoned";
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      why = "timed out";
      return std::nullopt;
    }
    wait_socket(s, 5);
  }
}

util::Result<void> authenticate(ssh_session s, const SshTarget& t, const ConnectLimits& limits,
                                const util::CancelFlag& cancel) {
  BV_TRY_VOID(models::check_ssh_kind(t.kind));
  const auto deadline = Clock::now() + limits.handshake;
  const long secs = std::chrono::duration_cast<std::chrono::seconds>(limits.handshake).count();
  auto failed = [&](const std::string& why) {
    return util::fail(fmt::format("SSH authentication failed for {}@{}: {}", t.user, t.host, why));
  };
  auto gave_up = [&](const std::string& why) {
    if (why == "timed out")
      return util::fail(fmt::format("SSH authentication with {}:{} timed out after {}s", t.host, t.port, secs));
    return util::fail(why);
  };
  std::string why;
  // As OpenSSH does: a "none" request first. Its answer lists the methods the server takes, and by
  // the time it arrives the server's extension message (the signature algorithms it accepts for
  // keys, sent right after key exchange) has been read, so an RSA key is signed with SHA-2 rather
  // than refused by libssh before anything is sent.
  auto none = drive_auth(s, [&] { return ssh_userauth_none(s, nullptr); }, deadline, cancel, why);
  if (!none) return gave_up(why);
  if (*none == SSH_AUTH_SUCCESS) return {};
  if (*none == SSH_AUTH_ERROR) return failed(lib_error(s));
  const int methods = ssh_userauth_list(s, nullptr);
  const int wanted = t.kind == "password" ? SSH_AUTH_METHOD_PASSWORD : SSH_AUTH_METHOD_PUBLICKEY;
  if (methods != 0 && (methods & wanted) == 0)
    return failed(fmt::format("the server does not accept {} log-in", t.kind == "password" ? "password" : "key"));
  std::optional<int> rc;
  if (t.kind == "password") {
    rc = drive_auth(s, [&] { return ssh_userauth_password(s, nullptr, t.secret.c_str()); }, deadline, cancel, why);
  } else {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(t.secret.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK || !key) {
      if (key) ssh_key_free(key);
      if (looks_encrypted(t.secret))
        return util::fail("the private key is protected by a passphrase; Brevane needs a key without one");
      return util::fail("the private key could not be decoded");
    }
    rc = drive_auth(s, [&] { return ssh_userauth_publickey(s, nullptr, key); }, deadline, cancel, why);
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    const std::string key_type = type ? type : "this";
    ssh_key_free(key);
    // libssh refuses on its own, before asking, a key whose algorithm the server said it does not
    // take, and names its configuration option for it.
    if (rc && *rc != SSH_AUTH_SUCCESS && lib_error(s).find("PUBLICKEY_ACCEPTED_TYPES") != std::string::npos)
      return failed(fmt::format("the server accepts no {} keys; use a key of a type it takes, such as Ed25519",
                                key_type));
  }
  if (!rc) return gave_up(why);
  if (*rc == SSH_AUTH_SUCCESS) return {};
  // A refusal in plain words; libssh's account of it lists the methods the server would go on with.
  if (*rc == SSH_AUTH_DENIED || *rc == SSH_AUTH_PARTIAL)
    return failed(t.kind == "password" ? "the server refused the password" : "the server refused the key");
  return failed(lib_error(s));
}

// Key exchange (under the limit), the host-key check, then authentication.
util::Result<std::shared_ptr<Connection>> handshake(ssh_session raw, const SshTarget& t, const std::string& via,
                                                   const std::filesystem::path& pin_path,
                                                   const ConnectLimits& limits, const util::CancelFlag& cancel) {
  auto conn = std::make_shared<Connection>(raw);
  ssh_session s = conn->get();
  Client client(t.host, t.port, pin_path);
  ssh_set_blocking(s, 0);
  long secs = std::chrono::duration_cast<std::chrono::seconds>(limits.handshake).count();
  auto deadline = Clock::now() + limits.handshake;
  Step st = drive(s, [&] { return ssh_connect(s); }, deadline, cancel);
  bool accepted = false;
  if (st == Step::Ok) accepted = client.check_server_key(s);
  if (st == Step::TimedOut) {
    if (via.empty())
      return util::fail(fmt::format("SSH connect to {}:{} timed out after {}s \u2014 check the host, port, and firewall",
                                    t.host, t.port, secs));
    return util::fail(fmt::format("SSH connect to {}:{} (via jump host) timed out after {}s", t.host, t.port, secs));
  }
  if (st == Step::Cancelled) return util::fail("the SSH connection was abandoned");
  if (st == Step::Error || !accepted) {
    if (auto r = client.take_refusal()) return util::fail(*r);
    return util::fail(fmt::format("SSH connect to {}:{}{} failed: {}", t.host, t.port, via, lib_error(s)));
  }
  BV_TRY_VOID(authenticate(s, t, limits, cancel));
  return conn;
}

}  // namespace

Connection::~Connection() {
  if (s_) {
    if (link_) link_->detach(s_);
    ssh_free(s_);
  }
  link_.reset();
}

bool Client::check_server_key(ssh_session s) {
  auto id = server_key_identity(s);
  if (!id) {
    std::lock_guard lk(mu_);
    refusal_ = fmt::format("SSH connect to {}:{} failed: {}", host_, port_, id.error().message);
    return false;
  }
  auto& [fingerprint, algorithm] = *id;
  auto outcome = known_hosts::check_and_pin(pin_path_, host_, port_, algorithm, fingerprint);
  if (!outcome) {
    // A pin file that cannot be read protects nothing: refuse rather than trust blindly.
    std::lock_guard lk(mu_);
    refusal_ = fmt::format("SSH host key of {}:{} cannot be checked: {}", host_, port_, outcome.error().message);
    return false;
  }
  known_hosts::record_outcome(host_, port_, *outcome);
  if (auto* m = std::get_if<known_hosts::PinMismatch>(&*outcome)) {
    std::lock_guard lk(mu_);
    refusal_ = fmt::format(
        "SSH host key MISMATCH for {}:{} \u2014 expected {}, presented {}. This looks like a possible "
        "man-in-the-middle attack. If you just legitimately reinstalled/rekeyed this host, unpin it under "
        "Authentications \u2192 Known hosts, then reconnect to pin the new key.",
        host_, port_, m->expected, m->presented);
    return false;
  }
  return true;
}

std::optional<std::string> Client::take_refusal() {
  std::lock_guard lk(mu_);
  return std::exchange(refusal_, std::nullopt);
}

util::Result<std::pair<std::string, std::string>> server_key_identity(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) return util::fail(lib_error(s));
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != SSH_OK) {
    ssh_key_free(key);
    return util::fail("the server's host key could not be hashed");
  }
  std::string fp = known_hosts::fingerprint_of_digest(hash, hlen);
  ssh_clean_pubkey_hash(&hash);
  const char* name = ssh_key_type_to_char(ssh_key_type(key));
  std::string algorithm = name ? name : "unknown";
  ssh_key_free(key);
  return std::make_pair(fp, algorithm);
}

util::Result<ssh_channel> SshHandle::channel_open_session_blocking() const {
  util::CancelFlag never{false};
  return channel_open_session_blocking(never);
}

util::Result<ssh_channel> SshHandle::channel_open_session_blocking(const util::CancelFlag& cancel) const {
  constexpr std::chrono::seconds kLimit{15};
  ssh_session s = target->get();
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) return util::fail(lib_error(s));
  const int was_blocking = ssh_is_blocking(s);
  ssh_set_blocking(s, 0);
  Step st = drive(
      s, [&] { return ssh_channel_open_session(ch); }, Clock::now() + kLimit, cancel, jump.get());
  ssh_set_blocking(s, was_blocking);
  if (st == Step::Ok) return ch;
  std::string e = st == Step::TimedOut    ? fmt::format("the server did not open a channel within {}s", kLimit.count())
                  : st == Step::Cancelled ? std::string("the SSH connection was abandoned")
                                          : lib_error(s);
  ssh_channel_free(ch);
  return util::fail(e);
}

void SshHandle::disconnect_blocking() const {
  if (target) ssh_disconnect(target->get());
}

int SshHandle::wait(pollfd* fds, nfds_t n, int timeout_ms) const {
  return jump ? jump->wait(fds, n, timeout_ms) : ::poll(fds, n, timeout_ms);
}

SessionEvent::SessionEvent(const SshHandle& h)
    : s_(h.target->get()), ev_(h.jump ? h.jump->event() : nullptr), own_(ev_ == nullptr) {
  if (!own_) return;
  ev_ = ssh_event_new();
  ssh_event_add_session(ev_, s_);
}

SessionEvent::~SessionEvent() {
  if (!own_ || !ev_) return;
  ssh_event_remove_session(ev_, s_);
  ssh_event_free(ev_);
}

util::Result<SshHandle> connect_blocking(const SshTarget& target, const std::filesystem::path& pin_path,
                                         const ConnectLimits& limits, const util::CancelFlag& cancel) {
  if (has_control_chars(target.host) || has_control_chars(target.user))
    return util::fail(fmt::format("SSH connect to {}:{} failed: the host or user name holds control characters",
                                  target.host, target.port));
  if (!target.jump) {
    ssh_session s = new_session(target, limits);
    if (!s) return util::fail("could not create an SSH session");
    auto conn = handshake(s, target, "", pin_path, limits, cancel);
    if (!conn) return util::fail(conn.error());
    return SshHandle{std::move(*conn), nullptr};
  }
  const SshTarget& jt = *target.jump;
  if (jt.jump) return util::fail("nested jump hosts are not supported");
  if (has_control_chars(jt.host) || has_control_chars(jt.user))
    return util::fail(fmt::format("SSH connect to {}:{} failed: the host or user name holds control characters",
                                  jt.host, jt.port));
  ssh_session js = new_session(jt, limits);
  if (!js) return util::fail("could not create an SSH session");
  auto jconn = handshake(js, jt, "", pin_path, limits, cancel);
  if (!jconn) return util::fail(jconn.error());
  ssh_session j = (*jconn)->get();

  ssh_channel chan = ssh_channel_new(j);
  auto tunnel_fail = [&](const std::string& why) {
    return util::fail(fmt::format("could not open a tunnel to {}:{} via jump host {}:{}: {}", target.host,
                                  target.port, jt.host, jt.port, why));
  };
  if (!chan) return tunnel_fail(lib_error(j));
  Step st = drive(
      j, [&] { return ssh_channel_open_forward(chan, target.host.c_str(), target.port, "127.0.0.1", 0); },
      Clock::now() + limits.handshake, cancel);
  const std::string open_error = st == Step::Error ? lib_error(j) : std::string();
  if (st != Step::Ok) ssh_channel_free(chan);
  if (st == Step::Cancelled) return util::fail("the SSH connection was abandoned");
  if (st == Step::TimedOut) return tunnel_fail("the jump host did not answer in time");
  if (st != Step::Ok) return tunnel_fail(open_error);

  // Both ends non-blocking: once the relay has joined the target's session they are moved by the
  // same thread, and a send that waited for room on the target's end would wait for itself.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) {
    const std::string why = std::strerror(errno);
    ssh_channel_free(chan);
    return tunnel_fail(why);
  }
  auto link = start_tunnel(*jconn, chan, sv[0]);
  if (!link) {
    ::close(sv[1]);
    return tunnel_fail("could not create the relay's descriptors");
  }

  ssh_session is = new_session(target, limits);
  if (!is) {
    ::close(sv[1]);
    return util::fail("could not create an SSH session");
  }
  socket_t inner_fd = sv[1];
  ssh_options_set(is, SSH_OPTIONS_FD, &inner_fd);
  auto conn = handshake(is, target, " (via jump host)", pin_path, limits, cancel);
  if (!conn) return util::fail(conn.error());
  (*conn)->keep_alive(link);
  if (!link->attach((*conn)->get()))
    return tunnel_fail("the SSH library would not poll the tunnel with the session");
  return SshHandle{std::move(*conn), link};
}

util::Task<util::Result<SshHandle>> connect(const SshTarget& target, std::filesystem::path pin_path,
                                            ConnectLimits limits) {
  // Shared rather than captured by value: GCC 12 mishandles temporaries with captures inside co_await.
  auto t = std::make_shared<SshTarget>(target.clone());
  auto fn = [t, pin_path, limits](const util::CancelFlag& cancel) { return connect_blocking(*t, pin_path, limits, cancel); };
  auto r = co_await util::blocking_cancellable(std::move(fn));
  co_return r;
}

util::Task<util::Result<SshHandle>> connect(const SshTarget& target) {
  return connect(target, known_hosts::default_path(), ConnectLimits{});
}

}  // namespace ssh
