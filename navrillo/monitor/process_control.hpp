// The actions of the process lists: quit (SIGTERM), force quit (SIGKILL), reveal the executable in
// the active file pane, open the desktop's system monitor. A signal goes through a pidfd, and only
// after the process's start time matches the sampled one, so a process that ended and whose id was
// reused meanwhile is never hit.
#pragma once

#include <QString>
#include <expected>
#include <optional>

#include "monitor/metrics.hpp"
#include "monitor/probes.hpp"

namespace navrillo {

class AppState;
class DesktopServices;
class LocalizationManager;

struct ProcessControl {
  struct Failure {
    enum class Kind { other, permissionDenied, noSuchProcess };
    Kind kind = Kind::other;
    QString text;  // the system's description, for `other`
    QString message(const LocalizationManager& texts) const;
    bool operator==(const Failure&) const = default;
  };
  using Outcome = std::expected<void, Failure>;

  // `startTime` is the sampled start time (ProcessUsage::startTime); 0 signals whatever has the id.
  static Outcome quit(qint32 pid, quint64 startTime = 0, const SystemRoot& root = SystemRoot::live());
  static Outcome forceQuit(qint32 pid, quint64 startTime = 0, const SystemRoot& root = SystemRoot::live());
  static Outcome quit(const ProcessUsage& usage) { return quit(usage.pid, usage.startTime); }
  static Outcome forceQuit(const ProcessUsage& usage) { return forceQuit(usage.pid, usage.startTime); }

  // Shows the enclosing ".app" folder, else the executable, in the active pane; nothing without a
  // path or an application state.
  static void reveal(const ProcessUsage& usage, AppState* state);
  static void openActivityMonitor(DesktopServices& desktop);
  static std::optional<QString> bundleRoot(const QString& path);
  static Failure failureFor(int error);
};

}  // namespace navrillo
