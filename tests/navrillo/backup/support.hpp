// Helpers of the backup jobs tests: jobs in a temporary data folder, a host store with users, and
// a process that holds the jobs lock (the `flock` tool) so a test can freeze it, and a program
// standing in for the background agent.
#pragma once

#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include "backup/jobs.hpp"
#include "backup/login_agent.hpp"
#include "foundation/support.hpp"

namespace navrillo::test {

inline BackupJob job(const QString& name, const QString& target = QStringLiteral("/tmp/none")) {
  BackupJob j;
  j.name = name;
  j.target = BackupTarget::mountPath(target);
  j.targetName = QStringLiteral("Target");
  return j;
}

inline BackupJob owned(BackupJob j, const QString& owner, const QString& store) {
  j.ownerId = owner;
  j.ownerStorePath = store;
  return j;
}

// The host's store file with the given users (id -> role).
inline void writeHostStore(const QString& path, const QList<std::pair<QString, QString>>& users) {
  QJsonArray list;
  for (const auto& [id, role] : users) list.append(QJsonObject{{"id", id}, {"role", role}, {"username", id}});
  writeFile(path, QJsonDocument(QJsonObject{{"users", list}, {"servers", QJsonArray{}}}).toJson());
}

inline QList<BackupJob> readJobs(const QString& path) {
  auto decoded = JobsFile::decode(readFile(path));
  return decoded ? *decoded : QList<BackupJob>{};
}

// `flock -F PATH sleep 600` as a child (no fork: the one process holds the lock) until stopped. Frozen with
// SIGSTOP, it keeps holding it, as a stalled process of the other side would.
class LockHolder {
 public:
  explicit LockHolder(const QString& lockPath) {
    process_.start(QStringLiteral("flock"),
                   {QStringLiteral("-F"), lockPath, QStringLiteral("sleep"), QStringLiteral("600")});
    process_.waitForStarted(5000);
    // The lock is taken right after the start; wait until a probe sees it held (bounded).
    for (int i = 0; i < 250; ++i) {
      QProcess probe;
      probe.start(QStringLiteral("flock"), {QStringLiteral("-n"), lockPath, QStringLiteral("true")});
      probe.waitForFinished(5000);
      if (probe.exitCode() != 0) break;
      QThread::msleep(20);
    }
    ::kill(pid_t(process_.processId()), SIGSTOP);
  }
  ~LockHolder() {
    const pid_t pid = pid_t(process_.processId());
    ::kill(pid, SIGCONT);
    process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
};

// A program in `folder` (needing no PATH) that stands in for the background agent: started (detached, as the
// login agent starts it), it notes its arguments and, when `holds`, holds the agent lock at `lockPath` until
// stopped, as the agent does while it runs; otherwise it ends at once, as an agent that cannot start. Stopped
// (and waited for, bounded) when it goes.
class AgentStandIn {
 public:
  AgentStandIn(const QString& folder, const QString& lockPath, bool holds = true)
      : program(folder + QStringLiteral("/agent")),
        arguments(folder + QStringLiteral("/agent.args")),
        pidFile_(folder + QStringLiteral("/agent.pid")),
        lockPath_(lockPath) {
    QString script = QStringLiteral("#!/bin/sh\necho \"$*\" > '%1'\n").arg(arguments);
    if (holds)
      script += QStringLiteral("echo $$ > '%1'\nexec /usr/bin/flock -F '%2' /bin/sleep 600\n")
                    .arg(pidFile_, lockPath);
    writeFile(program, script.toUtf8());
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  ~AgentStandIn() { stop(); }
  void stop() {
    bool ok = false;
    const pid_t pid = pid_t(readFile(pidFile_).trimmed().toInt(&ok));
    if (!ok || pid <= 0) return;
    ::kill(pid, SIGTERM);
    QFile::remove(pidFile_);
    for (int i = 0; i < 250 && BackgroundScheduler::agentRunning(lockPath_); ++i) QThread::msleep(20);
  }
  const QString program;
  const QString arguments;  // the file with the arguments of its last start

 private:
  QString pidFile_;
  QString lockPath_;
};

}  // namespace navrillo::test
