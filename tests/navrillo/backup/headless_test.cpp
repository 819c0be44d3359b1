// The headless runner in this process (its command line, owner check, time limit and records) and
// the headless backup into a real folder.
#include "backup/headless.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <thread>

#include "backup/login_agent.hpp"
#include "cloud/cloud_http.hpp"
#include "cloud/keychain_store.hpp"
#include "cloud/s3_client.hpp"
#include "cloud/s3_peer.hpp"
#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"
#include "support.hpp"
#include "support/http_fixture.hpp"

namespace navrillo {
namespace {

using test::readFile;
using test::writeFile;

struct Runner {
  QTemporaryDir dir;
  HeadlessEnvironment env;
  QStringList errors;
  QList<QString> performed;  // job names, in order
  std::function<std::optional<QString>(const BackupJob&, FileCancellationFlag&)> backup;

  Runner() {
    env.jobsPath = dir.filePath("Navrillo/jobs.json");
    env.remotesPath = dir.filePath("Navrillo/remotes.json");
    env.hostStorePath = dir.filePath("brevane-store.json");
    env.printError = [this](const QString& line) { errors.append(line); };
    env.perform = [this](const BackupJob& job, FileCancellationFlag& flag) -> std::optional<QString> {
      performed.append(job.name);
      return backup ? backup(job, flag) : std::nullopt;
    };
    test::writeHostStore(env.hostStorePath, {{"admin1", "admin"}, {"member1", "member"}});
  }
  BackupJob admins(const QString& name) { return test::owned(test::job(name), "admin1", env.hostStorePath); }
  void save(const QList<BackupJob>& jobs) { writeFile(env.jobsPath, JobsFile::encode(jobs)); }
  BackupJob stored(qsizetype i) { return test::readJobs(env.jobsPath).at(i); }
};

TEST(HeadlessRunner, TheCommandLineDecidesWhatRuns) {
  Runner r;
  BackupJob due = r.admins("due"), one = r.admins("one");
  due.mode = ScheduleMode::launchd;
  one.mode = ScheduleMode::inApp;
  one.lastRun = QDateTime::currentDateTimeUtc();  // not due, and not a background job
  r.save({due, one});
  const QString oneLower = uuidText(one.id).toLower();
  const QString unknown = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd");
  struct Case {
    QStringList args;
    std::optional<int> status;
    QStringList performed;
    QStringList errors;
  } cases[] = {
      {{"brevane"}, std::nullopt, {}, {}},
      {{"brevane", "--run-job"}, std::nullopt, {}, {}},
      {{"brevane", "--run-job", "backup"}, std::nullopt, {}, {}},
      {{"brevane", "--run-job", "backup", "--run-job", oneLower}, std::nullopt, {}, {}},
      {{"brevane", "--run-job", "{" + oneLower + "}"}, std::nullopt, {}, {}},
      {{"brevane", "--RUN-JOB", oneLower}, std::nullopt, {}, {}},
      {{"brevane", "--run-job", oneLower, "--run-due-jobs"}, 0, {"due"}, {}},
      {{"brevane", "--run-job", oneLower}, 0, {"one"}, {}},
      {{"brevane", "--run-job", unknown},
       2,
       {},
       {"navrillo: job 0A1B2C3D-0000-4000-8000-00000000ABCD not found"}},
  };
  for (const Case& c : cases) {
    r.performed.clear();
    r.errors.clear();
    EXPECT_EQ(HeadlessRunner::commandLine(c.args, r.env), c.status) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.performed, c.performed) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.errors, c.errors) << c.args.join(' ').toStdString();
  }
  EXPECT_EQ(r.stored(1).lastSucceeded, true);

  // A disabled job is skipped without touching the file.
  BackupJob off = r.admins("off");
  off.isEnabled = false;
  r.save({off});
  const QByteArray before = readFile(r.env.jobsPath);
  EXPECT_EQ(HeadlessRunner::run(off.id, r.env), 0);
  EXPECT_EQ(readFile(r.env.jobsPath), before);
  EXPECT_TRUE(r.performed.isEmpty() || r.performed.last() != "off");
}

TEST(HeadlessRunner, OnlyAnAdministratorOfThisHostStoreMayRunAJob) {
  Runner r;
  const QString viaDots = QFileInfo(r.env.hostStorePath).absolutePath() + "/Navrillo/../brevane-store.json";
  struct Case {
    const char* what;
    std::optional<QString> owner;
    std::optional<QString> store;
    QByteArray hostStore;  // replaces the host store when not empty
    bool authorized;
  } cases[] = {
      {"admin", "admin1", r.env.hostStorePath, {}, true},
      {"admin through a '..' path", "admin1", viaDots, {}, true},
      {"member", "member1", r.env.hostStorePath, {}, false},
      {"unknown user", "nobody", r.env.hostStorePath, {}, false},
      {"empty owner", "", r.env.hostStorePath, {}, false},
      {"no store path", "admin1", std::nullopt, {}, false},
      {"another host store", "admin1", r.dir.filePath("other/brevane-store.json"), {}, false},
      {"a user that is not an object", "admin1", r.env.hostStorePath,
       R"({"users":[{"id":"admin1","role":"admin"},"x"]})", false},
      {"users not a list", "admin1", r.env.hostStorePath, R"({"users":{}})", false},
      {"store not JSON", "admin1", r.env.hostStorePath, "{", false},
      {"same id, second entry admin", "admin1", r.env.hostStorePath,
       R"({"users":[{"id":"admin1","role":"member"},{"id":"admin1","role":"admin"}]})", true},
  };
  const QByteArray original = readFile(r.env.hostStorePath);
  for (const Case& c : cases) {
    writeFile(r.env.hostStorePath, c.hostStore.isEmpty() ? original : c.hostStore);
    BackupJob j = test::job(c.what);
    j.ownerId = c.owner;
    j.ownerStorePath = c.store;
    EXPECT_EQ(HeadlessRunner::isOwnerAuthorized(j, r.env.hostStorePath), c.authorized) << c.what;
  }
  writeFile(r.env.hostStorePath, original);

  BackupJob member = test::owned(test::job("member's"), "member1", r.env.hostStorePath);
  r.save({member});
  EXPECT_EQ(HeadlessRunner::run(member.id, r.env), 1);
  EXPECT_TRUE(r.performed.isEmpty());
  EXPECT_EQ(r.stored(0).lastError, "owner is missing, revoked, or no longer an administrator");
  EXPECT_EQ(r.errors,
            QStringList{"navrillo: member's: owner is missing, revoked, or no longer an administrator"});
}

TEST(HeadlessRunner, DueJobsRunInTurnAndEachResultIsRecorded) {
  Runner r;
  BackupJob refused = test::owned(test::job("refused"), "member1", r.env.hostStorePath);
  BackupJob fails = r.admins("fails"), works = r.admins("works"), inApp = r.admins("in app");
  BackupJob recent = r.admins("recent");
  for (BackupJob* j : {&refused, &fails, &works, &recent}) j->mode = ScheduleMode::launchd;
  recent.lastRun = QDateTime::currentDateTimeUtc();
  r.save({refused, fails, works, inApp, recent});
  r.backup = [](const BackupJob& job, FileCancellationFlag&) -> std::optional<QString> {
    if (job.name == "fails") return QStringLiteral("remote account not found");
    return std::nullopt;
  };
  EXPECT_EQ(HeadlessRunner::runDueJobs(r.env), 1);
  EXPECT_EQ(r.performed, (QList<QString>{"fails", "works"}));
  EXPECT_EQ(r.errors,
            QStringList{"navrillo: fails: remote account not found"});  // the refusal prints nothing
  EXPECT_EQ(r.stored(0).lastError, "owner grant is missing, revoked, or no longer an administrator");
  EXPECT_EQ(r.stored(0).lastSucceeded, false);
  EXPECT_EQ(r.stored(1).lastError, "remote account not found");
  EXPECT_EQ(r.stored(2).lastSucceeded, true);
  EXPECT_EQ(r.stored(2).lastError, std::nullopt);
  EXPECT_FALSE(r.stored(3).lastRun);
  // Recorded runs are not due again until their interval has passed.
  r.performed.clear();
  EXPECT_EQ(HeadlessRunner::runDueJobs(r.env), 0);
  EXPECT_TRUE(r.performed.isEmpty());

  // Nothing at all, or an undecodable file: nothing due, and nothing to run by id.
  writeFile(r.env.jobsPath, "not json");
  EXPECT_EQ(HeadlessRunner::runDueJobs(r.env), 0);
  EXPECT_EQ(HeadlessRunner::run(works.id, r.env), 2);
  EXPECT_EQ(readFile(r.env.jobsPath + ".bak"), "not json");
}

// A backup past its time limit is recorded as timed out, and its flag is set before the next job
// starts, so the abandoned one does not go on copying beside it.
TEST(HeadlessRunner, AnAbandonedBackupIsCancelledBeforeTheNextJob) {
  Runner r;
  r.env.timeout = std::chrono::milliseconds(200);
  BackupJob stuck = r.admins("stuck"), next = r.admins("next");
  stuck.mode = next.mode = ScheduleMode::launchd;
  r.save({stuck, next});
  auto stuckFlagSet = std::make_shared<std::atomic<bool>>(false);
  auto stuckEnded = std::make_shared<std::atomic<bool>>(false);
  auto flagAtNextStart = std::make_shared<std::atomic<int>>(-1);
  r.backup = [=](const BackupJob& job, FileCancellationFlag& flag) -> std::optional<QString> {
    if (job.name == "next") {
      flagAtNextStart->store(stuckFlagSet->load() ? 1 : 0);
      return std::nullopt;
    }
    // Stalls like a copy from a frozen mount, and stops at its next check of the flag (bounded).
    for (int i = 0; i < 1000 && !flag.isSet(); ++i) QThread::msleep(10);
    stuckFlagSet->store(flag.isSet());
    stuckEnded->store(true);
    return QStringLiteral("cancelled");
  };
  EXPECT_EQ(HeadlessRunner::runDueJobs(r.env), 1);
  EXPECT_EQ(r.stored(0).lastError, "timed out after 1 hour");
  EXPECT_EQ(r.errors, QStringList{"navrillo: stuck: timed out after 1 hour"});
  EXPECT_EQ(r.stored(1).lastSucceeded, true);
  for (int i = 0; i < 500 && !stuckEnded->load(); ++i) QThread::msleep(10);
  EXPECT_TRUE(stuckEnded->load());
  EXPECT_TRUE(stuckFlagSet->load());
  EXPECT_NE(flagAtNextStart->load(), -1);
}

// The agent that stays (where no user manager runs the timer) runs each background job whenever it
// falls due, not once: a job run is due again once its interval has passed. A second agent for the
// same data folder ends at once; the agent ends once no job needs it or its autostart entry is gone.
// The runner as the agent that stays: its lock and autostart entry in the runner's folder.
void asStayingAgent(Runner& r, std::chrono::milliseconds interval) {
  r.env.agentLockPath = r.dir.filePath("Navrillo/background-agent.lock");
  r.env.agentEntryPath = r.dir.filePath("autostart/agent.desktop");
  r.env.agentInterval = interval;
  writeFile(r.env.agentEntryPath, "[Desktop Entry]\n");
}

TEST(HeadlessRunner, TheStayingAgentRunsEachJobWhenItFallsDue) {
  Runner r;
  asStayingAgent(r, std::chrono::milliseconds(20));
  BackupJob daily = r.admins("daily");
  daily.mode = ScheduleMode::launchd;
  r.save({daily, r.admins("in app")});
  auto runs = std::make_shared<std::atomic<int>>(0);
  r.backup = [runs](const BackupJob&, FileCancellationFlag&) -> std::optional<QString> {
    ++*runs;
    return std::nullopt;
  };
  const auto ended = [](std::future<int>& agent) {
    return agent.wait_for(std::chrono::seconds(20)) == std::future_status::ready && agent.get() == 0;
  };
  auto agent = std::async(std::launch::async, [&] { return HeadlessRunner::runAgent(r.env); });
  // Whatever fails below, the agents end with their entry, so the test ends too.
  struct EndsAgents {
    QString entry;
    ~EndsAgents() { QFile::remove(entry); }
  } endsAgents{r.env.agentEntryPath};
  // The run recorded, not only begun: moving its time back before the agent records it would
  // be undone by the record.
  ASSERT_TRUE(test::waitUntil([&] { return runs->load() == 1 && r.stored(0).lastSucceeded == true; }, 20000));
  EXPECT_TRUE(BackgroundScheduler::agentRunning(r.env.agentLockPath));
  auto second = std::async(std::launch::async, [&] { return HeadlessRunner::runAgent(r.env); });
  EXPECT_TRUE(ended(second));

  // A day later (the recorded run moved back) the job is due again, and runs again.
  JobsFile::update(r.env.jobsPath, [](QList<BackupJob>& jobs) {
    jobs[0].lastRun = QDateTime::currentDateTimeUtc().addDays(-1).addSecs(-60);
  });
  ASSERT_TRUE(test::waitUntil([&] { return runs->load() == 2; }, 20000));
  EXPECT_EQ(r.stored(0).lastSucceeded, true);

  JobsFile::update(r.env.jobsPath, [](QList<BackupJob>& jobs) { jobs[0].isEnabled = false; });
  EXPECT_TRUE(ended(agent));
  EXPECT_FALSE(BackgroundScheduler::agentRunning(r.env.agentLockPath));

  JobsFile::update(r.env.jobsPath, [](QList<BackupJob>& jobs) { jobs[0].isEnabled = true; });
  agent = std::async(std::launch::async, [&] { return HeadlessRunner::runAgent(r.env); });
  QFile::remove(r.env.agentEntryPath);
  EXPECT_TRUE(ended(agent));
  EXPECT_EQ(runs->load(), 2);
}

// The window switches the job off while its run is ending: the agent sees that change after the
// run, within its one-second look, not at the end of its interval.
TEST(HeadlessRunner, TheAgentEndsWhenItsJobIsSwitchedOffDuringTheRun) {
  Runner r;
  asStayingAgent(r, std::chrono::hours(1));
  BackupJob daily = r.admins("daily");
  daily.mode = ScheduleMode::launchd;
  r.save({daily});
  const QString jobsPath = r.env.jobsPath;
  r.backup = [jobsPath](const BackupJob&, FileCancellationFlag&) -> std::optional<QString> {
    JobsFile::update(jobsPath, [](QList<BackupJob>& jobs) { jobs[0].isEnabled = false; });
    return std::nullopt;
  };
  auto agent = std::async(std::launch::async, [&] { return HeadlessRunner::runAgent(r.env); });
  const bool ended = agent.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  QFile::remove(r.env.agentEntryPath);  // ends a waiting agent either way, so the test does too
  EXPECT_TRUE(ended);
  EXPECT_EQ(agent.get(), 0);
  EXPECT_EQ(r.stored(0).isEnabled, false);
}

struct MountJob {
  QTemporaryDir dir;
  HeadlessEnvironment env;
  QString mount = dir.filePath("mount");
  MountJob() {
    env.jobsPath = dir.filePath("Navrillo/jobs.json");
    env.remotesPath = dir.filePath("Navrillo/remotes.json");
    env.hostStorePath = dir.filePath("brevane-store.json");
    test::writeHostStore(env.hostStorePath, {{"admin1", "admin"}, {"member1", "member"}});
    QDir().mkpath(mount);
  }
  BackupJob job(const QStringList& sources) {
    BackupJob j = test::owned(test::job("mount job", mount), "admin1", env.hostStorePath);
    j.sourcePaths = sources;
    return j;
  }
  // The one dated folder of a run, and its entries (hidden ones included).
  QStringList runEntries() {
    const QStringList runs = QDir(mount + "/Navrillo Backups").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (runs.size() != 1) return {QStringLiteral("runs: %1").arg(runs.size())};
    return QDir(mount + "/Navrillo Backups/" + runs.first())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
};

TEST(HeadlessBackup, MountCopiesLandInOneDatedFolderUnderUniqueNames) {
  MountJob m;
  writeFile(m.dir.filePath("a/docs/x.txt"), "ax");
  writeFile(m.dir.filePath("a/docs/sub/y.txt"), "ay");
  writeFile(m.dir.filePath("b/docs/z.txt"), "bz");
  writeFile(m.dir.filePath("c/report.pdf"), "pdf");
  FileCancellationFlag flag;
  EXPECT_EQ(HeadlessBackup::perform(
                m.job({m.dir.filePath("a/docs"), m.dir.filePath("b/docs"), m.dir.filePath("c/report.pdf")}),
                m.env, flag),
            std::nullopt);
  EXPECT_EQ(m.runEntries(), (QStringList{"docs", "docs 2", "report.pdf"}));
  const QString run =
      m.mount + "/Navrillo Backups/" +
      QDir(m.mount + "/Navrillo Backups").entryList(QDir::Dirs | QDir::NoDotAndDotDot).first();
  EXPECT_EQ(readFile(run + "/docs/sub/y.txt"), "ay");
  EXPECT_EQ(readFile(run + "/docs 2/z.txt"), "bz");
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d$")
                  .match(QFileInfo(run).fileName())
                  .hasMatch());
}

TEST(HeadlessBackup, AFailureOrACancellationEndsTheJobWithoutPartialItems) {
  {
    MountJob m;
    writeFile(m.dir.filePath("one/f"), "1");
    writeFile(m.dir.filePath("three/f"), "3");
    FileCancellationFlag flag;
    const auto error = HeadlessBackup::perform(
        m.job({m.dir.filePath("one"), m.dir.filePath("two"), m.dir.filePath("three")}), m.env, flag);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("\u201Ctwo\u201D could not be copied")) << error->toStdString();
    EXPECT_EQ(m.runEntries(), QStringList{"one"});
  }
  {
    MountJob m;
    writeFile(m.dir.filePath("big/f"), QByteArray(1 << 20, 'x'));
    FileCancellationFlag flag;
    flag.set();
    EXPECT_EQ(HeadlessBackup::perform(m.job({m.dir.filePath("big")}), m.env, flag), "cancelled");
    EXPECT_EQ(m.runEntries(), QStringList{});
  }
  {
    MountJob m;
    writeFile(m.dir.filePath("one/f"), "1");
    FileCancellationFlag flag;
    BackupJob j = m.job({m.dir.filePath("one")});
    j.ownerId = QStringLiteral("member1");
    EXPECT_EQ(HeadlessBackup::perform(j, m.env, flag), "owner authorization is no longer valid");
    EXPECT_FALSE(QFileInfo::exists(m.mount + "/Navrillo Backups"));
  }
}

// The remote cases that end before any connection: the account and its keychain items (in the
// session's Secret Service), then the sources.
TEST(HeadlessBackup, RemoteJobsCheckAccountCredentialsAndSourcesFirst) {
  MountJob m;
  RemoteAccount s3, badEndpoint, drive;
  s3.id = QUuid::createUuid();
  s3.kind = RemoteKind::r2;
  s3.endpoint = QStringLiteral("http://127.0.0.1:9");
  s3.bucket = s3.accessKey = QStringLiteral("b");
  badEndpoint = s3;
  badEndpoint.id = QUuid::createUuid();
  badEndpoint.endpoint = QStringLiteral("not a url");
  drive.id = QUuid::createUuid();
  drive.kind = RemoteKind::googleDrive;
  drive.clientId = QStringLiteral("client");
  RemoteAccount noSecret = s3;
  noSecret.id = QUuid::createUuid();
  RemoteAccount driveNoSecret = drive;
  driveNoSecret.id = QUuid::createUuid();
  writeFile(m.env.remotesPath, encodeRemoteAccounts({s3, badEndpoint, drive, noSecret, driveNoSecret}));
  ASSERT_TRUE(KeychainStore::set("secret", s3.secretKeyRef())) << "needs a Secret Service";
  ASSERT_TRUE(KeychainStore::set("secret", badEndpoint.secretKeyRef()));
  ASSERT_TRUE(KeychainStore::set("client secret", drive.clientSecretRef()));

  writeFile(m.dir.filePath("src/a"), "a");
  auto remoteJob = [&](const QUuid& account, const QStringList& sources) {
    BackupJob j = m.job(sources);
    j.target = BackupTarget::remote(account);
    return j;
  };
  const QString src = m.dir.filePath("src"), missing = m.dir.filePath("gone");
  struct Case {
    const char* what;
    BackupJob job;
    QString error;
  } cases[] = {
      {"unknown account", remoteJob(QUuid::createUuid(), {src}), "remote account not found"},
      {"no S3 secret", remoteJob(noSecret.id, {src}), "missing S3 credentials"},
      {"endpoint not a URL", remoteJob(badEndpoint.id, {src}), "missing S3 credentials"},
      {"no Drive client secret", remoteJob(driveNoSecret.id, {src}), "missing Google Drive credentials"},
      {"missing source, S3", remoteJob(s3.id, {src, missing}), "source not found: " + missing},
      {"missing source, Drive", remoteJob(drive.id, {missing}), "source not found: " + missing},
  };
  for (const Case& c : cases) {
    FileCancellationFlag flag;
    EXPECT_EQ(HeadlessBackup::perform(c.job, m.env, flag), c.error) << c.what;
  }
  writeFile(m.env.remotesPath, "[{");
  FileCancellationFlag flag;
  EXPECT_EQ(HeadlessBackup::perform(cases[4].job, m.env, flag), "remote account not found");
  for (const RemoteAccount& a : {s3, badEndpoint, drive})
    for (const QString& ref : RemoteAccount::referencesOf(a.id)) KeychainStore::remove(ref);
}

// The job's only account: the local store's bucket with that prefix, its secret in the keychain.
RemoteAccount s3Account(const test::S3Peer& peer, MountJob& m, const QString& prefix) {
  RemoteAccount account;
  account.id = QUuid::createUuid();
  account.kind = RemoteKind::s3compatible;
  account.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(peer.port());
  account.bucket = test::S3Peer::kBucket;
  account.accessKey = test::S3Peer::kAccess;
  account.prefix = prefix;
  writeFile(m.env.remotesPath, encodeRemoteAccounts({account}));
  EXPECT_TRUE(KeychainStore::set(test::S3Peer::kSecret, account.secretKeyRef())) << "needs a Secret Service";
  return account;
}

// A whole S3 job against the local store: every file under one key stamp, joined as the account
// prefix, stamp and path inside the source; a frozen store ends the job at the request time-out.
TEST(HeadlessBackup, S3JobsUploadEveryFileUnderOneStampAndEndWhenTheStoreFreezes) {
  test::S3Peer peer;
  ASSERT_TRUE(peer.running()) << "the s3rver peer (tests/peers/s3rver) did not start";
  MountJob m;
  const RemoteAccount account = s3Account(peer, m, QStringLiteral("backups"));
  writeFile(m.dir.filePath("Photos/2024/a.jpg"), "jpeg");
  writeFile(m.dir.filePath("notes.txt"), "notes");
  BackupJob j = m.job({m.dir.filePath("Photos"), m.dir.filePath("notes.txt")});
  j.target = BackupTarget::remote(account.id);
  m.env.requestTimeoutMs = 2000;

  FileCancellationFlag flag;
  EXPECT_EQ(HeadlessBackup::perform(j, m.env, flag), std::nullopt);
  S3Client::Configuration c = peer.configuration();
  const auto listed = S3Client(c).listObjects(QStringLiteral("backups/"), std::nullopt, 100);
  ASSERT_TRUE(listed) << listed.error().localizedDescription().toStdString();
  QStringList keys;
  for (const S3Client::Object& o : *listed) keys.append(o.key);
  ASSERT_EQ(keys.size(), 2) << keys.join(", ").toStdString();
  const QString stamp = keys.first().section('/', 1, 1);
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d$").match(stamp).hasMatch());
  keys.sort();
  EXPECT_EQ(keys,
            (QStringList{"backups/" + stamp + "/Photos/2024/a.jpg", "backups/" + stamp + "/notes.txt"}));
  EXPECT_EQ(peer.object("backups/" + stamp + "/notes.txt"), "notes");

  peer.freeze();
  const auto frozen = HeadlessBackup::perform(j, m.env, flag);
  peer.thaw();
  ASSERT_TRUE(frozen);
  EXPECT_FALSE(frozen->isEmpty());
  for (const QString& ref : RemoteAccount::referencesOf(account.id)) KeychainStore::remove(ref);
}

// A Drive job against the HTTPS stand-in (the upload session's address names the server, so the
// routes are set once it listens), with the account's secrets in the session's Secret Service.
struct DriveJob {
  testsupport::HttpServer server{{}};
  MountJob m;
  RemoteAccount drive;
  DriveJob() {
    server.set_routes(
        {{"POST", "/token", 200, {{"Content-Type", "application/json"}}, R"({"access_token":"t"})"},
         {"GET", "/drive/v3/files", 200, {}, R"({"files":[]})"},
         {"POST", "/drive/v3/files", 200, {}, R"({"id":"folder-1"})"},
         {"POST", "/upload/drive/v3/files", 200, {{"Location", server.base_url() + "/s"}}, ""},
         {"PUT", "/s", 200, {}, R"({"id":"file-1"})"}});
    m.env.google.oauth = m.env.google.drive = QUrl(QString::fromStdString(server.base_url()));
    m.env.google.timeoutMs = 20000;
    m.env.google.extraCaCertificates =
        BlockingHttp::certificatesFrom(QString::fromStdString(server.ca_file()));
    drive.id = QUuid::createUuid();
    drive.kind = RemoteKind::googleDrive;
    drive.clientId = QStringLiteral("client");
    writeFile(m.env.remotesPath, encodeRemoteAccounts({drive}));
    EXPECT_TRUE(KeychainStore::set("client secret", drive.clientSecretRef())) << "needs a Secret Service";
    EXPECT_TRUE(KeychainStore::set("refresh", drive.refreshTokenRef()));
  }
  ~DriveJob() {
    for (const QString& ref : RemoteAccount::referencesOf(drive.id)) KeychainStore::remove(ref);
  }
  BackupJob job(const QStringList& sources) {
    BackupJob j = m.job(sources);
    j.target = BackupTarget::remote(drive.id);
    return j;
  }
  QStringList bodies(const std::string& method, const std::string& path) const {
    QStringList out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) out.append(QString::fromStdString(r.body));
    return out;
  }
};

// The backup folder and one dated folder inside it, then every file straight into that folder, its
// path kept in its name.
// Two sources of one name would put their files under the same keys: the job is refused with the
// clash named, and nothing reaches the store.
TEST(HeadlessBackup, S3JobsRefuseTwoSourcesBoundForOneKey) {
  test::S3Peer peer;
  ASSERT_TRUE(peer.running()) << "the s3rver peer (tests/peers/s3rver) did not start";
  MountJob m;
  const RemoteAccount account = s3Account(peer, m, {});
  writeFile(m.dir.filePath("home/docs/plan.txt"), "home");
  writeFile(m.dir.filePath("work/docs/plan.txt"), "work");
  BackupJob j = m.job({m.dir.filePath("home/docs"), m.dir.filePath("work/docs")});
  j.target = BackupTarget::remote(account.id);

  FileCancellationFlag flag;
  const auto refused = HeadlessBackup::perform(j, m.env, flag);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->startsWith("“" + m.dir.filePath("home/docs/plan.txt") + "” and “" +
                                  m.dir.filePath("work/docs/plan.txt") +
                                  "” would be stored under the same name, “"))
      << refused->toStdString();
  EXPECT_TRUE(refused->endsWith("/docs/plan.txt”; nothing was sent")) << refused->toStdString();
  const auto listed = S3Client(peer.configuration()).listObjects(std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(listed) << listed.error().localizedDescription().toStdString();
  EXPECT_TRUE(listed->isEmpty());
  for (const QString& ref : RemoteAccount::referencesOf(account.id)) KeychainStore::remove(ref);
}

TEST(HeadlessBackup, DriveJobsPutEveryFileIntoOneDatedFolder) {
  DriveJob d;
  writeFile(d.m.dir.filePath("Photos/2024/a.jpg"), "jpeg");
  FileCancellationFlag flag;
  EXPECT_EQ(HeadlessBackup::perform(d.job({d.m.dir.filePath("Photos")}), d.m.env, flag), std::nullopt);
  const QStringList made = d.bodies("POST", "/drive/v3/files");
  const QStringList sessions = d.bodies("POST", "/upload/drive/v3/files");
  ASSERT_EQ(made.size(), 2);
  EXPECT_TRUE(made[0].contains("\"Navrillo Backups\"")) << made[0].toStdString();
  EXPECT_TRUE(made[1].contains("folder-1")) << made[1].toStdString();
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_TRUE(sessions[0].contains("Photos \u00B7 2024 \u00B7 a.jpg")) << sessions[0].toStdString();
  EXPECT_TRUE(sessions[0].contains("folder-1")) << sessions[0].toStdString();
}

// A source folder whose name is not UTF-8 is walked like any other: its files go up (the byte that is
// not UTF-8 escaped in the Drive name, so it can be told from every other), none is left out.
TEST(HeadlessBackup, FoldersWhoseNamesAreNotUtf8AreBackedUpWhole) {
  DriveJob d;
  const QByteArray photos = NativePath::encode(d.m.dir.filePath("Photos"));
  writeFile(d.m.dir.filePath("Photos/a.jpg"), "a");
  ASSERT_EQ(::mkdir(photos + "/album\xe9", 0755), 0);
  QFile e;
  ASSERT_TRUE(NativePath::open(e, NativePath::decode(photos + "/album\xe9/e.jpg"), QIODevice::WriteOnly));
  e.write("e");
  e.close();
  FileCancellationFlag flag;
  EXPECT_EQ(HeadlessBackup::perform(d.job({d.m.dir.filePath("Photos")}), d.m.env, flag), std::nullopt);
  QStringList sessions = d.bodies("POST", "/upload/drive/v3/files");
  ASSERT_EQ(sessions.size(), 2);
  sessions.sort();
  EXPECT_TRUE(sessions[1].contains(QStringLiteral("Photos \u00B7 album%E9 \u00B7 e.jpg")))
      << sessions[1].toStdString();
  FileSystemService::removeTree(NativePath::decode(photos));
}

// A source with a folder this process may not read fails with the first such folder and the count,
// before anything is sent; the runner records it and ends with 1. (Run as nobody by ctest: root
// reads every folder.)
TEST(HeadlessBackup, UnreadableFoldersFailTheJobAndTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: a folder without permissions stays readable";
  DriveJob d;
  const QString photos = d.m.dir.filePath("Photos");
  for (const char* f : {"a.jpg", "b.jpg", "locked/c.jpg", "locked/d.jpg", "shut/e.jpg"})
    writeFile(photos + "/" + f, f);
  for (const char* f : {"/locked", "/shut"}) ::chmod(QFile::encodeName(photos + f).constData(), 0);
  BackupJob job = d.job({photos});
  writeFile(d.m.env.jobsPath, JobsFile::encode({job}));
  HeadlessEnvironment env = d.m.env;
  QStringList printed;
  env.printError = [&](const QString& line) { printed.append(line); };
  env.perform = [env](const BackupJob& j, FileCancellationFlag& flag) {
    return HeadlessBackup::perform(j, env, flag);
  };

  const int status = HeadlessRunner::run(job.id, env);
  for (const char* f : {"/locked", "/shut"}) ::chmod(QFile::encodeName(photos + f).constData(), 0755);
  EXPECT_EQ(status, 1);
  const BackupJob recorded = test::readJobs(env.jobsPath).at(0);
  EXPECT_EQ(recorded.lastSucceeded, false);
  const QString first = recorded.lastError.value_or(QString()).section(QStringLiteral(": "), 1);
  EXPECT_TRUE(recorded.lastError.value_or(QString()).startsWith(
      "2 items of the source could not be read, the first: "))
      << recorded.lastError.value_or(QString()).toStdString();
  EXPECT_TRUE(first == photos + "/locked" || first == photos + "/shut") << first.toStdString();
  ASSERT_EQ(printed.size(), 1);
  EXPECT_TRUE(printed[0].endsWith(*recorded.lastError)) << printed[0].toStdString();
  EXPECT_TRUE(d.bodies("POST", "/upload/drive/v3/files").isEmpty());
}

// A file this process may not read fails the job like a locked folder, before anything is sent.
// (Run as nobody by ctest: root reads every file.)
TEST(HeadlessBackup, UnreadableFilesFailTheJobBeforeAnythingIsSent) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: a file without permissions stays readable";
  DriveJob d;
  const QString photos = d.m.dir.filePath("Photos");
  for (const char* f : {"a.jpg", "b.jpg", "shut.jpg"}) writeFile(photos + "/" + f, f);
  ASSERT_EQ(::chmod(QFile::encodeName(photos + "/shut.jpg").constData(), 0), 0);
  FileCancellationFlag flag;
  const auto error = HeadlessBackup::perform(d.job({photos}), d.m.env, flag);
  ::chmod(QFile::encodeName(photos + "/shut.jpg").constData(), 0644);
  EXPECT_EQ(error, "1 item of the source could not be read: " + photos + "/shut.jpg");
  EXPECT_TRUE(d.bodies("POST", "/upload/drive/v3/files").isEmpty());
}

}  // namespace
}  // namespace navrillo
