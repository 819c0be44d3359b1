// The login agent's units, checked by systemd's own verifier; its registration against a stand-in
// `systemctl` (no user manager runs here); the autostart entry and staying agent used without a
// manager, the entry checked by desktop-file-validate and started by GLib's launcher; and the real
// executable started as the unit and the entry start it.
#include "backup/login_agent.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "backup/headless.hpp"
#include "support.hpp"
#include "support/paths.hpp"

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

// A `systemctl` that keeps the timer's state in a file beside it and logs every call. `manager` is
// what `is-system-running` prints: a state line, or a line on standard error and no state.
struct SystemctlStandIn {
  QTemporaryDir dir;
  QString program = dir.filePath("systemctl");
  QString log = dir.filePath("calls");
  explicit SystemctlStandIn(const QString& refuseWith = {}, bool freeze = false,
                            const QString& manager = QStringLiteral("echo running")) {
    QString script = QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(log);
    if (freeze) script += QStringLiteral("kill -STOP $$\n");
    script += QStringLiteral("if [ \"$2\" = is-system-running ]; then %1; exit 0; fi\n").arg(manager);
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
    setup.autostartFolder = home.filePath("config/autostart");
    setup.executable = home.filePath("Brevane 100%/brevane");
    setup.systemctl = systemctl;
    setup.environment = {"BREVANE_DATA_DIR=" + home.filePath("data $HOME \"quoted\"")};
    setup.agentLockPath = home.filePath("background-agent.lock");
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
  // No units: only the manager is asked whether it runs.
  EXPECT_EQ(systemctl.calls(), (QStringList{"--user is-system-running", "--user is-system-running"}));

  EXPECT_EQ(agent.sync(true), Status::registered());
  EXPECT_TRUE(QFileInfo::exists(agent.servicePath()) && QFileInfo::exists(agent.timerPath()));
  EXPECT_FALSE(QFileInfo::exists(agent.autostartPath()));
  EXPECT_EQ(systemctl.calls().mid(2),
            (QStringList{"--user is-system-running", "--user daemon-reload",
                         "--user enable --now com.morvenly.navrillo.scheduler.timer",
                         "--user is-enabled com.morvenly.navrillo.scheduler.timer"}));
  // Already enabled with the same units: nothing is changed.
  const qsizetype before = systemctl.calls().size();
  EXPECT_EQ(agent.sync(true), Status::registered());
  EXPECT_EQ(systemctl.calls().size(), before + 2);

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
    // A frozen systemctl: the call ends at its bound and the stopped process is killed. It is not
    // taken for a missing manager, so no autostart entry appears beside units that may be live.
    SystemctlStandIn frozen({}, true);
    Agent a(frozen.program);
    a.setup.commandBound = std::chrono::milliseconds(300);
    const BackgroundScheduler agent(a.setup);
    writeFile(agent.timerPath(), "x");
    EXPECT_EQ(agent.status(), Status::unavailable("systemctl did not answer in time"));
    EXPECT_EQ(agent.sync(true), Status::unavailable("systemctl did not answer in time"));
    EXPECT_FALSE(QFileInfo::exists(agent.autostartPath()));
  }
}

// PATH replaced for one scope, so `systemctl` is looked up where there is none.
struct PathOverride {
  QByteArray saved = qgetenv("PATH");
  explicit PathOverride(const QString& path) { qputenv("PATH", path.toUtf8()); }
  ~PathOverride() { qputenv("PATH", saved); }
};

// Without a user manager the agent is an autostart entry and the process it starts, which stays:
// the entry is written while jobs need it (rewritten when it is outdated) and the agent started at
// once when none runs, and the state is what runs: an entry without a running agent is not active.
// Once no job needs it the entry goes (the agent then ends by itself). A systemctl that answers
// without a running manager is never asked to enable anything.
TEST(LoginAgent, WithoutAUserManagerTheAgentIsAnAutostartedProcessThatStays) {
  QTemporaryDir emptyPath;
  SystemctlStandIn offline({}, false, QStringLiteral("echo offline; exit 1"));
  SystemctlStandIn noBus({}, false,
                         QStringLiteral("echo 'Failed to connect to bus: No medium found' >&2; exit 1"));
  const struct {
    const char* name;
    QString systemctl;
  } cases[] = {
      {"not on PATH", QStringLiteral("systemctl")},
      {"missing program", QStringLiteral("/nonexistent/systemctl")},
      {"manager offline", offline.program},
      {"bus unreachable", noBus.program},
  };
  const PathOverride path(emptyPath.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a(c.systemctl);
    test::AgentStandIn running(a.home.path(), a.setup.agentLockPath);
    a.setup.executable = running.program;
    const BackgroundScheduler agent(a.setup);
    EXPECT_EQ(agent.status(), Status::notRegistered());
    EXPECT_EQ(agent.sync(false), Status::notRegistered());
    EXPECT_FALSE(QFileInfo::exists(a.setup.autostartFolder));

    EXPECT_EQ(agent.sync(true), Status::registered());
    EXPECT_EQ(readFile(agent.autostartPath()), agent.autostartText().toUtf8());
    EXPECT_EQ(readFile(running.arguments), "--background-agent\n");
    EXPECT_FALSE(QFileInfo::exists(agent.timerPath()) || QFileInfo::exists(agent.servicePath()));
    writeFile(agent.autostartPath(), "[Desktop Entry]\nExec=/old/brevane --run-due-jobs\n");
    EXPECT_EQ(agent.sync(true), Status::registered());
    EXPECT_EQ(readFile(agent.autostartPath()), agent.autostartText().toUtf8());
    EXPECT_EQ(agent.status(), Status::registered());

    // The agent ended (the session's processes were stopped): the entry alone is not active, and
    // the next synchronisation starts it again.
    running.stop();
    EXPECT_EQ(agent.status(), Status::unavailable("the background agent is not running"));
    EXPECT_EQ(agent.sync(true), Status::registered());

    EXPECT_EQ(agent.sync(false), Status::notRegistered());
    EXPECT_FALSE(QFileInfo::exists(agent.autostartPath()));
  }
  for (const SystemctlStandIn* s : {&offline, &noBus})
    for (const QString& call : s->calls()) EXPECT_EQ(call, "--user is-system-running");

  // An agent that does not start, or cannot be started: said so, never active.
  {
    Agent a(QStringLiteral("/nonexistent/systemctl"));
    a.setup.commandBound = std::chrono::milliseconds(500);
    test::AgentStandIn ends(a.home.path(), a.setup.agentLockPath, false);
    a.setup.executable = ends.program;
    EXPECT_EQ(BackgroundScheduler(a.setup).sync(true),
              Status::unavailable("the background agent did not start"));
    a.setup.executable = a.home.filePath("missing/brevane");
    const Status s = BackgroundScheduler(a.setup).sync(true);
    EXPECT_EQ(s.kind, Status::Kind::unavailable);
    EXPECT_TRUE(s.message.startsWith("the background agent could not be started: "))
        << s.message.toStdString();
  }

  // A folder that cannot be made: the write's own words, and nothing claims to be registered.
  Agent blocked(QStringLiteral("/nonexistent/systemctl"));
  writeFile(blocked.setup.autostartFolder, "a file in the way");
  const Status s = BackgroundScheduler(blocked.setup).sync(true);
  EXPECT_EQ(s.kind, Status::Kind::unavailable);
  EXPECT_TRUE(s.message.startsWith("The folder could not be created")) << s.message.toStdString();
}

// Once a manager answers, the timer takes over and the entry goes: a desktop that starts autostart
// entries through the manager would otherwise run the jobs twice. A degraded manager (some other
// unit failed, a common state, with a non-zero status) still runs timers.
TEST(LoginAgent, AManagerThatAppearsReplacesTheAutostartEntry) {
  for (const QString& manager : {QStringLiteral("echo running"), QStringLiteral("echo degraded; exit 1")}) {
    SCOPED_TRACE(manager.toStdString());
    SystemctlStandIn systemctl({}, false, manager);
    Agent a(systemctl.program);
    const BackgroundScheduler agent(a.setup);
    Agent before(QStringLiteral("/nonexistent/systemctl"));
    before.setup.autostartFolder = a.setup.autostartFolder;
    test::AgentStandIn staying(before.home.path(), before.setup.agentLockPath);
    before.setup.executable = staying.program;
    ASSERT_EQ(BackgroundScheduler(before.setup).sync(true), Status::registered());
    ASSERT_TRUE(QFileInfo::exists(agent.autostartPath()));
    EXPECT_EQ(agent.sync(true), Status::registered());
    EXPECT_FALSE(QFileInfo::exists(agent.autostartPath()));
    EXPECT_TRUE(QFileInfo::exists(agent.timerPath()));
    EXPECT_TRUE(systemctl.calls().contains("--user enable --now com.morvenly.navrillo.scheduler.timer"));
  }
}

// The entry is valid for the freedesktop validator, and GLib's launcher (what desktops use to start
// autostart entries) hands the program exactly the path, switch and variables the agent was given,
// however odd their characters: with variables (started through `env`), and without, the program
// itself then being the entry's program unless its path holds "=" or "%".
TEST(LoginAgent, TheAutostartEntryPassesTheValidatorAndLaunchesWordForWord) {
  const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (validate.isEmpty() || gio.isEmpty()) GTEST_SKIP() << "desktop-file-validate or gio is not installed";
  const struct {
    const char* folder;
    QStringList environment;
  } cases[] = {
      {"odd $HOME %f `x` \\ \"q\" 'a' ~#;|&<>*?()=",
       {"BREVANE_DATA_DIR=data $x %u \\n\tend", "XDG_CONFIG_HOME=/c d"}},
      {"no variables, 100%% $1 \\\\", {}},
      {"no variables, spaced $1 \\\\ `x`", {}},
  };
  auto run = [](const QString& program, const QStringList& args, int* status) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) p.kill();
    p.waitForFinished(5000);
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Agent a(QStringLiteral("/nonexistent/systemctl"));
    a.setup.executable = a.home.filePath(QString::fromUtf8(c.folder) + "/prog");
    a.setup.environment = c.environment;
    // The program writes its arguments, then the two variables, one per line.
    writeFile(a.setup.executable,
              "#!/bin/sh\n"
              "{ for w in \"$@\"; do printf '%s\\n' \"$w\"; done\n"
              "  printf '%s\\n' \"$BREVANE_DATA_DIR\" \"$XDG_CONFIG_HOME\"; } > \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"$0.out\"\n");
    QFile::setPermissions(a.setup.executable,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const BackgroundScheduler agent(a.setup);
    // An agent already runs (this test holds its lock), so only the entry is written.
    const int held = BackgroundScheduler::holdAgentLock(a.setup.agentLockPath);
    ASSERT_GE(held, 0);
    ASSERT_EQ(agent.sync(true), Status::registered());
    ::close(held);

    int status = -1;
    const QString verdict = run(validate, {agent.autostartPath()}, &status);
    EXPECT_EQ(status, 0) << verdict.toStdString();
    EXPECT_TRUE(verdict.trimmed().isEmpty()) << verdict.toStdString();  // hints and warnings too

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("BREVANE_DATA_DIR");
    env.remove("XDG_CONFIG_HOME");
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.start(gio, {QStringLiteral("launch"), agent.autostartPath()});
    ASSERT_TRUE(launcher.waitForFinished(30000));
    ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAll().toStdString();
    // The launcher does not wait for the program: its output appears once it has run (bounded).
    const QString out = a.setup.executable + ".out";
    for (int i = 0; i < 500 && !QFileInfo::exists(out); ++i) QThread::msleep(20);
    QStringList expected{"--background-agent"};
    for (const char* name : {"BREVANE_DATA_DIR=", "XDG_CONFIG_HOME="}) {
      const QStringList set = c.environment.filter(QLatin1String(name));
      expected << (set.isEmpty() ? QString() : set.first().mid(qsizetype(strlen(name))));
    }
    EXPECT_EQ(QString::fromUtf8(readFile(out)).split('\n'), expected << "");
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

#ifdef BREVANE_HAS_EXECUTABLE
// A data folder with one due background job of an administrator into a mount folder, and the
// agent's setup naming the real executable with the variables that lead it to that folder.
struct RealAgent {
  QTemporaryDir home;
  const QString data = home.filePath("data dir");
  const QString jobsPath = data + "/Navrillo/jobs.json";
  const QString hostStore = data + "/brevane-store.json";
  BackupJob job;
  BackgroundScheduler::Setup setup;
  RealAgent() {
    test::writeHostStore(hostStore, {{"admin1", "admin"}, {"member1", "member"}});
    writeFile(home.filePath("src/notes.txt"), "hello");
    job = test::owned(test::job("nightly", home.filePath("mount")), "admin1", hostStore);
    job.mode = ScheduleMode::launchd;
    job.sourcePaths = {home.filePath("src")};
    writeFile(jobsPath, JobsFile::encode({job}));
    setup.unitFolder = home.filePath("config/systemd/user");
    setup.executable = QString::fromStdString(testsupport::binary_dir()) + QStringLiteral("/app/brevane");
    setup.environment = {"BREVANE_DATA_DIR=" + data, "XDG_CONFIG_HOME=" + home.filePath("config"),
                         "XDG_DATA_HOME=" + home.filePath("share")};
  }
};

// The real executable, started from the unit's own ExecStart= and Environment= lines without a
// display: it runs the due background job into a mount folder, records it and exits 0; a job of a
// member is refused with status 1 and no line on standard error.
TEST(LoginAgent, TheExecutableRunsTheDueJobsAsTheUnitStartsIt) {
  RealAgent a;
  const QString& jobsPath = a.jobsPath;
  QTemporaryDir& home = a.home;
  BackupJob j = a.job;
  const BackgroundScheduler::Setup& setup = a.setup;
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

// Without a user manager, the real executable as the window starts it for the autostart entry (the
// agent switch, the entry's variables): it takes the agent lock, runs the due job into the mount
// and stays; once the job is switched off in "jobs.json" it ends by itself.
TEST(LoginAgent, TheExecutableStaysAsTheAgentUntilNoJobNeedsIt) {
  RealAgent a;
  const QString &jobsPath = a.jobsPath, &data = a.data;
  QTemporaryDir& home = a.home;
  BackgroundScheduler::Setup setup = a.setup;
  setup.autostartFolder = home.filePath("config/autostart");
  setup.systemctl = QStringLiteral("/nonexistent/systemctl");
  setup.agentLockPath = data + "/Navrillo/background-agent.lock";
  setup.commandBound = std::chrono::milliseconds(30000);
  const BackgroundScheduler agent(setup);
  ASSERT_EQ(agent.sync(true), Status::registered());
  EXPECT_TRUE(
      test::waitUntil([&] { return test::readJobs(jobsPath).value(0).lastSucceeded == true; }, 120000));
  EXPECT_EQ(agent.status(), Status::registered());
  EXPECT_EQ(QDir(home.filePath("mount/Navrillo Backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
            1);

  JobsFile::update(jobsPath, [](QList<BackupJob>& jobs) { jobs[0].isEnabled = false; });
  const bool ended =
      test::waitUntil([&] { return !BackgroundScheduler::agentRunning(setup.agentLockPath); }, 30000);
  agent.sync(false);  // an agent still running ends once its entry is gone
  EXPECT_TRUE(ended);
  EXPECT_TRUE(
      test::waitUntil([&] { return !BackgroundScheduler::agentRunning(setup.agentLockPath); }, 30000));
}
#endif

}  // namespace
}  // namespace navrillo
