// Browser test host: the real core behind the embedded front-end, served over HTTP on 127.0.0.1
// with the real content security policy, and the page's bridge over a WebSocket on the same port.
// Test-only: it refuses to start without --test-host, binds to loopback, needs the per-run token
// for the bridge and checks Host and Origin on every request.
//
//   brevane_test_host --test-host [--port N] [--data-dir DIR] [--cloudflare-api URL]
//                     [--rdap-bootstrap URL] [--google-api URL --google-client ID:SECRET]
//                     [--extra-ca FILE] [--announce-urls]
// prints one line "brevane-test-host http://127.0.0.1:PORT/ TOKEN VERSION" once it listens, and
// runs until stdin closes or SIGTERM/SIGINT arrives. With --announce-urls the URL opener prints
// "brevane-test-host open URL" instead of refusing, so a test can play the user's browser.
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "assets/assets.hpp"
#include "bridge/session.hpp"
#include "gdrive/gdrive.hpp"
#include "lib/core_host.hpp"
#include "util/random.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string hex_token() {
  unsigned char bytes[24];
  util::random_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

struct Config {
  std::string host_header;  // "127.0.0.1:PORT"
  std::string origin;       // "http://127.0.0.1:PORT"
  std::string token;
};

class HostHandle;

// One WebSocket connection carrying one page's bridge session.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(ws::stream<beast::tcp_stream> socket) : ws_(std::move(socket)) {}

  void start(lib::CoreHost& core, HostHandle& handle);
  // An event counts in queued() until it is written.
  void send(std::string text, bool event) {
    const std::size_t counted = event ? text.size() : 0;
    queued_ += counted;
    // The host runs one io thread: posting to it serialises every write.
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text), counted]() mutable {
      self->out_.push_back({std::move(text), counted});
      if (self->out_.size() == 1) self->write_next();
    });
  }
  std::shared_ptr<bridge::Session> session() const { return session_; }
  // Bytes of events for this page that have not yet been written to its socket.
  std::size_t queued() const { return queued_.load(); }

 private:
  struct Out {
    std::string text;
    std::size_t counted;
  };
  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front().text),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        for (const auto& m : self->out_) self->queued_ -= m.counted;
                        self->out_.clear();
                        return;
                      }
                      self->queued_ -= self->out_.front().counted;
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->write_next();
                    });
  }
  void read_next();

  ws::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Out> out_;
  std::atomic<std::size_t> queued_{0};
  std::shared_ptr<bridge::Session> session_;
  HostHandle* handle_ = nullptr;
};

// util::AppHandle of the test host: events go to every connected page that listens; there is no
// desktop here, so dialogs and the URL opener answer plainly that they are not available.
class HostHandle final : public util::AppHandle {
 public:
  HostHandle(asio::io_context& io, bool announce_urls) : io_(io), announce_urls_(announce_urls) {}
  void add(std::weak_ptr<Link> l) {
    std::lock_guard lock(m_);
    links_.push_back(std::move(l));
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::vector<std::shared_ptr<Link>> live;
    {
      std::lock_guard lock(m_);
      for (auto it = links_.begin(); it != links_.end();) {
        if (auto l = it->lock()) {
          live.push_back(std::move(l));
          ++it;
        } else {
          it = links_.erase(it);
        }
      }
    }
    for (auto& l : live)
      if (auto s = l->session()) s->event(event, payload);
  }
  // The page furthest behind.
  std::size_t event_backlog() const override {
    std::lock_guard lock(m_);
    std::size_t most = 0;
    for (const auto& w : links_)
      if (auto l = w.lock()) most = std::max(most, l->queued());
    return most;
  }
  void post_to_main(std::function<void()> fn) override { asio::post(io_, std::move(fn)); }
  util::Result<void> open_url(std::string_view url) override {
    if (!announce_urls_) return util::fail("opening addresses is not supported in the test host");
    // One write of the whole line: the opener may be called from any thread.
    const std::string line = "brevane-test-host open " + std::string(url) + "\n";
    std::lock_guard lock(m_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }
  void open_dialog(util::OpenDialogOptions, util::DialogReply reply) override {
    std::fprintf(stderr, "test host: file dialogs are not available; answering cancelled\n");
    asio::post(io_, [reply = std::move(reply)] { reply(std::nullopt); });
  }
  void save_dialog(util::SaveDialogOptions, util::DialogReply reply) override {
    std::fprintf(stderr, "test host: file dialogs are not available; answering cancelled\n");
    asio::post(io_, [reply = std::move(reply)] { reply(std::nullopt); });
  }

 private:
  asio::io_context& io_;
  const bool announce_urls_;
  mutable std::mutex m_;
  std::vector<std::weak_ptr<Link>> links_;
};

void Link::start(lib::CoreHost& core, HostHandle& handle) {
  handle_ = &handle;
  // A message goes as one frame: cut into the stream's 4 KiB write buffers, the list of a large
  // fleet is thousands of frames the page's side joins again, and the page waits seconds on that.
  ws_.auto_fragment(false);
  std::weak_ptr<Link> weak = shared_from_this();
  auto sender = [weak](bool event) {
    return [weak, event](std::string text) {
      if (auto self = weak.lock()) self->send(std::move(text), event);
    };
  };
  session_ = bridge::Session::create(core, "main", sender(false), {}, {}, sender(true));
  handle.add(weak);
  read_next();
}

void Link::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      if (self->session_) self->session_->close();
      return;
    }
    std::string text = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    self->session_->receive(text);
    self->read_next();
  });
}

http::response<http::string_body> plain(const http::request<http::string_body>& req, http::status status,
                                        std::string body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  res.prepare_payload();
  res.keep_alive(req.keep_alive());
  return res;
}

std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

asio::awaitable<void> serve_connection(tcp::socket socket, const Config& cfg, lib::CoreHost& core, HostHandle& handle) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    stream.expires_after(std::chrono::seconds(60));
    auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    stream.expires_never();

    const std::string target(req.target());
    const std::string path = target.substr(0, target.find_first_of("?#"));
    http::response<http::string_body> res;
    if (req[http::field::host] != cfg.host_header) {
      res = plain(req, http::status::misdirected_request, "wrong host\n");
    } else if (ws::is_upgrade(req)) {
      if (path != "/bridge") {
        res = plain(req, http::status::not_found, "no such endpoint\n");
      } else if (req[http::field::origin] != cfg.origin) {
        res = plain(req, http::status::forbidden, "wrong origin\n");
      } else if (!same_secret(query_value(target, "token"), cfg.token)) {
        res = plain(req, http::status::forbidden, "wrong token\n");
      } else {
        ws::stream<beast::tcp_stream> wss(std::move(stream));
        wss.set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
        auto [aec] = co_await wss.async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (aec) co_return;
        auto link = std::make_shared<Link>(std::move(wss));
        link->start(core, handle);
        co_return;
      }
    } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
      res = plain(req, http::status::method_not_allowed, "only GET\n");
    } else {
      auto served = assets::serve(assets::embedded(), path);
      if (!served) {
        res = plain(req, http::status::not_found, served.error().message + "\n");
      } else {
        res = http::response<http::string_body>{http::status::ok, req.version()};
        res.set(http::field::content_type, served->mime);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        if (served->csp) res.set("Content-Security-Policy", *served->csp);
        res.body() = std::move(served->bytes);
        res.prepare_payload();
        if (req.method() == http::verb::head) res.body().clear();
        res.keep_alive(req.keep_alive());
      }
    }
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec || !res.keep_alive()) co_return;
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const Config& cfg, lib::CoreHost& core, HostHandle& handle) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), cfg, core, handle), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool enabled = false;
  unsigned short port = 0;
  std::string data_dir;
  bool announce_urls = false;
  std::optional<std::string> google_api;
  std::string google_client;
  // Outbound services pointed at loopback stand-ins (with their throwaway CA) by the browser tests.
  util::Endpoints endpoints = util::Endpoints::production();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--test-host") {
      enabled = true;
    } else if (a == "--port" && i + 1 < argc) {
      port = static_cast<unsigned short>(std::atoi(argv[++i]));
    } else if (a == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (a == "--cloudflare-api" && i + 1 < argc) {
      endpoints.cloudflare_api = argv[++i];
    } else if (a == "--rdap-bootstrap" && i + 1 < argc) {
      endpoints.rdap_bootstrap = argv[++i];
    } else if (a == "--google-api" && i + 1 < argc) {
      google_api = argv[++i];
    } else if (a == "--google-client" && i + 1 < argc) {
      google_client = argv[++i];
    } else if (a == "--announce-urls") {
      announce_urls = true;
    } else if (a == "--extra-ca" && i + 1 < argc) {
      endpoints.extra_ca_file = argv[++i];
    } else {
      std::fprintf(stderr, "test host: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!enabled) {
    std::fprintf(stderr, "test host: this program serves the real core to a browser and only runs with --test-host\n");
    return 2;
  }
  if (google_api) {
    // One stand-in plays Google's sign-in page, token service and Drive; the OAuth client is the
    // stand-in's own "ID:SECRET".
    const auto colon = google_client.find(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "test host: --google-api needs --google-client ID:SECRET\n");
      return 2;
    }
    gdrive::GoogleSettings g;
    g.auth_base = g.token_base = g.drive_base = *google_api;
    g.permissions_page = *google_api + "/permissions";
    g.client_id = google_client.substr(0, colon);
    g.client_secret = google_client.substr(colon + 1);
    g.extra_ca_file = endpoints.extra_ca_file;
    g.sign_in_limit = std::chrono::seconds(60);
    gdrive::set_settings(std::move(g));
  }

  std::filesystem::path own_dir;
  if (data_dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brevane-test-host.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("test host: mkdtemp");
      return 1;
    }
    own_dir = tmpl;
    data_dir = tmpl;
  }

  asio::io_context io;
  HostHandle handle(io, announce_urls);
  lib::StartOptions start;
  start.data_dir = data_dir;
  start.endpoints = endpoints;
  // No organisation sync towards the internet from browser tests.
  start.endpoints.maker_service.clear();
  auto core = lib::start_core(handle, start);
  if (!core) {
    std::fprintf(stderr, "test host: %s\n", core.error().message.c_str());
    return 1;
  }

  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "test host: cannot listen on 127.0.0.1:%u: %s\n", port, ec.message().c_str());
    return 1;
  }
  const unsigned short bound = acceptor.local_endpoint().port();
  Config cfg{"127.0.0.1:" + std::to_string(bound), "http://127.0.0.1:" + std::to_string(bound), hex_token()};

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code, int) { io.stop(); });
  // Closing stdin (the test runner going away) also ends the host.
  std::thread stdin_watch([&io] {
    char c;
    while (std::cin.get(c)) {
    }
    asio::post(io, [&io] { io.stop(); });
  });
  stdin_watch.detach();

  asio::co_spawn(io, accept_loop(acceptor, cfg, **core, handle), asio::detached);
  std::printf("brevane-test-host http://%s/ %s %s\n", cfg.host_header.c_str(), cfg.token.c_str(),
              lib::app_version().c_str());
  std::fflush(stdout);
  io.run();

  (*core)->shutdown();
  if (!own_dir.empty()) std::filesystem::remove_all(own_dir, ec);
  std::_Exit(0);
}
