/*
 * Sends a termination signal to one particular process and finds the folder to show for an
 * executable. Both quit methods go through `signal`, which holds the process by descriptor,
 * compares start times, then signals, in that order. Errors from the kernel become a Failure
 * through `failureFor`, and `message` turns that into localized text.
 */
#include "monitor/process_control.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "foundation/app_state.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/localization.hpp"
#include "monitor/process_sampler.hpp"

namespace navrillo {

QString ProcessControl::Failure::message(const LocalizationManager& texts) const {
  switch (kind) {
    case Kind::permissionDenied:
      return texts.t(QStringLiteral("process.quitFailed.permission"));
    case Kind::noSuchProcess:
      return texts.t(QStringLiteral("process.quitFailed"), {QStringLiteral("ESRCH")});
    case Kind::other:
      break;
  }
  return texts.t(QStringLiteral("process.quitFailed"), {text});
}

ProcessControl::Failure ProcessControl::failureFor(int error) {
  if (error == EPERM) return {Failure::Kind::permissionDenied, {}};
  if (error == ESRCH) return {Failure::Kind::noSuchProcess, {}};
  return {Failure::Kind::other, QString::fromLocal8Bit(std::strerror(error))};
}

namespace {

ProcessControl::Outcome signal(qint32 pid, quint64 startTime, const SystemRoot& root, int sig) {
  using Failure = ProcessControl::Failure;
  // Zero and negative ids name no single process, so they are refused before any system call.
  if (pid <= 0) return std::unexpected(Failure{Failure::Kind::noSuchProcess, {}});
  const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::unexpected(ProcessControl::failureFor(errno));
  // With the pidfd held the id cannot pass to another process, so the start time read now is the
  // start time of the process the signal will reach.
  if (startTime != 0 && ProcessSampler::startTime(pid, root) != startTime) {
    ::close(fd);
    // Also reached when the start time can't be read, since an empty optional differs from every
    // number; to the caller a reused id and a vanished process look the same.
    return std::unexpected(Failure{Failure::Kind::noSuchProcess, {}});
  }
  const long rc = ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
  // Saved before `close`, which may change errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(ProcessControl::failureFor(err));
  return {};
}

}  // namespace

ProcessControl::Outcome ProcessControl::quit(qint32 pid, quint64 startTime, const SystemRoot& root) {
  return signal(pid, startTime, root, SIGTERM);
}

ProcessControl::Outcome ProcessControl::forceQuit(qint32 pid, quint64 startTime, const SystemRoot& root) {
  return signal(pid, startTime, root, SIGKILL);
}

std::optional<QString> ProcessControl::bundleRoot(const QString& path) {
  QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Path components of a URL count the root "/" as one.
  if (parts.size() + 1 < 2) return std::nullopt;
  // Walks up from the file to the nearest component ending in .app: /opt/A.app/bin/run loses
  // "run", then "bin", and gives /opt/A.app. With nested bundles the innermost wins, and a path
  // with none runs out of parts and gives nothing.
  while (parts.size() + 1 > 1) {
    if (QFileInfo(parts.last()).suffix() == QLatin1String("app") && parts.last().contains(QLatin1Char('.')))
      return QLatin1Char('/') + parts.join(QLatin1Char('/'));
    parts.removeLast();
    if (parts.size() + 1 <= 1) break;
  }
  return std::nullopt;
}

void ProcessControl::reveal(const ProcessUsage& usage, AppState* state) {
  if (!usage.executablePath || !state) return;
  state->reveal(bundleRoot(*usage.executablePath).value_or(*usage.executablePath));
}

void ProcessControl::openActivityMonitor(DesktopServices& desktop) {
  desktop.openSystemMonitor();
}

}  // namespace navrillo
