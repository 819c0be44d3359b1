// What a server's listing of 100,000 and 1,000,000 files costs the native server view: the view is
// attached as the window attaches it, the listing arrives from a stand-in core, and the heap in use
// (mallinfo2) and the resident size are read once both panes show it and the decoding's freed
// memory went back, then again after the view's close gave its own back. Figures are bytes a row
// above what the process held before the view opened, beside the resident peak of the load and the
// time a selection of every row takes to reach the list.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "embedding/nvl_embed.hpp"
#include "embedding/server_files_view.hpp"
#include "navrillo_abi.h"
#include "offscreen_main.hpp"
#include "peak_memory.hpp"

namespace {

using namespace navrillo;

// The core's answer to the listing of the server's folder, built once a size.
QByteArray listingReply;

QByteArray replyTo(const QJsonObject& body) {
  const QString command = body.value(QStringLiteral("command")).toString();
  if (command == QLatin1String("sftp_list")) return listingReply;
  QJsonValue value;
  if (command == QLatin1String("permissions"))
    value = QJsonObject{{QStringLiteral("writable"), true}, {QStringLiteral("member"), false}};
  else if (command == QLatin1String("sftp_open"))
    value = QStringLiteral("/srv/logs");
  else if (command == QLatin1String("local_home"))
    value = QStringLiteral("/home/ann");
  else if (command == QLatin1String("local_list"))
    value = QJsonArray{};
  return QJsonDocument(QJsonObject{{QStringLiteral("value"), value}}).toJson(QJsonDocument::Compact);
}

QByteArray listing(qint64 rows) {
  QByteArray out = R"({"value":[)";
  out.reserve(rows * 120 + 16);
  for (qint64 i = 0; i < rows; ++i) {
    const QByteArray name = "report-" + QByteArray::number(i).rightJustified(7, '0') + ".log";
    if (i > 0) out += ',';
    out += R"({"name":")" + name + R"(","path":"/srv/logs/)" + name +
           R"(","isDir":false,"isSymlink":false,"size":)" + QByteArray::number(i * 37) +
           R"(,"modified":1700000000})";
  }
  out += "]}";
  return out;
}

qint64 heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return qint64(m.uordblks + m.hblkhd);
}

qint64 residentBytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// Turns the event loop until `done` holds, for `ms` at most.
template <class F>
bool waitFor(F done, qint64 ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void settle() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

void ServerListing(benchmark::State& state) {
  const qint64 rows = state.range(0);
  listingReply = listing(rows);
  QWidget window;  // the web view
  window.resize(1200, 800);
  window.show();
  if (!waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000))
    return state.SkipWithError("the window was not shown");
  double shownHeap = 0, shownResident = 0, closedHeap = 0, closedResident = 0, seconds = 0, peak = 0,
         selectAll = 0;
  for (auto _ : state) {
    settle();
    malloc_trim(0);
    const qint64 heap = heapInUse(), resident = residentBytes();
    const bench_support::PeakMeter meter;
    QElapsedTimer t;
    t.start();
    bv_nvl_server_attach(static_cast<void*>(&window), 0, 0, 1000, 760, "srv-1", "Alpha", "tok");
    auto* view = NVLEmbed::shared().contentController()
                     ? NVLEmbed::shared().contentController()->findChild<NativeServerFilesView*>()
                     : nullptr;
    if (!view) return state.SkipWithError("no server view");
    if (!waitFor([&] { return view->model().rows(true).size() == rows && !view->model().busy(); }, 600000))
      return state.SkipWithError("the listing did not arrive");
    settle();
    seconds = double(t.nsecsElapsed()) / 1e9;
    peak = meter.above_base_mib();
    if (view->pane(true)->shownCount() != rows)
      return state.SkipWithError("the pane does not show every row");
    // A large listing's decoding gives its freed memory back about a second later, as a close does.
    waitFor([] { return false; }, 1500);
    shownHeap = double(heapInUse() - heap) / double(rows);
    shownResident = double(residentBytes() - resident) / double(rows);
    {
      // Every row chosen at once (as a select-all does), until both panes' lists show it.
      QSet<QString> all;
      const NativeFileRows& listed = view->model().rows(true);
      for (qsizetype i = 0; i < listed.size(); ++i) all.insert(listed.path(i).toString());
      QElapsedTimer s;
      s.start();
      view->model().setSelection(true, all);
      selectAll = double(s.nsecsElapsed()) / 1e9;
      if (view->pane(true)->list()->selectionModel()->selectedRows().size() != rows)
        return state.SkipWithError("the list does not show the selection");
    }
    bv_nvl_server_close("srv-1");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The close gives the freed pages back about a second later.
    waitFor([] { return false; }, 1500);
    closedHeap = double(heapInUse() - heap) / double(rows);
    closedResident = double(residentBytes() - resident) / double(rows);
  }
  listingReply.clear();
  state.counters["heap_B_per_row_shown"] = shownHeap;
  state.counters["rss_B_per_row_shown"] = shownResident;
  state.counters["heap_B_per_row_closed"] = closedHeap;
  state.counters["rss_B_per_row_closed"] = closedResident;
  state.counters["load_s"] = seconds;
  state.counters["load_peak_MiB"] = peak;
  state.counters["select_all_s"] = selectAll;
}
BENCHMARK(ServerListing)->ArgName("rows")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

extern "C" void bv_files_request(const char* request_id, const char* json) {
  const QByteArray id(request_id);
  const QByteArray text = replyTo(QJsonDocument::fromJson(json).object());
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [id, text] { bv_files_reply(id.constData(), text.constData()); });
}
extern "C" void bv_files_cancel(const char*) {}

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
