// The desktop's system monitor and terminal as XdgDesktopServices finds them: desktop entries in a
// temporary XDG_DATA_HOME and XDG_DATA_DIRS, stand-in programs on a temporary PATH that write down
// how they were started, and the Exec lines of desktop entries taken apart.
#include "foundation/desktop_services.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "support.hpp"

namespace navrillo {
namespace {

using test::readFile;
using test::waitUntil;
using test::writeFile;

// The services receive their whole environment from env(), so the programs and entries of the real
// desktop do not affect the results. program() puts a script on the temporary PATH, entry() writes
// a desktop entry into one of the data folders, and ran() waits for what a started script wrote.
// Files pile up within a test, so later steps build on earlier ones.
class DesktopServicesTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString p(const QString& name) const { return dir.filePath(name); }
  // Everything the services look at lives in the temporary folder.
  QProcessEnvironment env() const {
    // Starts empty rather than as a copy of the system environment, so a TERMINAL set on the
    // developer's machine cannot leak in.
    QProcessEnvironment e;
    e.insert("HOME", p("home"));
    e.insert("XDG_DATA_HOME", p("home/.local/share"));
    e.insert("XDG_DATA_DIRS", p("data") + ":" + p("more"));
    e.insert("PATH", p("bin"));
    return e;
  }
  // A program on the temporary PATH that writes its folder and arguments to <name>.out.
  QString program(const QString& name) {
    const QString path = p("bin/" + name);
    // The shell is named by its full path and echo is built into it, so the script works although
    // PATH holds only the temporary bin folder. "$*" joins the arguments with spaces, so the
    // output does not show where one ended and the next began.
    writeFile(path, "#!/bin/sh\necho \"$PWD $*\" > '" + p(name + ".out").toUtf8() + "'\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
  }
  void entry(const QString& dataDir, const QString& id, const QByteArray& keys) {
    writeFile(p(dataDir + "/applications/" + id), "[Desktop Entry]\nType=Application\nName=Monitor\n" + keys);
  }
  // What the stand-in `name` wrote, once it has run.
  QByteArray ran(const QString& name) {
    const QString out = p(name + ".out");
    // The shell creates the output file before echo fills it, so existence alone is not enough;
    // the closing newline shows that the line is complete. If it does not arrive in time the
    // result is empty.
    if (!waitUntil([&] { return QFileInfo::exists(out) && readFile(out).endsWith('\n'); })) return {};
    // Trimming also removes the space that echo leaves after the folder when there were no
    // arguments.
    return readFile(out).trimmed();
  }
};

TEST_F(DesktopServicesTest, TheSystemMonitorIsTheFirstUsableEntryElseTopInATerminal) {
  // Both monitor programs exist from the first case on, yet "nothing installed" expects no
  // command: a program counts only through a desktop entry.
  const QString gnome = program("gnome-monitor"), xfce = program("xfce-monitor"), term = p("bin/xterm"),
                top = p("bin/top");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<DesktopCommand> expected;
  };
  // The order matters, because each case adds to the files left by those before it. The last one,
  // for example, needs the top and xterm made by the second and third.
  const std::vector<Case> cases = {
      {"nothing installed", [] {}, std::nullopt},
      {"top without a terminal", [&] { program("top"); }, std::nullopt},
      {"top in a terminal", [&] { program("xterm"); }, DesktopCommand{term, {"-e", top}}},
      {"one entry", [&] { entry("more", "xfce4-taskmanager.desktop", "Exec=xfce-monitor %U\n"); },
       DesktopCommand{xfce, {}}},
      {"the preferred entry wins",
       [&] { entry("data", "gnome-system-monitor.desktop", "Exec=" + gnome.toUtf8() + " --tab=%f -x\n"); },
       DesktopCommand{gnome, {"--tab=", "-x"}}},
      {"a user's hidden copy hides it",
       [&] {
         // The user's data folder is searched before the others, so the hidden file masks the
         // entry of the same name in "data". The choice then falls to the xfce entry from the
         // earlier case.
         entry("home/.local/share", "gnome-system-monitor.desktop", "Exec=gnome-monitor\nHidden=true\n");
       },
       DesktopCommand{xfce, {}}},
      {"a missing TryExec skips it",
       [&] {
         // No program called plasma-mon is ever created, so the TryExec test fails and the entry
         // is passed over.
         entry("data", "org.kde.plasma-systemmonitor.desktop", "Exec=xfce-monitor\nTryExec=plasma-mon\n");
       },
       DesktopCommand{xfce, {}}},
      {"a terminal entry runs in the terminal",
       [&] {
         // Terminal=true wraps the command: "top -d 2" becomes xterm -e, the full path of top,
         // then -d 2.
         entry("home/.local/share", "org.gnome.SystemMonitor.desktop", "Exec=top -d 2\nTerminal=true\n");
       },
       DesktopCommand{term, {"-e", top, "-d", "2"}}},
  };
  for (const Case& c : cases) {
    c.arrange();
    XdgDesktopServices desktop(env());
    EXPECT_EQ(desktop.systemMonitorCommand(), c.expected) << c.name;
    EXPECT_EQ(desktop.canOpenSystemMonitor(), c.expected.has_value()) << c.name;
  }
}

TEST_F(DesktopServicesTest, TheSystemMonitorEntryReallyStarts) {
  program("monitor-standin");
  entry("data", "xfce4-taskmanager.desktop", "Exec=monitor-standin --from \"the menu\" %U\n");
  // The monitor is started in the home folder, which must exist for that; the script reports it
  // back through $PWD. %U adds no argument, as no files are passed.
  QDir().mkpath(p("home"));
  XdgDesktopServices(env()).openSystemMonitor();
  EXPECT_EQ(ran("monitor-standin"), p("home").toUtf8() + " --from the menu");
}

TEST_F(DesktopServicesTest, TheTerminalStartsInTheFolderOrIsReportedMissing) {
  const QString folder = p("work/a folder");
  QDir().mkpath(folder);
  XdgDesktopServices none(env());
  EXPECT_FALSE(none.canOpenTerminal());
  EXPECT_FALSE(none.terminalCommand());
  none.openTerminal(folder);  // starts nothing, and says nothing either: the button said why

  // With konsole as the only terminal it is chosen, and the command to run follows -e. It stays
  // installed below, so the next steps show precedence and not mere availability.
  program("konsole");
  EXPECT_EQ(XdgDesktopServices(env()).terminalCommand({"top"}),
            (DesktopCommand{p("bin/konsole"), {"-e", "top"}}));
  program("x-terminal-emulator");
  XdgDesktopServices desktop(env());
  EXPECT_TRUE(desktop.canOpenTerminal());
  desktop.openTerminal(folder);
  EXPECT_EQ(ran("x-terminal-emulator"), folder.toUtf8());
  EXPECT_FALSE(QFileInfo::exists(p("konsole.out"))) << "Debian's chosen terminal comes first";

  QProcessEnvironment chosen = env();
  // program() creates the script and returns its full path, which becomes TERMINAL. That choice
  // outranks x-terminal-emulator, which is still on the PATH.
  chosen.insert("TERMINAL", program("my-term"));
  EXPECT_EQ(XdgDesktopServices(chosen).terminalCommand({"top"}),
            (DesktopCommand{p("bin/my-term"), {"-e", "top"}}));
}

TEST(DesktopEntryExec, ArgumentsAreUnquotedAndFieldCodesExpanded) {
  struct Case {
    const char* exec;
    std::optional<QStringList> expected;
  };
  // Escapes are decoded before the line is split, so "mon\s--flag" gives two arguments, and four
  // backslashes inside quotes shrink to one over two rounds. %i yields two arguments, --icon and
  // the name, and %% a plain percent sign. An open quote, an unknown code or a lone % at the end
  // rejects the whole line instead of yielding part of it.
  const std::vector<Case> cases = {
      {"gnome-system-monitor", QStringList{"gnome-system-monitor"}},
      {"  mon   --a  %U ", QStringList{"mon", "--a"}},
      {R"("/opt/my app/mon" "say \"hi\" \$HOME \\\\x")",
       QStringList{"/opt/my app/mon", R"(say "hi" $HOME \x)"}},
      {"mon %i %c %k 100%%",
       QStringList{"mon", "--icon", "utilities", "System Monitor", "/e.desktop", "100%"}},
      {"mon\\s--flag", QStringList{"mon", "--flag"}},
      {"mon \"open", std::nullopt},
      {"mon %z", std::nullopt},
      {"mon 50%", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XdgDesktopServices::execArguments(c.exec, "System Monitor", "utilities", "/e.desktop"),
              c.expected)
        << c.exec;
  EXPECT_EQ(XdgDesktopServices::execArguments("mon %i"), QStringList{"mon"}) << "no icon, no option";
}

}  // namespace
}  // namespace navrillo
