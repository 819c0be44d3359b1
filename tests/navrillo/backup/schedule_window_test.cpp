// The schedule window over the real stores: what each card shows, the header's missed count and
// login agent badge, the empty state, a job made in the editor and run at once to a mount folder
// and to the S3 peer, and a run that the headless runner recorded from another process.
#include "backup/schedule_window.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QProcess>

#include "backup/login_agent.hpp"
#include "cloud/keychain_store.hpp"
#include "cloud/s3_peer.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/sheet_controls.hpp"
#include "looks.hpp"
#include "schedule_views.hpp"
#include "support/paths.hpp"

namespace navrillo {
namespace {

using test::press;

TEST(ScheduleWindow, EachCardShowsItsJobAndItsControlsActThroughTheStore) {
  test::ScheduleViews v;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  BackupJob one = v.ownedJob("one source", "/m"), three = v.ownedJob("three sources", "/m"),
            none = v.ownedJob("no sources", "/m"), restored = test::job("restored", "/m"),
            foreign = test::owned(test::job("other owner", "/m"), "admin2", v.hostStore);
  one.sourcePaths = {"/data/Photos"};
  one.interval = ScheduleInterval::everyMinutes(45);
  one.lastRun = now.addSecs(-600);
  one.lastSucceeded = true;
  three.sourcePaths = {"/a", "/b", "/c"};
  three.isEnabled = false;
  three.lastRun = now.addSecs(-60);
  three.lastSucceeded = false;
  three.lastError = QStringLiteral("source not found: /a");
  none.mode = ScheduleMode::launchd;
  // As the file holds them: a restored job without owner fields, another owner's job.
  test::writeFile(v.data + "/jobs.json", JobsFile::encode({one, three, none, restored, foreign}));
  v.makeStore();
  ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  window.setNow([now] { return now; });
  window.show();
  ASSERT_EQ(window.cardOrder(), (QList<QUuid>{one.id, three.id, none.id, restored.id, foreign.id}));

  const auto date = [&](const QDateTime& d) { return Formatters::date(d, v.texts.locale()); };
  auto card = [&](const BackupJob& j) { return *window.card(j.id); };
  EXPECT_EQ(card(one).route, "Photos → Target · 45 dk · While the app is open");
  EXPECT_EQ(card(three).route, "3 items → Target · Daily · While the app is open");
  EXPECT_EQ(card(none).route, "0 items → Target · Daily · In the background");
  EXPECT_EQ(card(one).lastRun, "Last: " + date(one.lastRun.value()));
  EXPECT_EQ(card(one).nextRun, "Next: " + date(one.lastRun->addSecs(45 * 60)));
  EXPECT_EQ(card(one).result, "Succeeded");
  EXPECT_FALSE(card(one).resultIsFailure);
  EXPECT_EQ(card(three).nextRun, std::nullopt);
  EXPECT_EQ(card(three).result, "Failed: source not found: /a");
  EXPECT_TRUE(card(three).resultIsFailure);
  EXPECT_EQ(card(none).lastRun, "Last: Never");
  EXPECT_EQ(card(none).nextRun, "Next: " + date(now));
  EXPECT_EQ(card(none).result, std::nullopt);

  struct Look {
    const BackupJob* job;
    bool accent, switchOn, notice;
  };
  for (const Look& l : {Look{&one, true, true, false}, Look{&three, false, false, false},
                        Look{&restored, false, false, true}, Look{&foreign, true, false, true}}) {
    EXPECT_EQ(card(*l.job).modeIconAccent, l.accent) << l.job->name.toStdString();
    EXPECT_EQ(card(*l.job).switchOn, l.switchOn) << l.job->name.toStdString();
    EXPECT_EQ(card(*l.job).showsOwnerNotice, l.notice) << l.job->name.toStdString();
  }
  test::viewShots(window, "schedule-window");

  // Turned on, the foreign job is stamped with the owner the host names now.
  press(window.cardControl(foreign.id, "switch"));
  EXPECT_EQ(v.schedule->jobs()[4].ownerId, "admin1");
  EXPECT_TRUE(card(foreign).switchOn);
  EXPECT_FALSE(card(foreign).showsOwnerNotice);
  press(window.cardControl(one.id, "switch"));
  EXPECT_FALSE(v.schedule->jobs()[0].isEnabled);
  EXPECT_FALSE(card(one).switchOn);
  EXPECT_EQ(card(one).nextRun, std::nullopt);
  // Before the host names an owner, every stamped job waits for a grant.
  NativeFileOwner::set(std::nullopt, std::nullopt);
  v.schedule->upsert(v.schedule->jobs()[4]);
  EXPECT_TRUE(card(foreign).showsOwnerNotice);
  EXPECT_FALSE(card(foreign).switchOn);
  NativeFileOwner::set(QStringLiteral("admin1"), v.hostStore);

  press(window.cardControl(three.id, "rename"));
  ASSERT_EQ(window.editing().value().id, three.id);
  window.editor()->cancel();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.editing(), std::nullopt);
  press(window.cardControl(three.id, "delete"));
  EXPECT_EQ(window.card(three.id), std::nullopt);
  EXPECT_EQ(test::readJobs(v.data + "/jobs.json").size(), 4);
}

TEST(ScheduleWindow, HeaderAndEmptyStateFollowTheStores) {
  using Status = BackgroundScheduler::Status;
  test::ScheduleViews v;
  {
    ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_EQ(window.emptyHint(), "No destinations configured");
    EXPECT_FALSE(window.newJobButton()->isEnabled());
    EXPECT_EQ(window.missedText(), std::nullopt);
    EXPECT_EQ(window.agentText(), std::nullopt);
    test::viewShots(window, "schedule-window-empty");
  }
  v.setMounts({test::ScheduleViews::mount("/media/drive", CloudProvider::googleDrive, "ada@example.org")});
  ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  EXPECT_EQ(window.emptyHint(), "Set up a task to back up a folder to the cloud on a schedule.");
  press(window.newJobButton());
  ASSERT_TRUE(window.editing().has_value());
  EXPECT_EQ(window.editing()->name, "New Task");
  EXPECT_EQ(window.editing()->target, BackupTarget::mountPath("/media/drive"));
  EXPECT_EQ(window.editing()->targetName, "Google Drive · ada@example.org");
  EXPECT_EQ(window.editing()->ownerId, std::nullopt);
  EXPECT_TRUE(window.editing()->sourcePaths.isEmpty());
  window.editor()->cancel();
  QCoreApplication::processEvents();

  // Two in-app jobs overdue since their last run count as missed when the store starts.
  BackupJob a = v.ownedJob("a", "/m"), b = v.ownedJob("b", "/m");
  a.lastRun = b.lastRun = QDateTime::currentDateTimeUtc().addDays(-3);
  a.isEnabled = b.isEnabled = true;
  a.sourcePaths = b.sourcePaths = {v.dir.filePath("gone")};
  test::writeFile(v.data + "/jobs.json", JobsFile::encode({a, b}));
  v.agentStatus = Status::unavailable(QStringLiteral("systemctl --user is-system-running failed: no bus"));
  v.makeStore();
  ScheduleWindow started(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  v.schedule->start();
  v.schedule->stop();
  EXPECT_EQ(started.missedText(), "2 tasks were missed while the app was closed");
  EXPECT_EQ(started.agentText(), "systemctl --user is-system-running failed: no bus");
  v.agentStatus = Status::registered();
  v.schedule->syncBackgroundAgent();
  EXPECT_EQ(started.agentText(), "Background agent active");
}

// The user's whole path: a job made in the editor (its source from the chooser), run at once into
// the mount folder and, once edited, into the S3 peer; each result shows on its card.
TEST(ScheduleWindow, AJobMadeInTheEditorRunsNowToAMountAndToS3) {
  test::S3Peer peer;
  ASSERT_TRUE(peer.running()) << "the s3rver peer (tests/peers/s3rver) did not start";
  test::ScheduleViews v;
  const QString mount = v.folder("mount");
  v.setMounts({test::ScheduleViews::mount(mount, CloudProvider::dropbox)});
  RemoteAccount account;
  account.id = QUuid::createUuid();
  account.kind = RemoteKind::s3compatible;
  account.name = QStringLiteral("Office bucket");
  account.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(peer.port());
  account.bucket = test::S3Peer::kBucket;
  account.accessKey = test::S3Peer::kAccess;
  account.usePathStyle = true;
  account.prefix = QStringLiteral("office");
  ASSERT_TRUE(KeychainStore::set(test::S3Peer::kSecret, account.secretKeyRef())) << "needs a Secret Service";
  v.setAccounts({account});
  v.cloud.setClientSettings({{}, 20000, {}});
  const QByteArray bytes = QByteArray("ledger line\n").repeated(5000);
  test::writeFile(v.dir.filePath("books/2025/ledger.txt"), bytes);

  ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  window.show();
  press(window.newJobButton());
  JobEditor* editor = window.editor();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->job().targetName, "Dropbox");
  press(editor->chooseSourceButton());
  v.chooser.opened.last().pick({v.dir.filePath("books")});
  press(editor->saveButton());
  ASSERT_EQ(v.schedule->jobs().size(), 1);
  const QUuid id = v.schedule->jobs().first().id;
  EXPECT_EQ(v.schedule->jobs().first().ownerId, "admin1");

  // A run is recorded as started at once; its outcome once every transfer of it has ended.
  auto runEnds = [&](qsizetype transfers) {
    return test::waitUntil(
        [&] {
          const QList<Transfer> all = v.transfers.transfers();
          return all.size() == transfers &&
                 std::all_of(all.begin(), all.end(), [](const Transfer& t) { return t.state.isFinished(); });
        },
        60000);
  };
  press(window.cardControl(id, "run"));
  ASSERT_TRUE(runEnds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(window.card(id)->result, "Succeeded");
  const QStringList runs = QDir(mount + "/Navrillo Backups").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(runs.size(), 1);
  EXPECT_EQ(test::readFile(mount + "/Navrillo Backups/" + runs.first() + "/books/2025/ledger.txt"), bytes);

  // Edited to the bucket: the same job, now uploaded.
  press(window.cardControl(id, "rename"));
  editor = window.editor();
  ASSERT_NE(editor, nullptr);
  const QList<JobEditor::Choice> choices = editor->destinationChoices();
  ASSERT_EQ(choices.size(), 2);
  EXPECT_EQ(choices[1].label, "Office bucket");
  editor->destinationPicker()->setCurrentIndex(1);
  Q_EMIT editor->destinationPicker()->activated(1);
  press(editor->saveButton());
  ASSERT_EQ(v.schedule->jobs().first().target, BackupTarget::remote(account.id));
  press(window.cardControl(id, "run"));
  ASSERT_TRUE(runEnds(2));
  QCoreApplication::processEvents();
  EXPECT_EQ(window.card(id)->result, "Succeeded");
  EXPECT_EQ(v.transfers.transfers().last().state.value, Transfer::StateCase::completed)
      << v.transfers.transfers().last().state.failure.toStdString();
  const auto listed =
      S3Client(peer.configuration()).listObjects(QStringLiteral("office/"), std::nullopt, 100);
  ASSERT_TRUE(listed) << listed.error().localizedDescription().toStdString();
  ASSERT_EQ(listed->size(), 1);
  EXPECT_TRUE(listed->first().key.endsWith("/books/2025/ledger.txt")) << listed->first().key.toStdString();
  EXPECT_EQ(peer.object(listed->first().key), bytes);

  // A store that stops answering ends the run at the request bound, and the card says it failed.
  v.cloud.setClientSettings({{}, 2000, {}});
  peer.freeze();
  press(window.cardControl(id, "run"));
  const bool ended = runEnds(3);
  peer.thaw();
  ASSERT_TRUE(ended);
  QCoreApplication::processEvents();
  ASSERT_TRUE(window.card(id)->result.has_value());
  EXPECT_TRUE(window.card(id)->resultIsFailure) << window.card(id)->result->toStdString();

  press(window.cardControl(id, "switch"));
  EXPECT_FALSE(v.schedule->jobs().first().isEnabled);
  press(window.cardControl(id, "delete"));
  EXPECT_TRUE(v.schedule->jobs().isEmpty());
  EXPECT_TRUE(window.showsEmptyState());
  for (const QString& ref : RemoteAccount::referencesOf(account.id)) KeychainStore::remove(ref);
}

// The login agent's folders and lock inside the test's folder.
BackgroundScheduler::Setup agentSetup(const test::ScheduleViews& v) {
  BackgroundScheduler::Setup setup;
  setup.unitFolder = v.dir.filePath("config/systemd/user");
  setup.autostartFolder = v.dir.filePath("config/autostart");
  setup.agentLockPath = v.dir.filePath("background-agent.lock");
  return setup;
}

// Saves a background job through the store, which synchronises `agent`.
BackupJob saveBackgroundJob(test::ScheduleViews& v, const BackgroundScheduler& agent) {
  v.agent = [agent](bool wanted) { return agent.sync(wanted); };
  BackupJob j = v.ownedJob("background", v.folder("mount"));
  j.mode = ScheduleMode::launchd;
  j.sourcePaths = {v.folder("src")};
  v.schedule->upsert(j);
  return j;
}

// A launchd job saved from the window puts the real login agent in place (the systemd user timer
// where a user manager answers, the autostart entry where none does) and the badge says so.
TEST(ScheduleWindow, TheBadgeShowsTheLoginAgentAsTheSystemReportsIt) {
  test::ScheduleViews v;
  BackgroundScheduler::Setup setup = agentSetup(v);
  test::AgentStandIn staying(v.dir.path(), setup.agentLockPath);
  setup.executable = staying.program;
  const BackgroundScheduler agent(setup);
  ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  const BackupJob j = saveBackgroundJob(v, agent);
  const BackgroundScheduler::Status status = agent.status();
  switch (status.kind) {
    case BackgroundScheduler::Status::Kind::registered:
      EXPECT_EQ(window.agentText(), "Background agent active");
      break;
    case BackgroundScheduler::Status::Kind::unavailable:
      EXPECT_EQ(window.agentText(), status.message);
      break;
    default:
      ADD_FAILURE() << "the agent was not put in place";
  }
  v.schedule->remove(j);
  agent.sync(false);
}

// Where no user manager runs, the badge shows what runs: the staying agent once it holds its lock,
// and the reason when it does not start; the card names the mode without naming a service.
TEST(ScheduleWindow, WithoutAUserManagerTheBadgeShowsWhetherTheAgentRuns) {
  const struct {
    const char* name;
    bool agentStays;
    QString badge;
  } cases[] = {
      {"agent stays", true, "Background agent active"},
      {"agent ends at once", false, "the background agent did not start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScheduleViews v;
    BackgroundScheduler::Setup setup = agentSetup(v);
    setup.systemctl = QStringLiteral("/nonexistent/systemctl");
    setup.commandBound = std::chrono::milliseconds(1000);
    test::AgentStandIn agentProgram(v.dir.path(), setup.agentLockPath, c.agentStays);
    setup.executable = agentProgram.program;
    const BackgroundScheduler agent(setup);
    ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
    const BackupJob j = saveBackgroundJob(v, agent);
    EXPECT_EQ(window.agentText(), c.badge);
    EXPECT_TRUE(window.card(j.id)->route.endsWith(" · In the background"))
        << window.card(j.id)->route.toStdString();
    v.schedule->remove(j);
    EXPECT_FALSE(QFileInfo::exists(agent.autostartPath()));
  }
}

#ifdef BREVANE_HAS_EXECUTABLE
// Without a user manager, a background job saved from the window starts the real executable as the
// agent that stays: the badge says it runs, the agent runs the job and the card shows the result;
// deleting the job ends the agent.
TEST(ScheduleWindow, ABackgroundJobSavedWithoutAUserManagerIsRunByTheAgentItStarts) {
  test::ScheduleViews v;
  BackgroundScheduler::Setup setup = agentSetup(v);
  setup.systemctl = QStringLiteral("/nonexistent/systemctl");
  setup.executable = QString::fromStdString(testsupport::binary_dir()) + "/app/brevane";
  setup.environment = {"BREVANE_DATA_DIR=" + v.dir.filePath("data"),
                       "XDG_CONFIG_HOME=" + v.dir.filePath("config"),
                       "XDG_DATA_HOME=" + v.dir.filePath("share")};
  setup.agentLockPath = v.data + "/background-agent.lock";
  setup.commandBound = std::chrono::milliseconds(30000);
  const BackgroundScheduler agent(setup);
  ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  window.show();
  test::writeFile(v.dir.filePath("src/notes.txt"), "hello");
  const BackupJob j = saveBackgroundJob(v, agent);
  EXPECT_EQ(window.agentText(), "Background agent active");
  ASSERT_TRUE(test::waitUntil([&] { return window.card(j.id)->result.has_value(); }, 120000));
  EXPECT_EQ(window.card(j.id)->result, "Succeeded");
  EXPECT_EQ(
      QDir(v.dir.filePath("mount/Navrillo Backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
  v.schedule->remove(j);
  EXPECT_TRUE(
      test::waitUntil([&] { return !BackgroundScheduler::agentRunning(setup.agentLockPath); }, 30000));
}

// The real executable runs the job with "--run-job" in a process of its own; the window's store
// sees the file change and the card shows the result.
TEST(ScheduleWindow, ShowsARunThatTheHeadlessRunnerRecordedInAnotherProcess) {
  test::ScheduleViews v;
  const QString mount = v.folder("mount");
  test::writeFile(v.dir.filePath("src/notes.txt"), "hello");
  BackupJob j = v.ownedJob("nightly", mount);
  j.mode = ScheduleMode::launchd;
  j.sourcePaths = {v.dir.filePath("src")};
  test::writeFile(v.data + "/jobs.json", JobsFile::encode({j}));
  v.makeStore();
  ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  window.show();
  ASSERT_EQ(window.card(j.id)->lastRun, "Last: Never");

  QProcess runner;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("BREVANE_DATA_DIR", v.dir.filePath("data"));
  env.insert("XDG_CONFIG_HOME", v.dir.filePath("config"));
  env.insert("XDG_DATA_HOME", v.dir.filePath("share"));
  env.remove("DISPLAY");
  runner.setProcessEnvironment(env);
  runner.start(QString::fromStdString(testsupport::binary_dir()) + "/app/brevane",
               {"--run-job", j.id.toString(QUuid::WithoutBraces)});
  ASSERT_TRUE(runner.waitForStarted(20000));
  ASSERT_TRUE(test::waitUntil([&] { return runner.state() == QProcess::NotRunning; }, 120000));
  EXPECT_EQ(runner.exitCode(), 0) << runner.readAllStandardError().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return window.card(j.id)->result.has_value(); }, 20000));
  EXPECT_EQ(window.card(j.id)->result, "Succeeded");
  EXPECT_NE(window.card(j.id)->lastRun, "Last: Never");
  EXPECT_EQ(QDir(mount + "/Navrillo Backups").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}
#endif

}  // namespace
}  // namespace navrillo
