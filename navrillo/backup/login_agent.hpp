// The login agent of background ("launchd" mode) jobs: a systemd user timer and its service, written
// into the user's unit folder, that start the application's executable with the due-jobs switch.
// Where no systemd user manager answers, an XDG autostart entry starts the same command at each
// login instead. BackgroundScheduler keeps the agent in place exactly while some job needs it and
// reports its state.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>

namespace navrillo {

// The command-line switch that runs every due background job; the unit passes exactly this.
inline constexpr char kRunDueJobsSwitch[] = "--run-due-jobs";
inline constexpr char kRunJobSwitch[] = "--run-job";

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
    std::chrono::milliseconds commandBound{15000};
  };

  // The user's unit and autostart folders, /proc/self/exe, and BREVANE_DATA_DIR / XDG_DATA_HOME /
  // XDG_CONFIG_HOME when set.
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
  // autostart entry in place is registered, otherwise notRegistered. A systemctl that cannot be
  // asked: unavailable.
  Status status() const;
  // Puts the agent in place (writing the units and enabling the timer, or writing the autostart
  // entry) or takes it away as `hasBackgroundJobs` asks, then reads the status afresh. A refused
  // command or write gives unavailable with the system's own words.
  Status sync(bool hasBackgroundJobs) const;

  // A text quoted as one word of a unit's command line or assignment (systemd's quoting, "%" and
  // "$" escaped so no specifier or variable is expanded).
  static QString unitQuoted(const QString& text);
  // A text as one argument of a desktop entry's Exec= value, ready to be written into the file:
  // quoted, with '"', '`', '$' and '\\' escaped, '%' doubled so it is no field code, then the
  // string escapes of the key file (backslash, newline, tab, carriage return).
  static QString execQuoted(const QString& text);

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

  Setup setup_;
};

}  // namespace navrillo
