// The login agent of background ("launchd" mode) jobs: a systemd user timer and its service, written
// into the user's unit folder, that start the application's executable with the due-jobs switch.
// Where no systemd user manager answers, nothing would start that command again after login, so
// the agent is a process that stays: an XDG autostart entry starts the executable with the agent
// switch at each login (and the window starts it at once), and it runs the due jobs every minute
// while some job needs it, holding a lock that says it runs. BackgroundScheduler keeps the agent in
// place exactly while some job needs it and reports its state as it is: an entry whose agent is not
// running is not reported as active.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>
#include <optional>

namespace navrillo {

// The command-line switch that runs every due background job; the unit passes exactly this.
inline constexpr char kRunDueJobsSwitch[] = "--run-due-jobs";
inline constexpr char kRunJobSwitch[] = "--run-job";
// The agent that stays running where no user manager starts the timer.
inline constexpr char kBackgroundAgentSwitch[] = "--background-agent";

class BackgroundScheduler {
 public:
  struct Status {
    enum class Kind { unavailable, notRegistered, registered, requiresApproval };
    Kind kind = Kind::notRegistered;
    QString message;  // unavailable only
    static Status unavailable(QString text) { return {Kind::unavailable, std::move(text)}; }
    static Status notRegistered() { return {Kind::notRegistered, {}}; }
    static Status registered() { return {Kind::registered, {}}; }
    bool operator==(const Status&) const = default;
  };

  struct Setup {
    QString unitFolder;       // $XDG_CONFIG_HOME/systemd/user
    QString autostartFolder;  // $XDG_CONFIG_HOME/autostart
    QString executable;       // this process's own executable
    QString systemctl = QStringLiteral("systemctl");
    // Variables the runner must see as this process does (the data and settings folders), as
    // NAME=value; the unit sets them for the service.
    QStringList environment;
    // The lock the running autostart agent holds (the data folder's "background-agent.lock").
    QString agentLockPath;
    std::chrono::milliseconds commandBound{15000};
  };

  // The user's unit and autostart folders, /proc/self/exe, the data folder's agent lock, and
  // BREVANE_DATA_DIR / XDG_DATA_HOME / XDG_CONFIG_HOME when set.
  static Setup standardSetup();
  explicit BackgroundScheduler(Setup setup) : setup_(std::move(setup)) {}

  static QString serviceName() { return QStringLiteral("com.morvenly.navrillo.scheduler.service"); }
  static QString timerName() { return QStringLiteral("com.morvenly.navrillo.scheduler.timer"); }
  static QString autostartName() { return QStringLiteral("com.morvenly.navrillo.scheduler.desktop"); }
  QString servicePath() const { return setup_.unitFolder + QLatin1Char('/') + serviceName(); }
  QString timerPath() const { return setup_.unitFolder + QLatin1Char('/') + timerName(); }
  QString autostartPath() const { return setup_.autostartFolder + QLatin1Char('/') + autostartName(); }
  QString serviceText() const;
  QString timerText() const;
  QString autostartText() const;

  // Whether a systemd user manager answers (a bounded `systemctl --user is-system-running`); false
  // when systemctl is not found or says the manager is offline. A systemctl that does not answer
  // in time is an error, not a reason to start the same jobs a second way.
  std::expected<bool, QString> hasUserManager() const;

  // With a user manager: enabled timer is registered, otherwise notRegistered. Without one: our
  // autostart entry in place with its agent running is registered, the entry without a running
  // agent unavailable, no entry notRegistered. A systemctl that cannot be asked: unavailable.
  Status status() const;
  // Puts the agent in place (writing the units and enabling the timer, or writing the autostart
  // entry and starting the agent when none runs) or takes it away as `hasBackgroundJobs` asks, then
  // reads the status afresh. A refused command or write, or an agent that does not start, gives
  // unavailable with the system's own words. A running agent that is no longer needed ends by
  // itself at its next look at the jobs.
  Status sync(bool hasBackgroundJobs) const;

  // A text quoted as one word of a unit's command line or assignment (systemd's quoting, "%" and
  // "$" escaped so no specifier or variable is expanded).
  static QString unitQuoted(const QString& text);
  // A text as one argument of a desktop entry's Exec= value, ready to be written into the file:
  // quoted, with '"', '`', '$' and '\\' escaped, '%' doubled so it is no field code, then the
  // string escapes of the key file (backslash, newline, tab, carriage return).
  static QString execQuoted(const QString& text);

  // The running agent's hold on its lock file: the descriptor, or -1 when another process holds it
  // or the file cannot be opened. It is held until the descriptor is closed (the process ends).
  static int holdAgentLock(const QString& path);
  // Whether some process holds the agent lock at `path` (a missing file: none).
  static bool agentRunning(const QString& path);

 private:
  struct Outcome {
    bool started = false;
    int exitCode = -1;
    QString output;
  };
  Outcome systemctl(const QStringList& args) const;
  QString failure(const Outcome& o, const QString& what) const;
  bool isEnabled(QString* error) const;
  Status syncUnits(bool hasBackgroundJobs) const;
  Status syncAutostart(bool hasBackgroundJobs) const;
  Status autostartStatus() const;
  std::optional<QString> startAgent() const;

  Setup setup_;
};

}  // namespace navrillo
