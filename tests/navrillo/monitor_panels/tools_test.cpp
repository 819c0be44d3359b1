// The tools group, the activity mirror and the transfers panel over the real job queue, transfer
// queue and download manager: a backup copied into a folder, downloads from a loopback server
// (one cancelled half way from its queue row), the address field's refusals, the flags that open
// the tools' popovers, the schedule's badge over a real schedule store, and the terminal in the
// active pane's folder.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "backup/jobs.hpp"
#include "backup/schedule_store.hpp"
#include "cloud/accounts.hpp"
#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "held_copy.hpp"
#include "inspectors/notes_window.hpp"
#include "monitor_panels/activity_mirror.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/detail/ribbon_buttons.hpp"
#include "monitor_panels/detail/transfer_rows.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "monitor_panels/transfer_detail_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// An HTTP server on 127.0.0.1 that announces `size` bytes and sends `sent` of them, then holds the
// connection open (or closes it once everything is sent). A partial body goes out as a slow peer
// sends it, in two halves a moment apart: the client reports progress at most every 100 ms.
class BodyServer : public QObject {
 public:
  // The two sizes choose the behaviour. Equal sizes, such as 2048 and 2048, send the whole body
  // and close. With 500'000 of 1'000'000 the socket stays open short of the announced length, so
  // the download keeps running until the test cancels it.
  BodyServer(qint64 size, qint64 sent) : size_(size), sent_(sent) {
    // Port 0 lets the system pick a free port, so test runs do not collide; url() reads the chosen
    // port back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      QTcpSocket* s = server_.nextPendingConnection();
      connect(s, &QTcpSocket::readyRead, s, [this, s] {
        // Answers only once the blank line that ends the request headers has arrived. The request
        // itself is not parsed, so each path gets the same body and the name in the url matters to
        // the client alone.
        if (!s->readAll().contains("\r\n\r\n")) return;
        // The announced length is size_, not sent_: the client learns the full total even when
        // only part of it will come.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                 QByteArray::number(size_) + "\r\n\r\n");
        if (sent_ == size_) {
          s->write(QByteArray(sent_, 'x'));
          // Qt writes out what is still buffered before it closes the socket, so the body just
          // queued is not cut off.
          s->disconnectFromHost();
          return;
        }
        s->write(QByteArray(sent_ / 2, 'x'));
        // The second half is what remains after the integer division, so an odd count loses no
        // byte; 500'000 goes out as 250'000 and 250'000. With the socket as the timer's context, a
        // socket destroyed within the 200 ms drops the write instead of being used after its end.
        QTimer::singleShot(200, s, [s, rest = sent_ - sent_ / 2] { s->write(QByteArray(rest, 'x')); });
      });
    });
  }
  QString url(const QString& name) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(name);
  }

 private:
  QTcpServer server_;
  qint64 size_, sent_;
};

// Binds short names to the managers inside the base fixture's world. The graph is made from the
// same world, so a job started through one of these references is the one the ribbon and the
// panels show.
class ToolsTest : public test::PanelsFixture {
 protected:
  NativeFileJobCenter& center = world.jobs;
  CloudAccountStore& accounts = world.cloud;
  TransferManager& transfers = world.transfers;
  DownloadManager& downloads = world.downloads;
  ActivityCenter& activity = world.activity;
  std::optional<PanelGraph> g;
  void SetUp() override {
    // The order matters: the base SetUp creates the AppState that graph() dereferences, and
    // graph() takes the engine's raw pointer, so both must exist before the graph is built.
    PanelsFixture::SetUp();
    machine(1, false);
    makeEngine();
    g.emplace(graph());
    QDir().mkpath(dir.filePath("mount"));
    QDir().mkpath(dir.filePath("home/Downloads"));
  }
  QString home() const { return dir.filePath("home"); }
};

TEST_F(ToolsTest, EntriesTerminalAndTheFlagsThatOpenPopovers) {
  ToolPanel r(*g);
  setEnvironmentPalette(&r, Palette::dark());
  r.resize(900, 48);
  r.show();
  QStringList ids, titles;
  for (const ToolEntry& e : r.toolEntries()) {
    ids.append(e.id);
    titles.append(e.title);
  }
  // Later checks pick entries by position, [1] for transfers and [2] for schedule, so they depend
  // on this order.
  EXPECT_EQ(ids, (QStringList{"terminal", "transfers", "schedule", "notes", "settings"}));
  EXPECT_EQ(titles, (QStringList{"Terminal", "Transfers", "Scheduled Tasks", "Notes", "Settings"}));
  EXPECT_EQ(r.toolButton("terminal")->iconColor(), Palette::dark().cpu);
  EXPECT_EQ(r.toolButton("settings")->iconColor(), Palette::dark().textSecondary);
  EXPECT_FALSE(r.toolButton("transfers")->placement().badge);

  QTest::mouseClick(r.toolButton("terminal"), Qt::LeftButton);
  // The whole call list is compared, so a second launch or any other desktop call from the same
  // click would fail here too.
  EXPECT_EQ(desktop.calls, QStringList{"terminal " + app->activePane()->directory()});
  EXPECT_FALSE(r.toolPopover("terminal"));

  QTest::mouseClick(r.toolButton("transfers"), Qt::LeftButton);
  EXPECT_TRUE(app->showTransfers());
  ASSERT_TRUE(r.toolPopover("transfers"));
  EXPECT_TRUE(r.toolPopover("transfers")->isVisible());
  EXPECT_TRUE(qobject_cast<TransferDetailPanel*>(r.toolPopover("transfers")->content()));
  EXPECT_EQ(r.toolButton("transfers")->fillColor(), withOpacity(Palette::dark().network, 0.15));
  QTest::keyClick(r.toolPopover("transfers"), Qt::Key_Escape);
  EXPECT_FALSE(app->showTransfers()) << "closing the popover clears the flag";
  // The flag is set without touching the button: the popover has to follow the state, whoever
  // changes it.
  app->setShowTransfers(true);
  ASSERT_TRUE(r.toolPopover("transfers"));
  r.toolEntries()[1].action();
  EXPECT_FALSE(app->showTransfers()) << "the button inverts the flag";
  EXPECT_FALSE(r.toolPopover("transfers"));

  // Two clicks tell setting from toggling: a toggle would end at false, while these flags must
  // still be true after the second click.
  for (const QString& id :
       {QStringLiteral("schedule"), QStringLiteral("notes"), QStringLiteral("settings")}) {
    QTest::mouseClick(r.toolButton(id), Qt::LeftButton);
    QTest::mouseClick(r.toolButton(id), Qt::LeftButton);
  }
  EXPECT_TRUE(app->showSchedule() && app->showNotes() && app->showSettings())
      << "they only ever set their flag";
  EXPECT_FALSE(r.toolPopover("settings")) << "no settings window was given to this ribbon";
  // The clicks above left the flag true. It is lowered first so that raising it below is a real
  // change for the ribbon to react to.
  app->setShowSettings(false);
  // The content is handed over as a function that builds the widget, so the ribbon can make it
  // when the popover opens.
  r.setToolContent(QStringLiteral("settings"), [] {
    return new PanelLabel("Settings window", kitFont(12), role(&Palette::textPrimary));
  });
  app->setShowSettings(true);  // as a keyboard shortcut does
  ASSERT_TRUE(r.toolPopover("settings"));
  // A popover opened by its flag still hangs from its own tool button, although no click told the
  // ribbon where to put it.
  EXPECT_EQ(r.toolPopover("settings")->anchor(), r.toolButton("settings"));
}

// Where no terminal emulator is installed, the Terminal tool is disabled and its tooltip says why.
TEST_F(ToolsTest, WithNoTerminalInstalledTheTerminalToolSaysWhy) {
  // The environment of bareDesktop points HOME, PATH and the XDG data folders at one folder in the
  // temporary directory, so the result does not depend on the terminals installed on the machine
  // running the test.
  PanelGraph bare = graph(bareDesktop);
  ToolPanel r(bare);
  setEnvironmentPalette(&r, Palette::dark());
  r.resize(900, 48);
  r.show();
  ToolBarButton* terminal = r.toolButton("terminal");
  EXPECT_FALSE(terminal->isEnabled());
  EXPECT_EQ(terminal->toolTip(), "No terminal emulator is installed.");
  // The notes button is the control: a missing terminal must not disable the rest of the row.
  EXPECT_TRUE(r.toolButton("notes")->isEnabled());
  test::screenshot(r, "tools-no-terminal");
}

// The Scheduled Tasks badge is the count of in-app jobs the schedule store found missed when it last
// started: a job that never ran, a background job and a switched-off job are not missed. The badge
// and its dot follow each new start, up and down, without the ribbon being built again.
TEST_F(ToolsTest, TheScheduleBadgeFollowsTheJobsTheStoreFoundMissed) {
  // A fixed instant in UTC keeps the ages of the jobs, and so the counts, independent of the day
  // and time zone of the run.
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  auto job = [](const QString& name, std::optional<QDateTime> lastRun,
                ScheduleMode mode = ScheduleMode::inApp) {
    BackupJob j;
    j.name = name;
    j.target = BackupTarget::mountPath(QStringLiteral("/tmp/none"));
    j.interval = ScheduleInterval::daily();
    j.mode = mode;
    j.lastRun = lastRun;
    return j;
  };
  // Its last run is as old as that of the first overdue job, so the switched-off flag is the one
  // thing that can keep it out of the count.
  BackupJob off = job("switched off", t.addDays(-3));
  off.isEnabled = false;
  // At t the first two jobs last ran 72 and 26 hours ago, both past a daily interval. The other
  // three each have one reason not to count: no last run, background mode, or being switched off.
  const QList<BackupJob> jobs{job("three days ago", t.addDays(-3)), job("yesterday", t.addSecs(-26 * 3600)),
                              job("never ran", std::nullopt),
                              job("background", t.addDays(-3), ScheduleMode::launchd), off};
  QFile file(dir.filePath("jobs.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The jobs go through the file encoder and must be on disk before the first start(), since the
  // store is given only the path.
  file.write(JobsFile::encode(jobs));
  file.close();
  QDateTime now = t;
  TransferManagerQueue queue(transfers);
  ScheduleStore::Setup setup;
  setup.fileURL = dir.filePath("jobs.json");
  setup.hostStorePath = dir.filePath("brevane-store.json");
  // A stub answers for the background agent, so the test does not depend on what is registered on
  // the machine.
  setup.agent = [](bool) { return BackgroundScheduler::Status::notRegistered(); };
  // The clock reads the local variable by reference; each case moves the store's time by assigning
  // now before start().
  setup.now = [&] { return now; };
  ScheduleStore schedule(&queue, setup);
  // The graph from SetUp has no reference to this local store, so it is built again with the store
  // in it, before the ribbon is made.
  g.emplace(graph(desktop, [&](test::GraphParts& parts) { parts.schedule = &schedule; }));
  ToolPanel r(*g);
  setEnvironmentPalette(&r, Palette::dark());
  r.resize(900, 48);
  r.show();
  ToolBarButton* button = r.toolButton("schedule");
  EXPECT_EQ(button->badge(), 0) << "nothing is found missed before the store starts";
  EXPECT_FALSE(button->placement().badge);

  struct Case {
    const char* name;
    QDateTime now;
    int missed;
  };
  // Three hours before t the second job ran only 23 hours ago, so just the older one counts, at 69
  // hours. At t minus 71 hours the older job ran one hour ago and the second one's last run still
  // lies ahead, which gives 0. Repeating t then shows the badge rising again after it fell to
  // nothing.
  const Case cases[] = {
      {"both daily jobs overdue", t, 2},
      {"only the older one overdue", t.addSecs(-3 * 3600), 1},
      {"neither overdue", t.addDays(-3).addSecs(3600), 0},
      {"overdue again", t, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now = c.now;
    // Each case needs a start of its own, because the count is taken on starting; stop() makes the
    // next start() a fresh one.
    schedule.start();
    schedule.stop();
    EXPECT_EQ(schedule.missedOnLaunch(), c.missed);
    EXPECT_EQ(r.toolEntries()[2].badge, c.missed);
    EXPECT_EQ(button->badge(), c.missed);
    EXPECT_EQ(button->placement().badge.has_value(), c.missed > 0) << "the dot shows only with a missed job";
  }
  // Missed jobs are counted but not run: after four starts nothing may have reached the transfer
  // queue.
  EXPECT_TRUE(queue.transfers().isEmpty()) << "with no owner named by the host, starting runs nothing";
}

TEST_F(ToolsTest, TheNotesToolOpensTheNotesWindowWhoseCloseButtonClosesIt) {
  NotesStore notes(dir.filePath("data/notes.json"));
  FolderNotesStore folderNotes(dir.filePath("data/folder-notes.json"));
  PeekController peek;
  // One note has to exist beforehand, or the count and the selected first note checked below would
  // have nothing to show.
  notes.update(notes.create().id, "Groceries");
  g.emplace(graph(desktop, [&](test::GraphParts& parts) {
    parts.notes = &notes;
    parts.folderNotes = &folderNotes;
    parts.peek = &peek;
  }));
  ToolPanel r(*g);
  setEnvironmentPalette(&r, Palette::light());
  r.resize(900, 48);
  r.show();
  QTest::mouseClick(r.toolButton("notes"), Qt::LeftButton);
  EXPECT_TRUE(app->showNotes());
  ASSERT_TRUE(r.toolPopover("notes"));
  EXPECT_EQ(r.toolPopover("notes")->anchor(), r.toolButton("notes"));
  auto* window = qobject_cast<NotesWindow*>(r.toolPopover("notes")->content());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->countText(), "1 note");
  EXPECT_EQ(window->selectedId(), notes.notes().first().id) << "the first note is selected on showing";

  // The close button is a rectangle within the window's own placement, so the click is sent to the
  // window at that rectangle's centre.
  QTest::mouseClick(window, Qt::LeftButton, {}, window->placement().close.center().toPoint());
  EXPECT_FALSE(app->showNotes());
  EXPECT_FALSE(r.toolPopover("notes"));
  // Each opening builds the window anew.
  app->setShowNotes(true);
  ASSERT_TRUE(r.toolPopover("notes"));
  EXPECT_NE(r.toolPopover("notes")->content(), window);
}

TEST_F(ToolsTest, DownloadCancelledHalfWayFromItsQueueRowAndTheMirror) {
  BodyServer server(1'000'000, 500'000);
  ToolPanel r(*g);
  r.resize(900, 48);
  r.show();
  EXPECT_EQ(r.activityMirror()->mirrorCount(), 1) << "coming on screen mirrors once";
  // The panel stands on its own beside the ribbon. Both use the same graph, so one download must
  // show up in the panel, in the ribbon's badge and in the activity list.
  TransferDetailPanel p(*g);
  setEnvironmentPalette(&p, Palette::light());
  p.show();
  EXPECT_EQ(p.shell()->detailLabel()->text(), "0 backups · 0 downloads");
  EXPECT_EQ(p.shell()->gauge()->text(), "0");
  EXPECT_FALSE(p.cancelAll());
  EXPECT_TRUE(p.showsNoDownloads());
  EXPECT_FALSE(p.clearFinished()->isEnabled()) << "nothing finished, nothing to clear";

  p.shell()->setSelection(int(TransferDetailPanel::Tab::download));
  // Only the last folder name is shown. The active pane starts in the temporary home folder, and
  // that is also where the file is looked for after the cancel.
  EXPECT_EQ(p.destination()->text(), "Saves into: home");
  p.address()->setText(server.url("big.bin"));
  QTest::keyClick(p.address(), Qt::Key_Return);
  EXPECT_TRUE(p.address()->text().isEmpty()) << "an accepted address clears the field";
  // Waiting for the first received bytes, and not just for the job, makes sure that the progress
  // bar and the byte text have something to show.
  ASSERT_TRUE(
      test::waitUntil([&] { return !downloads.jobs().isEmpty() && downloads.jobs()[0].received > 0; }));
  // Progress is reported as the client sees it (at most every 100 ms): somewhere in the first half.
  EXPECT_LE(downloads.jobs()[0].received, 500'000);
  EXPECT_FALSE(p.showsNoDownloads());
  EXPECT_EQ(r.toolButton("transfers")->badge(), 1);
  EXPECT_TRUE(r.toolButton("transfers")->placement().badge) << "the dot shows";
  ASSERT_TRUE(p.cancelAll());
  EXPECT_EQ(p.shell()->detailLabel()->text(), "0 backups · 1 downloads");
  // A copy, so that the status text and the expected byte count come from the same moment even if
  // more data arrives in between.
  const DownloadManager::Job running = downloads.jobs()[0];
  EXPECT_EQ(DownloadRow::statusText(running, texts),
            Formatters::bytes(running.received) + " / " + Formatters::bytes(qint64(1'000'000)));
  EXPECT_TRUE(DownloadRow::geometry(QRectF(0, 0, 600, 40), running, "x", false).progress);
  ASSERT_EQ(activity.activities().size(), 1) << "the mirror lists the running download";
  EXPECT_EQ(activity.activities()[0].kind, Activity::Kind::download);
  test::screenshot(p, "transfers-download-running");

  // Cancel from the job's row in the queue tab.
  p.shell()->setSelection(int(TransferDetailPanel::Tab::queue));
  // Lets the list lay out its new tab before visualRect() is asked where the row lies.
  QCoreApplication::processEvents();
  QListView* queue = p.queue();
  ASSERT_EQ(p.jobs()->rowCount(), 1);
  const QRect rowRect = queue->visualRect(p.jobs()->index(0));
  // Rows are drawn rather than built from widgets, so the cancel button is found by the row's own
  // geometry function and clicked in viewport coordinates.
  const JobRow::Geometry geometry = JobRow::geometry(QRectF(rowRect), p.jobs()->rows()[0], false);
  ASSERT_TRUE(geometry.cancel);
  QTest::mouseClick(queue->viewport(), Qt::LeftButton, {}, geometry.cancel->center().toPoint());
  // Two waits, because the click reaches the download manager first and the row in the queue model
  // is checked separately once it has followed.
  ASSERT_TRUE(test::waitUntil(
      [&] { return downloads.jobs()[0].state.value == DownloadManager::Job::StateCase::cancelled; }));
  ASSERT_TRUE(test::waitUntil([&] { return p.jobs()->rows()[0].state.isFinished(); }));
  EXPECT_EQ(p.jobs()->rows()[0].state.label(), "Cancelled");
  EXPECT_FALSE(JobRow::geometry(QRectF(rowRect), p.jobs()->rows()[0], false).cancel)
      << "a finished job has none";
  const DownloadManager::Job cancelled = downloads.jobs()[0];
  EXPECT_EQ(DownloadRow::statusText(cancelled, texts), "Cancelled");
  EXPECT_EQ(DownloadRow::statusColor(cancelled.state, Palette::light()), Palette::light().textTertiary);
  const DownloadRow::Geometry g2 =
      DownloadRow::geometry(QRectF(0, 0, 600, 40), cancelled, "Cancelled", false);
  EXPECT_FALSE(g2.progress);
  EXPECT_FALSE(g2.reveal);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("home/big.bin")));
  EXPECT_TRUE(activity.activities().isEmpty()) << "a finished download leaves the activity list";
  EXPECT_FALSE(p.cancelAll());
  EXPECT_EQ(r.toolButton("transfers")->badge(), 0);
  ASSERT_TRUE(p.clearFinished()->isEnabled()) << "the cancelled download is finished";
  p.clearFinished()->click();
  EXPECT_EQ(p.jobs()->rowCount(), 0);
  EXPECT_FALSE(p.clearFinished()->isEnabled());

  // Once the ribbon is off screen the mirror stops following.
  const int mirrors = r.activityMirror()->mirrorCount();
  r.hide();
  // The signal is raised by hand: a mirror that still followed the downloads would raise its count
  // here.
  Q_EMIT downloads.jobsChanged();
  EXPECT_EQ(r.activityMirror()->mirrorCount(), mirrors);
}

TEST_F(ToolsTest, ALongCopyOfThePanesShowsItsRowWithBytesAndRateAndItsCancelStopsIt) {
  constexpr qint64 mib = qint64(1) << 20;
  test::writeFile(dir.filePath("src/big.bin"), QByteArray(24 * mib, 'c'));
  QDir().mkpath(dir.filePath("dst"));
  // Pane copies go through the job centre set here, the same one whose rows the panel is expected
  // to list.
  app->jobs = &center;
  ToolPanel r(*g);
  r.resize(900, 48);
  r.show();
  TransferDetailPanel p(*g);
  setEnvironmentPalette(&p, Palette::light());
  p.show();
  // Made before the copy starts. The test waits for reached(), reads the figures while the copy
  // stands at 8 of 24 MiB, and lets it continue with release().
  test::HeldCopy held;
  app->transferFiles({dir.filePath("src/big.bin")}, dir.filePath("dst"), false, &activity, texts);
  ASSERT_TRUE(test::waitUntil(
      [&] { return held.reached() && p.jobs()->rowCount() == 1 && p.jobs()->rows()[0].transferred > 0; }));
  const NativeFileJobCenter::Job job = p.jobs()->rows()[0];
  EXPECT_EQ(job.label, "big.bin");
  // The time is passed in, so the rate needs no real waiting: 8 MiB in 2 seconds is 4 MiB/s, and 8
  // of 24 MiB is 33%.
  EXPECT_EQ(JobRow::stateText(job, job.startedAt->addSecs(2)),
            "Transferring · " + Formatters::bytes(8 * mib) + " of " + Formatters::bytes(24 * mib) +
                " · 33% · " + Formatters::bytes(4 * mib) + "/s");
  // At the start time itself no time has elapsed, so there is nothing to divide by and the rate is
  // left out.
  EXPECT_EQ(JobRow::stateText(job, *job.startedAt),
            "Transferring · " + Formatters::bytes(8 * mib) + " of " + Formatters::bytes(24 * mib) + " · 33%")
      << "no rate before a second has passed";
  EXPECT_EQ(r.toolButton("transfers")->badge(), 1) << "the ribbon's Transfers button counts the copy";
  QCoreApplication::processEvents();
  test::screenshot(p, "transfers-copy-running");

  const QRect rowRect = p.queue()->visualRect(p.jobs()->index(0));
  const JobRow::Geometry geometry = JobRow::geometry(QRectF(rowRect), job, false);
  ASSERT_TRUE(geometry.progress) << "a copy of known size has its bar";
  ASSERT_TRUE(geometry.cancel);
  QTest::mouseClick(p.queue()->viewport(), Qt::LeftButton, {}, geometry.cancel->center().toPoint());
  // The label must be read before release(): while the copy is held it cannot act on the cancel,
  // so the row shows the step in between.
  EXPECT_EQ(p.jobs()->rows()[0].state.label(), "Stopping");
  held.release();
  ASSERT_TRUE(test::waitUntil([&] { return p.jobs()->rows()[0].state.isFinished(); }));
  EXPECT_EQ(p.jobs()->rows()[0].state.label(), "Cancelled");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("dst/big.bin"))) << "the stopped copy left its target";
  EXPECT_EQ(QFileInfo(dir.filePath("src/big.bin")).size(), 24 * mib);
  EXPECT_EQ(r.toolButton("transfers")->badge(), 0);
  EXPECT_FALSE(app->alert());
}

TEST_F(ToolsTest, BackupIntoAFolderAndACompleteDownload) {
  test::writeFile(dir.filePath("src/report.txt"), QByteArray(4096, 'r'));
  TransferDetailPanel p(*g);
  p.show();
  transfers.enqueue({dir.filePath("src/report.txt")}, BackupTarget::mountPath(dir.filePath("mount")), "USB");
  ASSERT_TRUE(
      test::waitUntil([&] { return p.jobs()->rowCount() == 1 && p.jobs()->rows()[0].state.isFinished(); }));
  const NativeFileJobCenter::Job job = p.jobs()->rows()[0];
  EXPECT_EQ(job.state.label(), "Completed");
  EXPECT_TRUE(JobRow::route(job).contains(QStringLiteral(" → "))) << JobRow::route(job).toStdString();
  QDir backups(dir.filePath("mount/Navrillo Backups"));
  // The folder for this run has a name the test does not know, so it is looked up as the single
  // entry and the copied file is sought inside it.
  ASSERT_EQ(backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
  EXPECT_TRUE(QFileInfo::exists(
      backups.filePath(backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot)[0] + "/report.txt")));

  BodyServer server(2048, 2048);
  p.shell()->setSelection(1);
  p.address()->setText("  " + server.url("small.bin") + "  ");
  EXPECT_TRUE(p.startButton()->isEnabled()) << "spaces around are trimmed by the manager";
  p.startButton()->click();
  ASSERT_TRUE(test::waitUntil([&] {
    return !downloads.jobs().isEmpty() &&
           downloads.jobs()[0].state.value == DownloadManager::Job::StateCase::completed;
  }));
  // For a completed download the state's text holds the path of the saved file; the size check and
  // the reveal check below both rely on that.
  const QString saved = downloads.jobs()[0].state.text;
  EXPECT_EQ(QFileInfo(saved).size(), 2048);
  const DownloadRow::Geometry row =
      DownloadRow::geometry(QRectF(0, 0, 600, 40), downloads.jobs()[0], "2 KB", false);
  ASSERT_TRUE(row.reveal);
  for (const test::Look& look : test::looks()) {
    test::dress(p, look);
    QCoreApplication::processEvents();
    test::screenshot(p, QStringLiteral("transfers-%1").arg(look.name));
  }
  QCoreApplication::processEvents();
  const QRect r0 = p.downloadList()->visualRect(p.downloadRows()->index(0));
  const DownloadRow::Geometry live = DownloadRow::geometry(
      QRectF(r0), downloads.jobs()[0], DownloadRow::statusText(downloads.jobs()[0], texts), true);
  // Reveal leads back into the app: the active pane must move to the folder that holds the saved
  // file.
  QTest::mouseClick(p.downloadList()->viewport(), Qt::LeftButton, {}, live.reveal->center().toPoint());
  ASSERT_TRUE(
      test::waitUntil([&] { return app->activePane()->directory() == QFileInfo(saved).absolutePath(); }));
}

TEST_F(ToolsTest, AddressRefusalsStayInTheField) {
  TransferDetailPanel p(*g);
  p.shell()->setSelection(1);
  p.show();
  struct Case {
    QString typed;
    QString message;
  };
  for (const Case& c : {Case{"ftp://example.org/file", "Only https and http addresses are downloaded"},
                        Case{" \t ", "That address could not be read"}}) {
    p.address()->setText(c.typed);
    // The button only asks whether something other than blanks was typed. The ftp address
    // therefore enables it and is refused later, on starting.
    EXPECT_EQ(p.startButton()->isEnabled(), !c.typed.trimmed().isEmpty());
    QTest::keyClick(p.address(), Qt::Key_Return);  // Return starts even with the button disabled
    EXPECT_TRUE(p.startError()->isVisible());
    EXPECT_EQ(p.startError()->text(), c.message);
    EXPECT_EQ(p.address()->text(), c.typed) << "kept for correcting";
  }
  p.address()->setText("not a url at all");
  // Another pane becomes active: the destination line follows it.
  QDir().mkpath(dir.filePath("elsewhere"));
  app->activePane()->navigate(dir.filePath("elsewhere"));
  ASSERT_TRUE(test::waitUntil([&] { return p.destination()->text() == "Saves into: elsewhere"; }));
}

}  // namespace
}  // namespace navrillo

namespace navrillo {
namespace {

TEST_F(ToolsTest, ComingOnScreenWithNothingRunningClearsOnlyTheMirroredRows) {
  activity.begin(Activity::Kind::copy, QStringLiteral("Copying"), QStringLiteral("a"), 0.5);
  // A download row put in by hand, with no job behind it in the download manager, stands for one
  // left over from earlier.
  activity.replace(activity.activities() + QList<Activity>{{QUuid::createUuid(), Activity::Kind::download,
                                                            "old.bin", "host", 0.1, false}});
  ASSERT_EQ(activity.activities().size(), 2);
  // The engine is told first that nothing is visible, so the 2000 ms timer at the end can only
  // come from the ribbon being shown.
  engine->setBrevaneVisible(false);
  ToolPanel r(*g);
  r.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&r));
  EXPECT_TRUE(r.activityMirror()->isObserving());
  ASSERT_EQ(activity.activities().size(), 1) << "the stale download row goes, the copy stays";
  EXPECT_EQ(activity.activities()[0].kind, Activity::Kind::copy);
  engine->start();
  EXPECT_EQ(engine->timerInterval(), 2000) << "shown means visible";
}

TEST(PopoverPlacement, BelowButtonsAndBesideTiles) {
  const QRect screen(0, 0, 1000, 800);
  struct Case {
    const char* name;
    QRect anchor;
    Popover::Edge edge;
    bool rtl;
    QPoint topLeft;
  };
  const QSize size(300, 200);
  // The gap to the anchor is 6. Below: 10 + 32 + 6 = 48. Right to left aligns the right edges: 500
  // + 80 - 300 = 280. Beside a tile: 400 - 300 - 6 = 94 on the left; from x 100 that would be
  // -206, so it goes to 100 + 300 + 6 = 406. The last case, wanted at 900, 738, is pushed back to
  // 1000 - 300 = 700 and 800 - 200 = 600.
  const Case cases[] = {
      {"below, from the leading edge", {100, 10, 80, 32}, Popover::Edge::bottom, false, {100, 48}},
      {"below, right to left", {500, 10, 80, 32}, Popover::Edge::bottom, true, {280, 48}},
      {"left of a tile", {400, 100, 300, 50}, Popover::Edge::leading, false, {94, 100}},
      {"no room on the left: to the right", {100, 100, 300, 50}, Popover::Edge::leading, false, {406, 100}},
      {"right to left: to the right", {100, 100, 300, 50}, Popover::Edge::leading, true, {406, 100}},
      {"kept on the screen", {900, 700, 80, 32}, Popover::Edge::bottom, false, {700, 600}},
  };
  // The placement is worked out from rectangles alone, so the cases need no window and do not
  // depend on the real screen's size.
  for (const Case& c : cases)
    EXPECT_EQ(Popover::placement(c.anchor, size, c.edge, c.rtl, screen).topLeft(), c.topLeft) << c.name;
}

}  // namespace
}  // namespace navrillo
