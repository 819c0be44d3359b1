// The real window pieces offscreen: embedded assets through the app scheme, the QWebChannel
// bridge to the real core, navigation rules, and the non-blocking dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "assets/assets.hpp"
#include "dialogs.hpp"
#include "main_window.hpp"
#include "page_value.hpp"
#include "platform/picked_paths.hpp"
#include "qt_app_handle.hpp"
#include "scheme_handler.hpp"
#include "support/start_options.hpp"
#include "support/temp_dir.hpp"

namespace {

// Runs script in the page and waits until it leaves a value in window.__probe.
QVariant eval_async(QWebEnginePage* page, const QString& promise_expr) {
  // runJavaScript does not wait for a promise, so the outcome is left in window.__probe as {ok, v}
  // and polled for below. The expression runs inside a then callback, so a plain throw ends as ok:
  // false just like a rejection. Clearing the probe first keeps an earlier call's outcome from
  // being read as this one's.
  page->runJavaScript(QStringLiteral("window.__probe = undefined; Promise.resolve().then(() => %1)"
                                     ".then(v => { window.__probe = {ok: true, v: v}; },"
                                     " e => { window.__probe = {ok: false, v: String(e)}; });")
                          .arg(promise_expr));
  QVariant result;
  for (int i = 0; i < 200 && !result.isValid(); ++i) {
    bool done = false;
    page->runJavaScript(QStringLiteral("window.__probe === undefined ? null : window.__probe"),
                        [&](const QVariant& v) {
                          // Null means the promise has not settled yet. The {ok, v} object makes
                          // result valid, which ends the outer loop.
                          if (!v.isNull()) result = v;
                          done = true;
                        });
    for (int j = 0; j < 200 && !done; ++j) QTest::qWait(25);
    if (!result.isValid()) QTest::qWait(50);
  }
  // Still invalid if the promise never settled. Its toMap() is then empty, so callers read ok as
  // false.
  return result;
}

// For values that are ready at once; a promise needs eval_async. Scripts run only for their effect
// end in 1, so that a plain number comes back.
QVariant eval(QWebEnginePage* page, const QString& expr) {
  return framework_test::page_value(page, expr);
}

// Gives each test its own core, profile and window, with the page loaded before the test body
// starts. Members are destroyed in reverse order, so the temporary folder outlives the handle and
// the core that were started on it.
struct WindowFixture : ::testing::Test {
  testsupport::TempDir dir{"bv-window"};
  framework::QtAppHandle handle;
  std::unique_ptr<lib::CoreHost> core;
  // Owned by the fixture and deleted by hand in TearDown, because it must go after the window and
  // before the core shuts down.
  QWebEngineProfile* profile = nullptr;
  std::unique_ptr<framework::MainWindow> window;

  void SetUp() override {
    auto started = lib::start_core(handle, testsupport::offline_start(dir.path().string()));
    ASSERT_TRUE(started) << started.error().message;
    core = std::move(*started);
    profile = new QWebEngineProfile(QStringLiteral("brevane-test"));
    // A named profile keeps its data on disk, so both paths are moved into the temporary folder.
    // Tests then share no storage with each other or with the user's own profile.
    profile->setPersistentStoragePath(QString::fromStdString((dir / "webview").string()));
    profile->setCachePath(QString::fromStdString((dir / "webview-cache").string()));
    profile->installUrlSchemeHandler(framework::kScheme,
                                     new framework::AssetSchemeHandler(assets::embedded(), profile));
    window = std::make_unique<framework::MainWindow>(profile, *core, handle, framework::WindowOptions{});
    // The spy is connected before load(), so the signal cannot be missed.
    QSignalSpy loaded(window->view()->page(), &QWebEnginePage::loadFinished);
    window->show();
    window->load();
    ASSERT_TRUE(loaded.wait(60000));
    // loadFinished is also sent for a failed load; its first argument tells the two apart.
    ASSERT_TRUE(loaded.first().first().toBool());
  }
  void TearDown() override {
    // The order matters: Qt WebEngine needs a page gone before its profile, and the window was
    // built on a reference to the core. TearDown also runs when SetUp stopped at a failed ASSERT,
    // hence the null check on the core.
    window.reset();
    delete profile;
    if (core) core->shutdown();
  }
};

TEST_F(WindowFixture, PageFromEmbeddedAssetsCallsTheCoreOverTheChannel) {
  QWebEnginePage* page = window->view()->page();
  EXPECT_EQ(page->url().toString(), "brevane://app/index.html");
  EXPECT_EQ(eval(page, "location.protocol").toString(), "brevane:");
  EXPECT_EQ(eval(page, "window.__BREVANE_BRIDGE__ && window.__BREVANE_BRIDGE__.kind").toString(), "app");
  QString csp =
      eval(page, "document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content").toString();
  // Only the prefix of the hash is compared, since the rest changes with the script it covers.
  EXPECT_TRUE(csp.contains("script-src 'self' 'sha256-")) << csp.toStdString();

  QVariantMap r = eval_async(page, "window.__BREVANE_BRIDGE__.invoke('app_version', '{}')").toMap();
  ASSERT_TRUE(r.value("ok").toBool()) << r.value("v").toString().toStdString();
  // The answer arrives as JSON text, so the expected version is dumped to JSON too, quotes
  // included.
  EXPECT_EQ(r.value("v").toString().toStdString(), nlohmann::json(lib::app_version()).dump());

  QVariantMap bad = eval_async(page, "window.__BREVANE_BRIDGE__.invoke('no_such_command', '{}')").toMap();
  EXPECT_FALSE(bad.value("ok").toBool());
  // ok would also read false if the promise never settled. The non-empty text proves that the call
  // was really rejected.
  EXPECT_FALSE(bad.value("v").toString().isEmpty());
}

TEST_F(WindowFixture, CoreEventsReachListenersOnly) {
  QWebEnginePage* page = window->view()->page();
  eval(page,
       "window.__got = []; window.__stop = window.__BREVANE_BRIDGE__.listen('test://ping', p => "
       "window.__got.push(p)); 1");
  // The listen message must reach the native side before the event is sent.
  QVariantMap r = eval_async(page, "window.__BREVANE_BRIDGE__.invoke('app_version', '{}')").toMap();
  ASSERT_TRUE(r.value("ok").toBool());
  // Sent first on purpose: if it reached the listener, the first entry of __got would be {"n":0}
  // and the checks below would fail.
  handle.emit("test://other", nlohmann::json{{"n", 0}});
  handle.emit("test://ping", nlohmann::json{{"n", 1}});
  // Held for the page until the main thread, busy with this test, hands it to the channel.
  EXPECT_GT(handle.event_backlog(), 0u);
  QTRY_COMPARE_WITH_TIMEOUT(eval(page, "window.__got.length").toInt(), 1, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(handle.event_backlog(), std::size_t{0}, 10000);
  // Listeners get the payload as JSON text, not as a parsed object.
  EXPECT_EQ(eval(page, "window.__got[0]").toString(), "{\"n\":1}");
  eval(page, "window.__stop(); 1");
  // This round trip lets the stop message reach the native side before the next event is sent. The
  // one after the event gives a wrongly delivered ping time to show up before the count is read.
  eval_async(page, "window.__BREVANE_BRIDGE__.invoke('app_version', '{}')");
  handle.emit("test://ping", nlohmann::json{{"n", 2}});
  eval_async(page, "window.__BREVANE_BRIDGE__.invoke('app_version', '{}')");
  EXPECT_EQ(eval(page, "window.__got.length").toInt(), 1);
}

TEST_F(WindowFixture, WindowGeometryAndNavigationStayPut) {
  EXPECT_EQ(window->windowTitle(), "Brevane");
  EXPECT_EQ(window->minimumSize(), QSize(1000, 660));
  // Asks for less than the minimum size, which Qt must raise to at least 1000 by 660.
  window->resize(500, 400);
  EXPECT_GE(window->width(), 1000);
  EXPECT_GE(window->height(), 660);
  QWebEnginePage* page = window->view()->page();
  eval(page, "location.href = 'file:///etc/passwd'; 1");
  // The test looks for something that must not happen, so it waits a fixed time instead of for a
  // signal.
  QTest::qWait(300);
  EXPECT_EQ(page->url().toString(), "brevane://app/index.html");
}

// Polls for about two seconds and returns null if no dialog shows up. Only visible dialogs count,
// so one that was just closed but not yet deleted is passed over. With several visible the last
// one found wins, so a test should close its dialog before opening another.
QFileDialog* open_dialog_now() {
  QFileDialog* found = nullptr;
  for (int i = 0; i < 100 && !found; ++i) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
    if (!found) QTest::qWait(20);
  }
  return found;
}

// The browser preview's backend and sample data are built beside the application's chunks; the
// window's asset table must carry none of them (the page above still loads from it).
TEST(EmbeddedAssets, CarryNoneOfTheBrowserPreviewsChunks) {
  const auto table = assets::embedded();
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(table.entries.empty());
  for (const auto& e : table.entries) {
    // rfind with position 0 tests the start of the path only: "/preview/a.js" gives 0 and fails,
    // "/x/preview/a.js" gives npos and passes.
    EXPECT_NE(e.path.rfind("/preview/", 0), 0u) << e.path;
    auto served = assets::serve(table, std::string(e.path));
    ASSERT_TRUE(served) << e.path;
    // A string only the preview's sample fleet holds.
    EXPECT_EQ(served->bytes.find("Ops deploy key"), std::string::npos) << e.path;
  }
}

TEST(Dialogs, PickedFileIsGrantedOnceAndCancelAnswersNothing) {
  testsupport::TempDir dir("bv-dialog");
  testsupport::write_file(dir / "key.pem", "k");
  const std::string picked = (dir / "key.pem").string();

  // The outer optional tells whether the callback has run, the inner one whether files were picked
  // or the dialog was cancelled.
  std::optional<std::optional<std::vector<std::string>>> answer;
  framework::open_file_dialog(nullptr,
                              util::OpenDialogOptions{"Pick a key", {{"Keys", {"pem"}}}, false, false, {}},
                              [&](std::optional<std::vector<std::string>> r) { answer = std::move(r); });
  EXPECT_FALSE(answer);  // non-blocking: nothing answered yet
  QFileDialog* d = open_dialog_now();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Pick a key");
  d->setDirectory(QString::fromStdString(dir.path().string()));
  d->selectFile(QString::fromStdString(picked));
  // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
  // dialog's own version still runs.
  static_cast<QDialog*>(d)->accept();
  QTRY_VERIFY(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::vector<std::string>{picked});
  // Picking the file leaves one grant for its path in the shared list, and the first take uses it
  // up.
  EXPECT_TRUE(platform::PickedPaths::shared().take(picked));
  EXPECT_FALSE(platform::PickedPaths::shared().take(picked));

  answer.reset();
  framework::save_file_dialog(nullptr, util::SaveDialogOptions{"Export", "log.csv", {}},
                              [&](std::optional<std::vector<std::string>> r) { answer = std::move(r); });
  d = open_dialog_now();
  ASSERT_NE(d, nullptr);
  d->reject();
  QTRY_VERIFY(answer.has_value());
  EXPECT_FALSE(answer->has_value());

  // A dialog destroyed under the caller still answers, as cancelled.
  answer.reset();
  framework::open_file_dialog(nullptr, util::OpenDialogOptions{"Gone", {}, false, false, {}},
                              [&](std::optional<std::vector<std::string>> r) { answer = std::move(r); });
  d = open_dialog_now();
  ASSERT_NE(d, nullptr);
  delete d;
  // No events are processed between the delete and this check, so the callback has to run during
  // the delete itself.
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

// Dialogs open in the user's folders, never in the working folder the program was started in: a
// key picker in ~/.ssh when there is one, everything else in the home folder.
TEST(Dialogs, OpenInTheUsersFoldersNotTheWorkingFolder) {
  testsupport::TempDir home("bv-dialog-home");
  const QByteArray saved = qgetenv("HOME");
  // HOME belongs to the whole process, so it is put back at the end for the tests that follow.
  qputenv("HOME", QByteArray::fromStdString(home.path().string()));
  const QString at = QString::fromStdString(home.path().string());
  auto opened_in = [](auto open) {
    open();
    QFileDialog* d = open_dialog_now();
    // A text instead of a null dialog lets the comparison fail with a readable value.
    if (!d) return QStringLiteral("(no dialog)");
    // Read before reject(), after which the dialog may be gone.
    const QString dir = d->directory().absolutePath();
    d->reject();
    return dir;
  };
  auto pick = [&](std::string start) {
    return opened_in([start] {
      framework::open_file_dialog(nullptr, util::OpenDialogOptions{"Key", {}, false, false, start}, [](auto) {});
    });
  };
  // "ssh" is a keyword here, not a path. The same call is made before and after .ssh is created,
  // so both the fallback and the preferred folder are covered.
  EXPECT_EQ(pick("ssh"), at) << "no ~/.ssh yet: the home folder";
  std::filesystem::create_directory(home.path() / ".ssh");
  EXPECT_EQ(pick("ssh"), at + "/.ssh");
  // .ssh exists by now, so this shows that an empty start does not lead there.
  EXPECT_EQ(pick(""), at);
  EXPECT_EQ(opened_in([] {
              framework::save_file_dialog(nullptr, util::SaveDialogOptions{"Export", "log.csv", {}}, [](auto) {});
            }),
            at);
  // Reached even after a failed check, because the test uses EXPECT throughout; an ASSERT above
  // would return early and leave HOME changed.
  qputenv("HOME", saved);
}

}  // namespace
