// The C entry points over a real window: placement, clamping, modes, the graph, reset and theme.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "embedding/frame.hpp"
#include "embedding/nvl_embed.hpp"
#include "embedding/server_files_view.hpp"
#include "fake_core.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "foundation/pane_icons.hpp"
#include "monitor_panels/cpu_detail_panel.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "navrillo_abi.h"
#include "panes/info_sheet.hpp"
#include "shell/content_view.hpp"
#include "shell/root_view.hpp"
#include "test_output.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(HostFrame, ClampsIntoTheContainerWithoutFlipping) {
  struct Case {
    double x, top, w, h;
    QRectF expected;
  } cases[] = {
      {100, 50, 400, 300, {100, 50, 400, 300}},
      {1200, 50, 400, 300, {1000, 50, 0, 300}},  // past the right edge: at the edge, no width
      {100, 900, 400, 300, {100, 800, 400, 0}},  // below the bottom: no height
      {100, 50, kNaN, 300, {100, 50, 0, 300}},
      {100, 50, kInf, 300, {100, 50, 0, 300}},
      {-20, -5, 400, 300, {0, 0, 400, 300}},
      {900, 700, 400, 300, {900, 700, 100, 100}},  // reaching past both far edges
      {kNaN, kInf, 10.5, 20.25, {0, 0, 10.5, 20.25}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clampedFrame(c.x, c.top, c.w, c.h, QSizeF(1000, 800)), c.expected) << c.x << "," << c.top;
  EXPECT_EQ(clampedFrame(10, 10, 10, 10, QSizeF(kNaN, -5)), QRectF(0, 0, 0, 0));
}

TEST(HostFrame, ScalesByThePageZoomAndCoversFractionalPixels) {
  QWidget view;
  view.setProperty("zoomFactor", 1.25);
  EXPECT_EQ(pageFrame(100, 40, 400, 300, pageZoom(&view)), QRect(125, 50, 500, 375));
  // 10.5 .. 20.75 is covered by pixels 10 .. 20.
  EXPECT_EQ(pageFrame(10.5, 0, 10.25, 5, 1), QRect(10, 0, 11, 5));
  view.setProperty("zoomFactor", kNaN);
  EXPECT_EQ(pageZoom(&view), 1.0);
  // Clamped into the container after rounding, as the fractional rectangle is.
  struct Case {
    double x, top, w, h;
    QRect expected;
  } cases[] = {
      {100, 50, 400, 300, {100, 50, 400, 300}},
      {1200, 50, 400, 300, {1000, 50, 0, 300}},
      {900.5, 700.25, 400, 300, {900, 700, 100, 100}},
      {-20, kNaN, 1e300, kInf, {0, 0, 1000, 0}},
      {0, 0, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clampedInto(pageFrame(c.x, c.top, c.w, c.h, 1), QSize(1000, 800)), c.expected)
        << c.x << "," << c.top;
}

// While the window is resized the view follows the container, and the page's late rectangles for
// sizes the container has already left do not pull it back.
TEST(HostFrame, TheViewFollowsTheContainerAndLateRectanglesOfEarlierSizesKeepIt) {
  const QRect main(220, 60, 1080, 780);  // the page's main area, 20 and 20 from the far edges
  FrameFollower f;
  EXPECT_FALSE(f.placed());
  EXPECT_EQ(f.resized(QSize(1400, 900)), QRect());  // nothing placed: nothing to follow
  EXPECT_EQ(f.fromPage(main, QSize(1320, 860)), main);
  // The drag: wider and taller, then narrower than the start.
  EXPECT_EQ(f.resized(QSize(1340, 860)), QRect(220, 60, 1100, 780));
  EXPECT_EQ(f.resized(QSize(1360, 870)), QRect(220, 60, 1120, 790));
  // The page's layout of the first new size arrives late, a pixel off from rounding: the view stays
  // at the present size's place.
  EXPECT_EQ(f.fromPage(QRect(220, 60, 1101, 780), QSize(1360, 870)), QRect(220, 60, 1121, 790));
  EXPECT_EQ(f.resized(QSize(1200, 870)), QRect(220, 60, 961, 790));
  // The page's layout of the present size puts it exactly where the page says.
  EXPECT_EQ(f.fromPage(QRect(220, 60, 960, 790), QSize(1200, 870)), QRect(220, 60, 960, 790));
  // Narrower than the view's left edge: clamped, and it comes back as the window widens again.
  EXPECT_EQ(f.resized(QSize(200, 870)), QRect(200, 60, 0, 790));
  EXPECT_EQ(f.resized(QSize(1200, 870)), QRect(220, 60, 960, 790));
  // Something else moved the main area (the side menu folded): taken as it is, at the present size,
  // and followed from there.
  EXPECT_EQ(f.fromPage(QRect(64, 60, 1116, 790), QSize(1200, 870)), QRect(64, 60, 1116, 790));
  EXPECT_EQ(f.resized(QSize(1300, 870)), QRect(64, 60, 1216, 790));
  // A late rectangle of the size before the fold no longer agrees with following: taken as it is.
  EXPECT_EQ(f.fromPage(QRect(220, 60, 960, 790), QSize(1300, 870)), QRect(220, 60, 960, 790));
}

TEST(HostTheme, ParsesTheColourListPieceByPiece) {
  EXPECT_EQ(parseHostColors(QStringLiteral(" 1e1e1e ,\t0A84FF,#ffffff,0xff,,+10, ,zz,123456789")),
            (QList<quint32>{0x1e1e1e, 0x0a84ff, 0, 0, 0x10, 0, 0, 0}));
  EXPECT_TRUE(parseHostColors(QString()).isEmpty());
  EXPECT_EQ(parseHostColors(QStringLiteral(",,1,")), QList<quint32>{1});
}

// A main window whose central widget stands in for the web view, with a focusable page.
struct Window {
  QMainWindow main;
  QLineEdit* page = new QLineEdit;
  Window() {
    main.setCentralWidget(page);
    main.resize(1000, 800);
    main.show();
    main.activateWindow();
    page->setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
  }
  void* handle() { return static_cast<void*>(&main); }
};

class Embedding : public ::testing::Test {
 protected:
  void SetUp() override {
    bv_nvl_reset();
    NVLEmbed::shared().setRootViewFactory({});
    NVLEmbed::shared().setGraphObserver({});
    core.respond([](const test::Request& r) {
      if (r.command == "permissions")
        return test::Answer::ok(QJsonObject{{"writable", true}, {"member", false}});
      if (r.command == "sftp_open" || r.command == "local_home") return test::Answer::ok("/");
      if (r.command.endsWith("_list")) return test::Answer::ok(QJsonArray{});
      return test::Answer::ok();
    });
  }
  void TearDown() override {
    bv_nvl_reset();
    NVLEmbed::shared().setRootViewFactory({});
  }
  NVLEmbed& embed = NVLEmbed::shared();
  test::FakeCore core;
};

const char* kThirteen =
    "1e1e1e,202020,2a2a2a,333333,444444,555555,eeeeee,aaaaaa,888888,0a84ff,ff9f0a,30d158,ff453a";

TEST_F(Embedding, ServerViewIsPlacedMovedHiddenAndClosed) {
  Window w;
  bv_nvl_server_attach(w.handle(), 100, 50, 400, 300, "srv-1", "Alpha", "tok-1");
  NVLNativeContentController* view = embed.contentController();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->parentWidget(), w.page);
  EXPECT_EQ(view->geometry(), QRect(100, 50, 400, 300));
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(embed.hasFocus());
  ASSERT_NE(embed.themeManager(), nullptr);
  EXPECT_EQ(embed.graph(), nullptr);  // server mode builds nothing but its theme manager

  bv_nvl_layout(-10, 20, 5000, kNaN);
  EXPECT_EQ(view->geometry(), QRect(0, 20, 1000, 0));
  bv_nvl_layout(10, 20, 300, 200);
  EXPECT_EQ(view->geometry(), QRect(10, 20, 300, 200));

  bv_nvl_detach();
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), w.page);  // the keyboard goes back to the page
  bv_nvl_layout(30, 40, 300, 200);                 // moves the hidden view without showing it
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(view->geometry(), QRect(30, 40, 300, 200));

  // The same server, name and token again: the same view comes back at the new place.
  bv_nvl_server_attach(w.handle(), 5, 6, 200, 100, "srv-1", "Alpha", "tok-1");
  EXPECT_EQ(embed.contentController(), view);
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(view->geometry(), QRect(5, 6, 200, 100));

  bv_nvl_server_close("srv-2");  // another server: nothing happens
  EXPECT_EQ(embed.contentController(), view);
  bv_nvl_server_close("srv-1");
  EXPECT_EQ(embed.contentController(), nullptr);
  EXPECT_FALSE(embed.contentMode().has_value());
  EXPECT_EQ(embed.themeManager(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), w.page);
}

// A window resize moves the view in the resize itself, before the page lays out again: the window's
// first frame at its new size already shows the view at its new place.
TEST_F(Embedding, AWindowResizeMovesTheViewBeforeThePageLaysOutAgain) {
  Window w;
  const QSize page = w.page->size();
  bv_nvl_server_attach(w.handle(), 100, 50, page.width() - 120, page.height() - 70, "srv-1", "Alpha",
                       "tok-1");
  NVLNativeContentController* view = embed.contentController();
  ASSERT_NE(view, nullptr);
  const auto expected = [&](QSize container) {
    return QRect(100, 50, container.width() - 120, container.height() - 70);
  };
  ASSERT_EQ(view->geometry(), expected(page));
  w.main.resize(w.main.width() + 200, w.main.height() + 100);
  ASSERT_NE(w.page->size(), page);
  EXPECT_EQ(view->geometry(), expected(w.page->size()));  // no layout came in between
  const QSize grown = w.page->size();
  w.main.resize(w.main.width() - 50, w.main.height());
  EXPECT_EQ(view->geometry(), expected(w.page->size()));
  // The page's layout of the grown size arrives late: the view stays where the window now is.
  bv_nvl_layout(100, 50, grown.width() - 120, grown.height() - 70);
  EXPECT_EQ(view->geometry(), expected(w.page->size()));
  // The page moves the view itself: its rectangle is taken as it is.
  bv_nvl_layout(10, 20, 300, 200);
  EXPECT_EQ(view->geometry(), QRect(10, 20, 300, 200));
  w.main.resize(w.main.width() + 40, w.main.height() + 10);
  EXPECT_EQ(view->geometry(), QRect(10, 20, 340, 210));
  // Hidden, it follows as well, and comes back where the window is.
  bv_nvl_detach();
  w.main.resize(w.main.width() - 40, w.main.height() - 10);
  EXPECT_EQ(view->geometry(), QRect(10, 20, 300, 200));
  EXPECT_FALSE(view->isVisible());
}

// Counts its paints; paints every pixel it has.
struct PaintCounter : QWidget {
  int paints = 0;
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter(this).fillRect(rect(), Qt::darkCyan);
  }
};

// The page under the native view is drawn again for every frame the web engine sends: the native
// view covers its part of the page and is not drawn again with it, only when it changes itself.
TEST(NativeContent, RedrawsOfThePageUnderneathLeaveTheViewAlone) {
  QWidget window;  // stands in for the web view, `page` for the web engine's surface in it
  window.resize(800, 600);
  auto* page = new PaintCounter;
  page->setParent(&window);
  page->setGeometry(window.rect());
  auto* root = new PaintCounter;
  auto* view = new NVLNativeContentController(root);
  view->setParent(&window);
  view->setGeometry(100, 100, 400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return root->paints > 0 && page->paints > 0; }));
  const int drawn = root->paints;
  for (const QRect& part : {window.rect(), QRect(0, 0, 120, 120), QRect(450, 350, 200, 200)}) {
    const int pagePaints = page->paints;
    page->update(part);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->paints > pagePaints; }));
    EXPECT_EQ(root->paints, drawn) << "after the page redrew " << part.x() << "," << part.y() << " "
                                   << part.width() << "x" << part.height();
  }
  root->update();
  EXPECT_TRUE(QTest::qWaitFor([&] { return root->paints > drawn; }));
}

TEST_F(Embedding, ANewTokenRebuildsTheServerView) {
  Window w;
  bv_nvl_server_attach(w.handle(), 0, 0, 400, 300, "srv-1", "Alpha", "tok-1");
  QPointer<NVLNativeContentController> first = embed.contentController();
  bv_nvl_server_attach(w.handle(), 0, 0, 400, 300, "srv-1", "Alpha", "tok-2");
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(embed.contentMode(), ContentMode::server("srv-1", "Alpha", "tok-2"));
}

TEST_F(Embedding, UnusableInputIsIgnored) {
  Window w;
  int notAWindow = 0;
  bv_nvl_attach(&notAWindow, 0, 0, 10, 10);  // not one of the application's windows
  bv_nvl_attach(nullptr, 0, 0, 10, 10);
  EXPECT_EQ(embed.contentController(), nullptr);
  bv_nvl_server_attach(w.handle(), 0, 0, 10, 10, nullptr, "x", "y");
  EXPECT_EQ(embed.contentController(), nullptr);
  bv_nvl_server_close(nullptr);
  bv_nvl_layout(kNaN, kNaN, kNaN, kNaN);
  bv_nvl_detach();
  bv_nvl_theme(nullptr, true, false);
  bv_files_reply(nullptr, "{}");
  bv_files_reply("unknown", "not json");
  EXPECT_FALSE(embed.contentMode().has_value());
}

TEST_F(Embedding, FilesModeBuildsTheGraphOnceInOrder) {
  Window w;
  QStringList built;
  embed.setGraphObserver([&](const QString& name) { built.append(name); });
  UserDefaults::standard().setValue(Defaults::key("language"), QStringLiteral("de"));
  bv_nvl_attach(w.handle(), 0, 0, 800, 600);
  EXPECT_EQ(built,
            (QStringList{"localization", "theme",       "appState",  "metrics", "cloud",    "transfers",
                         "schedule",     "notes",       "compare",   "search",  "dns",      "share",
                         "diagnostics",  "folderNotes", "downloads", "peek",    "activity", "drag",
                         "folderSizes",  "icons",       "bookmarks", "disks"}));
  GraphObjects* graph = embed.graph();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(AppState::shared(), graph->appState.get());
  // The views' graph refers to exactly the objects built here.
  const Graph& views = graph->graph();
  EXPECT_EQ(&views.appState, graph->appState.get());
  EXPECT_EQ(&views.drag, graph->drag.get());
  EXPECT_EQ(&views.folderSizes, graph->folderSizes.get());
  EXPECT_EQ(&views.icons, graph->icons.get());
  EXPECT_EQ(&views.bookmarks, graph->bookmarks.get());
  EXPECT_EQ(&views.disks, graph->disks.get());
  EXPECT_EQ(&views.jobs, &embed.jobs());
  // Embedded, the module runs in English, and says so in the settings.
  EXPECT_EQ(graph->localization->language(), AppLanguage::en);
  EXPECT_EQ(Defaults(UserDefaults::standard()).language(), AppLanguage::en);
  // Without the window shell there is nothing to show: the page stays uncovered.
  EXPECT_FALSE(embed.contentController()->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), w.page);

  bv_nvl_attach(w.handle(), 10, 10, 300, 300);
  EXPECT_EQ(built.size(), 22);
  EXPECT_EQ(embed.graph(), graph);
  EXPECT_EQ(embed.contentController()->geometry(), QRect(10, 10, 300, 300));
}

TEST_F(Embedding, SwitchingModesTearsTheOtherDown) {
  Window w;
  embed.setRootViewFactory([](const Graph&) { return new QLineEdit; });
  bv_nvl_attach(w.handle(), 0, 0, 800, 600);
  GraphObjects* graph = embed.graph();
  graph->metrics->start();
  QPointer<MetricsEngine> metrics = graph->metrics.get();
  QPointer<LocalShareServer> share = graph->share.get();
  // The objects that were once the process's own go with the graph too.
  const QList<QPointer<QObject>> owned{graph->drag.get(), graph->folderSizes.get(), graph->icons.get(),
                                       graph->bookmarks.get(), graph->disks.get()};
  QPointer<NVLNativeContentController> filesView = embed.contentController();
  EXPECT_TRUE(filesView->isVisible());
  EXPECT_TRUE(embed.keyRouterInstalled());

  // A job of the shared queue survives the switch: only a reset clears the queue.
  embed.jobs().perform(
      QUuid::createUuid(), "job", "a", "b", NativeFileJobCenter::Kind::server,
      [](std::shared_ptr<FileJobTask> task) { task->onCancel([task] { task->failCancelled(); }); }, {});
  bv_nvl_server_attach(w.handle(), 0, 0, 800, 600, "srv-1", "Alpha", "tok");
  EXPECT_TRUE(filesView.isNull());
  EXPECT_TRUE(metrics.isNull());
  EXPECT_TRUE(share.isNull());
  for (const QPointer<QObject>& o : owned) EXPECT_TRUE(o.isNull());
  EXPECT_EQ(embed.graph(), nullptr);
  EXPECT_EQ(AppState::shared(), nullptr);
  EXPECT_NE(embed.themeManager(), nullptr);
  EXPECT_EQ(embed.jobs().jobs().size(), 1);

  bv_nvl_attach(w.handle(), 0, 0, 800, 600);
  ASSERT_NE(embed.graph(), nullptr);
  EXPECT_NE(embed.graph(), graph);
  EXPECT_FALSE(embed.graph()->metrics->isRunning());
}

// Every object under the application and its windows, counted through the object trees.
int liveObjects() {
  const std::function<int(const QObject*)> count = [&](const QObject* o) {
    int n = 1;
    for (const QObject* child : o->children()) n += count(child);
    return n;
  };
  int n = count(QCoreApplication::instance());
  for (const QWidget* top : QApplication::topLevelWidgets()) n += count(top);
  return n;
}

// Rebuilding files mode (the whole file manager over its graph) and server mode in turn leaves
// nothing of the torn-down views behind: once the first rounds have made what is made once per
// process, further rounds end with as many live objects and widgets as before them. The folder
// reads' deadlines once outlived both their answer and their view, three timers a rebuild, each
// holding its read's result until it fired.
TEST_F(Embedding, RebuildsOfBothModesLeaveNoObjectBehind) {
  Window w;
  embed.setRootViewFactory(NVLEmbed::shellRootView());
  const auto rebuild = [&] {
    bv_nvl_attach(w.handle(), 20, 30, 900, 600);
    QApplication::processEvents();
    bv_nvl_server_attach(w.handle(), 20, 30, 900, 600, "srv-1", "Alpha", "tok-1");
    QApplication::processEvents();
    bv_nvl_detach();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  for (int i = 0; i < 2; ++i) rebuild();
  const int objects = liveObjects();
  const int widgets = static_cast<int>(QApplication::allWidgets().size());
  for (int i = 0; i < 5; ++i) rebuild();
  EXPECT_EQ(liveObjects(), objects);
  EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), widgets);
}

TEST_F(Embedding, ResetClearsQueueOwnerViewAndRouterButKeepsTheTheme) {
  Window w;
  embed.setRootViewFactory([](const Graph&) { return new QLineEdit; });
  bv_nvl_theme(kThirteen, true, false);  // before anything is shown: only kept
  EXPECT_EQ(embed.themeManager(), nullptr);
  bv_nvl_owner("user-1", "/tmp/store.json");
  EXPECT_EQ(NativeFileOwner::ownerId(), QStringLiteral("user-1"));
  bv_nvl_attach(w.handle(), 0, 0, 800, 600);
  ASSERT_TRUE(embed.themeManager()->hostPalette().has_value());
  EXPECT_EQ(embed.themeManager()->palette().windowBackground, QColor(30, 30, 30));
  embed.jobs().perform(
      QUuid::createUuid(), "job", "a", "b", NativeFileJobCenter::Kind::server,
      [](std::shared_ptr<FileJobTask> task) { task->onCancel([task] { task->failCancelled(); }); }, {});

  bv_nvl_reset();
  EXPECT_TRUE(embed.jobs().jobs().isEmpty());
  EXPECT_FALSE(NativeFileOwner::ownerId().has_value());
  EXPECT_EQ(embed.contentController(), nullptr);
  EXPECT_EQ(embed.graph(), nullptr);
  EXPECT_FALSE(embed.keyRouterInstalled());
  ASSERT_TRUE(embed.pendingTheme().has_value());

  // The next graph starts in the host's colours; a short list replaces the kept one but changes nothing.
  bv_nvl_attach(w.handle(), 0, 0, 800, 600);
  EXPECT_EQ(embed.themeManager()->palette().accent, QColor(10, 132, 255));
  bv_nvl_theme("ffffff,ffffff", false, false);
  EXPECT_EQ(embed.themeManager()->palette().accent, QColor(10, 132, 255));
  bv_nvl_reset();
  bv_nvl_attach(w.handle(), 0, 0, 800, 600);
  EXPECT_FALSE(embed.themeManager()->hostPalette().has_value());
}

TEST_F(Embedding, FilesModeShowsTheFileManagerOverTheGraphUntilReset) {
  Window w;
  embed.setRootViewFactory(NVLEmbed::shellRootView());
  bv_nvl_attach(w.handle(), 20, 30, 900, 600);
  QPointer<NVLNativeContentController> view = embed.contentController();
  ASSERT_TRUE(view);
  QPointer<RootView> root = qobject_cast<RootView*>(view->rootView());
  ASSERT_TRUE(root);
  EXPECT_EQ(view->parentWidget(), w.page);
  EXPECT_EQ(view->geometry(), QRect(20, 30, 900, 600));
  EXPECT_TRUE(root->isVisible());
  EXPECT_EQ(root->geometry(), QRect(0, 0, 900, 600));
  EXPECT_TRUE(view->isAncestorOf(QApplication::focusWidget()));

  // The views below the root work on the graph's own objects, started by the first appearance.
  GraphObjects* graph = embed.graph();
  ContentView* content = root->content();
  ASSERT_TRUE(content);
  ASSERT_TRUE(content->pane(AppState::PaneSide::left));
  EXPECT_EQ(&content->pane(AppState::PaneSide::left)->pane(), graph->appState->left());
  EXPECT_EQ(&content->ribbon()->graph().metrics, graph->metrics.get());
  EXPECT_EQ(&content->ribbon()->graph().notes, graph->notes.get())
      << "the ribbon's notes tool edits the graph's notes";
  EXPECT_TRUE(root->started());
  EXPECT_TRUE(graph->metrics->isRunning());
  // The ribbon is on screen, so the engine samples on its own cadence; not while the page is away.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  EXPECT_TRUE(content->ribbon()->isOnScreen());
  EXPECT_EQ(graph->metrics->timerInterval(), 2000);
  // An open panel moves with those samples alone: the CPU panel's chart grows over the live /proc
  // (at a short interval, so that the wait is brief).
  graph->metrics->setRefreshInterval(0.05);
  ToolPanel* ribbon = content->ribbon();
  if (!ribbon->systemOpen()) ribbon->toggleSystem();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ribbon->tile(MetricKind::cpu) != nullptr; }));
  ribbon->tile(MetricKind::cpu)->tile()->config().primaryAction();
  auto* cpu = qobject_cast<CPUDetailPanel*>(ribbon->tile(MetricKind::cpu)->panel());
  ASSERT_TRUE(cpu);
  const qsizetype points = cpu->shell()->trend()->values().size();
  EXPECT_TRUE(QTest::qWaitFor([&] { return cpu->shell()->trend()->values().size() >= points + 2; }, 15000));
  ribbon->setExpandedKind(std::nullopt);
  graph->metrics->setRefreshInterval(2);
  bv_nvl_detach();
  EXPECT_FALSE(graph->metrics->timerInterval());
  bv_nvl_attach(w.handle(), 20, 30, 900, 600);
  EXPECT_EQ(graph->metrics->timerInterval(), 2000);
  EXPECT_EQ(graph->appState->activity, graph->activity.get());
  graph->appState->setDualPane(true);
  EXPECT_TRUE(content->pane(AppState::PaneSide::right));

  // Hiding and showing again keeps the same view and does not start the engine a second time.
  graph->metrics->stop();
  bv_nvl_detach();
  EXPECT_FALSE(root->isVisible());
  bv_nvl_attach(w.handle(), 0, 0, 1000, 640);
  EXPECT_EQ(view->rootView(), root.data());
  EXPECT_TRUE(root->isVisible());
  EXPECT_FALSE(graph->metrics->isRunning());

  const QString folder = navrillo_test_output() + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    graph->theme->setMode(mode);
    QApplication::processEvents();
    const QImage image = view->grab().toImage();
    ASSERT_FALSE(image.isNull());
    image.save(folder + (mode == ThemeMode::light ? "/files-mode-light.png" : "/files-mode-dark.png"));
  }

  bv_nvl_reset();
  EXPECT_TRUE(view.isNull());
  EXPECT_TRUE(root.isNull());
  EXPECT_EQ(embed.graph(), nullptr);
}

// Files mode as the user sees it: two panes over a home folder, the preview of the selected picture
// below them and its get-info sheet over the window (drawn where the window-modal sheet stands), in
// the light and the dark look.
TEST_F(Embedding, FilesModeScreenshotsWithTwoPanesThePreviewAndASheet) {
  QTemporaryDir place;
  const QDir home(place.path());
  for (const char* folder : {"Documents", "Pictures", "Projects", "Projects/brevane", "Projects/fleet"})
    home.mkpath(folder);
  QImage picture(640, 400, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(40 + x / 5, 90 + y / 6, 160));
  ASSERT_TRUE(picture.save(home.filePath("harbour.png")));
  QFile notes(home.filePath("notes.txt"));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("Rotate the backup disks on Friday.\n");
  notes.close();

  Window w;
  embed.setRootViewFactory(NVLEmbed::shellRootView());
  bv_nvl_attach(w.handle(), 0, 0, 1000, 800);
  QPointer<NVLNativeContentController> view = embed.contentController();
  ASSERT_TRUE(view);
  auto* root = qobject_cast<RootView*>(view->rootView());
  ASSERT_TRUE(root);
  GraphObjects* graph = embed.graph();
  AppState& app = *graph->appState;
  app.setDualPane(true);
  app.setShowPreview(true);
  PaneModel* left = app.left();
  // The graph keeps its tabs and layout in the settings the next tests start from: put them back.
  const QString leftStart = left->directory(), rightStart = app.right()->directory();
  auto restore = qScopeGuard([&] {
    if (!embed.graph()) return;
    app.left()->navigate(leftStart);
    app.right()->navigate(rightStart);
    app.setShowPreview(false);
    app.setDualPane(false);
  });
  left->navigate(home.path());
  app.right()->navigate(home.filePath("Projects"));
  const QString picked = home.filePath("harbour.png");
  const auto listed = [&] {
    return std::ranges::any_of(left->publishedItems(), [&](const FileItem& i) { return i.url == picked; });
  };
  ASSERT_TRUE(QTest::qWaitFor(listed, 10000));
  left->setSelection({picked});
  ContentView* content = root->content();
  ASSERT_TRUE(content->preview());
  ASSERT_TRUE(content->preview()->item());
  EXPECT_EQ(content->preview()->item()->url, picked);
  for (const FileItem& item : left->publishedItems())
    if (item.url == picked) app.setInfoTarget(item);
  QPointer<InfoSheet> sheet = content->infoSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  // The picture is decoded off the main thread: its measured size says it is on screen.
  ASSERT_TRUE(QTest::qWaitFor([&] { return content->preview()->imageSize().has_value(); }, 10000));

  const QString folder = navrillo_test_output() + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    graph->theme->setMode(mode);
    QApplication::processEvents();
    QImage shot = view->grab().toImage();
    const QImage over = sheet->grab().toImage();
    QPainter painter(&shot);
    painter.drawImage(QPoint((shot.width() - over.width()) / 2, (shot.height() - over.height()) / 3), over);
    painter.end();
    EXPECT_TRUE(shot.save(
        folder + (mode == ThemeMode::light ? "/files-mode-sheet-light.png" : "/files-mode-sheet-dark.png")));
  }
  sheet->closeButton()->click();
  EXPECT_FALSE(app.infoTarget());
}

TEST_F(Embedding, ANotesEditMadeJustBeforeTheGraphGoesIsWritten) {
  test::QuietDesktop desktop;
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("defaults.json"));
  QDir().mkpath(dir.filePath("home"));
  embed.setRootViewFactory([](const Graph&) { return new QLineEdit; });
  embed.setGraphSetup([&] {
    return GraphSetup{Defaults(store),
                      dir.filePath("data"),
                      dir.filePath("store.json"),
                      dir.filePath("home"),
                      &desktop,
                      {},
                      {}};
  });
  const auto unset = qScopeGuard([&] {
    bv_nvl_reset();
    embed.setGraphSetup({});
  });
  Window w;
  // Released by a switch to server mode, then by a reset: each time within the save's delay.
  for (const char* release : {"server attach", "reset"}) {
    SCOPED_TRACE(release);
    bv_nvl_attach(w.handle(), 0, 0, 800, 600);
    ASSERT_NE(embed.graph(), nullptr);
    NotesStore& notes = *embed.graph()->notes;
    EXPECT_EQ(notes.fileURL(), dir.filePath("data/notes.json"));
    notes.update(notes.create().id, QStringLiteral("written by the %1").arg(release));
    ASSERT_TRUE(notes.hasPendingSave());
    if (QByteArray(release) == "reset")
      bv_nvl_reset();
    else
      bv_nvl_server_attach(w.handle(), 0, 0, 800, 600, "srv-1", "Alpha", "tok");
    EXPECT_EQ(embed.graph(), nullptr);
    const auto saved = NotesStore::decode(test::readFile(dir.filePath("data/notes.json")));
    ASSERT_TRUE(saved);
    ASSERT_FALSE(saved->isEmpty());
    EXPECT_EQ(saved->first().text, QStringLiteral("written by the %1").arg(release));
  }
}

// Files mode's objects over a temporary home, settings and data folder while it lives; then the
// embedding is reset and builds from the process's own setup again.
struct TemporaryGraphSetup {
  test::QuietDesktop desktop;
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  CloudAccountStore::MountDetection mounts = [] { return QList<CloudMount>{}; };
  explicit TemporaryGraphSetup(NVLEmbed& embed) : embed(embed) {
    QDir().mkpath(home());
    embed.setGraphSetup([this] {
      GraphSetup s{
          Defaults(store), dir.filePath("data"), dir.filePath("store.json"), home(), &desktop, {}, {}};
      s.mounts = mounts;
      return s;
    });
  }
  ~TemporaryGraphSetup() {
    bv_nvl_reset();
    embed.setGraphSetup({});
  }
  QString home() const { return dir.filePath("home"); }
  NVLEmbed& embed;
};

// A window resize drag draws again only what each step changed or uncovered: after steps that widen,
// narrow, heighten and flatten the file manager, with changes of look between them, the window holds
// the pixels that a full repaint draws.
TEST_F(Embedding, AResizeDragLeavesThePixelsOfAFullRepaint) {
  TemporaryGraphSetup setup(embed);
  const QDir home(setup.home());
  for (int i = 0; i < 12; ++i) home.mkpath(QStringLiteral("Folder %1").arg(i));
  for (int i = 0; i < 30; ++i) {
    QFile f(home.filePath(QStringLiteral("file-%1.txt").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100 * i, 'x'));
  }
  embed.setRootViewFactory(NVLEmbed::shellRootView());
  Window w;
  bv_nvl_attach(w.handle(), 0, 0, 700, 560);
  GraphObjects* graph = embed.graph();
  ASSERT_NE(graph, nullptr);
  graph->metrics->stop();  // no samples between the two pictures of a step
  graph->appState->setDualPane(true);
  graph->appState->left()->navigate(home.path());
  ASSERT_TRUE(QTest::qWaitFor([&] { return graph->appState->left()->publishedItems().size() == 42; }, 10000));
  // The window's pixels once what the step started has arrived: the icons of rows it uncovered are
  // read off the main thread.
  const auto onScreen = [&] {
    QImage last;
    for (int i = 0; i < 20; ++i) {
      graph->icons->waitForWorkers();
      for (int j = 0; j < 3; ++j) QApplication::processEvents();
      QImage now = w.main.screen()->grabWindow(w.main.winId()).toImage();
      if (now == last) break;
      last = std::move(now);
    }
    return last;
  };
  struct Step {
    double width, height;
    std::optional<ThemeMode> mode;
    std::optional<Qt::LayoutDirection> direction;
  };
  const Step steps[] = {{708, 560, {}, {}},
                        {716, 560, {}, {}},
                        {748, 560, {}, {}},
                        {740, 560, {}, {}},
                        {700, 560, {}, {}},
                        {700, 610, {}, {}},
                        {716, 540, ThemeMode::dark, {}},
                        {724, 540, {}, {}},
                        {690, 590, ThemeMode::light, {}},
                        {706, 590, {}, Qt::RightToLeft},  // right to left, everything moves with the edge
                        {730, 570, {}, {}},
                        {712, 570, {}, Qt::LeftToRight},
                        {560, 400, {}, {}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.width << "x" << step.height);
    if (step.mode) graph->theme->setMode(*step.mode);
    if (step.direction) embed.contentController()->setLayoutDirection(*step.direction);
    bv_nvl_layout(0, 0, step.width, step.height);
    const QImage stepped = onScreen();
    w.main.repaint();
    const QImage full = onScreen();
    ASSERT_FALSE(full.isNull());
    EXPECT_TRUE(stepped == full);
    if (stepped != full) {
      stepped.save(navrillo_test_output() + QStringLiteral("/resize-stepped.png"));
      full.save(navrillo_test_output() + QStringLiteral("/resize-full.png"));
    }
  }
}

// This process's resident memory, in bytes.
qint64 residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// A torn-down file manager or server view frees its memory in many small blocks, which the
// allocator's heaps would keep for good, and so does the decoding of a server's large listing: once
// the teardown (a switch to the other mode, a reset, a server view's close) is over, or the listing
// is shown, the free pages go back to the system, and not inside the teardown.
TEST_F(Embedding, ATeardownGivesTheFreedMemoryBackAfterwards) {
  constexpr qint64 kMiB = 1024 * 1024;
  Window w;
  embed.setRootViewFactory([](const Graph&) { return new QLineEdit; });
  const auto files = [&] { bv_nvl_attach(w.handle(), 0, 0, 800, 600); };
  const auto server = [&] { bv_nvl_server_attach(w.handle(), 0, 0, 800, 600, "srv-1", "Alpha", "tok"); };
  // The next listing of the server's folder holds 20,000 files; the ones after it are empty again.
  bool large = false;
  core.respond([&](const test::Request& r) {
    if (r.command == "permissions")
      return test::Answer::ok(QJsonObject{{"writable", true}, {"member", false}});
    if (r.command == "sftp_open" || r.command == "local_home") return test::Answer::ok("/");
    if (r.command == "sftp_list" && std::exchange(large, false)) {
      QJsonArray rows;
      for (int i = 0; i < 20000; ++i)
        rows.append(QJsonObject{{"name", QString("f%1").arg(i)},
                                {"path", QString("/f%1").arg(i)},
                                {"isDir", false},
                                {"isSymlink", false},
                                {"size", i},
                                {"modified", 0}});
      return test::Answer::ok(rows);
    }
    if (r.command.endsWith("_list")) return test::Answer::ok(QJsonArray{});
    return test::Answer::ok();
  });
  const auto largeListing = [&] {
    large = true;
    embed.contentController()->findChild<NativeServerFilesView*>()->model().refresh();
  };
  const struct {
    const char* release;
    std::function<void()> shown, torn;
  } cases[] = {
      // Each case's first step tears nothing down (the one before left that mode, or nothing), so
      // no trim of its own is due before the teardown looked at.
      {"files, then a server", files, server},
      {"a server, then a large listing", server, largeListing},
      {"a server, then its close", server, [] { bv_nvl_server_close("srv-1"); }},
      {"files, then a reset", files, [] { bv_nvl_reset(); }},
      {"a server, then files", server, files},
  };
  for (const auto& [release, shown, torn] : cases) {
    SCOPED_TRACE(release);
    shown();
    ASSERT_NE(embed.contentController(), nullptr);
    // What a graph or a listing leaves freed, in small: 64 MiB of 16 KiB blocks, written so that they are
    // resident, with a block that stays after each, so that freeing them leaves holes inside the
    // heap, which free() alone never gives back.
    std::vector<void*> freed, kept;
    for (int i = 0; i < 4096; ++i) {
      freed.push_back(std::memset(std::malloc(16 * 1024), 1, 16 * 1024));
      kept.push_back(std::memset(std::malloc(4096), 1, 4096));
    }
    const auto freeAll = qScopeGuard([&] {
      for (void* p : kept) std::free(p);
    });
    const qint64 full = residentBytes();
    for (void* p : freed) std::free(p);
    ASSERT_GT(residentBytes(), full - 16 * kMiB) << "the heap gave the holes back by itself";
    torn();
    EXPECT_GT(residentBytes(), full - 16 * kMiB) << "trimmed inside the teardown";
    EXPECT_TRUE(QTest::qWaitFor([&] { return residentBytes() < full - 32 * kMiB; }, 5000))
        << "resident " << residentBytes() / kMiB << " MiB of " << full / kMiB << " MiB";
  }
}

// The graph is built on the main thread, where a frozen cloud mount would hang the window: the
// mounts are found on the shell's read pool once the file manager first shows.
TEST_F(Embedding, TheGraphFindsTheCloudMountsOffTheMainThreadOnceTheViewShows) {
  TemporaryGraphSetup setup(embed);
  const QString mount = setup.home() + QStringLiteral("/Dropbox");
  QDir().mkpath(mount);
  std::atomic<int> onMain = 0, elsewhere = 0;
  QThread* const mainThread = QThread::currentThread();
  embed.setRootViewFactory(NVLEmbed::shellRootView());
  setup.mounts = [&, mount] {
    ++(QThread::currentThread() == mainThread ? onMain : elsewhere);
    return QList<CloudMount>{{mount, CloudProvider::dropbox, std::nullopt, mount}};
  };
  Window w;
  bv_nvl_attach(w.handle(), 0, 0, 900, 600);
  ASSERT_NE(embed.graph(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !embed.graph()->cloud->mounts().isEmpty(); }));
  EXPECT_EQ(embed.graph()->cloud->mounts().first().url, mount);
  EXPECT_EQ(onMain.load(), 0);
  EXPECT_GE(elsewhere.load(), 1);
}

TEST_F(Embedding, ThemeRestylesTheShownServerView) {
  Window w;
  bv_nvl_server_attach(w.handle(), 0, 0, 800, 600, "srv-1", "Alpha", "tok");
  auto* root = qobject_cast<NVLServerThemeRoot*>(embed.contentController()->rootView());
  ASSERT_NE(root, nullptr);
  bv_nvl_theme(kThirteen, true, true);
  const Palette p = embed.themeManager()->palette();
  EXPECT_EQ(p.selection, QColor(10, 132, 255));  // high contrast: the plain accent
  EXPECT_EQ(p.textOnSelection, QColor(0, 0, 0));
  EXPECT_EQ(root->view()->palette().color(QPalette::Window), QColor(30, 30, 30));
}

#ifdef QT_NO_DEBUG
TEST_F(Embedding, ACallFromAnotherThreadRunsOnTheMainThread) {
  Window w;
  bv_nvl_server_attach(w.handle(), 0, 0, 400, 300, "srv-1", "Alpha", "tok");
  std::thread([] { bv_nvl_layout(1, 2, 30, 40); }).join();
  EXPECT_EQ(embed.contentController()->geometry(), QRect(0, 0, 400, 300));  // not yet: posted
  EXPECT_TRUE(test::waitUntil([&] { return embed.contentController()->geometry() == QRect(1, 2, 30, 40); }));
}
#endif

}  // namespace
}  // namespace navrillo
