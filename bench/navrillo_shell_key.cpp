// A Down key in a file pane of 10,000 items, timed from the key press to its frame painted, beside
// a plain QListView over the same rows in a window of the same size, in the same process and the
// same rounds. The pane stands in the whole content view (ribbon, sidebar, toolbar, tab bar, status
// line), so a change that repaints more than the list and its status line shows in the ratio.
// After a round unmeasured, each round presses the key 40 times in each window, in turn, and takes
// the median of each; the report gives the ratio of the two medians, min / median / max over the
// rounds (BV_KEY_ROUNDS, default 7, at least 5), and the paint events one key delivers in each
// window.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "cloud/accounts.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/pane_icons.hpp"
#include "foundation/theme.hpp"
#include "median.hpp"
#include "monitor/metrics_engine.hpp"
#include "no_desktop.hpp"
#include "shell/content_view.hpp"
#include "test_graph.hpp"
#include "tools/compare.hpp"
#include "tools/peek.hpp"
#include "tools/search.hpp"

namespace {

using namespace navrillo;

constexpr int kItems = 10000;
constexpr int kKeysPerRound = 40;
const QSize kWindow(1000, 700);

// Counts the paint events delivered to any widget.
class PaintCount : public QObject {
 public:
  PaintCount() { qApp->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

// The content view over a folder of kItems files, as the embedding makes it.
struct Window {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  bench_support::NoDesktop desktop;
  std::unique_ptr<AppState> app;
  std::unique_ptr<CloudAccountStore> cloud;
  std::unique_ptr<ThemeManager> theme;
  std::unique_ptr<MetricsEngine> metrics;
  test::TestGraph world{dir.path(), defaults, texts, desktop};
  std::unique_ptr<ContentView> view;
  QStringList names;

  Window() {
    const QString home = dir.filePath("home");
    QDir().mkpath(home);
    for (int i = 0; i < kItems; ++i) {
      names.append(QStringLiteral("document %1.txt").arg(i, 5, 10, QChar('0')));
      QFile(home + QLatin1Char('/') + names.last()).open(QIODevice::WriteOnly);
    }
    app = std::make_unique<AppState>(defaults, home, desktop);
    app->start();
    while (app->left()->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    cloud =
        std::make_unique<CloudAccountStore>(dir.filePath("remotes.json"), [] { return QList<CloudMount>{}; });
    theme = std::make_unique<ThemeManager>(defaults);
    metrics = std::make_unique<MetricsEngine>(texts, defaults);
    ContentOptions options{SidebarView::Places{[] { return QList<FileSystemService::Shortcut>{}; },
                                               [] { return QList<FileSystemService::VolumeInfo>{}; }},
                           {},
                           {}};
    options.ribbon.reduceMotion = true;
    view = std::make_unique<ContentView>(world.over(*app,
                                                    [this](test::GraphParts& parts) {
                                                      parts.cloud = cloud.get();
                                                      parts.theme = theme.get();
                                                      parts.metrics = metrics.get();
                                                    }),
                                         options);
    view->resize(kWindow);
    view->show();
    settle();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

// Presses Down on `target` and waits for the frame: the posted repaints and queued scrolls run.
double press(QWidget* target) {
  QElapsedTimer clock;
  clock.start();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(target, &up);
  Window::settle();
  return double(clock.nsecsElapsed()) / 1e6;
}

struct Side {
  std::vector<double> ms;
  int paints = 0;
};

Side keys(QWidget* target, PaintCount& paints) {
  Side s;
  const int before = paints.count;
  for (int i = 0; i < kKeysPerRound; ++i) s.ms.push_back(press(target));
  s.paints = paints.count - before;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int rounds = std::max(5, qEnvironmentVariableIntValue("BV_KEY_ROUNDS") ?: 7);
  Window window;
  PaneView* pane = window.view->pane(AppState::PaneSide::left);
  if (!pane) {
    std::fprintf(stderr, "the content view shows no pane\n");
    return 1;
  }
  pane->setFocus();
  QStringListModel rows(window.names);
  QListView plain;
  plain.setModel(&rows);
  plain.setCurrentIndex(rows.index(0));
  plain.resize(kWindow);
  plain.show();
  Window::settle();
  PaintCount paints;
  // One round unmeasured: the first frames of each window make its backing store and caches.
  keys(pane, paints);
  keys(&plain, paints);
  std::vector<double> ratios, paneMs, plainMs;
  int panePaints = 0, plainPaints = 0;
  for (int r = 0; r < rounds; ++r) {
    const Side a = keys(pane, paints);
    const Side b = keys(&plain, paints);
    const double ma = bench_support::median(a.ms), mb = bench_support::median(b.ms);
    paneMs.push_back(ma);
    plainMs.push_back(mb);
    ratios.push_back(ma / mb);
    panePaints = a.paints;
    plainPaints = b.paints;
  }
  auto line = [](const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("%-34s min %7.3f  median %7.3f  max %7.3f%s\n", what, v.front(), bench_support::median(v),
                v.back(), unit);
  };
  std::printf("Down key to its frame, %d items, %d rounds of %d keys each:\n", kItems, rounds, kKeysPerRound);
  line("pane in the content view", paneMs, " ms");
  line("plain QListView", plainMs, " ms");
  line("ratio (pane / QListView)", ratios, "");
  std::printf("paint events per key: pane %.1f, QListView %.1f\n", double(panePaints) / kKeysPerRound,
              double(plainPaints) / kKeysPerRound);
  const double m = bench_support::median(ratios);
  std::printf("goal: ratio at most 2 at the median: %s (%.2f)\n", m <= 2.0 ? "met" : "NOT met", m);
  return 0;
}
