// The whole file pane (PaneView, offscreen at 800 x 600) over real folders:
// - NavigateBesideLs: a navigate into a folder of 100,000 files until the list first paints its
//   rows, taking turns with `ls -la` of the same folder to /dev/null;
// - HeaderSort: a click on the Size header, then on the Name header, each until the re-sorted
//   rows are painted, beside the model's sort of the same items alone;
// - ShownMemory: the resident size with the 100,000 items shown over the pane showing an empty
//   folder (run it in a process of its own: the figure is about one fresh heap);
// - DropBesideCp: 10,000 small files dragged from the left pane and dropped on the right one with
//   Ctrl held (a copy), through the list's drag and the pane's drop, until the copy's activity row
//   finishes, taking turns with `cp -r` of the same files. Once as one folder of 100 folders of
//   100 files, once as the 10,000 files of one folder, all selected.
//   Beside the clock, the processor time of each side (this process's threads for the pane, the
//   child's for cp): on a busy machine the clock moves far more than the work done.
// Each round's figures go into the counters as median, min and max; bench/navrillo_pane_folder.sh
// prints them. BV_PANE_BENCH_DIR keeps the folders between runs (made there when missing).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "cpu_seconds.hpp"
#include "foundation/activity.hpp"
#include "foundation/background.hpp"
#include "foundation/kit/environment.hpp"
#include "median.hpp"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"
#include "panes/pane_view.hpp"
#include "peak_memory.hpp"
#include "test_graph.hpp"

namespace {

using namespace navrillo;
using bench_support::median;
using bench_support::status_kib;

constexpr int kBigFolder = 100000;
constexpr int kDropFolders = 100, kDropFilesEach = 100;
constexpr int kDropFileSize = 1024;

// The folders every benchmark reads: big (100,000 empty files whose sizes, sparse, are spread over
// 0-10 MB so that sorting by size moves them), empty, drop/Tree (100 folders of 100 files) and
// drop/Flat (10,000 files), the dropped ones 1 KiB each.
class Folders {
 public:
  static Folders& get() {
    static Folders f;
    return f;
  }
  QString root() const { return root_; }
  QString path(const QString& rel) const { return root_ + QLatin1Char('/') + rel; }

 private:
  Folders() {
    const QByteArray kept = qgetenv("BV_PANE_BENCH_DIR");
    root_ = kept.isEmpty() ? temp_.path() : QDir::cleanPath(QString::fromLocal8Bit(kept));
    if (QFileInfo::exists(path(QStringLiteral("ready")))) return;
    QDir().mkpath(path(QStringLiteral("big")));
    QDir().mkpath(path(QStringLiteral("empty")));
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < kBigFolder; ++i) {
      const int fd = create(path(QStringLiteral("big/file %1.txt").arg(i)));
      if (::ftruncate(fd, off_t(rng->bounded(10 * 1024 * 1024))) != 0) std::perror("ftruncate");
      ::close(fd);
    }
    const QByteArray data(kDropFileSize, 'd');
    auto small = [&](const QString& file) {
      const int fd = create(file);
      if (::write(fd, data.constData(), size_t(data.size())) != data.size()) std::perror("write");
      ::close(fd);
    };
    for (int f = 0; f < kDropFolders; ++f) {
      const QString folder = path(QStringLiteral("drop/Tree/d%1").arg(f));
      QDir().mkpath(folder);
      for (int i = 0; i < kDropFilesEach; ++i) small(QStringLiteral("%1/f%2").arg(folder).arg(i));
    }
    QDir().mkpath(path(QStringLiteral("drop/Flat")));
    for (int i = 0; i < kDropFolders * kDropFilesEach; ++i)
      small(path(QStringLiteral("drop/Flat/f%1").arg(i)));
    ::close(create(path(QStringLiteral("ready"))));
  }
  static int create(const QString& file) {
    return ::open(QFile::encodeName(file).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  }
  QTemporaryDir temp_;
  QString root_;
};

// Notes, once armed, the list's next paint that draws rows of the folder the pane shows.
class PaintProbe : public QObject {
 public:
  explicit PaintProbe(FileListView& list) : list_(list) { list.viewport()->installEventFilter(this); }
  void arm() { armed_ = true, painted_ = false; }
  // Runs the event loop until that paint is done (the paint runs inside one event).
  void wait() {
    while (!painted_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (armed_ && e->type() == QEvent::Paint && list_.isVisible() && list_.itemModel().rowCount() > 0) {
      armed_ = false;
      painted_ = true;
    }
    return false;
  }

 private:
  FileListView& list_;
  bool armed_ = false;
  bool painted_ = false;
};

// Until the pane's load is done, the thread pool idle (the old listing is freed there) and the
// events that follow delivered.
void settle(PaneModel& pane) {
  while (pane.isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  workPool().waitForDone();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The application state over the benchmark folders with both panes on screen, the right one
// beside the left, the drops copying (Ctrl held).
struct Window {
  QTemporaryDir storeDir;
  UserDefaults store{storeDir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  bench_support::NoDesktop desktop;
  test::TestGraph world{storeDir.path(), defaults, texts, desktop};
  std::unique_ptr<AppState> app;
  QWidget top;
  std::unique_ptr<PaneView> left, right;

  explicit Window(const QString& leftFolder, const QString& rightFolder) {
    defaults.setLeftTabPaths({leftFolder});
    defaults.setRightTabPaths({rightFolder});
    app = std::make_unique<AppState>(defaults, Folders::get().root(), desktop);
    setEnvironmentPalette(&top, Palette::light());
    left.reset(pane(AppState::PaneSide::left));
    right.reset(pane(AppState::PaneSide::right));
    left->setGeometry(0, 0, 800, 600);
    right->setGeometry(800, 0, 800, 600);
    top.resize(1600, 600);
    top.show();
    for (PaneModel* p : {app->left(), app->right()}) {
      if (p->directory() != QDir::cleanPath(p == app->left() ? leftFolder : rightFolder))
        p->navigate(p == app->left() ? leftFolder : rightFolder);
      else
        p->reload();
      settle(*p);
    }
  }
  PaneView* pane(AppState::PaneSide side) {
    return new PaneView(
        side, world.over(*app),
        PaneSeams{false, [] { return Qt::KeyboardModifiers(Qt::ControlModifier); }, {}, nullptr}, &top);
  }
};

struct Rounds {
  std::map<std::string, std::vector<double>> figures;
  void add(const std::string& name, double value) { figures[name].push_back(value); }
  void report(benchmark::State& state) const {
    for (const auto& [name, v] : figures) {
      if (v.empty()) continue;
      state.counters[name] = median(v);
      state.counters[name + "_min"] = *std::min_element(v.begin(), v.end());
      state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
    }
  }
};

double msSince(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e6;
}

double runMs(const QString& program, const QStringList& args) {
  QProcess p;
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  p.waitForFinished(-1);
  const double ms = msSince(t);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? ms : -1;
}

double lsLongMs(const QString& folder) {
  QElapsedTimer t;
  t.start();
  const QByteArray cmd = "cd '" + QFile::encodeName(folder) + "' && ls -la >/dev/null";
  if (std::system(cmd.constData()) != 0) return -1;
  return msSince(t);
}

void NavigateBesideLs(benchmark::State& state) {
  const QString big = Folders::get().path(QStringLiteral("big"));
  const QString empty = Folders::get().path(QStringLiteral("empty"));
  Window w(empty, empty);
  PaneModel& pane = *w.app->left();
  PaintProbe probe(*w.left->listView());
  Rounds r;
  int round = 0;
  for (auto _ : state) {
    double ours = 0, ls = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (round % 2 == 0)) {
        QElapsedTimer t;
        t.start();
        probe.arm();
        pane.navigate(big);
        probe.wait();
        ours = msSince(t);
        settle(pane);
        if (pane.publishedItems().size() != kBigFolder) state.SkipWithError("listing incomplete");
        pane.navigate(empty);
        settle(pane);
      } else {
        ls = lsLongMs(big);
      }
    }
    ++round;
    r.add("pane_ms", ours);
    r.add("ls_ms", ls);
    r.add("ratio", ours / ls);
  }
  r.report(state);
}
BENCHMARK(NavigateBesideLs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The header cell of `key` in the list.
QPoint headerPoint(FileListView& list, SortKey key) {
  for (const FileListView::HeaderCell& c : list.placement().header)
    if (c.sortKey == key) return c.rect.center().toPoint();
  return {-1, -1};
}

void clickHeader(FileListView& list, SortKey key) {
  QWidget* at = list.header()->viewport();
  const QPoint p = headerPoint(list, key);
  QMouseEvent press(QEvent::MouseButtonPress, p, at->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(at, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, at->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, {});
  QCoreApplication::sendEvent(at, &release);
}

void HeaderSort(benchmark::State& state) {
  const QString big = Folders::get().path(QStringLiteral("big"));
  Window w(big, Folders::get().path(QStringLiteral("empty")));
  PaneModel& pane = *w.app->left();
  FileListView& list = *w.left->listView();
  if (headerPoint(list, SortKey::size).x() < 0) state.SkipWithError("no size column");
  PaintProbe probe(list);
  Rounds r;
  for (auto _ : state) {
    for (SortKey key : {SortKey::size, SortKey::name}) {
      // The model's sort alone of the same items in the same order, on a copy.
      QList<FileItem> copy = pane.items();
      copy.detach();
      QElapsedTimer s;
      s.start();
      PaneModel::sortItems(copy, pane.foldersFirst(), key, true);
      const double alone = msSince(s);
      QElapsedTimer t;
      t.start();
      clickHeader(list, key);
      probe.arm();
      probe.wait();
      const double clicked = msSince(t);
      if (pane.sortKey() != key || !pane.sortAscending() ||
          pane.publishedItems().first().url != copy.first().url)
        state.SkipWithError("the click did not sort");
      const std::string name = key == SortKey::size ? "size" : "name";
      r.add(name + "_click_ms", clicked);
      r.add(name + "_sort_alone_ms", alone);
      copy.clear();
      settle(pane);
    }
  }
  r.report(state);
}
BENCHMARK(HeaderSort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ShownMemory(benchmark::State& state) {
  const QString big = Folders::get().path(QStringLiteral("big"));
  const QString empty = Folders::get().path(QStringLiteral("empty"));
  for (auto _ : state) {
    Window w(empty, empty);
    PaneModel& pane = *w.app->left();
    PaintProbe probe(*w.left->listView());
    w.left->update();
    settle(pane);
    const bench_support::PeakMeter meter;
    const long before = status_kib("VmRSS");
    probe.arm();
    pane.navigate(big);
    probe.wait();
    settle(pane);
    if (pane.publishedItems().size() != kBigFolder) state.SkipWithError("listing incomplete");
    const long after = status_kib("VmRSS");
    state.counters["empty_pane_mib"] = double(before) / 1024.0;
    state.counters["shown_mib"] = double(after) / 1024.0;
    state.counters["above_empty_mib"] = double(after - before) / 1024.0;
    state.counters["peak_above_empty_mib"] = meter.above_base_mib();
  }
}
BENCHMARK(ShownMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Presses on the left list's row of `grabbed` and moves past the drag distance: the list's drag of its
// selection starts, and the runner carries it to the middle of the right pane as the platform's
// drag would, with enter, move and drop events to the widget there that takes drops.
void dragAcross(Window& w, const QString& grabbed) {
  FileListView& from = *w.left->listView();
  from.interaction().setDragRunner([&w](QMimeData* data, const QImage&) {
    const std::unique_ptr<QMimeData> owned(data);
    const QPoint at = w.right->rect().center();
    QWidget* target = w.right->childAt(at);
    while (target && !target->acceptDrops()) target = target->parentWidget();
    if (!target) target = w.right.get();
    const QPoint p = target->mapFrom(w.right.get(), at);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(p, actions, data, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(p, actions, data, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(p, actions, data, Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &drop);
  });
  QWidget* vp = from.viewport();
  const QPoint start = from.visualRect(from.itemModel().index(from.itemModel().rowOf(grabbed))).center();
  const QPoint end = start + QPoint(0, 4 * QApplication::startDragDistance());
  QMouseEvent press(QEvent::MouseButtonPress, start, vp->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                    {});
  QCoreApplication::sendEvent(vp, &press);
  QMouseEvent move(QEvent::MouseMove, end, vp->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(vp, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, end, vp->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                      {});
  QCoreApplication::sendEvent(vp, &release);
}

// `what` is "Tree" (the folder dragged) or "Flat" (its 10,000 files, all selected, dragged).
void dropBesideCp(benchmark::State& state, const QString& what) {
  const QString drop = Folders::get().path(QStringLiteral("drop"));
  const QString target = Folders::get().path(QStringLiteral("dropped"));
  const bool flat = what == QStringLiteral("Flat");
  const QString source = drop + QLatin1Char('/') + what;
  // The old target is moved aside before the new one is made, so that the new one cannot take the
  // old one's inode: the right pane's watcher would then take it for the folder it still watches,
  // and the copy would run without the re-reads it causes in the pane.
  auto fresh = [&] {
    const QString aside = target + QStringLiteral(".old");
    FileSystemService::removeTree(aside);
    QDir().rename(target, aside);
    QDir().mkpath(target);
    FileSystemService::removeTree(aside);
  };
  fresh();
  Window w(flat ? source : drop, target);
  PaneModel& from = *w.app->left();
  PaneModel& to = *w.app->right();
  const int expected = kDropFolders * kDropFilesEach;
  Rounds r;
  int round = 0;
  for (auto _ : state) {
    double ours = 0, cp = 0, oursCpu = 0, cpCpu = 0;
    for (int turn = 0; turn < 2; ++turn) {
      fresh();
      to.reload();
      settle(to);
      if ((turn == 0) == (round % 2 == 0)) {
        if (flat)
          from.selectAll();
        else
          from.setSelection({source});
        QCoreApplication::processEvents();
        const double cpu0 = bench_support::cpu_seconds(RUSAGE_SELF);
        QElapsedTimer t;
        t.start();
        dragAcross(w, flat ? from.publishedItems().first().url : source);
        if (!w.world.activity.isBusy()) state.SkipWithError("the drop started no copy");
        while (w.world.activity.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ours = msSince(t);
        oursCpu = (bench_support::cpu_seconds(RUSAGE_SELF) - cpu0) * 1e3;
        settle(to);
        const QString copied = flat ? target : target + QStringLiteral("/Tree/d0");
        if (QDir(copied).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size() !=
            (flat ? expected : kDropFilesEach))
          state.SkipWithError("the copy is incomplete");
      } else {
        const double cpu0 = bench_support::cpu_seconds(RUSAGE_CHILDREN);
        cp = flat ? runMs(QStringLiteral("cp"), {QStringLiteral("-r"), source + QStringLiteral("/."), target})
                  : runMs(QStringLiteral("cp"),
                          {QStringLiteral("-r"), source, target + QStringLiteral("/Tree")});
        if (cp < 0) state.SkipWithError("cp failed");
        cpCpu = (bench_support::cpu_seconds(RUSAGE_CHILDREN) - cpu0) * 1e3;
      }
    }
    ++round;
    r.add("pane_ms", ours);
    r.add("cp_ms", cp);
    r.add("ratio", ours / cp);
    r.add("pane_cpu_ms", oursCpu);
    r.add("cp_cpu_ms", cpCpu);
    r.add("cpu_ratio", oursCpu / cpCpu);
  }
  fresh();
  r.report(state);
}

void DropBesideCp(benchmark::State& state) {
  dropBesideCp(state, state.range(0) ? QStringLiteral("Flat") : QStringLiteral("Tree"));
}
BENCHMARK(DropBesideCp)
    ->ArgName("files")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
