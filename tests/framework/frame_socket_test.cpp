// The window's picture socket: who may connect, what a connected page receives, and screen events
// with pixels reaching the page's listeners through it.
#include "frame_socket.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWebSocket>

#include "main_window.hpp"
#include "page_value.hpp"
#include "qt_app_handle.hpp"
#include "scheme_handler.hpp"
#include "support/start_options.hpp"
#include "support/temp_dir.hpp"

namespace frame_socket_test {

// Connects a client and waits until the server let it in or dropped it (each wait bounded).
bool admitted(framework::FrameSocket& frames, const QString& origin, const QUrl& url) {
  QWebSocket client(origin);
  QSignalSpy connected(&client, &QWebSocket::connected);
  QSignalSpy gone(&client, &QWebSocket::disconnected);
  client.open(url);
  for (int i = 0; i < 100 && !frames.connected() && gone.isEmpty(); ++i) QTest::qWait(20);
  const bool in = frames.connected() && gone.isEmpty();
  client.abort();
  for (int i = 0; i < 100 && frames.connected(); ++i) QTest::qWait(20);
  return in;
}

QUrl with_token(const QString& base, const QString& token) {
  QUrl u(base);
  QUrlQuery q;
  if (!token.isNull()) q.addQueryItem(QStringLiteral("token"), token);
  u.setQuery(q);
  return u;
}

TEST(FrameSocket, OnlyTheAppsOwnPageWithThisRunsTokenIsLetIn) {
  framework::FrameSocket frames;
  ASSERT_TRUE(frames.listening());
  const QString app = QStringLiteral("brevane://app");
  const QString port = QString::number(QUrl(frames.url()).port());
  framework::FrameSocket other;  // another run's token
  struct Case {
    const char* what;
    QString origin;
    QUrl url;
    bool in;
  } cases[] = {
      {"the page", app, with_token(frames.url(), frames.token()), true},
      {"a web page", QStringLiteral("http://127.0.0.1:8080"), with_token(frames.url(), frames.token()),
       false},
      {"no origin", QString(), with_token(frames.url(), frames.token()), false},
      {"another host of the app scheme", QStringLiteral("brevane://evil"),
       with_token(frames.url(), frames.token()), false},
      {"no token", app, with_token(frames.url(), QString()), false},
      {"a wrong token", app,
       with_token(frames.url(), QString(frames.token()).replace(0, 1, QLatin1Char('z'))), false},
      {"another run's token", app, with_token(frames.url(), other.token()), false},
      {"a token prefix", app, with_token(frames.url(), frames.token().left(8)), false},
      {"another path", app, with_token(QStringLiteral("ws://127.0.0.1:%1/bridge").arg(port), frames.token()),
       false},
      {"a name instead of the address", app,
       with_token(QStringLiteral("ws://localhost:%1/frames").arg(port), frames.token()), false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitted(frames, c.origin, c.url), c.in) << c.what;
  // Nobody connected: the core's events take the channel.
  const std::uint8_t px[4] = {1, 2, 3, 255};
  EXPECT_FALSE(frames.send("{}", px));
}

TEST(FrameSocket, ThePageReceivesMessagesInOrderAndANewerPageReplacesTheOlder) {
  framework::FrameSocket frames;
  ASSERT_TRUE(frames.listening());
  const QUrl url = with_token(frames.url(), frames.token());
  QWebSocket first(QStringLiteral("brevane://app"));
  QSignalSpy first_gone(&first, &QWebSocket::disconnected);
  first.open(url);
  for (int i = 0; i < 250 && !frames.connected(); ++i) QTest::qWait(20);
  ASSERT_TRUE(frames.connected());

  QList<QByteArray> got;
  QObject::connect(&first, &QWebSocket::binaryMessageReceived,
                   [&](const QByteArray& m) { got.push_back(m); });
  const std::vector<std::uint8_t> pixels(64 * 48 * 4, 0x7f);
  ASSERT_TRUE(frames.send(R"({"event":"vnc://frame","payload":{"n":1}})", pixels));
  ASSERT_TRUE(frames.send(R"({"event":"vnc://copy","payload":{"n":2}})", {}));
  for (int i = 0; i < 250 && got.size() < 2; ++i) QTest::qWait(20);
  ASSERT_EQ(got.size(), 2);
  const QByteArray h1 = R"({"event":"vnc://frame","payload":{"n":1}})";
  EXPECT_EQ(got[0].size(), 4 + h1.size() + static_cast<qsizetype>(pixels.size()));
  const char length[4] = {static_cast<char>(h1.size()), 0, 0, 0};  // little-endian
  EXPECT_EQ(got[0].left(4), QByteArray(length, 4));
  EXPECT_EQ(got[0].mid(4, h1.size()), h1);
  EXPECT_EQ(got[0].mid(4 + h1.size()),
            QByteArray(reinterpret_cast<const char*>(pixels.data()), pixels.size()));
  EXPECT_EQ(got[1].mid(4), QByteArray(R"({"event":"vnc://copy","payload":{"n":2}})"));
  for (int i = 0; i < 250 && frames.backlog() > 0; ++i) QTest::qWait(20);
  EXPECT_EQ(frames.backlog(), 0u);

  // A reload opens a new connection: the old one is closed, the new one receives.
  QWebSocket second(QStringLiteral("brevane://app"));
  QSignalSpy second_got(&second, &QWebSocket::binaryMessageReceived);
  second.open(url);
  ASSERT_TRUE(first_gone.wait(5000));
  ASSERT_TRUE(frames.connected());
  ASSERT_TRUE(frames.send(R"({"event":"vnc://size","payload":{}})", {}));
  ASSERT_TRUE(second_got.wait(5000));
  second.close();
  for (int i = 0; i < 250 && frames.connected(); ++i) QTest::qWait(20);
  EXPECT_FALSE(frames.connected());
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
