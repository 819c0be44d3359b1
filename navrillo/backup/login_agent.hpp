// The login agent of background ("launchd" mode) jobs: a systemd user timer and its service, written
// into the user's unit folder, that start the application's executable with the due-jobs switch.
// BackgroundScheduler keeps the timer enabled exactly while some job needs it and reports its state.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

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
    QString unitFolder;  // $XDG_CONFIG_HOME/systemd/user
    QString executable;  // this process's own executable
    QString systemctl = QStringLiteral("systemctl");
    // Variables the runner must see as this process does (the data and settings folders), as
    // NAME=value; the unit sets them for the service.
    QStringList environment;
    std::chrono::milliseconds commandBound{15000};
  };

  // The user's unit folder, /proc/self/exe, and BREVANE_DATA_DIR / XDG_DATA_HOME / XDG_CONFIG_HOME
  // when set.
  static Setup standardSetup();
  explicit BackgroundScheduler(Setup setup) : setup_(std::move(setup)) {}

  static QString serviceName() { return QStringLiteral("com.morvenly.navrillo.scheduler.service"); }
  static QString timerName() { return QStringLiteral("com.morvenly.navrillo.scheduler.timer"); }
  QString servicePath() const { return setup_.unitFolder + QLatin1Char('/') + serviceName(); }
  QString timerPath() const { return setup_.unitFolder + QLatin1Char('/') + timerName(); }
  QString serviceText() const;
  QString timerText() const;

  // Enabled timer: registered; otherwise notRegistered; no user manager: unavailable.
  Status status() const;
  // Enables (writing the units) or disables (removing them) as `hasBackgroundJobs` asks, then reads
  // the status afresh. A refused command gives unavailable with systemctl's own words.
  Status sync(bool hasBackgroundJobs) const;

  // A text quoted as one word of a unit's command line or assignment (systemd's quoting, "%" and
  // "$" escaped so no specifier or variable is expanded).
  static QString unitQuoted(const QString& text);

 private:
  struct Outcome {
    bool started = false;
    int exitCode = -1;
    QString output;
  };
  Outcome systemctl(const QStringList& args) const;
  QString failure(const Outcome& o, const QString& what) const;
  bool isEnabled(QString* error) const;

  Setup setup_;
};

}  // namespace navrillo
