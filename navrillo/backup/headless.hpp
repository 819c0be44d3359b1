// The application's executable as the login agent's command-line tool: "--run-due-jobs" runs every
// due background job, "--run-job UUID" one job, "--background-agent" the due jobs every minute, each result
// recorded in "jobs.json", failures as "navrillo: ..." lines on standard error, and the process ends with 0,
// 1 or 2. It runs before any application object exists, so nothing here may need an event loop or the main
// thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "backup/jobs.hpp"
#include "cloud/accounts.hpp"
#include "cloud/drive_client.hpp"

namespace navrillo {

struct HeadlessEnvironment {
  QString jobsPath;       // NavrilloStorage::file("jobs.json")
  QString remotesPath;    // NavrilloStorage::file("remotes.json")
  QString hostStorePath;  // NavrilloStorage::brevaneStoreURL()
  std::chrono::milliseconds timeout{std::chrono::hours(1)};
  // The staying agent: the lock it holds while it runs, its autostart entry (it ends once that is
  // gone) and the time between its looks at the due jobs (the timer's minute).
  QString agentLockPath;
  QString agentEntryPath;
  std::chrono::milliseconds agentInterval{std::chrono::minutes(1)};
  // Beside the services' addresses: every request's time-out, Google's endpoints and extra trusted
  // certificates. Tests point them at loopback stand-ins with their throwaway CA.
  int requestTimeoutMs = 60000;
  GoogleEndpoints google;
  QList<QSslCertificate> extraCaCertificates;
  // The backup of one job: its error text, or nothing on success. Runs on a thread of its own; it
  // stops at its next check once the flag is set.
  std::function<std::optional<QString>(const BackupJob&, FileCancellationFlag&)> perform;
  // One finished line (without its line feed) for standard error.
  std::function<void(const QString&)> printError;

  // The data folder as the window sees it, the real backup and the process's standard error.
  static HeadlessEnvironment fromProcess();
};

struct HeadlessRunner {
  // The process exit status the arguments ask for, or nothing for a normal start. Arguments
  // include the program path, as /proc/self/cmdline gives them.
  static std::optional<int> commandLine(const QStringList& arguments, const HeadlessEnvironment& env);
  // One of the two headless forms: the due-jobs switch anywhere, or the first "--run-job" followed
  // by a UUID.
  static bool asksForRun(const QStringList& arguments);
  // Reads this process's arguments; ends the process when they ask for a headless run.
  static void runIfRequested();

  static int run(const QUuid& jobId, const HeadlessEnvironment& env);
  static int runDueJobs(const HeadlessEnvironment& env);
  // The agent that stays where no user manager runs the timer: it holds the agent lock (another
  // agent already holding it ends this one at once with 0), then runs the due jobs every interval
  // until its autostart entry is gone or no job needs it, and returns 0.
  static int runAgent(const HeadlessEnvironment& env);
  // The job's owner is an administrator in the host store the job was stamped against.
  static bool isOwnerAuthorized(const BackupJob& job, const QString& hostStorePath);
  static void recordResult(const QString& jobsPath, const QUuid& jobId, const std::optional<QString>& error);
};

// One whole job at once, without a window: a copy into one dated folder of a mounted volume, or an
// upload to the job's remote account.
struct HeadlessBackup {
  static std::optional<QString> perform(const BackupJob& job, const HeadlessEnvironment& env,
                                        FileCancellationFlag& flag);
  // Each source is copied under a hidden temporary name and renamed to its unique final name at the
  // end, so a copy cut short never looks complete.
  static std::optional<QString> copyToMount(const BackupJob& job, const QString& root,
                                            const HeadlessEnvironment& env, FileCancellationFlag& flag);
  // One file at a time, each checked against the owner first; the flag stops between and inside
  // uploads (a multipart upload is aborted).
  static std::optional<QString> uploadToS3(const BackupJob& job, const RemoteAccount& account,
                                           const HeadlessEnvironment& env, FileCancellationFlag& flag);
  static std::optional<QString> uploadToDrive(const BackupJob& job, const RemoteAccount& account,
                                              const HeadlessEnvironment& env, FileCancellationFlag& flag);
  // "source not found: <path>" for the first source that is gone.
  static std::optional<QString> missingSource(const BackupJob& job);
};

}  // namespace navrillo
