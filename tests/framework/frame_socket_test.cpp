// The window's picture stream: who may connect, what a connected page receives and in what order,
// a page that stops reading, and screen events with pixels reaching the page's listeners through it.
#include "frame_socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "main_window.hpp"
#include "page_value.hpp"
#include "qt_app_handle.hpp"
#include "scheme_handler.hpp"
#include "support/start_options.hpp"
#include "support/temp_dir.hpp"

namespace frame_socket_test {

using namespace std::chrono_literals;

// A plain client of the stream on 127.0.0.1, reading only when asked, every read bounded.
class Client {
 public:
  explicit Client(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return connected_; }
  void write(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // Up to n bytes that arrive within the wait; fewer if the server closes first. `closed` tells
  // whether it did.
  std::string read(std::size_t n, std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    if (closed) *closed = false;
    while (out.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  // The response's status and headers.
  std::string head(std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string out;
    while (out.find("\r\n\r\n") == std::string::npos) {
      const std::string b = read(1, wait, closed);
      if (b.empty()) break;
      out += b;
    }
    return out;
  }
  // One record of the body: the message inside it, and its number in the page's order.
  std::string record(std::chrono::milliseconds wait, std::uint32_t* seq = nullptr) {
    const std::uint32_t n = le32(read(4, wait));
    if (n < 4) return {};
    const std::string got = read(n, wait);
    if (got.size() != n) return {};
    if (seq) *seq = le32(got.substr(0, 4));
    return got.substr(4);
  }
  static std::uint32_t le32(const std::string& b) {
    if (b.size() != 4) return 0;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return n;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

quint16 port_of(const framework::FrameSocket& frames) {
  return static_cast<quint16>(QUrl(frames.url()).port());
}

// The page's request; `lane` adds "&page=...&lane=..." to it.
std::string request(const framework::FrameSocket& frames, const std::string& lane = "") {
  const std::string host = "127.0.0.1:" + std::to_string(port_of(frames));
  return "GET /frames?token=" + frames.token().toStdString() + lane + " HTTP/1.1\r\nHost: " + host +
         "\r\nOrigin: brevane://app\r\n\r\n";
}

// The bytes of one message as the page reads it out of its record.
std::string message(std::string_view header, const std::vector<std::uint8_t>& pixels) {
  std::string m(4, '\0');
  for (int i = 0; i < 4; ++i) m[i] = static_cast<char>((header.size() >> (8 * i)) & 0xff);
  m += header;
  m.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  return m;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds wait = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(FrameSocket, OnlyTheAppsOwnPageWithThisRunsTokenIsLetInAndOthersGetNotAByte) {
  framework::FrameSocket frames;
  ASSERT_TRUE(frames.listening());
  framework::FrameSocket other;  // another run's token
  const std::string port = std::to_string(port_of(frames));
  const std::string host = "127.0.0.1:" + port;
  const std::string token = frames.token().toStdString();
  const auto req = [&](const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  const std::string app = "Origin: brevane://app\r\n";
  const std::string at = "Host: " + host + "\r\n";
  const std::string good = "/frames?token=" + token;
  std::string wrong = token;
  wrong[0] = wrong[0] == 'z' ? 'y' : 'z';
  struct Case {
    const char* what;
    std::string text;
    bool in;
  } cases[] = {
      {"the page", req("GET", good, at + app), true},
      {"a web page", req("GET", good, at + "Origin: http://127.0.0.1:8080\r\n"), false},
      {"no origin", req("GET", good, at), false},
      {"another host of the app scheme", req("GET", good, at + "Origin: brevane://evil\r\n"), false},
      {"no token", req("GET", "/frames", at + app), false},
      {"a wrong token", req("GET", "/frames?token=" + wrong, at + app), false},
      {"another run's token", req("GET", "/frames?token=" + other.token().toStdString(), at + app), false},
      {"a token prefix", req("GET", "/frames?token=" + token.substr(0, 8), at + app), false},
      {"the token twice", req("GET", good + "&token=" + token, at + app), false},
      {"another path", req("GET", "/bridge?token=" + token, at + app), false},
      {"a name instead of the address", req("GET", good, "Host: localhost:" + port + "\r\n" + app), false},
      {"another port", req("GET", good, "Host: 127.0.0.1:1\r\n" + app), false},
      {"user info before the address", req("GET", good, "Host: x@127.0.0.1:" + port + "\r\n" + app), false},
      {"no host", req("GET", good, app), false},
      {"a full address as target", req("GET", "http://127.0.0.1:" + port + good, at + app), false},
      {"another method", req("POST", good, at + app + "Content-Length: 0\r\n"), false},
      {"a lane of the page", req("GET", good + "&page=p1&lane=3", at + app), true},
      {"a lane beyond the last", req("GET", good + "&page=p1&lane=4", at + app), false},
      {"a lane that is no number", req("GET", good + "&page=p1&lane=x", at + app), false},
      {"a page name that is no word", req("GET", good + "&page=a%2Fb&lane=0", at + app), false},
      {"two page names", req("GET", good + "&page=a&page=b&lane=0", at + app), false},
      {"not HTTP", "hello\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    Client client(port_of(frames));
    ASSERT_TRUE(client.ok());
    client.write(c.text);
    bool closed = false;
    const std::string got = client.head(5000ms, &closed);
    if (c.in) {
      EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << ": " << got;
      EXPECT_NE(got.find("\r\nAccess-Control-Allow-Origin: brevane://app\r\n"), std::string::npos) << got;
      EXPECT_TRUE(wait_until([&] { return frames.connected(); })) << c.what;
      client.close();
      EXPECT_TRUE(wait_until([&] { return !frames.connected(); })) << c.what;
    } else {
      EXPECT_TRUE(closed) << c.what;
      EXPECT_EQ(got, "") << c.what;
      EXPECT_FALSE(frames.connected()) << c.what;
    }
  }
  // A connection that never finishes its request is closed unanswered, in bounded time.
  {
    Client silent(port_of(frames));
    silent.write("GET /frames?token=" + token + " HTTP/1.1\r\n");
    bool closed = false;
    EXPECT_EQ(silent.read(1, 15000ms, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_FALSE(frames.connected());
  }
  // Nobody connected: the core's events take the channel.
  const std::uint8_t px[4] = {1, 2, 3, 255};
  EXPECT_FALSE(frames.send("{}", px));
}

TEST(FrameSocket, ThePageReceivesMessagesInOrderAndANewerPageReplacesTheOlder) {
  framework::FrameSocket frames;
  ASSERT_TRUE(frames.listening());
  Client first(port_of(frames));
  first.write(request(frames));
  ASSERT_NE(first.head(5000ms), "");
  ASSERT_TRUE(wait_until([&] { return frames.connected(); }));

  // Messages of every size, sent from two threads, one lending its pixels and one handing them
  // over: each thread's keep their order, and every byte arrives as sent. Pixels that differ
  // everywhere, so a record cut or joined wrongly shows.
  struct Sent {
    std::string header;
    std::vector<std::uint8_t> pixels;
  };
  std::vector<Sent> a, b;
  std::uint32_t seed = 7;
  for (int i = 0; i < 24; ++i) {
    for (auto* list : {&a, &b}) {
      const std::size_t n = (i % 6 == 0) ? 0 : (std::size_t{1} << (i % 22)) + static_cast<std::size_t>(i);
      std::vector<std::uint8_t> px(n);
      for (auto& v : px) v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      list->push_back({std::string(R"({"event":"vnc://frame","payload":{"from":")") +
                           (list == &a ? "a" : "b") + R"(","n":)" + std::to_string(i) + "}}",
                       std::move(px)});
    }
  }
  auto lender = [&frames](const std::vector<Sent>* list) {
    for (const auto& m : *list) EXPECT_TRUE(frames.send(m.header, m.pixels));
  };
  auto giver = [&frames](const std::vector<Sent>* list) {
    for (const auto& m : *list) {
      auto own = std::make_shared<std::vector<std::uint8_t>>(m.pixels);
      const std::span<const std::uint8_t> px(own->data(), own->size());
      EXPECT_TRUE(frames.send(m.header, px, std::move(own)));
    }
  };
  std::thread ta(lender, &a), tb(giver, &b);
  ta.join();
  tb.join();
  std::size_t next_a = 0, next_b = 0;
  for (std::size_t i = 0; i < a.size() + b.size(); ++i) {
    std::uint32_t seq = 0;
    const std::string got = first.record(10000ms, &seq);
    ASSERT_FALSE(got.empty()) << "record " << i;
    EXPECT_EQ(seq, i);
    const bool from_a = got.find(R"("from":"a")") != std::string::npos;
    const Sent& want = from_a ? a[next_a++] : b[next_b++];
    ASSERT_EQ(got, message(want.header, want.pixels)) << "record " << i;
  }
  EXPECT_TRUE(wait_until([&] { return frames.backlog() == 0; }));

  // A reload opens a new connection: the old one is closed, the new one receives.
  Client second(port_of(frames));
  second.write(request(frames));
  ASSERT_NE(second.head(5000ms), "");
  bool closed = false;
  EXPECT_EQ(first.read(1, 5000ms, &closed), "");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(frames.connected());
  ASSERT_TRUE(frames.send(R"({"event":"vnc://size","payload":{}})", {}));
  EXPECT_EQ(second.record(5000ms), message(R"({"event":"vnc://size","payload":{}})", {}));
  second.close();
  EXPECT_TRUE(wait_until([&] { return !frames.connected(); }));
}

// A page reading over two lanes: every message reaches one of them, once, numbered in the order
// sent, both lanes carry some; a lane lost is the page lost, and a lane cannot be taken twice.
TEST(FrameSocket, APagesLanesTogetherCarryEveryMessageOnceInNumberedOrder) {
  framework::FrameSocket frames;
  Client lane0(port_of(frames)), lane1(port_of(frames));
  lane0.write(request(frames, "&page=abc&lane=0"));
  ASSERT_NE(lane0.head(5000ms), "");
  lane1.write(request(frames, "&page=abc&lane=1"));
  ASSERT_NE(lane1.head(5000ms), "");
  {
    Client twice(port_of(frames));
    twice.write(request(frames, "&page=abc&lane=1"));
    bool closed = false;
    EXPECT_EQ(twice.head(5000ms, &closed), "");
    EXPECT_TRUE(closed);
  }
  constexpr int kCount = 40;
  std::vector<std::string> sent;
  for (int i = 0; i < kCount; ++i) {
    const std::vector<std::uint8_t> px((i % 3 == 0 ? 1u << 20 : 1000u) + i, static_cast<std::uint8_t>(i));
    const std::string header = R"({"event":"vnc://frame","payload":{"n":)" + std::to_string(i) + "}}";
    sent.push_back(message(header, px));
    ASSERT_TRUE(frames.send(header, px));
  }
  std::vector<std::string> got(kCount);
  int carried[2] = {0, 0};
  std::mutex m;
  auto read_lane = [&](Client* c, int lane) {
    for (;;) {
      std::uint32_t seq = 0;
      std::string r = c->record(3000ms, &seq);
      if (r.empty()) return;
      std::lock_guard lock(m);
      ASSERT_LT(seq, static_cast<std::uint32_t>(kCount));
      EXPECT_TRUE(got[seq].empty()) << "message " << seq << " twice";
      got[seq] = std::move(r);
      ++carried[lane];
    }
  };
  std::thread t0(read_lane, &lane0, 0), t1(read_lane, &lane1, 1);
  t0.join();
  t1.join();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i], sent[i]) << "message " << i;
  EXPECT_GT(carried[0], 0);
  EXPECT_GT(carried[1], 0);

  lane1.close();
  bool closed = false;
  EXPECT_EQ(lane0.read(1, 5000ms, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(wait_until([&] { return !frames.connected(); }));
}

// A page that stops reading holds no more than the bound in the window's memory: past it, it is let
// go and its unwritten pictures dropped; and the socket closes at once however stuck its page is.
TEST(FrameSocket, APageThatStopsReadingIsLetGoAtTheBoundAndTeardownReturns) {
  const std::vector<std::uint8_t> picture(8u << 20, 0x5a);
  const std::string header = R"({"event":"vnc://frame","payload":{}})";
  {
    framework::FrameSocket frames;
    Client stuck(port_of(frames));
    stuck.write(request(frames));
    ASSERT_NE(stuck.head(5000ms), "");
    ASSERT_TRUE(wait_until([&] { return frames.connected(); }));
    int taken = 0;
    std::size_t most = 0;
    while (taken < 64 && frames.send(header, picture)) {
      ++taken;
      most = std::max(most, frames.backlog());
    }
    EXPECT_LT(taken, 64) << "the sender never stopped";
    EXPECT_LE(most, framework::FrameSocket::kMaxQueued);
    EXPECT_TRUE(wait_until([&] { return !frames.connected() && frames.backlog() == 0; }));
    EXPECT_FALSE(frames.send(header, picture));
    // Its worker comes back once it reads again: a new connection is let in.
    Client again(port_of(frames));
    again.write(request(frames));
    EXPECT_NE(again.head(5000ms), "");
    EXPECT_TRUE(wait_until([&] { return frames.connected(); }));
  }
  // Teardown with a write stuck on a page that reads nothing returns (the suite's time-out would
  // catch one that hangs).
  {
    framework::FrameSocket frames;
    Client stuck(port_of(frames));
    stuck.write(request(frames));
    ASSERT_NE(stuck.head(5000ms), "");
    ASSERT_TRUE(wait_until([&] { return frames.connected(); }));
    // More than the connection's buffers hold: the first write stays under way.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(frames.send(header, picture));
    ASSERT_GT(frames.backlog(), 0u);
  }
}

// Pixels handed over are held until they were written or dropped, then let go: a page that reads
// them, one that goes away with them unwritten, and no page at all.
TEST(FrameSocket, HandedOverPixelsAreLetGoOnceWrittenOrDropped) {
  const std::string header = R"({"event":"vnc://frame","payload":{}})";
  enum class Page { Reads, Leaves, None };
  for (const Page how : {Page::Reads, Page::Leaves, Page::None}) {
    framework::FrameSocket frames;
    std::optional<Client> page;
    if (how != Page::None) {
      page.emplace(port_of(frames));
      page->write(request(frames));
      ASSERT_NE(page->head(5000ms), "");
      ASSERT_TRUE(wait_until([&] { return frames.connected(); }));
    }
    // More than the connection's buffers hold, so a page that reads nothing leaves it unwritten.
    auto own = std::make_shared<std::vector<std::uint8_t>>(std::size_t{16} << 20, 0xa5);
    const std::weak_ptr<std::vector<std::uint8_t>> watch = own;
    const std::span<const std::uint8_t> px(own->data(), own->size());
    const std::vector<std::uint8_t> want = *own;
    EXPECT_EQ(frames.send(header, px, std::move(own)), how != Page::None);
    if (how == Page::Reads) {
      EXPECT_EQ(page->record(10000ms), message(header, want));
    } else if (how == Page::Leaves) {
      EXPECT_FALSE(watch.expired()) << "let go before it was written";
      page->close();
    }
    EXPECT_TRUE(wait_until([&] { return watch.expired(); })) << static_cast<int>(how);
    EXPECT_TRUE(wait_until([&] { return frames.backlog() == 0; })) << static_cast<int>(how);
  }
}

using framework_test::page_value;

// The real window: the page connects to its picture socket by itself (the content policy lets it),
// and a frame's pixels reach a listener of "vnc://frame" as canvas bytes beside the payload.
TEST(FrameSocket, WindowPageGetsScreenEventsWithPixels) {
  testsupport::TempDir dir{"bv-frames"};
  framework::QtAppHandle handle;
  auto started = lib::start_core(handle, testsupport::offline_start(dir.path().string()));
  ASSERT_TRUE(started) << started.error().message;
  auto core = std::move(*started);
  auto* profile = new QWebEngineProfile(QStringLiteral("brevane-frames-test"));
  profile->setPersistentStoragePath(QString::fromStdString((dir / "webview").string()));
  profile->installUrlSchemeHandler(framework::kScheme,
                                   new framework::AssetSchemeHandler(assets::embedded(), profile));
  {
    framework::MainWindow window(profile, *core, handle, framework::WindowOptions{});
    QSignalSpy loaded(window.view()->page(), &QWebEnginePage::loadFinished);
    window.show();
    window.load();
    ASSERT_TRUE(loaded.wait(60000));
    QWebEnginePage* page = window.view()->page();
    page_value(
        page,
        "window.__got = []; window.__BREVANE_BRIDGE__.listen('vnc://frame', p => window.__got.push(p)); "
        "window.__BREVANE_BRIDGE__.invoke('app_version', '{}'); 1");
    const nlohmann::json payload = {{"sessionId", "vnc-1"}, {"x", 2}, {"y", 3}, {"w", 2}, {"h", 1}};
    const std::uint8_t pixels[8] = {10, 20, 30, 255, 40, 50, 60, 255};
    // Ends once the page's socket is up and its listen message has reached the native side.
    bool sent = false;
    for (int i = 0; i < 250 && !sent; ++i) {
      sent = handle.emit_binary("vnc://frame", payload, pixels);
      if (!sent) QTest::qWait(20);
    }
    ASSERT_TRUE(sent);
    QTRY_VERIFY_WITH_TIMEOUT(page_value(page, "window.__got.length").toInt() >= 1, 10000);
    EXPECT_EQ(
        page_value(page,
                   "(() => { const p = window.__got[0]; return [p.sessionId, p.x, p.y, p.w, p.h, "
                   "p.pixels instanceof Uint8ClampedArray, Array.from(p.pixels).join(',')].join(' '); })()")
            .toString()
            .toStdString(),
        "vnc-1 2 3 2 1 true 10,20,30,255,40,50,60,255");
    // An event nobody listens to is dropped without reaching the page.
    EXPECT_TRUE(handle.emit_binary("rdp://frame", payload, pixels));
    handle.detach();
    // Without a page the core takes the ordinary path.
    EXPECT_FALSE(handle.emit_binary("vnc://frame", payload, pixels));
  }
  delete profile;
  core->shutdown();
}

}  // namespace frame_socket_test
