#pragma once
// A team host on 127.0.0.1 over a store in a temporary folder, with host services that answer from
// memory, and a small pinned TLS client that speaks one request and one reply, as a member does.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "teamnet/host.hpp"
#include "teamnet/listener.hpp"
#include "teamnet/tls.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"

namespace teamtest {

using nlohmann::json;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What a member sees of one exchange: the reply, or that the host closed without one.
struct Outcome {
  std::optional<json> reply;
  std::string error;  // the client's failure (pin mismatch, closed connection ...)
};

// Every blocking call of the client gives up after this long: a hang guard, never an assertion.
inline void guard_socket(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Polls a condition for at most ten seconds (a hang guard, not a timing claim).
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// A port something already listens on (every address), for starts that must fail to bind.
struct BusyPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  BusyPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~BusyPort() { close(fd); }
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
};

inline std::string frame_of(const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

// Sends raw bytes (a frame or anything else) over pinned TLS and reads one reply frame.
inline Outcome exchange_raw(int port, const teamnet::Fingerprint& pin, const std::string& bytes) {
  Outcome out;
  asio::io_context io;
  auto ctx = teamnet::pinned_client_context(pin);
  asio::ssl::stream<tcp::socket> s(io, *ctx);
  boost::system::error_code ec;
  s.lowest_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return {std::nullopt, "connect: " + ec.message()};
  guard_socket(s.lowest_layer().native_handle(), 60);
  SSL_set_tlsext_host_name(s.native_handle(), "brevane-team");
  s.handshake(asio::ssl::stream_base::client, ec);
  if (ec) {
    const std::string pinned = teamnet::pin_failure(s.native_handle());
    return {std::nullopt, pinned.empty() ? "handshake: " + ec.message() : pinned};
  }
  asio::write(s, asio::buffer(bytes), ec);
  if (ec) return {std::nullopt, "write: " + ec.message()};
  std::uint8_t prefix[4];
  asio::read(s, asio::buffer(prefix), ec);
  if (ec) return {std::nullopt, "closed without a reply: " + ec.message()};
  const std::uint32_t n = (std::uint32_t(prefix[0]) << 24) | (prefix[1] << 16) | (prefix[2] << 8) | prefix[3];
  std::string body(n, '\0');
  asio::read(s, asio::buffer(body), ec);
  if (ec) return {std::nullopt, "short reply: " + ec.message()};
  out.reply = json::parse(body);
  return out;
}

inline Outcome exchange(int port, const teamnet::Fingerprint& pin, const json& request) {
  return exchange_raw(port, pin, frame_of(request.dump()));
}

// A TLS host on the team frame layout that answers every connection with the bytes `reply` makes
// of the request body (a whole frame, or anything else), until it goes.
struct ScriptedHost {
  teamnet::Identity id = teamnet::generate_identity().value();
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::function<std::string(const std::string&)> reply;
  std::mutex mutex;
  std::vector<std::string> received;
  std::thread th;
  int port = 0;

  explicit ScriptedHost(std::function<std::string(const std::string&)> r) : reply(std::move(r)) {
    port = acceptor.local_endpoint().port();
    th = std::thread([this] {
      auto ctx = teamnet::acceptor_from_der(id.cert_der, id.key_der).value();
      for (;;) {
        tcp::socket sock(io);
        boost::system::error_code ec;
        acceptor.accept(sock, ec);
        if (ec) return;
        guard_socket(sock.native_handle(), 20);
        asio::ssl::stream<tcp::socket&> s(sock, *ctx);
        s.handshake(asio::ssl::stream_base::server, ec);
        if (ec) continue;
        std::uint8_t p[4];
        asio::read(s, asio::buffer(p), ec);
        if (ec) continue;
        std::string body((std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], '\0');
        asio::read(s, asio::buffer(body), ec);
        {
          std::lock_guard lk(mutex);
          received.push_back(body);
        }
        asio::write(s, asio::buffer(reply(body)), ec);
        s.shutdown(ec);
      }
    });
  }
  explicit ScriptedHost(std::string bytes) : ScriptedHost([bytes](const std::string&) { return bytes; }) {}
  ~ScriptedHost() {
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // wakes the accept
    th.join();
  }
  std::vector<std::string> requests() {
    std::lock_guard lk(mutex);
    return received;
  }
};

inline models::User user(const std::string& id, const std::string& username) {
  models::User u;
  u.id = id;
  u.username = username;
  u.role = "user";
  return u;
}

struct Host {
  testsupport::TempDir dir;
  util::Runtime rt{2};
  util::AsyncMutex lock;
  std::shared_ptr<Store> store = std::make_shared<Store>();
  teamnet::Identity identity = teamnet::generate_identity().value();
  teamnet::Fingerprint pin = teamnet::parse_fingerprint(identity.fingerprint).value();
  std::map<std::string, std::string> passwords;  // user id -> password
  std::map<std::string, std::string> secrets;    // credential id -> secret
  std::mutex events_mutex;
  std::vector<std::pair<std::string, json>> sunk;  // (device name, event)
  std::function<util::Task<util::Result<json>>(teamnet::FileOperation, std::string, std::string)> files;
  std::function<util::Task<util::Result<json>>(std::string)> metrics;
  // Streamed downloads; none: the host has no streamer and answers them whole through `files`.
  std::function<util::Task<util::Result<void>>(std::string, std::string, teamnet::FileStreamSink)> streamer;
  std::string now_text;  // empty: the real clock
  std::unique_ptr<teamnet::ListenerHandle> handle;
  int port = 0;

  Host() { store->path = dir.path() / "brevane-store.json"; }
  ~Host() {
    handle.reset();
    rt.stop();
  }

  teamnet::HostServices services() {
    teamnet::HostServices sv;
    sv.verifier = [this](const std::string& uid, const std::string& pw) {
      auto it = passwords.find(uid);
      return it != passwords.end() && it->second == pw;
    };
    sv.secret_reader = [this](const std::string& k) -> std::optional<std::string> {
      auto it = secrets.find(k);
      if (it == secrets.end()) return std::nullopt;
      return it->second;
    };
    sv.metrics_reader = [this](std::string id) -> util::Task<util::Result<json>> {
      if (!metrics) co_return util::fail("no metrics here");
      co_return co_await metrics(std::move(id));
    };
    sv.file_reader = [this](teamnet::FileOperation op, std::string id,
                            std::string path) -> util::Task<util::Result<json>> {
      if (!files) co_return util::fail("no files here");
      co_return co_await files(op, std::move(id), std::move(path));
    };
    if (streamer)
      sv.file_streamer = [this](std::string id, std::string path,
                                teamnet::FileStreamSink sink) -> util::Task<util::Result<void>> {
        co_return co_await streamer(std::move(id), std::move(path), std::move(sink));
      };
    sv.log_sink = [this](const std::string&, const std::string& device, std::vector<json> events) {
      std::lock_guard lk(events_mutex);
      for (auto& e : events) sunk.emplace_back(device, std::move(e));
    };
    sv.version_key = "test version key";
    sv.clock = [this] { return now_text.empty() ? util::now_iso() : now_text; };
    return sv;
  }

  void start(std::chrono::steady_clock::duration deadline = teamnet::kConnectionDeadline) {
    teamnet::ListenOptions o;
    o.deadline = deadline;
    start(o);
  }
  void start(teamnet::ListenOptions o) {
    o.address = "127.0.0.1";
    auto started =
        teamnet::start(rt.executor(), 0, identity, teamnet::StoreShare{&lock, store}, services(), o);
    ASSERT_TRUE(started) << started.error().message;
    port = started->port;
    handle = std::move(started->handle);
  }

  Outcome call(const json& request) { return exchange(port, pin, request); }

  // Runs fn with the store lock held, on the host's runtime.
  template <class F>
  auto with_store(F fn) {
    return util::run_sync(rt, [this, fn]() -> util::Task<decltype(fn(*store))> {
      auto g = co_await lock.lock();
      co_return fn(*store);
    }());
  }
};

}  // namespace teamtest
