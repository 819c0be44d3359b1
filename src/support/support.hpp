#pragma once
// One-time remote-support sessions. The customer mints a token: a listener with a certificate made
// for that token alone, whose first authenticated connection gets a shell (a local login shell in a
// PTY, or a managed server's shell over SSH). The technician opens a session with the token bundle
// and sees the shell as "support://data" events.
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/support.hpp"
#include "ssh/target.hpp"
#include "store/store.hpp"
#include "support/limits.hpp"
#include "support/wire.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace support {

namespace asio = util::asio;
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

inline constexpr std::size_t kOutputCap = Limits{}.output_cap;
inline constexpr std::string_view kCapText =
    "\r\n[support] output cap reached for this session \u2014 further output is suppressed (input still "
    "works)\r\n";
// The technician's page fell that far behind the customer's output (Limits::page_behind): the
// session ends, as a customer sending without end would otherwise fill the technician's memory.
inline constexpr std::string_view kBehindText =
    "\r\n[support] session ended \u2014 this window fell 8 MiB behind the customer's output\r\n";

// A one-shot signal that any thread may fire and coroutines wait on; firing twice is harmless.
class Signal {
 public:
  explicit Signal(util::Executor ex) : ch_(ex, 1) {}
  void fire() {
    fired_.store(true);
    ch_.try_send(boost::system::error_code{});
  }
  bool fired() const { return fired_.load(); }
  // Completes once fired (at once when it already was).
  util::Task<void> wait();

 private:
  std::atomic<bool> fired_{false};
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ch_;
};

// One queued message towards the customer: the frame it becomes.
using Outgoing = SupportFrame;
inline constexpr std::size_t kOutgoingQueue = 256;

// The sending end of a technician session's queue; the queue closes with the last sender.
class OutgoingSender {
 public:
  using Queue = util::Channel<Outgoing>;
  explicit OutgoingSender(std::shared_ptr<Queue> q) : q_(std::move(q)) {}
  ~OutgoingSender() { q_->close(); }
  OutgoingSender(const OutgoingSender&) = delete;
  OutgoingSender& operator=(const OutgoingSender&) = delete;
  // Waits for room; false once the writer has ended.
  util::Task<bool> send(Outgoing m);
  bool try_send(Outgoing m) { return q_->try_send(boost::system::error_code{}, std::move(m)); }

 private:
  std::shared_ptr<Queue> q_;
};

// The registries of the application state that the support code fills.
struct Registries {
  util::AsyncMutex listeners_lock;
  std::map<std::string, std::shared_ptr<Signal>> listeners;  // token id -> the listener's abort
  util::AsyncMutex customers_lock;
  // token id -> the running customer sessions that token admitted, each with its abort.
  std::map<std::string, std::vector<std::shared_ptr<Signal>>> customers;
  util::AsyncMutex sessions_lock;
  std::map<std::string, std::shared_ptr<OutgoingSender>> sessions;  // technician session id -> queue
};

// What the customer side needs of the application.
struct CustomerEnv {
  std::shared_ptr<util::AppHandle> app;
  util::AsyncMutex* store_lock = nullptr;
  std::shared_ptr<Store> store;
  std::shared_ptr<Registries> reg;
  Limits limits;
  // Records one event-log entry of category "support".
  std::function<void(std::string severity, std::string title, std::string body, std::string token_id)> log;
  // A managed server's SSH target; the known-hosts pin file and connect limits are the terminal's.
  std::function<util::Task<util::Result<ssh::SshTarget>>(std::string server_id)> ssh_target;
};

// Bind address and advertised host for the host text given to the mint command.
std::pair<std::string, std::string> bind_addr_for_host(std::string_view host);

struct MintedTls {
  std::shared_ptr<asio::ssl::context> ctx;
  std::string fingerprint;
};
util::Result<MintedTls> mint_tls_acceptor();

// "mint_support_token".
util::Task<util::Result<models::MintedToken>> mint_support_token(CustomerEnv env,
                                                                 models::MintSupportTokenInput input);
// "revoke_support_token": stops the listener, ends the sessions the token admitted, deletes the
// secret and the record; fails only when the store cannot be saved.
util::Task<util::Result<void>> revoke_support_token(CustomerEnv env, std::string id);
// Teardown: every listener and every customer session ends; the records keep their status.
util::Task<void> end_customer_side(Registries& reg);

// A local login shell on a PTY. Output chunks (at most 16 KiB) go to `out`, waiting while it is
// full; the shell is killed when the control is released.
class LocalPty {
 public:
  virtual ~LocalPty() = default;
  virtual bool write(std::string bytes) = 0;  // false once the control thread is gone
  virtual void resize(std::uint16_t cols, std::uint16_t rows) = 0;
};
using ChunkQueue = util::Channel<std::string>;
// Hands a piece of shell output to the relay from the shell's own thread, waiting while the queue
// is full; false once the relay has gone.
bool push_chunk(ChunkQueue& q, std::string chunk);
util::Result<std::unique_ptr<LocalPty>> spawn_local_pty(std::uint16_t cols, std::uint16_t rows,
                                                        std::shared_ptr<ChunkQueue> out);

// What the technician side needs of the application.
struct TechEnv {
  std::shared_ptr<util::AppHandle> app;
  std::shared_ptr<Registries> reg;
  Limits limits;
};

// "open_support_session" and the session commands.
util::Task<util::Result<models::OpenedSupportSession>> open_support_session(TechEnv env, std::string token);
util::Task<void> close_support_session(Registries& reg, const std::string& session_id);
util::Task<void> resize_support_session(Registries& reg, const std::string& session_id, std::uint16_t cols,
                                        std::uint16_t rows);
util::Task<void> write_support_session(Registries& reg, const std::string& session_id, std::string data);
// Teardown: every technician session is told to close when its queue has room, never waiting.
util::Task<void> end_technician_side(Registries& reg);

// "detect_local_ips": the IPv4 address on the route towards the internet, sending no packet.
std::vector<std::string> detect_local_ips();

}  // namespace support
