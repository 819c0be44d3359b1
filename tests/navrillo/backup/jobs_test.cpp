// Job records, their JSON forms and schedule arithmetic, and "jobs.json" shared by two writers.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "foundation/activity.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::readFile;
using test::writeFile;

// Checks backup job records from single JSON values up to the job file on disk. The first tests
// run tables of cases through the interval and target readers and through the schedule
// calculation, which takes the current time as an argument, so fixed times give fixed answers. The
// later ones go through JobsFile, first decoding and encoding bytes, then loading and writing
// files in a temporary folder that each test makes for itself. No state passes between tests, but
// within one the order counts, because later checks read what earlier steps left on disk or in the
// caller's list.
QJsonValue parse(const char* text) {
  // QJsonDocument holds an array or an object at its top level, so the value is wrapped in
  // brackets and taken out again. Text that does not parse gives an empty array, and at(0) then
  // yields an undefined value instead of failing here.
  return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Unknown keys are ignored beside one known case, but do not count as a case themselves: "note"
// next to "hourly" reads as hourly, while "note" alone gives the same error as an empty object.
TEST(BackupJobRecords, IntervalAndTargetReadExactlyOneKnownCase) {
  const QString oneKey = QStringLiteral("Invalid number of keys found, expected one.");
  struct Case {
    const char* json;
    std::optional<ScheduleInterval> interval;
    QString error;  // checked when not empty
  } intervals[] = {
      {R"({"hourly":{},"note":1})", ScheduleInterval::hourly(), {}},
      {R"({"minutes":{"_0":45,"x":true}})", ScheduleInterval::everyMinutes(45), {}},
      {R"({"minutes":{"_0":-5}})", ScheduleInterval::everyMinutes(-5), {}},
      {R"({"hourly":{},"daily":{}})", std::nullopt, oneKey},
      {R"({})", std::nullopt, oneKey},
      {R"({"note":{}})", std::nullopt, oneKey},
      {R"({"weekly":true})", std::nullopt, {}},
      {R"({"minutes":{}})", std::nullopt, {}},
      {R"({"minutes":{"_0":1.5}})", std::nullopt, {}},
      {R"({"minutes":{"_0":"5"}})", std::nullopt, {}},
  };
  for (const Case& c : intervals) {
    const auto read = ScheduleInterval::fromJson(parse(c.json));
    // Both sides must agree on success before either is dereferenced below, so a wrong outcome is
    // reported as a failure and the loop goes on to the next row.
    EXPECT_EQ(read.has_value(), c.interval.has_value()) << c.json;
    if (read && c.interval) {
      EXPECT_TRUE(*read == *c.interval) << c.json;
      EXPECT_EQ(read->minutes, c.interval->minutes) << c.json;
    }
    // A row without an error text asks just for a refusal, which leaves the wording for malformed
    // values free to change.
    if (!read && !c.error.isEmpty()) {
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }

  struct TargetCase {
    const char* json;
    std::optional<BackupTarget> target;
    QString error;
  } targets[] = {
      {R"({"mountPath":{"_0":"/mnt/cloud"},"other":1})", BackupTarget::mountPath("/mnt/cloud"), {}},
      {R"({"remote":{"_0":"0a1b2c3d-0000-4000-8000-00000000abcd"}})",
       BackupTarget::remote(QUuid("0A1B2C3D-0000-4000-8000-00000000ABCD")),
       {}},
      {R"({})", std::nullopt, oneKey},
      {R"({"mountPath":{"_0":"/a"},"remote":{"_0":"0a1b2c3d-0000-4000-8000-00000000abcd"}})", std::nullopt,
       oneKey},
      {R"({"mountPath":{}})", std::nullopt, {}},
      {R"({"remote":{"_0":"not-a-uuid"}})", std::nullopt, {}},
  };
  for (const TargetCase& c : targets) {
    const auto read = BackupTarget::fromJson(parse(c.json));
    EXPECT_EQ(read.has_value(), c.target.has_value()) << c.json;
    if (read && c.target) {
      EXPECT_EQ(*read, *c.target) << c.json;
    }
    if (!read && !c.error.isEmpty()) {
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }

  // Uses the second row of the table by index, and unwraps it without a check: a row inserted
  // above it, or one that no longer parses, breaks the lines below.
  const BackupTarget remote = *BackupTarget::fromJson(parse(targets[1].json));
  // The row's text is in lower case, so this shows that the id is built from the parsed UUID and
  // not from the text as read.
  EXPECT_EQ(remote.id(), "remote:0A1B2C3D-0000-4000-8000-00000000ABCD");
  EXPECT_FALSE(remote.mountURL());
  EXPECT_EQ(QJsonDocument(remote.toJson()).toJson(QJsonDocument::Compact),
            R"({"remote":{"_0":"0A1B2C3D-0000-4000-8000-00000000ABCD"}})");
  // The path goes into the id as it stands, with its space not percent-encoded.
  EXPECT_EQ(BackupTarget::mountPath("/mnt/a b").id(), "mount:/mnt/a b");
}

// The next run is the last run plus the interval, or now if the job never ran. Weekly with a run
// 86400 seconds ago gives 604800 - 86400 = 518400 seconds ahead. A count of minutes below one is
// treated as 60 seconds, so a run 59 seconds ago leaves 1 second to wait.
TEST(BackupJobRecords, ScheduleArithmetic) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  struct Case {
    const char* what;
    bool enabled;
    std::optional<qint64> lastRunAgo;  // seconds before now
    ScheduleInterval interval;
    std::optional<qint64> nextInFromNow;  // seconds after now; absent: no next run
    bool due;
  } cases[] = {
      {"never ran", true, std::nullopt, ScheduleInterval::daily(), 0, true},
      {"disabled", false, 90000, ScheduleInterval::daily(), std::nullopt, false},
      {"disabled, never ran", false, std::nullopt, ScheduleInterval::hourly(), std::nullopt, false},
      {"hourly, exactly now", true, 3600, ScheduleInterval::hourly(), 0, true},
      {"hourly, a second early", true, 3599, ScheduleInterval::hourly(), 1, false},
      {"weekly", true, 86400, ScheduleInterval::weekly(), 518400, false},
      {"zero minutes count as one", true, 60, ScheduleInterval::everyMinutes(0), 0, true},
      {"negative minutes count as one", true, 59, ScheduleInterval::everyMinutes(-5), 1, false},
  };
  for (const Case& c : cases) {
    BackupJob j = test::job(c.what);
    j.isEnabled = c.enabled;
    j.interval = c.interval;
    // Left unset when the row has no value, which is how a job that never ran is represented.
    if (c.lastRunAgo) j.lastRun = now.addSecs(-*c.lastRunAgo);
    const auto next = j.nextRun(now);
    EXPECT_EQ(next.has_value(), c.nextInFromNow.has_value()) << c.what;
    if (next && c.nextInFromNow) {
      EXPECT_EQ(now.secsTo(*next), *c.nextInFromNow) << c.what;
    }
    // The limit is inclusive: a next run 0 seconds from now is due, and 1 second from now is not.
    EXPECT_EQ(j.isDue(now), c.due) << c.what;
  }
  // A minute count whose seconds do not fit 64 bits still gives a date far ahead, not a wrap.
  BackupJob huge = test::job("huge");
  huge.interval = ScheduleInterval::everyMinutes(std::numeric_limits<qint64>::max());
  // Without a last run the answer would be now, and the interval would not enter the calculation.
  huge.lastRun = now;
  ASSERT_TRUE(huge.nextRun(now));
  EXPECT_GT(*huge.nextRun(now), now.addYears(50));
  EXPECT_FALSE(huge.isDue(now));

  EXPECT_EQ(ScheduleInterval::presets().size(), 4);
  EXPECT_TRUE(ScheduleInterval::presets().last() == ScheduleInterval::everyMinutes(30));
  BackupJob grant = test::job("grant");
  for (auto [owner, store, needs] :
       {std::tuple{"u", "/s", false}, std::tuple{"", "/s", true}, std::tuple{"u", "", true}}) {
    // The owner and the store path are set here but may be empty. An empty text in either one
    // counts as missing.
    grant.ownerId = QString::fromLatin1(owner);
    grant.ownerStorePath = QString::fromLatin1(store);
    EXPECT_EQ(grant.needsOwnerGrant(), needs) << owner << store;
  }
}

TEST(BackupJobRecords, FileFormReadsBothWritersAndIsAllOrNothing) {
  const char* minimal =
      R"({"id":"6f1c0c52-5b3e-4c55-9d61-2a0f6c1b9e01","name":"Docs","sourcePaths":["/a","/b"],)"
      R"("target":{"mountPath":{"_0":"/mnt"}},"targetName":"Mount","interval":{"minutes":{"_0":-5}},)"
      R"("mode":"launchd","isEnabled":true})";
  // Relies on "isEnabled" closing the minimal record. If that text changes and the pattern no
  // longer matches, the replacement does nothing and the comparison of the two decoded lists
  // proves nothing.
  const QByteArray withNulls = QByteArray(minimal).replace(
      "\"isEnabled\":true}", "\"isEnabled\":true,\"ownerId\":null,\"ownerStorePath\":null,\"zzz\":[1]}");
  const auto a = JobsFile::decode(QByteArray("[") + minimal + "]");
  const auto b = JobsFile::decode("[" + withNulls + "]");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 1);
  EXPECT_EQ(*a, *b);
  // A reference into the decoded list, so that list must stay alive and unchanged while it is
  // used.
  const BackupJob& j = a->first();
  EXPECT_FALSE(j.ownerId || j.ownerStorePath || j.lastRun || j.lastError || j.lastSucceeded);
  EXPECT_EQ(j.mode, ScheduleMode::launchd);
  EXPECT_EQ(uuidText(j.id), "6F1C0C52-5B3E-4C55-9D61-2A0F6C1B9E01");

  // Written back: the id in upper case, the minute count as read, absent fields left out.
  const QJsonObject written = QJsonDocument::fromJson(JobsFile::encode(*a)).array().at(0).toObject();
  EXPECT_EQ(written.value("id").toString(), "6F1C0C52-5B3E-4C55-9D61-2A0F6C1B9E01");
  // The schedule treats -5 as one minute, but the stored number is not corrected, so rewriting the
  // file does not alter what the other writer put there.
  EXPECT_EQ(written.value("interval").toObject().value("minutes").toObject().value("_0").toInteger(), -5);
  for (const char* key : {"ownerId", "ownerStorePath", "lastRun", "lastError", "lastSucceeded"})
    EXPECT_FALSE(written.contains(QLatin1String(key))) << key;

  BackupJob ran = j;
  // The odd 123 milliseconds make the round trip below fail if the fraction of a second is lost on
  // the way.
  ran.lastRun = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
  ran.lastError = QStringLiteral("disk full");
  ran.lastSucceeded = false;
  const auto again = JobsFile::decode(JobsFile::encode({ran}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first(), ran);
  // Dates are seconds since 2001-01-01 UTC, not texts.
  EXPECT_DOUBLE_EQ(QJsonDocument::fromJson(JobsFile::encode({ran})).array().at(0)["lastRun"].toDouble(),
                   1'700'000'000.123 - 978'307'200.0);

  // One bad record spoils the whole file.
  for (const QByteArray& bad :
       {QByteArray(minimal).replace("launchd", "cron"), QByteArray(minimal).replace("\"name\":\"Docs\",", ""),
        QByteArray(minimal).replace("true}", "1}"), QByteArray(minimal).replace("[\"/a\"", "[1")}) {
    // A good record stands before the bad one, so a decoder that returned what it had read so far
    // would be caught. The four variants are an unknown mode, a missing name, a number for a
    // boolean and a number among the paths.
    EXPECT_FALSE(JobsFile::decode("[" + QByteArray(minimal) + "," + bad + "]")) << bad.toStdString();
  }
}

TEST(BackupJobsFile, AnUndecodableFileIsSetAsideAndReadsEmpty) {
  QTemporaryDir dir;
  const QString path = dir.filePath("jobs.json");
  EXPECT_TRUE(JobsFile::load(path).isEmpty());
  EXPECT_FALSE(QFile::exists(path + ".bak"));  // a missing file is simply no jobs

  // A backup from earlier is already there, to show that setting the file aside replaces it.
  writeFile(path + ".bak", "older copy");
  writeFile(path, "[{\"id\":");
  ActivityCenter activity;
  // Long enough that the entry is still listed when the checks below read it.
  activity.setRemovalDelay(60000);
  EXPECT_TRUE(JobsFile::load(path, &activity).isEmpty());
  EXPECT_EQ(readFile(path + ".bak"), "[{\"id\":");
  EXPECT_EQ(readFile(path), "[{\"id\":");  // left in place until the next write
  ASSERT_EQ(activity.activities().size(), 1);
  EXPECT_EQ(activity.activities().first().kind, Activity::Kind::backup);
  EXPECT_TRUE(activity.activities().first().detail.contains("jobs.json.bak"))
      << activity.activities().first().detail.toStdString();
}

// The window's list decides which jobs exist; a result the runner recorded later survives the
// window's next write, and a result older than the window's own does not overwrite it.
TEST(BackupJobsFile, WritesFoldInTheOtherWritersNewerResults) {
  QTemporaryDir dir;
  const QString path = dir.filePath("jobs.json");
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  BackupJob a = test::job("A"), b = test::job("B"), gone = test::job("deleted in the window");
  a.lastRun = t0;
  a.lastSucceeded = true;
  b.lastRun = t0.addSecs(100);
  b.lastSucceeded = true;
  // Holds copies of the two jobs, and the third one is left out on purpose: it exists on disk
  // alone and must be gone after the write.
  QList<BackupJob> window{a, b};

  // Copied from the window's records, so they stand for the same jobs and differ just in their
  // results.
  BackupJob aByRunner = a, bByRunner = b;
  aByRunner.lastRun = t0.addSecs(50);
  aByRunner.lastSucceeded = false;
  aByRunner.lastError = QStringLiteral("timed out after 1 hour");
  bByRunner.lastRun = t0.addSecs(10);  // older than the window's
  bByRunner.lastError = QStringLiteral("stale");
  // Written in the opposite order to the window's list, so records matched by position would get
  // each other's results.
  writeFile(path, JobsFile::encode({gone, bByRunner, aByRunner}));

  ASSERT_TRUE(JobsFile::writeMerged(path, window));
  const QList<BackupJob> onDisk = test::readJobs(path);
  ASSERT_EQ(onDisk.size(), 2);
  // The order is the window's, not that of the file before the write.
  EXPECT_EQ(onDisk[0].name, "A");
  EXPECT_EQ(onDisk[0].lastError, "timed out after 1 hour");
  EXPECT_EQ(onDisk[0].lastSucceeded, false);
  // The stored run at +10 seconds loses to the window's at +100, so its error text is not taken
  // over either. For the other job, +50 beats +0 and the whole result comes from the file.
  EXPECT_EQ(onDisk[1].lastError, std::nullopt);
  EXPECT_EQ(onDisk[1].lastRun, t0.addSecs(100));
  EXPECT_EQ(window, onDisk);  // the caller's list took the newer result too
}

// A writer never waits without end for the other side: a frozen holder of the lock makes the
// write give up in time and leaves the file as it was.
TEST(BackupJobsFile, AFrozenLockHolderBoundsTheWrite) {
  QTemporaryDir dir;
  const QString path = dir.filePath("jobs.json");
  writeFile(path, JobsFile::encode({test::job("kept")}));
  {
    // Holds the lock until the end of this block, so both attempts inside it meet a lock that is
    // taken.
    test::LockHolder holder(path + ".lock");
    QList<BackupJob> window{test::job("new")};
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(JobsFile::writeMerged(path, window, std::chrono::milliseconds(300)));
    // The change would empty the list, so a callback whose result was saved despite the missing
    // lock would show in the check that follows.
    EXPECT_FALSE(JobsFile::update(
        path, [](QList<BackupJob>& jobs) { jobs.clear(); }, std::chrono::milliseconds(300)));
    EXPECT_EQ(test::readJobs(path).first().name, "kept");
  }
  QList<BackupJob> window{test::job("new")};
  // The same call with the same bound succeeds once the holder is gone, which ties the refusals
  // above to the lock and not to the path or the short wait.
  EXPECT_TRUE(JobsFile::writeMerged(path, window, std::chrono::milliseconds(300)));
  EXPECT_EQ(test::readJobs(path).first().name, "new");
}

}  // namespace
}  // namespace navrillo
