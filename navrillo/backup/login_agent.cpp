#include "backup/login_agent.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <thread>

#include "foundation/defaults.hpp"
#include "foundation/native_path.hpp"
#include "foundation/user_defaults.hpp"

namespace navrillo {

BackgroundScheduler::Setup BackgroundScheduler::standardSetup() {
  Setup s;
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  s.unitFolder = config + QStringLiteral("/systemd/user");
  s.autostartFolder = config + QStringLiteral("/autostart");
  s.executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  s.agentLockPath = NavrilloStorage::fromEnvironment(Defaults(UserDefaults::standard()))
                        .file(QStringLiteral("background-agent.lock"));
  for (const char* name : {"BREVANE_DATA_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty()) s.environment.append(QLatin1String(name) + QLatin1Char('=') + value);
  }
  return s;
}

QString BackgroundScheduler::unitQuoted(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
    if (c == QLatin1Char('%')) out += QLatin1Char('%');
    if (c == QLatin1Char('$')) out += QLatin1Char('$');
    if (c == QLatin1Char('\n')) {
      out += QStringLiteral("\\n");
      continue;
    }
    out += c;
  }
  return out + QLatin1Char('"');
}

QString BackgroundScheduler::serviceText() const {
  QString text = QStringLiteral(
      "[Unit]\n"
      "Description=Navrillo background backups\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n");
  for (const QString& assignment : setup_.environment)
    text += QStringLiteral("Environment=") + unitQuoted(assignment) + QLatin1Char('\n');
  text += QStringLiteral("ExecStart=") + unitQuoted(setup_.executable) + QLatin1Char(' ') +
          QLatin1String(kRunDueJobsSwitch) + QLatin1Char('\n');
  return text;
}

QString BackgroundScheduler::timerText() const {
  // A minute after login, then a minute after each run ends: the runner itself decides what is
  // due, so starting often only costs a quick look at "jobs.json".
  return QStringLiteral(
             "[Unit]\n"
             "Description=Starts the due Navrillo background backups\n"
             "\n"
             "[Timer]\n"
             "OnStartupSec=1min\n"
             "OnUnitInactiveSec=1min\n"
             "AccuracySec=15s\n"
             "Unit=") +
         serviceName() +
         QStringLiteral(
             "\n"
             "\n"
             "[Install]\n"
             "WantedBy=timers.target\n");
}

QString BackgroundScheduler::execQuoted(const QString& text) {
  // Always quoted: a quoted argument is valid whatever it holds, so no list of reserved
  // characters has to be kept in step with the launchers.
  QString quoted = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
    quoted += c;
  }
  quoted += QLatin1Char('"');
  // The key file's string escapes are undone before the quoting, so they are applied last.
  QString out;
  for (const QChar c : quoted) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else
      out += c;
  }
  return out;
}

QString BackgroundScheduler::autostartText() const {
  // An entry has no key for the environment: `env` sets the variables the runner must see.
  QStringList words;
  if (!setup_.environment.isEmpty()) words.append(QStringLiteral("env"));
  for (const QString& assignment : setup_.environment) words.append(execQuoted(assignment));
  // A program path with "=" is neither allowed as an entry's program nor taken as one by `env`
  // (it reads as one more assignment), and GLib looks the program up before it turns "%%" back
  // into "%": for such paths the shell starts the program from its first argument instead.
  if (setup_.executable.contains(QLatin1Char('=')) || setup_.executable.contains(QLatin1Char('%')))
    words << QStringLiteral("sh") << QStringLiteral("-c") << execQuoted(QStringLiteral("exec \"$0\" \"$@\""));
  words.append(execQuoted(setup_.executable));
  words.append(QLatin1String(kBackgroundAgentSwitch));
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Navrillo background backups\n"
             "Comment=Runs the Navrillo background backups when they are due\n"
             "Exec=") +
         words.join(QLatin1Char(' ')) +
         QStringLiteral(
             "\n"
             "Terminal=false\n"
             "NoDisplay=true\n"
             "X-GNOME-Autostart-enabled=true\n");
}

BackgroundScheduler::Outcome BackgroundScheduler::systemctl(const QStringList& args) const {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(setup_.systemctl, QStringList{QStringLiteral("--user")} + args);
  Outcome o;
  if (!p.waitForStarted(int(setup_.commandBound.count()))) {
    o.output = p.errorString();
    return o;
  }
  o.started = true;
  if (!p.waitForFinished(int(setup_.commandBound.count()))) {
    p.kill();
    p.waitForFinished(2000);
    o.output = QStringLiteral("systemctl did not answer in time");
    return o;
  }
  o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.output = QString::fromUtf8(p.readAll()).trimmed();
  return o;
}

QString BackgroundScheduler::failure(const Outcome& o, const QString& what) const {
  if (!o.started) return QStringLiteral("systemd user services are not available: ") + o.output;
  return o.output.isEmpty() ? what : o.output;
}

bool BackgroundScheduler::isEnabled(QString* error) const {
  if (!QFileInfo::exists(timerPath())) return false;
  const Outcome o = systemctl({QStringLiteral("is-enabled"), timerName()});
  // is-enabled answers "disabled" or "not-found" with a non-zero status; only a process that did
  // not run, or did not end, is an error.
  if (!o.started || o.exitCode < 0) *error = failure(o, QStringLiteral("systemctl could not be run"));
  return o.exitCode == 0 && o.output.split(QLatin1Char('\n')).value(0) == QLatin1String("enabled");
}

std::expected<bool, QString> BackgroundScheduler::hasUserManager() const {
  const QString program = setup_.systemctl.contains(QLatin1Char('/'))
                              ? (QFileInfo(setup_.systemctl).isExecutable() ? setup_.systemctl : QString())
                              : QStandardPaths::findExecutable(setup_.systemctl);
  if (program.isEmpty()) return false;
  const Outcome o = systemctl({QStringLiteral("is-system-running")});
  if (!o.started) return false;
  if (o.exitCode < 0) return std::unexpected(failure(o, QStringLiteral("systemctl could not be run")));
  // The manager's state is the first line; "offline" (and a bus that cannot be reached, which
  // prints no state) means no manager would ever start the timer.
  static const QStringList answering{QStringLiteral("running"),     QStringLiteral("degraded"),
                                     QStringLiteral("starting"),    QStringLiteral("initializing"),
                                     QStringLiteral("maintenance"), QStringLiteral("stopping")};
  for (const QString& line : o.output.split(QLatin1Char('\n')))
    if (answering.contains(line.trimmed())) return true;
  return false;
}

BackgroundScheduler::Status BackgroundScheduler::status() const {
  const auto manager = hasUserManager();
  if (!manager) return Status::unavailable(manager.error());
  if (!*manager) return autostartStatus();
  QString error;
  const bool enabled = isEnabled(&error);
  if (!error.isEmpty()) return Status::unavailable(error);
  return enabled ? Status::registered() : Status::notRegistered();
}

int BackgroundScheduler::holdAgentLock(const QString& path) {
  const int fd = ::open(NativePath::encode(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool BackgroundScheduler::agentRunning(const QString& path) {
  const int fd = ::open(NativePath::encode(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused only while the agent holds its exclusive one; taken, it is let go at
  // once (the agent retries its own for a while, so this look cannot keep one from starting).
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

BackgroundScheduler::Status BackgroundScheduler::autostartStatus() const {
  if (!QFileInfo::exists(autostartPath())) return Status::notRegistered();
  if (!agentRunning(setup_.agentLockPath))
    return Status::unavailable(QStringLiteral("the background agent is not running"));
  return Status::registered();
}

std::optional<QString> BackgroundScheduler::startAgent() const {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& assignment : setup_.environment)
    env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
  p.setProcessEnvironment(env);
  p.setProgram(setup_.executable);
  p.setArguments({QLatin1String(kBackgroundAgentSwitch)});
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!p.startDetached(&pid))
    return QStringLiteral("the background agent could not be started: ") + p.errorString();
  // The agent takes its lock first thing; one that has not within the bound, or that ended
  // without it, did not start.
  const auto until = std::chrono::steady_clock::now() + setup_.commandBound;
  while (!agentRunning(setup_.agentLockPath)) {
    if (std::chrono::steady_clock::now() >= until ||
        (::kill(pid_t(pid), 0) != 0 && errno == ESRCH && !agentRunning(setup_.agentLockPath)))
      return QStringLiteral("the background agent did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

BackgroundScheduler::Status BackgroundScheduler::sync(bool hasBackgroundJobs) const {
  const auto manager = hasUserManager();
  if (!manager) return Status::unavailable(manager.error());
  if (!*manager) return syncAutostart(hasBackgroundJobs);
  // A desktop that runs autostart entries through the user manager would start the jobs twice.
  if (QFileInfo::exists(autostartPath()) && !QFile::remove(autostartPath()))
    return Status::unavailable(QStringLiteral("could not remove ") + autostartPath());
  return syncUnits(hasBackgroundJobs);
}

BackgroundScheduler::Status BackgroundScheduler::syncAutostart(bool hasBackgroundJobs) const {
  if (hasBackgroundJobs) {
    QFile current(autostartPath());
    if (!current.open(QIODevice::ReadOnly) || current.readAll() != autostartText().toUtf8()) {
      current.close();
      const QString written = writeFileAtomically(autostartPath(), autostartText().toUtf8());
      if (!written.isEmpty()) return Status::unavailable(written);
    }
    if (!agentRunning(setup_.agentLockPath))
      if (const auto failed = startAgent()) return Status::unavailable(*failed);
  } else if (QFileInfo::exists(autostartPath()) && !QFile::remove(autostartPath())) {
    return Status::unavailable(QStringLiteral("could not remove ") + autostartPath());
  }
  return autostartStatus();
}

BackgroundScheduler::Status BackgroundScheduler::syncUnits(bool hasBackgroundJobs) const {
  QString error;
  const bool enabled = isEnabled(&error);
  if (!error.isEmpty()) return Status::unavailable(error);
  if (hasBackgroundJobs) {
    // The units are rewritten when they differ (the application moved, the data folder changed).
    const auto same = [](const QString& path, const QString& text) {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) && f.readAll() == text.toUtf8();
    };
    if (enabled && same(servicePath(), serviceText()) && same(timerPath(), timerText()))
      return Status::registered();
    for (const auto& [path, text] :
         {std::pair{servicePath(), serviceText()}, std::pair{timerPath(), timerText()}}) {
      const QString written = writeFileAtomically(path, text.toUtf8());
      if (!written.isEmpty()) return Status::unavailable(written);
    }
    const Outcome reload = systemctl({QStringLiteral("daemon-reload")});
    if (reload.exitCode != 0)
      return Status::unavailable(failure(reload, QStringLiteral("systemctl daemon-reload failed")));
    if (!enabled) {
      const Outcome on = systemctl({QStringLiteral("enable"), QStringLiteral("--now"), timerName()});
      if (on.exitCode != 0)
        return Status::unavailable(failure(on, QStringLiteral("systemctl enable failed")));
    }
  } else {
    if (!enabled) return Status::notRegistered();
    const Outcome off = systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timerName()});
    if (off.exitCode != 0)
      return Status::unavailable(failure(off, QStringLiteral("systemctl disable failed")));
    QFile::remove(timerPath());
    QFile::remove(servicePath());
    systemctl({QStringLiteral("daemon-reload")});
  }
  QString after;
  const bool now = isEnabled(&after);
  if (!after.isEmpty()) return Status::unavailable(after);
  return now ? Status::registered() : Status::notRegistered();
}

}  // namespace navrillo
