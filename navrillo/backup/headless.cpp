#include "backup/headless.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "backup/login_agent.hpp"
#include "cloud/drive_client.hpp"
#include "cloud/keychain_store.hpp"
#include "cloud/s3_client.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/defaults.hpp"
#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"
#include "foundation/user_defaults.hpp"
#include "navrillo_abi.h"

namespace navrillo {
namespace {

const QString kOwnerRefused = QStringLiteral("owner is missing, revoked, or no longer an administrator");
const QString kOwnerGrantRefused =
    QStringLiteral("owner grant is missing, revoked, or no longer an administrator");
const QString kTimedOut = QStringLiteral("timed out after 1 hour");
const QString kOwnerInvalid = QStringLiteral("owner authorization is no longer valid");
const QString kOwnerRevoked = QStringLiteral("owner authorization was revoked during the job");

QStringList processArguments() {
  QFile f(QStringLiteral("/proc/self/cmdline"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = f.readAll();
  if (bytes.endsWith('\0')) bytes.chop(1);
  QStringList out;
  for (const QByteArray& part : bytes.split('\0')) out.append(QString::fromLocal8Bit(part));
  return out;
}

// rename(2) that refuses to replace: the final name may have been taken while the copy ran.
int renameNoReplace(const QString& from, const QString& to) {
  const QByteArray a = NativePath::encode(from), b = NativePath::encode(to);
  if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  return errno;
}

// The files of one source, or the failure of a source that could not be read in full: a backup that
// passed over a locked folder would be recorded as a success.
std::expected<QList<TransferManager::ExpandedFile>, QString> readableFiles(const QString& source) {
  QStringList unreadable;
  QList<TransferManager::ExpandedFile> files = TransferManager::expand(source, &unreadable);
  if (auto failure = TransferManager::unreadableFailure(unreadable)) return std::unexpected(*failure);
  return files;
}

// Every file of a job's sources with where it goes, or what stops the job before anything is sent:
// a source that could not be read in full, or two files bound for one key or name (two sources of
// one name, or names that differ only where the remote's text cannot tell them apart).
using Planned = QList<QPair<TransferManager::ExpandedFile, QString>>;
std::expected<Planned, QString> plannedFiles(
    const BackupJob& job, const std::function<QString(const TransferManager::ExpandedFile&)>& destination) {
  Planned planned;
  QList<QPair<QString, QString>> destinations;
  for (const QString& source : job.sources()) {
    const auto files = readableFiles(source);
    if (!files) return std::unexpected(files.error());
    for (const TransferManager::ExpandedFile& file : *files) {
      planned.append({file, destination(file)});
      destinations.append({file.url, planned.last().second});
    }
  }
  if (auto clash = TransferManager::nameClash(destinations)) return std::unexpected(*clash);
  return planned;
}

struct Waiter {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<QString> error;
};

}  // namespace

HeadlessEnvironment HeadlessEnvironment::fromProcess() {
  static UserDefaults settings(UserDefaults::standardPath());
  const NavrilloStorage storage = NavrilloStorage::fromEnvironment(Defaults(settings));
  HeadlessEnvironment env;
  env.jobsPath = storage.file(QStringLiteral("jobs.json"));
  env.remotesPath = storage.file(QStringLiteral("remotes.json"));
  env.hostStorePath = storage.brevaneStoreURL();
  env.agentLockPath = storage.file(QStringLiteral("background-agent.lock"));
  env.agentEntryPath = BackgroundScheduler(BackgroundScheduler::standardSetup()).autostartPath();
  env.perform = [env](const BackupJob& job, FileCancellationFlag& flag) {
    return HeadlessBackup::perform(job, env, flag);
  };
  env.printError = [](const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
  };
  return env;
}

std::optional<int> HeadlessRunner::commandLine(const QStringList& arguments, const HeadlessEnvironment& env) {
  if (!asksForRun(arguments)) return std::nullopt;
  if (arguments.contains(QLatin1String(kBackgroundAgentSwitch))) return runAgent(env);
  if (arguments.contains(QLatin1String(kRunDueJobsSwitch))) return runDueJobs(env);
  return run(*parseUuid(arguments[arguments.indexOf(QLatin1String(kRunJobSwitch)) + 1]), env);
}

bool HeadlessRunner::asksForRun(const QStringList& arguments) {
  if (arguments.contains(QLatin1String(kRunDueJobsSwitch)) ||
      arguments.contains(QLatin1String(kBackgroundAgentSwitch)))
    return true;
  const qsizetype at = arguments.indexOf(QLatin1String(kRunJobSwitch));
  return at >= 0 && at + 1 < arguments.size() && parseUuid(arguments[at + 1]).has_value();
}

void HeadlessRunner::runIfRequested() {
  const QStringList arguments = processArguments();
  // A normal start must find no application object made before its own (the web engine sets
  // attributes that only count before the first one).
  if (!asksForRun(arguments)) return;
  // The S3 and Drive clients turn their own thread's event loop, which needs an application
  // object; a headless run is the whole process, so it gets a plain one and never a window.
  static int argc = 1;
  static char name[] = "brevane";
  static char* argv[] = {name, nullptr};
  std::optional<QCoreApplication> app;
  if (!QCoreApplication::instance()) app.emplace(argc, argv);
  const int status = commandLine(arguments, HeadlessEnvironment::fromProcess()).value_or(0);
  std::fflush(stdout);
  std::fflush(stderr);
  // An abandoned backup may still run on its thread: end without running static destructors
  // underneath it.
  ::_exit(status);
}

namespace {

// The administrators' ids of the host's store. The check runs before every file of a backup, and
// the store can be megabytes: it is parsed again only when the file is another one (each save
// renames a new file into place) or has changed.
std::optional<QSet<QString>> storeAdmins(const QString& hostStorePath) {
  struct Cached {
    QString path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    std::optional<QSet<QString>> admins;
  };
  static std::mutex lock;
  static Cached cache;
  struct stat st {};
  if (::stat(QFile::encodeName(hostStorePath).constData(), &st) != 0) return std::nullopt;
  std::lock_guard guard(lock);
  if (cache.path == hostStorePath && cache.dev == st.st_dev && cache.ino == st.st_ino &&
      cache.size == st.st_size && cache.mtime.tv_sec == st.st_mtim.tv_sec &&
      cache.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return cache.admins;
  cache = Cached{hostStorePath, st.st_dev, st.st_ino, st.st_size, st.st_mtim, std::nullopt};
  QFile file(hostStorePath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue users = doc.object().value(QStringLiteral("users"));
  if (!users.isArray()) return std::nullopt;
  QSet<QString> admins;
  for (const QJsonValue& u : users.toArray()) {
    if (!u.isObject()) return std::nullopt;
    const QJsonObject o = u.toObject();
    const QJsonValue id = o.value(QStringLiteral("id")), role = o.value(QStringLiteral("role"));
    if (id.isString() && role.isString() && role.toString() == QLatin1String("admin"))
      admins.insert(id.toString());
  }
  cache.admins = std::move(admins);
  return cache.admins;
}

}  // namespace

bool HeadlessRunner::isOwnerAuthorized(const BackupJob& job, const QString& hostStorePath) {
  if (!job.ownerId || job.ownerId->isEmpty() || !job.ownerStorePath || job.ownerStorePath->isEmpty())
    return false;
  if (QDir::cleanPath(*job.ownerStorePath) != QDir::cleanPath(hostStorePath)) return false;
  const auto admins = storeAdmins(hostStorePath);
  return admins && admins->contains(*job.ownerId);
}

void HeadlessRunner::recordResult(const QString& jobsPath, const QUuid& jobId,
                                  const std::optional<QString>& error) {
  JobsFile::update(jobsPath, [&](QList<BackupJob>& jobs) {
    for (BackupJob& job : jobs) {
      if (job.id != jobId) continue;
      job.lastRun = QDateTime::currentDateTimeUtc();
      job.lastSucceeded = !error.has_value();
      job.lastError = error;
      return;
    }
  });
}

int HeadlessRunner::run(const QUuid& jobId, const HeadlessEnvironment& env) {
  const QList<BackupJob> jobs = JobsFile::load(env.jobsPath);
  const BackupJob* job = nullptr;
  for (const BackupJob& j : jobs)
    if (j.id == jobId) {
      job = &j;
      break;
    }
  if (!job) {
    env.printError(QStringLiteral("navrillo: job %1 not found").arg(uuidText(jobId)));
    return 2;
  }
  if (!job->isEnabled) return 0;
  if (!isOwnerAuthorized(*job, env.hostStorePath)) {
    recordResult(env.jobsPath, jobId, kOwnerRefused);
    env.printError(QStringLiteral("navrillo: %1: %2").arg(job->name, kOwnerRefused));
    return 1;
  }

  auto waiter = std::make_shared<Waiter>();
  auto flag = std::make_shared<FileCancellationFlag>();
  std::thread([waiter, flag, perform = env.perform, copy = *job] {
    std::optional<QString> error =
        perform ? perform(copy, *flag) : QStringLiteral("backups are not supported in this build");
    std::lock_guard guard(waiter->lock);
    waiter->error = std::move(error);
    waiter->finished = true;
    waiter->done.notify_all();
  }).detach();

  std::optional<QString> error;
  {
    std::unique_lock guard(waiter->lock);
    if (waiter->done.wait_for(guard, env.timeout, [&] { return waiter->finished; })) {
      error = waiter->error;
    } else {
      // The backup is left to end with the process, but it must not copy on beside the next job.
      flag->set();
      error = kTimedOut;
    }
  }
  recordResult(env.jobsPath, jobId, error);
  if (error) {
    env.printError(QStringLiteral("navrillo: %1: %2").arg(job->name, *error));
    return 1;
  }
  return 0;
}

int HeadlessRunner::runDueJobs(const HeadlessEnvironment& env) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<BackupJob> due;
  for (const BackupJob& job : JobsFile::load(env.jobsPath))
    if (job.isEnabled && job.mode == ScheduleMode::launchd && job.isDue(now)) due.append(job);
  int failures = 0;
  for (const BackupJob& job : due) {
    if (isOwnerAuthorized(job, env.hostStorePath)) {
      if (run(job.id, env) != 0) ++failures;
    } else {
      recordResult(env.jobsPath, job.id, kOwnerGrantRefused);
      ++failures;
    }
  }
  return failures > 0 ? 1 : 0;
}

namespace {
// What tells one version of a file from the next: file times come from a coarse clock, so two
// writes within a few milliseconds can share one, but every atomic replace is a new inode.
struct FileMark {
  ino_t inode = 0;
  std::int64_t nanoseconds = 0;
  off_t size = -1;
  bool operator==(const FileMark&) const = default;
};

FileMark fileMark(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_size};
}
}  // namespace

int HeadlessRunner::runAgent(const HeadlessEnvironment& env) {
  // The window's look at the lock takes it for a moment: a few tries before giving way.
  int lock = -1;
  for (int attempt = 0; attempt < 50 && lock < 0; ++attempt) {
    lock = BackgroundScheduler::holdAgentLock(env.agentLockPath);
    if (lock < 0 && !BackgroundScheduler::agentRunning(env.agentLockPath))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    else if (lock < 0)
      return 0;  // another agent runs for this data folder
  }
  if (lock < 0) return 0;
  const auto needed = [&] {
    return QFileInfo::exists(env.agentEntryPath) &&
           needsBackgroundAgent(JobsFile::load(env.jobsPath), env.hostStorePath);
  };
  // Between runs the agent looks every second whether its entry is still there and, when
  // "jobs.json" changed, whether a job still needs it: one switched off in the window ends it then,
  // not a minute later. `seen` is the file as it was before the run, so a job switched off
  // while the run was ending counts as a change too (the run's own record costs one more look).
  const auto waitOrEnd = [&](FileMark seen) {
    const auto until = std::chrono::steady_clock::now() + env.agentInterval;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1), until - now));
      if (!QFileInfo::exists(env.agentEntryPath)) return false;
      const FileMark changed = fileMark(env.jobsPath);
      if (changed != seen && !needed()) return false;
      seen = changed;
    }
    return needed();
  };
  bool running = needed();
  while (running) {
    const FileMark before = fileMark(env.jobsPath);
    runDueJobs(env);
    running = waitOrEnd(before);
  }
  ::close(lock);
  return 0;
}

// --- the backup ---

std::optional<QString> HeadlessBackup::perform(const BackupJob& job, const HeadlessEnvironment& env,
                                               FileCancellationFlag& flag) {
  if (!HeadlessRunner::isOwnerAuthorized(job, env.hostStorePath)) return kOwnerInvalid;
  if (job.target.kind() == BackupTarget::Case::mountPath)
    return copyToMount(job, job.target.path(), env, flag);

  // "remotes.json" is read afresh; a file that cannot be read or decoded means no accounts.
  std::optional<RemoteAccount> account;
  if (const auto bytes = readWholeFile(env.remotesPath))
    if (const auto accounts = decodeRemoteAccounts(*bytes))
      for (const RemoteAccount& a : *accounts)
        if (a.id == job.target.account()) {
          account = a;
          break;
        }
  if (!account) return QStringLiteral("remote account not found");
  return isS3Family(account->kind) ? uploadToS3(job, *account, env, flag)
                                   : uploadToDrive(job, *account, env, flag);
}

std::optional<QString> HeadlessBackup::missingSource(const BackupJob& job) {
  // A remote job with a source that is gone has not backed it up: it fails as the queue does.
  for (const QString& source : job.sources())
    if (!NativePath::exists(source, false))
      return QStringLiteral("source not found: ") + NativePath::display(source);
  return std::nullopt;
}

std::optional<QString> HeadlessBackup::uploadToS3(const BackupJob& job, const RemoteAccount& account,
                                                  const HeadlessEnvironment& env,
                                                  FileCancellationFlag& flag) {
  const auto secret = KeychainStore::get(account.secretKeyRef());
  if (!secret) return QStringLiteral("missing S3 credentials");
  const QUrl endpoint(account.endpoint, QUrl::StrictMode);
  if (!endpoint.isValid() || endpoint.scheme().isEmpty() || endpoint.host().isEmpty())
    return QStringLiteral("missing S3 credentials");
  if (auto missing = missingSource(job)) return missing;

  const S3Client client(CloudAccountStore::s3Configuration(account, endpoint, *secret, env.requestTimeoutMs,
                                                           env.extraCaCertificates));
  const QString stamp = TransferManager::dateStamp();
  const auto cancelled = [&flag] { return flag.isSet(); };
  const auto planned = plannedFiles(job, [&](const TransferManager::ExpandedFile& file) {
    return TransferManager::objectKey(account.prefix, stamp, file.relativePath);
  });
  if (!planned) return planned.error();
  for (const auto& [file, key] : *planned) {
    if (flag.isSet()) return QStringLiteral("cancelled");
    if (!HeadlessRunner::isOwnerAuthorized(job, env.hostStorePath)) return kOwnerRevoked;
    auto sent = client.upload(file.url, key, {}, cancelled);
    if (!sent) return sent.error().localizedDescription();
  }
  return std::nullopt;
}

std::optional<QString> HeadlessBackup::uploadToDrive(const BackupJob& job, const RemoteAccount& account,
                                                     const HeadlessEnvironment& env,
                                                     FileCancellationFlag& flag) {
  const auto clientSecret = KeychainStore::get(account.clientSecretRef());
  if (!clientSecret) return QStringLiteral("missing Google Drive credentials");
  if (auto missing = missingSource(job)) return missing;

  // Without a refresh token the client fails its first request as not configured.
  GoogleDriveClient::Configuration configuration;
  configuration.clientId = account.clientId;
  configuration.clientSecret = *clientSecret;
  configuration.refreshToken = KeychainStore::get(account.refreshTokenRef());
  const GoogleDriveClient client(configuration, env.google);
  // Every file lands in the one dated folder; its path inside the source stays in its name.
  const auto planned = plannedFiles(job, [](const TransferManager::ExpandedFile& file) {
    return TransferManager::driveFileName(file.relativePath);
  });
  if (!planned) return planned.error();
  const auto root = client.folderId(
      account.driveFolder.isEmpty() ? TransferManager::kBackupFolder : account.driveFolder, std::nullopt);
  if (!root) return root.error().localizedDescription();
  const auto run = client.folderId(TransferManager::dateStamp(), *root);
  if (!run) return run.error().localizedDescription();
  const auto cancelled = [&flag] { return flag.isSet(); };
  for (const auto& [file, name] : *planned) {
    if (flag.isSet()) return QStringLiteral("cancelled");
    if (!HeadlessRunner::isOwnerAuthorized(job, env.hostStorePath)) return kOwnerRevoked;
    auto sent = client.upload(file.url, name, *run, {}, cancelled);
    if (!sent) return sent.error().localizedDescription();
  }
  return std::nullopt;
}

std::optional<QString> HeadlessBackup::copyToMount(const BackupJob& job, const QString& root,
                                                   const HeadlessEnvironment& env,
                                                   FileCancellationFlag& flag) {
  const QString dated = root + QLatin1Char('/') + TransferManager::kBackupFolder + QLatin1Char('/') +
                        TransferManager::dateStamp();
  if (!QDir().mkpath(dated)) return QStringLiteral("The folder could not be created: ") + dated;
  for (const QString& source : job.sources()) {
    if (flag.isSet()) return QStringLiteral("cancelled");
    if (!HeadlessRunner::isOwnerAuthorized(job, env.hostStorePath)) return kOwnerRevoked;
    const QString name = FileSystemService::lastComponent(source);
    const QString partial = dated + QStringLiteral("/.") + name + QStringLiteral(".navrillo-") +
                            uuidText(QUuid::createUuid()).left(8);
    if (const int err = FileSystemService::copyTree(source, partial, [&flag] { return flag.isSet(); })) {
      FileSystemService::removeTree(partial);
      if (err == ECANCELED) return QStringLiteral("cancelled");
      return QStringLiteral("\u201C%1\u201D could not be copied: %2")
          .arg(NativePath::display(name), QString::fromLocal8Bit(::strerror(err)));
    }
    // The final name is chosen only now, and taken without replacing anything that appeared since.
    int err = EEXIST;
    for (int attempt = 0; attempt < 5 && err == EEXIST; ++attempt)
      err = renameNoReplace(partial, FileSystemService::uniqueURL(dated + QLatin1Char('/') + name));
    if (err) {
      FileSystemService::removeTree(partial);
      return QStringLiteral("\u201C%1\u201D could not be renamed: %2")
          .arg(NativePath::display(name), QString::fromLocal8Bit(::strerror(err)));
    }
  }
  return std::nullopt;
}

}  // namespace navrillo

extern "C" void bv_nvl_headless(void) {
  navrillo::HeadlessRunner::runIfRequested();
}
