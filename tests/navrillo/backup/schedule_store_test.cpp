// The window's schedule store over a stand-in transfer queue (the queue lives in the cloud folder;
// here it only has to hand out ids and report states) and a recording login agent.
#include "backup/schedule_store.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "backup/headless.hpp"
#include "cloud/accounts.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/data_generation.hpp"
#include "foundation/defaults.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// Only keeps records and copies nothing: a transfer stays in its initial state until a test calls
// finish(), so the test decides when and how a run ends.
class QueueStandIn : public TransferQueue {
 public:
  // Makes one transfer for each source, in the order given, so the index of an id matches the
  // index of its source. An empty source list returns no ids but still adds an empty entry to
  // `enqueued`.
  QList<QUuid> enqueue(const QStringList& sources, const BackupTarget& target,
                       const QString& targetName) override {
    QList<QUuid> ids;
    for (const QString& s : sources) {
      Transfer t;
      t.id = QUuid::createUuid();
      t.source = s;
      t.target = target;
      t.targetName = targetName;
      list.append(t);
      ids.append(t.id);
    }
    enqueued.append(sources);
    return ids;
  }
  QList<Transfer> transfers() const override { return list; }
  // `index` counts through all transfers enqueued so far, not those of one run, and must exist.
  // The state is set before the signal goes out, so a slot that reads transfers() already sees the
  // end.
  void finish(qsizetype index, Transfer::StateCase state, const QString& failure = {}) {
    list[index].state = Transfer::State{state, failure};
    Q_EMIT transfersChanged();
  }
  QList<Transfer> list;
  QList<QStringList> enqueued;
};

// Declare a Fixture before the store that uses it: the agent and clock callbacks from setup() hold
// its address, and the store must be gone first.
struct Fixture {
  QTemporaryDir dir;
  QString jobsPath = dir.filePath("jobs.json");
  QString hostStore = dir.filePath("brevane-store.json");
  QueueStandIn queue;
  QList<bool> agentCalls;
  // The store's clock, read again at every call, so moving it forward in a test moves time for a
  // store already built.
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

  Fixture() { NativeFileOwner::set(QStringLiteral("u1"), hostStore); }
  // The owner is set through a static call and would otherwise carry over into the next test.
  ~Fixture() { NativeFileOwner::set(std::nullopt, std::nullopt); }

  ScheduleStore::Setup setup() {
    ScheduleStore::Setup s;
    s.fileURL = jobsPath;
    s.hostStorePath = hostStore;
    s.agent = [this](bool wanted) {
      agentCalls.append(wanted);
      return wanted ? BackgroundScheduler::Status::registered()
                    : BackgroundScheduler::Status::notRegistered();
    };
    s.now = [this] { return now; };
    return s;
  }
  // Stamped with the same owner and host store that the constructor names, so the job counts as
  // the owner's own.
  BackupJob mine(const QString& name) { return test::owned(test::job(name), "u1", hostStore); }
};

TEST(ScheduleStore, StartCountsMissedJobsAndRunsOnlyTheOwnersDueInAppJobs) {
  Fixture f;
  BackupJob overdue = f.mine("overdue"), fresh = f.mine("never ran"), background = f.mine("background");
  BackupJob foreign = test::owned(test::job("other owner"), "u2", f.hostStore);
  BackupJob otherStore = test::owned(test::job("other store"), "u1", f.dir.filePath("elsewhere.json"));
  // 90000 seconds are 25 hours, one hour past the daily interval that these jobs have.
  overdue.lastRun = f.now.addSecs(-90000);
  overdue.sourcePaths = {"/src/overdue"};
  fresh.sourcePaths = {"/src/fresh"};
  background.mode = ScheduleMode::launchd;
  background.lastRun = f.now.addSecs(-90000);
  foreign.sourcePaths = {"/src/foreign"};
  otherStore.sourcePaths = {"/src/otherStore"};
  // Written straight to the file because upsert() would stamp the current owner on the two foreign
  // jobs.
  test::writeFile(f.jobsPath, JobsFile::encode({overdue, fresh, background, foreign, otherStore}));

  ScheduleStore store(&f.queue, f.setup());
  EXPECT_TRUE(f.queue.enqueued.isEmpty());  // building runs nothing
  store.start();
  // Only "overdue" counts. The job that never ran is due but missed nothing, and the background
  // job, just as late, is left to the agent.
  EXPECT_EQ(store.missedOnLaunch(), 1);
  EXPECT_EQ(f.queue.enqueued, (QList<QStringList>{{"/src/overdue"}, {"/src/fresh"}}));
  EXPECT_TRUE(store.isStarted());
  EXPECT_EQ(f.agentCalls, QList<bool>{true});  // the background job is stamped for this store
  EXPECT_EQ(store.agentStatus(), BackgroundScheduler::Status::registered());
  // The refused ones stay due for the next tick.
  EXPECT_TRUE(store.jobs()[3].isDue(f.now) && store.jobs()[4].isDue(f.now));

  // Without an owner named by the host, nothing runs at all.
  NativeFileOwner::set(std::nullopt, std::nullopt);
  // More than two days later both in-app jobs are due again, so an unchanged count of two runs
  // shows that the missing owner held them back.
  f.now = f.now.addSecs(200000);
  store.start();
  EXPECT_EQ(f.queue.enqueued.size(), 2);
  store.stop();
  EXPECT_FALSE(store.isStarted());
}

// Each case ends its transfers one by one and checks that the job's outcome changes only with the
// last of them. A failure's text wins over "cancelled", whichever comes first in the list.
TEST(ScheduleStore, ARunsOutcomeIsRecordedWhenItsTransfersFinish) {
  struct Case {
    const char* what;
    QList<std::pair<Transfer::StateCase, QString>> ends;
    bool succeeded;
    std::optional<QString> error;
  } cases[] = {
      {"no sources", {}, true, std::nullopt},
      {"all completed",
       {{Transfer::StateCase::completed, {}}, {Transfer::StateCase::completed, {}}},
       true,
       std::nullopt},
      {"two failures: the first in the list",
       {{Transfer::StateCase::completed, {}},
        {Transfer::StateCase::failed, "disk full"},
        {Transfer::StateCase::failed, "gone"}},
       false,
       "disk full"},
      {"cancelled", {{Transfer::StateCase::cancelled, {}}}, false, "cancelled"},
      {"cancelled beside a failure",
       {{Transfer::StateCase::cancelled, {}}, {Transfer::StateCase::failed, "gone"}},
       false,
       "gone"},
  };
  for (const Case& c : cases) {
    Fixture f;
    BackupJob j = f.mine(c.what);
    // One source for each planned end, so finish(i) below ends the transfer of source i. With no
    // sources the loop below does nothing, and the success recorded at the start is the outcome.
    for (qsizetype i = 0; i < c.ends.size(); ++i) j.sourcePaths.append(QStringLiteral("/src/%1").arg(i));
    ScheduleStore store(&f.queue, f.setup());
    store.upsert(j);
    store.run(j);
    // The start is recorded as a success at once; the outcome replaces it.
    ASSERT_TRUE(store.jobs().first().lastRun) << c.what;
    for (qsizetype i = 0; i < c.ends.size(); ++i) {
      // Checked before each end: in the case with two failures it still holds after "disk full",
      // because the third transfer is open.
      EXPECT_EQ(store.jobs().first().lastSucceeded, true) << c.what;
      // Ten seconds for each transfer separate start from end: after three transfers lastRun must
      // be the start plus 30 seconds, the time of the last end.
      f.now = f.now.addSecs(10);
      f.queue.finish(i, c.ends[i].first, c.ends[i].second);
    }
    const BackupJob recorded = test::readJobs(f.jobsPath).first();
    EXPECT_EQ(recorded.lastSucceeded, c.succeeded) << c.what;
    EXPECT_EQ(recorded.lastError, c.error) << c.what;
    EXPECT_EQ(recorded.lastRun, f.now) << c.what;
    EXPECT_EQ(store.jobs().first(), recorded) << c.what;
  }
}

TEST(ScheduleStore, EditsStampTheOwnerAndKeepTheAgentInStep) {
  Fixture f;
  ScheduleStore store(&f.queue, f.setup());
  BackupJob bg = test::owned(test::job("bg"), "someone else", "/old/store.json");
  bg.mode = ScheduleMode::launchd;
  store.upsert(bg);
  ASSERT_EQ(store.jobs().size(), 1);
  EXPECT_EQ(store.jobs().first().ownerId, "u1");
  EXPECT_EQ(store.jobs().first().ownerStorePath, f.hostStore);
  store.upsert(f.mine("second"));
  EXPECT_EQ(store.jobs().last().name, "second");  // a new id goes to the end
  store.setEnabled(store.jobs().first(), false);
  // One call for each edit: saving "bg" wants the agent, saving the in-app job still does because
  // of "bg", and switching "bg" off no longer does.
  EXPECT_EQ(f.agentCalls, (QList<bool>{true, true, false}));
  EXPECT_EQ(store.agentStatus(), BackgroundScheduler::Status::notRegistered());

  // A job stamped against another host store keeps no agent.
  NativeFileOwner::set(std::nullopt, std::nullopt);
  // The owner is cleared first, since a save with an owner named would replace this stamp and the
  // job would then want the agent.
  BackupJob elsewhere = test::owned(test::job("elsewhere"), "u1", "/other/brevane-store.json");
  elsewhere.mode = ScheduleMode::launchd;
  store.upsert(elsewhere);
  EXPECT_EQ(f.agentCalls.last(), false);

  // Removing an unknown job still syncs and writes.
  QFile::remove(f.jobsPath);
  // With the file deleted beforehand, the three jobs read back can only come from this call's
  // write. It is also the fifth agent call, after three edits and the save of "elsewhere".
  store.remove(test::job("not there"));
  EXPECT_EQ(f.agentCalls.size(), 5);
  EXPECT_EQ(test::readJobs(f.jobsPath).size(), 3);
}

TEST(ScheduleStore, NextRunText) {
  Fixture f;
  ScheduleStore store(&f.queue, f.setup());
  BackupJob off = f.mine("off"), never = f.mine("never");
  off.isEnabled = false;
  // A last run alone is not enough for a text: this job is switched off, and the other one is on
  // but has never run.
  off.lastRun = f.now;
  store.upsert(off);
  store.upsert(never);
  EXPECT_EQ(store.nextRunDescription(), std::nullopt);
  BackupJob hourly = f.mine("hourly");
  hourly.interval = ScheduleInterval::hourly();
  // An hourly job that ran 600 seconds ago is next due in 3600 - 600 = 3000 seconds, which is 50
  // minutes.
  hourly.lastRun = f.now.addSecs(-600);
  store.upsert(hourly);
  EXPECT_EQ(store.nextRunDescription(), "in 50 min.");
}

// The headless runner records into the same file while the window runs: the window's next write
// keeps that result. After a restore replaced the file, the next change builds on the restored list.
TEST(ScheduleStore, KeepsTheRunnersResultsAndTakesARestoredFile) {
  Fixture f;
  ScheduleStore store(&f.queue, f.setup());
  BackupJob bg = f.mine("bg");
  bg.mode = ScheduleMode::launchd;
  store.upsert(bg);
  // Changes only the file, behind the store's back. The upsert that follows must pick up this
  // result instead of writing its own older copy of "bg" over it.
  HeadlessRunner::recordResult(
      f.jobsPath, bg.id, QStringLiteral("owner grant is missing, revoked, or no longer an administrator"));
  store.upsert(f.mine("another"));
  const QList<BackupJob> onDisk = test::readJobs(f.jobsPath);
  ASSERT_EQ(onDisk.size(), 2);
  EXPECT_EQ(onDisk.first().lastSucceeded, false);
  EXPECT_EQ(store.jobs().first().lastError, onDisk.first().lastError);

  BackupJob restored = test::job("restored");
  test::writeFile(f.jobsPath, JobsFile::encode({restored}));
  // Announces that the file was replaced as a whole. The next change then starts from the restored
  // list, so "bg" and "another" are gone and two jobs remain.
  DataFiles::replaced();
  store.upsert(f.mine("after the restore"));
  const QList<BackupJob> after = test::readJobs(f.jobsPath);
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[0].name, "restored");
  EXPECT_EQ(after[1].name, "after the restore");
}

// The store over the module's real transfer queue: a run copies into the mount's dated folder and
// records the outcome when the copies end; a source that went away fails the run.
TEST(ScheduleStore, RunsThroughTheTransferManager) {
  Fixture f;
  // Each object here refers to ones declared before it, so the order also ensures that the store
  // and the queue go before the manager.
  CloudAccountStore accounts(f.dir.filePath("Navrillo/remotes.json"), [] { return QList<CloudMount>{}; });
  NativeFileJobCenter jobs;
  TransferManager manager(accounts, jobs);
  TransferManagerQueue queue(manager);
  ScheduleStore::Setup setup = f.setup();
  // Replaces the fixture's fixed clock with the real one; the agent calls are still recorded in
  // the fixture.
  setup.now = [] { return QDateTime::currentDateTimeUtc(); };
  ScheduleStore store(&queue, setup);
  const QString mount = f.dir.filePath("mount");
  QDir().mkpath(mount);
  test::writeFile(f.dir.filePath("docs/a.txt"), "a");
  BackupJob j = test::owned(test::job("docs", mount), "u1", f.hostStore);
  j.sourcePaths = {f.dir.filePath("docs")};
  store.upsert(j);
  store.run(j);
  // The second condition matters because no transfer is active while the list is still empty
  // either.
  ASSERT_TRUE(
      test::waitUntil([&] { return manager.activeCount() == 0 && !manager.transfers().isEmpty(); }, 30000));
  EXPECT_EQ(store.jobs().first().lastSucceeded, true);
  const QStringList runs = QDir(mount + "/Navrillo Backups").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(runs.size(), 1);
  EXPECT_EQ(test::readFile(mount + "/Navrillo Backups/" + runs.first() + "/docs/a.txt"), "a");

  j.sourcePaths = {f.dir.filePath("gone")};
  store.upsert(j);
  store.run(j);
  // The list still holds the first run's transfer, so this waits for the outcome itself: run()
  // records a success at the start, and only the failed copy turns it to false.
  ASSERT_TRUE(test::waitUntil(
      [&] { return manager.activeCount() == 0 && store.jobs().first().lastSucceeded == false; }, 30000));
  EXPECT_TRUE(store.jobs().first().lastError.has_value());
}

}  // namespace
}  // namespace navrillo
