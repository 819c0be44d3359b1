/*
 * Turns backup jobs into JSON and back, works out when each is due, and rewrites the jobs file
 * under a lock shared with other processes. Decoding runs from the file's array through each job
 * to its interval and mode, and the first failure travels back up as error text, so callers get
 * the full list or none of it. Both writers take the lock before they read, so what they merge or
 * change cannot go stale before it is written. Reading alone takes no lock.
 */
#include "backup/jobs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "foundation/activity.hpp"
#include "foundation/localization.hpp"
#include "foundation/user_defaults.hpp"

namespace navrillo {
namespace {

const qint64 kReferenceMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();

const QString kTypeMismatch = QStringLiteral("Invalid number of keys found, expected one.");

// These messages become the error half of a decode result; `missing` is for an absent key and
// `mistyped` for a key whose value has the wrong type.
QString missing(const char* key) {
  return QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key));
}
QString mistyped(const char* key, const char* type) {
  return QStringLiteral("Expected to decode %1 for key \"%2\" but found another value.")
      .arg(QLatin1String(type), QLatin1String(key));
}

// Optional members: absent and null both read as absent.
bool present(const QJsonObject& o, const char* key) {
  // Both tests are needed: an absent key yields an undefined value, for which isNull() is false.
  return o.contains(QLatin1String(key)) && !o.value(QLatin1String(key)).isNull();
}

// Two layers: the outer one fails on a value that is not text, the inner one is empty when the
// member is absent or null. An empty string still counts as present.
std::expected<std::optional<QString>, QString> optionalText(const QJsonObject& o, const char* key) {
  if (!present(o, key)) return std::optional<QString>{};
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::unexpected(mistyped(key, "String"));
  return std::optional<QString>{v.toString()};
}

// An exclusive flock on "<path>.lock", tried until `wait` has passed; released on destruction.
class JobsLock {
 public:
  // The constructor cannot report failure, so callers must check held() before touching the file.
  // The lock file is never deleted: a process holding a removed file and one creating a new file
  // would both believe they had the lock.
  JobsLock(const QString& path, std::chrono::milliseconds wait) {
    const QString lockPath = path + QStringLiteral(".lock");
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock after this object is gone.
    fd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // flock belongs to the open file, not the process, so a second JobsLock on the same path in
      // this process is kept out as well.
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      // Only a lock held elsewhere or an interrupting signal is worth another try; other errors
      // give up at once.
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      // Checked after the attempt, so a wait of zero still tries once.
      if (std::chrono::steady_clock::now() >= deadline) return;
      QThread::msleep(20);
    }
  }
  ~JobsLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

// An empty file gives an empty array, not nothing, so JobsFile::load treats it as undecodable
// rather than missing.
std::optional<QByteArray> readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll() returns whatever it got before a failure, so the error state must be checked or a
  // partial file would pass as whole.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

// Half a second past the reference date gives 0.5; earlier dates come out negative.
double referenceSeconds(const QDateTime& date) {
  return double(date.toMSecsSinceEpoch() - kReferenceMs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
  // Dates beyond what a millisecond count holds are pinned to its ends rather than wrapping.
  const double ms = std::clamp(seconds * 1000.0, -9.0e15, 9.0e15);
  // Rounding keeps the millisecond through a round trip: 1.005 * 1000 lands just below 1005 as a
  // double, and truncating would give 1004.
  return QDateTime::fromMSecsSinceEpoch(kReferenceMs + qint64(std::llround(ms)), Qt::UTC);
}

// --- ScheduleInterval ---

QList<ScheduleInterval> ScheduleInterval::presets() {
  return {hourly(), daily(), weekly(), everyMinutes(30)};
}

qint64 ScheduleInterval::seconds() const {
  switch (kind) {
    case Kind::hourly:
      return 3600;
    case Kind::daily:
      return 86400;
    case Kind::weekly:
      return 604800;
    case Kind::minutes:
      break;
  }
  // Beyond a century the schedule means "practically never"; it also keeps the date sum in range.
  constexpr qint64 kLongest = qint64(100) * 366 * 24 * 60;
  // 30 minutes give 1800 seconds; 0 or a negative count gives 60, so a job never becomes due again
  // at the very moment it ran.
  return std::clamp<qint64>(minutes, 1, kLongest) * 60;
}

QString ScheduleInterval::labelKey() const {
  switch (kind) {
    case Kind::hourly:
      return QStringLiteral("schedule.repeat.hourly");
    case Kind::daily:
      return QStringLiteral("schedule.repeat.daily");
    case Kind::weekly:
      return QStringLiteral("schedule.repeat.weekly");
    case Kind::minutes:
      break;
  }
  return QStringLiteral("schedule.repeat.custom");
}

// The kind is the single key of an object, as in {"daily":{}} or {"minutes":{"_0":30}}; fromJson
// relies on this shape.
QJsonObject ScheduleInterval::toJson() const {
  switch (kind) {
    case Kind::hourly:
      return {{QStringLiteral("hourly"), QJsonObject{}}};
    case Kind::daily:
      return {{QStringLiteral("daily"), QJsonObject{}}};
    case Kind::weekly:
      return {{QStringLiteral("weekly"), QJsonObject{}}};
    case Kind::minutes:
      break;
  }
  return {{QStringLiteral("minutes"), QJsonObject{{QStringLiteral("_0"), minutes}}}};
}

// Exactly one known kind must be present: {} and {"daily":{},"weekly":{}} both fail, while unknown
// keys beside a known one are ignored. The minute count is not range-checked here.
std::expected<ScheduleInterval, QString> ScheduleInterval::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(mistyped("interval", "Dictionary"));
  const QJsonObject o = value.toObject();
  static const std::pair<const char*, Kind> cases[] = {
      {"hourly", Kind::hourly}, {"daily", Kind::daily}, {"weekly", Kind::weekly}, {"minutes", Kind::minutes}};
  std::optional<Kind> found;
  for (const auto& [key, kind] : cases) {
    if (!o.contains(QLatin1String(key))) continue;
    if (found) return std::unexpected(kTypeMismatch);
    found = kind;
  }
  if (!found) return std::unexpected(kTypeMismatch);
  // Indexes the table by enum value, so its rows must stay in the order in which Kind declares its
  // members.
  const char* key = cases[int(*found)].first;
  const QJsonValue inner = o.value(QLatin1String(key));
  if (!inner.isObject()) return std::unexpected(mistyped(key, "Dictionary"));
  if (*found != Kind::minutes) return ScheduleInterval{*found, 0};
  const QJsonObject m = inner.toObject();
  if (!m.contains(QStringLiteral("_0"))) return std::unexpected(missing("_0"));
  const QJsonValue n = m.value(QStringLiteral("_0"));
  // An integer only: a fraction or a value outside 64 bits is not one.
  const double d = n.toDouble();
  if (!n.isDouble() || d != std::floor(d) || std::abs(d) > 9.2e18)
    return std::unexpected(mistyped("_0", "Int"));
  // Read again as an integer, since a double cannot hold each whole number above 2^53 exactly.
  return everyMinutes(n.toInteger());
}

// --- ScheduleMode ---

QString rawValue(ScheduleMode mode) {
  // These words are stored in the jobs file and end the localization keys, so changing one makes
  // existing files undecodable and loses its label.
  return mode == ScheduleMode::inApp ? QStringLiteral("inApp") : QStringLiteral("launchd");
}

std::optional<ScheduleMode> makeScheduleMode(const QString& raw) {
  if (raw == QLatin1String("inApp")) return ScheduleMode::inApp;
  if (raw == QLatin1String("launchd")) return ScheduleMode::launchd;
  return std::nullopt;
}

QList<ScheduleMode> allScheduleModes() {
  return {ScheduleMode::inApp, ScheduleMode::launchd};
}
QString labelKey(ScheduleMode mode) {
  return QStringLiteral("schedule.mode.") + rawValue(mode);
}
QString helpKey(ScheduleMode mode) {
  return labelKey(mode) + QStringLiteral(".help");
}

// --- BackupJob ---

QStringList BackupJob::sources() const {
  // Cleaning works on the text alone: "/a//b/../c/" becomes "/a/c", with no look at the disk and
  // no links resolved. Order and duplicates are kept.
  QStringList out;
  for (const QString& p : sourcePaths) out.append(QDir::cleanPath(p));
  return out;
}

// Both the id and the store path must be set and non-empty for a job to count as owned.
bool BackupJob::needsOwnerGrant() const {
  return !ownerId || ownerId->isEmpty() || !ownerStorePath || ownerStorePath->isEmpty();
}

bool needsBackgroundAgent(const QList<BackupJob>& jobs, const QString& hostStorePath) {
  return std::any_of(jobs.begin(), jobs.end(), [&](const BackupJob& job) {
    // The owner check also stops an empty host path from matching a job with an empty store path.
    // Paths are compared as plain text, so two spellings of one folder do not match.
    return job.mode == ScheduleMode::launchd && job.isEnabled && !job.needsOwnerGrant() &&
           job.ownerStorePath == hostStorePath;
  });
}

// A job that has never run is due at once. Otherwise the time counts from the last run, so a daily
// job last run three days ago is due once, not three times.
std::optional<QDateTime> BackupJob::nextRun(const QDateTime& now) const {
  if (!isEnabled) return std::nullopt;
  if (!lastRun) return now;
  return lastRun->addSecs(interval.seconds());
}

bool BackupJob::isDue(const QDateTime& now) const {
  const auto next = nextRun(now);
  // The same `now` goes into nextRun, so a job that has never run gets next == now; with < in
  // place of <= it would never be due.
  return next && *next <= now;
}

// Unset optional members are left out rather than written as null; fromJson reads both alike.
QJsonObject BackupJob::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("id"), uuidText(id));
  if (ownerId) o.insert(QStringLiteral("ownerId"), *ownerId);
  if (ownerStorePath) o.insert(QStringLiteral("ownerStorePath"), *ownerStorePath);
  o.insert(QStringLiteral("name"), name);
  o.insert(QStringLiteral("sourcePaths"), QJsonArray::fromStringList(sourcePaths));
  o.insert(QStringLiteral("target"), target.toJson());
  o.insert(QStringLiteral("targetName"), targetName);
  o.insert(QStringLiteral("interval"), interval.toJson());
  o.insert(QStringLiteral("mode"), rawValue(mode));
  o.insert(QStringLiteral("isEnabled"), isEnabled);
  if (lastRun) o.insert(QStringLiteral("lastRun"), referenceSeconds(*lastRun));
  if (lastError) o.insert(QStringLiteral("lastError"), *lastError);
  if (lastSucceeded) o.insert(QStringLiteral("lastSucceeded"), *lastSucceeded);
  return o;
}

std::expected<BackupJob, QString> BackupJob::fromJson(const QJsonValue& value) {
  if (!value.isObject())
    return std::unexpected(QStringLiteral("Expected to decode Dictionary but found another value."));
  const QJsonObject o = value.toObject();
  BackupJob job;
  // Checked up front so that an absent member is reported as missing, not as having the wrong
  // type. A null passes here and is refused by the type checks below.
  for (const char* key :
       {"id", "name", "sourcePaths", "target", "targetName", "interval", "mode", "isEnabled"})
    if (!o.contains(QLatin1String(key))) return std::unexpected(missing(key));

  const QJsonValue id = o.value(QStringLiteral("id"));
  if (!id.isString()) return std::unexpected(mistyped("id", "String"));
  const auto uuid = parseUuid(id.toString());
  if (!uuid) return std::unexpected(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
  job.id = *uuid;

  auto owner = optionalText(o, "ownerId");
  if (!owner) return std::unexpected(owner.error());
  job.ownerId = *owner;
  auto store = optionalText(o, "ownerStorePath");
  if (!store) return std::unexpected(store.error());
  job.ownerStorePath = *store;

  const QJsonValue name = o.value(QStringLiteral("name"));
  if (!name.isString()) return std::unexpected(mistyped("name", "String"));
  job.name = name.toString();

  const QJsonValue sources = o.value(QStringLiteral("sourcePaths"));
  if (!sources.isArray()) return std::unexpected(mistyped("sourcePaths", "Array<String>"));
  job.sourcePaths.clear();
  for (const QJsonValue& s : sources.toArray()) {
    if (!s.isString()) return std::unexpected(mistyped("sourcePaths", "String"));
    job.sourcePaths.append(s.toString());
  }

  auto target = BackupTarget::fromJson(o.value(QStringLiteral("target")));
  if (!target) return std::unexpected(target.error());
  job.target = *target;

  const QJsonValue targetName = o.value(QStringLiteral("targetName"));
  if (!targetName.isString()) return std::unexpected(mistyped("targetName", "String"));
  job.targetName = targetName.toString();

  auto interval = ScheduleInterval::fromJson(o.value(QStringLiteral("interval")));
  if (!interval) return std::unexpected(interval.error());
  job.interval = *interval;

  // A value that is not text reads as an empty string, which matches no mode and so fails like an
  // unknown word.
  const auto mode = makeScheduleMode(o.value(QStringLiteral("mode")).toString());
  if (!mode)
    return std::unexpected(QStringLiteral("Cannot initialize ScheduleMode from invalid String value"));
  job.mode = *mode;

  const QJsonValue enabled = o.value(QStringLiteral("isEnabled"));
  if (!enabled.isBool()) return std::unexpected(mistyped("isEnabled", "Bool"));
  job.isEnabled = enabled.toBool();

  if (present(o, "lastRun")) {
    const QJsonValue v = o.value(QStringLiteral("lastRun"));
    if (!v.isDouble()) return std::unexpected(mistyped("lastRun", "Double"));
    job.lastRun = fromReferenceSeconds(v.toDouble());
  }
  // `error` holds the decoded lastError text; error.error() is the reason why decoding it failed.
  auto error = optionalText(o, "lastError");
  if (!error) return std::unexpected(error.error());
  job.lastError = *error;
  if (present(o, "lastSucceeded")) {
    const QJsonValue v = o.value(QStringLiteral("lastSucceeded"));
    if (!v.isBool()) return std::unexpected(mistyped("lastSucceeded", "Bool"));
    job.lastSucceeded = v.toBool();
  }
  return job;
}

// --- jobs.json ---

QByteArray JobsFile::encode(const QList<BackupJob>& jobs) {
  QJsonArray array;
  for (const BackupJob& job : jobs) array.append(job.toJson());
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// One bad job fails the whole list. Skipping it would let the next save quietly drop that job from
// the file.
std::expected<QList<BackupJob>, QString> JobsFile::decode(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError)
    return std::unexpected(QStringLiteral("The given data was not valid JSON."));
  if (!doc.isArray())
    return std::unexpected(QStringLiteral("Expected to decode Array<Any> but found a dictionary instead."));
  QList<BackupJob> out;
  for (const QJsonValue& v : doc.array()) {
    auto job = BackupJob::fromJson(v);
    if (!job) return std::unexpected(job.error());
    out.append(*job);
  }
  return out;
}

// Takes no lock, because update() calls it while holding one and a second would wait on the first
// until it timed out.
QList<BackupJob> JobsFile::load(const QString& path, ActivityCenter* activity) {
  const auto bytes = readWholeFile(path);
  if (!bytes) return {};
  auto jobs = decode(*bytes);
  if (jobs) return *jobs;
  const QString backup = path + QStringLiteral(".bak");
  // QFile::copy refuses to overwrite, so an older copy has to go first. The original stays in
  // place until the next write.
  QFile::remove(backup);
  QFile::copy(path, backup);
  if (activity) {
    const QUuid row = activity->begin(
        Activity::Kind::backup, LocalizedStrings::shared().t(QStringLiteral("schedule.title")),
        LocalizedStrings::shared().t(QStringLiteral("schedule.jobsSetAside"), {QFileInfo(backup).fileName()}),
        std::nullopt);
    // Finished straight away, as the row reports something that has already happened.
    activity->finish(row);
  }
  return {};
}

// Jobs found only in `recorded` are not added, so one the caller deleted stays deleted.
bool JobsFile::foldRuns(QList<BackupJob>& jobs, const QList<BackupJob>& recorded) {
  bool changed = false;
  for (BackupJob& job : jobs) {
    for (const BackupJob& other : recorded) {
      if (other.id != job.id) continue;
      // With 10:00 in the job and 11:00 recorded, the recorded run wins; equal times change
      // nothing. The three run fields move together so that an error or success always belongs to
      // the run beside it.
      if (other.lastRun && (!job.lastRun || *other.lastRun > *job.lastRun)) {
        job.lastRun = other.lastRun;
        job.lastError = other.lastError;
        job.lastSucceeded = other.lastSucceeded;
        changed = true;
      }
      break;
    }
  }
  return changed;
}

bool JobsFile::writeMerged(const QString& path, QList<BackupJob>& jobs, std::chrono::milliseconds lockWait) {
  JobsLock lock(path, lockWait);
  if (!lock.held()) return false;
  // Has to happen under the lock, or a run recorded between reading and writing would be lost. A
  // file that cannot be read or decoded adds nothing, and the caller's list replaces it.
  if (const auto bytes = readWholeFile(path))
    if (const auto onDisk = decode(*bytes)) foldRuns(jobs, *onDisk);
  // An empty result counts as success. `jobs` keeps the folded run fields even when the write
  // fails.
  return writeFileAtomically(path, encode(jobs)).isEmpty();
}

// `change` runs with the lock held, so it should be brief and must not call update() or
// writeMerged() on the same path: that call would wait out its time and return false.
bool JobsFile::update(const QString& path, const std::function<void(QList<BackupJob>&)>& change,
                      std::chrono::milliseconds lockWait) {
  JobsLock lock(path, lockWait);
  if (!lock.held()) return false;
  QList<BackupJob> jobs = load(path);
  const QList<BackupJob> before = jobs;
  change(jobs);
  // No difference means no write, so a missing file is not created, and the call still reports
  // success.
  if (jobs == before) return true;
  return writeFileAtomically(path, encode(jobs)).isEmpty();
}

}  // namespace navrillo
