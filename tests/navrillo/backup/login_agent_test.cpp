// The login agent's units, checked by systemd's own verifier; its registration against a stand-in
// `systemctl` (no user manager runs here); and the real executable started as the unit starts it.
#include "backup/login_agent.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "backup/headless.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::readFile;
using test::writeFile;

// Splits one unit line's value into words the way systemd does for ExecStart= and Environment=:
// double-quoted words with backslash escapes, "%%" for "%" and "$$" for "$".
QStringList unitWords(const QString& value) {
  QStringList words;
  QString word;
  bool quoted = false, any = false;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
      const QChar n = value[++i];
      word += n == QLatin1Char('n') ? QChar('\n') : n;
    } else if (c == QLatin1Char('"')) {
      quoted = !quoted;
      any = true;
    } else if ((c == QLatin1Char('%') || c == QLatin1Char('$')) && i + 1 < value.size() &&
               value[i + 1] == c) {
      word += c;
      ++i;
    } else if (!quoted && c == QLatin1Char(' ')) {
      if (any || !word.isEmpty()) words.append(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.isEmpty()) words.append(word);
  return words;
}

QStringList values(const QString& unit, const QString& key) {
  QStringList out;
  for (const QString& line : unit.split(QLatin1Char('\n')))
    if (line.startsWith(key + QLatin1Char('='))) out.append(line.mid(key.size() + 1));
  return out;
}

// A `systemctl` that keeps the timer's state in a file beside it and logs every call.
struct SystemctlStandIn {
  QTemporaryDir dir;
  QString program = dir.filePath("systemctl");
  QString log = dir.filePath("calls");
  explicit SystemctlStandIn(const QString& refuseWith = {}, bool freeze = false) {
    QString script = QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(log);
    if (freeze) script += QStringLiteral("kill -STOP $$\n");
    if (!refuseWith.isEmpty())
      script +=
          QStringLiteral("case \"$2\" in enable|disable) echo '%1' >&2; exit 1;; esac\n").arg(refuseWith);
    script += QStringLiteral(
                  "state='%1'\n"
                  "case \"$2\" in\n"
                  "  is-enabled) if [ -f \"$state\" ]; then echo enabled; else echo disabled; exit 1; fi;;\n"
                  "  enable) touch \"$state\";;\n"
                  "  disable) rm -f \"$state\";;\n"
                  "esac\n")
                  .arg(dir.filePath("enabled"));
    writeFile(program, script.toUtf8());
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QStringList calls() const {
    if (!QFile::exists(log)) return {};
    return QString::fromUtf8(readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
};

struct Agent {
  QTemporaryDir home;
  BackgroundScheduler::Setup setup;
  explicit Agent(const QString& systemctl) {
    setup.unitFolder = home.filePath("config/systemd/user");
    setup.executable = home.filePath("Brevane 100%/brevane");
    setup.systemctl = systemctl;
    setup.environment = {"BREVANE_DATA_DIR=" + home.filePath("data $HOME \"quoted\"")};
    setup.commandBound = std::chrono::milliseconds(2000);
  }
};

using Status = BackgroundScheduler::Status;

TEST(LoginAgent, RegistersWhileJobsNeedItAndReportsTheManagersAnswer) {
  SystemctlStandIn systemctl;
  Agent a(systemctl.program);
  const BackgroundScheduler agent(a.setup);
  EXPECT_EQ(agent.status(), Status::notRegistered());
  EXPECT_EQ(agent.sync(false), Status::notRegistered());
  EXPECT_TRUE(systemctl.calls().isEmpty());  // no units, nothing to ask

  EXPECT_EQ(agent.sync(true), Status::registered());
  EXPECT_TRUE(QFileInfo::exists(agent.servicePath()) && QFileInfo::exists(agent.timerPath()));
  EXPECT_EQ(systemctl.calls(),
            (QStringList{"--user daemon-reload", "--user enable --now com.morvenly.navrillo.scheduler.timer",
                         "--user is-enabled com.morvenly.navrillo.scheduler.timer"}));
  // Already enabled with the same units: nothing is changed.
  const qsizetype before = systemctl.calls().size();
  EXPECT_EQ(agent.sync(true), Status::registered());
  EXPECT_EQ(systemctl.calls().size(), before + 1);

  EXPECT_EQ(agent.sync(false), Status::notRegistered());
  EXPECT_FALSE(QFileInfo::exists(agent.servicePath()) || QFileInfo::exists(agent.timerPath()));
  EXPECT_TRUE(systemctl.calls().contains("--user disable --now com.morvenly.navrillo.scheduler.timer"));
}

TEST(LoginAgent, AManagerThatRefusesOrDoesNotAnswerIsReportedUnavailable) {
  {
    SystemctlStandIn refusing(QStringLiteral("Failed to connect to bus: No medium found"));
    Agent a(refusing.program);
    EXPECT_EQ(BackgroundScheduler(a.setup).sync(true),
              Status::unavailable("Failed to connect to bus: No medium found"));
  }
  {
    Agent a(QStringLiteral("/nonexistent/systemctl"));
    const Status s = BackgroundScheduler(a.setup).sync(true);
    EXPECT_EQ(s.kind, Status::Kind::unavailable);
    EXPECT_TRUE(s.message.startsWith("systemd user services are not available")) << s.message.toStdString();
  }
  {
    // A frozen systemctl: the call ends at its bound and the stopped process is killed.
    SystemctlStandIn frozen({}, true);
    Agent a(frozen.program);
    a.setup.commandBound = std::chrono::milliseconds(300);
    writeFile(BackgroundScheduler(a.setup).timerPath(), "x");
    EXPECT_EQ(BackgroundScheduler(a.setup).status(), Status::unavailable("systemctl did not answer in time"));
  }
}

TEST(LoginAgent, TheUnitsPassSystemdsVerifier) {
  const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
  if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
  SystemctlStandIn systemctl;
  Agent a(systemctl.program);
  // The verifier wants the program to exist and be executable.
  writeFile(a.setup.executable, "#!/bin/sh\n");
  QFile::setPermissions(a.setup.executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const BackgroundScheduler agent(a.setup);
  ASSERT_EQ(agent.sync(true), Status::registered());
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(analyze, {"verify", agent.servicePath(), agent.timerPath()});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString out = QString::fromUtf8(p.readAll());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  // Unknown keys and bad values are only warnings for the verifier: none may appear.
  EXPECT_FALSE(out.contains(a.setup.unitFolder)) << out.toStdString();

  const QString service = QString::fromUtf8(readFile(agent.servicePath()));
  EXPECT_EQ(unitWords(values(service, "ExecStart").value(0)),
            (QStringList{a.setup.executable, "--run-due-jobs"}));
  EXPECT_EQ(unitWords(values(service, "Environment").value(0)), a.setup.environment);
}

#ifdef BREVANE_EXECUTABLE
// The real executable, started from the unit's own ExecStart= and Environment= lines without a
// display: it runs the due background job into a mount folder, records it and exits 0; a job of a
// member is refused with status 1 and no line on standard error.
TEST(LoginAgent, TheExecutableRunsTheDueJobsAsTheUnitStartsIt) {
  QTemporaryDir home;
  const QString data = home.filePath("data dir");
  const QString jobsPath = data + "/Navrillo/jobs.json";
  const QString hostStore = data + "/brevane-store.json";
  test::writeHostStore(hostStore, {{"admin1", "admin"}, {"member1", "member"}});
  writeFile(home.filePath("src/notes.txt"), "hello");
  BackupJob j = test::owned(test::job("nightly", home.filePath("mount")), "admin1", hostStore);
  j.mode = ScheduleMode::launchd;
  j.sourcePaths = {home.filePath("src")};
  writeFile(jobsPath, JobsFile::encode({j}));

  BackgroundScheduler::Setup setup;
  setup.unitFolder = home.filePath("config/systemd/user");
  setup.executable = QStringLiteral(BREVANE_EXECUTABLE);
  setup.environment = {"BREVANE_DATA_DIR=" + data, "XDG_CONFIG_HOME=" + home.filePath("config"),
                       "XDG_DATA_HOME=" + home.filePath("share")};
  const QString service = BackgroundScheduler(setup).serviceText();
  const QStringList command = unitWords(values(service, "ExecStart").value(0));
  QProcessEnvironment env;  // systemd starts services with a small environment of its own
  env.insert("PATH", "/usr/bin:/bin");
  env.insert("HOME", home.path());
  for (const QString& assignment : values(service, "Environment")) {
    const QString word = unitWords(assignment).value(0);
    env.insert(word.section('=', 0, 0), word.section('=', 1));
  }
  auto start = [&](int* status) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(120000)) p.kill();
    p.waitForFinished(5000);
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardError());
  };
  int status = -1;
  QString err = start(&status);
  EXPECT_EQ(status, 0) << err.toStdString();
  const QStringList runs =
      QDir(home.filePath("mount/Navrillo Backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(runs.size(), 1);
  EXPECT_EQ(readFile(home.filePath("mount/Navrillo Backups/" + runs.first() + "/src/notes.txt")), "hello");
  EXPECT_EQ(test::readJobs(jobsPath).first().lastSucceeded, true);

  j = test::readJobs(jobsPath).first();
  j.ownerId = QStringLiteral("member1");
  j.lastRun.reset();
  writeFile(jobsPath, JobsFile::encode({j}));
  err = start(&status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  EXPECT_EQ(test::readJobs(jobsPath).first().lastError,
            "owner grant is missing, revoked, or no longer an administrator");
}
#endif

}  // namespace
}  // namespace navrillo
