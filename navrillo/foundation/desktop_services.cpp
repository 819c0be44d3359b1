/*
 * Hands files to the desktop's default handler and builds the command lines that start a terminal
 * or a system monitor, using the environment taken at construction. The command builders keep no
 * cache, so each call looks at the disk again, and they return nothing when no candidate is
 * usable. For a system monitor, desktopEntry parses an entry file, entryCommand checks it,
 * execArguments splits its Exec value and findProgram turns the first word into a program path.
 * Entries that ask for a terminal, and the fallback to top, go through terminalCommand.
 */
#include "foundation/desktop_services.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <array>

namespace navrillo {

namespace {

// Terminal emulators in the order they are tried, with the option after which the command to run
// follows (none: the command follows directly).
struct Terminal {
  const char* program;
  const char* runOption;
};
constexpr std::array kTerminals{
    Terminal{"x-terminal-emulator", "-e"},
    Terminal{"gnome-terminal", "--"},
    Terminal{"konsole", "-e"},
    Terminal{"xfce4-terminal", "-x"},
    Terminal{"mate-terminal", "-x"},
    Terminal{"lxterminal", "-e"},
    Terminal{"terminator", "-x"},
    Terminal{"alacritty", "-e"},
    Terminal{"kitty", ""},
    Terminal{"foot", ""},
    Terminal{"xterm", "-e"},
};

// The desktops' own system monitors, by desktop entry, in the order they are preferred.
constexpr std::array kSystemMonitors{
    "org.gnome.SystemMonitor.desktop",
    "gnome-system-monitor.desktop",
    "org.kde.plasma-systemmonitor.desktop",
    "org.kde.ksysguard.desktop",
    "ksysguard.desktop",
    "xfce4-taskmanager.desktop",
    "org.xfce.taskmanager.desktop",
    "lxtask.desktop",
    "mate-system-monitor.desktop",
    "lxqt-qps.desktop",
};

// The keys of a desktop entry's main group; localized keys ("Name[de]") are left out.
QHash<QString, QString> desktopEntry(const QString& path) {
  QHash<QString, QString> keys;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return keys;
  bool inEntry = false;
  for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      // Keys count only under this exact header, so the Exec of another group, such as a desktop
      // action, cannot be taken for the main one.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Skips lines without "=" (index -1) and lines with nothing before it (index 0).
    if (!inEntry || eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    // The first occurrence of a key wins. The split is at the first "=", so "Exec=env A=1 prog"
    // gives the value "env A=1 prog".
    if (!key.contains(QLatin1Char('[')) && !keys.contains(key)) keys.insert(key, line.mid(eq + 1).trimmed());
  }
  return keys;
}

// The escapes of a string value: \s \n \t \r and \\.
QString unescapeValue(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (c != QLatin1Char('\\') || i + 1 == value.size()) {
      out += c;
      continue;
    }
    // Taking the next character here consumes the pair in one pass, so an escaped backslash
    // followed by "s" stays a backslash and an "s". Unknown pairs keep their backslash, which lets
    // \" and \$ reach the quoting step in execArguments.
    const QChar n = value[++i];
    if (n == QLatin1Char('s'))
      out += QLatin1Char(' ');
    else if (n == QLatin1Char('n'))
      out += QLatin1Char('\n');
    else if (n == QLatin1Char('t'))
      out += QLatin1Char('\t');
    else if (n == QLatin1Char('r'))
      out += QLatin1Char('\r');
    else if (n == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    else
      out += QLatin1Char('\\') + QString(n);
  }
  return out;
}

// Exact, case-sensitive match; a missing key arrives as an empty string and reads as false.
bool isTrue(const QString& value) {
  return value == QLatin1String("true");
}

}  // namespace

XdgDesktopServices::XdgDesktopServices(QProcessEnvironment environment) : env_(std::move(environment)) {}

void XdgDesktopServices::open(const QString& path) {
  // fromLocalFile keeps characters such as "#" and "?" as part of the path, where parsing the text
  // as a URL would split it there.
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void XdgDesktopServices::reveal(const QString& path) {
  // Opens the containing folder: for /tmp/a/b.txt that is /tmp/a.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void XdgDesktopServices::openTerminal(const QString& folder) {
  if (std::optional<DesktopCommand> command = terminalCommand()) start(*command, folder);
}

void XdgDesktopServices::openSystemMonitor() {
  if (std::optional<DesktopCommand> command = systemMonitorCommand()) start(*command, env_.value("HOME"));
}

QString XdgDesktopServices::findProgram(const QString& name) const {
  if (name.isEmpty()) return {};
  // A name with a slash is a path and bypasses PATH. It must be absolute, because a relative one
  // would depend on this process's working directory.
  if (name.contains(QLatin1Char('/'))) {
    const QFileInfo info(name);
    return info.isAbsolute() && info.isFile() && info.isExecutable() ? name : QString();
  }
  QStringList dirs;
  for (const QString& dir : env_.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(dir)) dirs.append(dir);
  // An empty list would make the lookup use this process's own PATH.
  if (dirs.isEmpty()) return {};
  return QStandardPaths::findExecutable(name, dirs);
}

std::optional<DesktopCommand> XdgDesktopServices::terminalCommand(const QStringList& command) const {
  auto make = [&](const QString& program, const QString& runOption) {
    QStringList arguments;
    // Without a command the run option is left out too, so the terminal starts as it would by
    // itself. With /usr/bin/top, gnome-terminal gets "-- /usr/bin/top", while kitty gets just the
    // path.
    if (!command.isEmpty()) {
      if (!runOption.isEmpty()) arguments.append(runOption);
      arguments += command;
    }
    return DesktopCommand{program, arguments};
  };
  // The user's own choice first, called as x-terminal-emulator is.
  if (const QString chosen = findProgram(env_.value(QStringLiteral("TERMINAL"))); !chosen.isEmpty())
    return make(chosen, QStringLiteral("-e"));
  // Also reached when $TERMINAL is set but findProgram cannot resolve it.
  for (const Terminal& t : kTerminals)
    if (const QString program = findProgram(QString::fromLatin1(t.program)); !program.isEmpty())
      return make(program, QString::fromLatin1(t.runOption));
  return std::nullopt;
}

std::optional<DesktopCommand> XdgDesktopServices::systemMonitorCommand() const {
  QString dataHome = env_.value(QStringLiteral("XDG_DATA_HOME"));
  // Covers an unset variable as well, since an empty string is not an absolute path.
  if (!QDir::isAbsolutePath(dataHome))
    dataHome = env_.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share");
  QStringList dirs{dataHome};
  QString dataDirs = env_.value(QStringLiteral("XDG_DATA_DIRS"));
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(dir)) dirs.append(dir);
  // The entry name is the outer loop, so the preference order outranks the folder order: a GNOME
  // monitor in /usr/share is chosen before an lxtask entry in the user's own folder.
  for (const char* id : kSystemMonitors) {
    for (const QString& dir : dirs) {
      const QString path = dir + QStringLiteral("/applications/") + QLatin1String(id);
      if (!QFileInfo(path).isFile()) continue;
      // The first folder holding the entry decides, as a user's own copy hides the system's.
      if (std::optional<DesktopCommand> command = entryCommand(path)) return command;
      // An unusable entry, for example one with Hidden=true, ends the search for this name without
      // trying later folders; the next name follows.
      break;
    }
  }
  if (const QString top = findProgram(QStringLiteral("top")); !top.isEmpty()) return terminalCommand({top});
  return std::nullopt;
}

std::optional<DesktopCommand> XdgDesktopServices::entryCommand(const QString& path) const {
  const QHash<QString, QString> entry = desktopEntry(path);
  if (entry.value(QStringLiteral("Type")) != QLatin1String("Application") ||
      isTrue(entry.value(QStringLiteral("Hidden"))))
    return std::nullopt;
  // A TryExec that is present but empty also rejects the entry, as findProgram finds nothing for
  // an empty name.
  if (entry.contains(QStringLiteral("TryExec")) &&
      findProgram(unescapeValue(entry.value(QStringLiteral("TryExec")))).isEmpty())
    return std::nullopt;
  // Exec is passed raw because execArguments undoes its escapes itself; Name and Icon must be
  // unescaped here.
  std::optional<QStringList> arguments =
      execArguments(entry.value(QStringLiteral("Exec")), unescapeValue(entry.value(QStringLiteral("Name"))),
                    unescapeValue(entry.value(QStringLiteral("Icon"))), path);
  // Besides rejecting malformed values, this guards takeFirst below, which needs a non-empty list.
  if (!arguments || arguments->isEmpty()) return std::nullopt;
  const QString program = findProgram(arguments->takeFirst());
  if (program.isEmpty()) return std::nullopt;
  // Gives nothing when no terminal is found, so the caller moves on to the next monitor.
  if (isTrue(entry.value(QStringLiteral("Terminal"))))
    return terminalCommand(QStringList{program} + *arguments);
  return DesktopCommand{program, *arguments};
}

std::optional<QStringList> XdgDesktopServices::execArguments(const QString& exec, const QString& name,
                                                             const QString& icon, const QString& entryPath) {
  // Escapes are undone before quotes are read, so two layers apply: "a\\$b" in the file becomes
  // "a\$b" here and then the word a$b.
  const QString value = unescapeValue(exec);
  // Split into words: a double-quoted word may hold spaces, and inside it \" \` \$ \\ stand for
  // the character itself.
  QStringList words;
  QString word;
  // inWord is kept apart from the text of the word so that "" still yields an empty argument,
  // while a run of blanks yields none.
  bool inWord = false, quoted = false;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        quoted = false;
      } else if (c == QLatin1Char('\\') && i + 1 < value.size() &&
                 QStringLiteral("\"`$\\").contains(value[i + 1])) {
        word += value[++i];
      } else {
        word += c;
      }
    } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (inWord) words.append(word);
      word.clear();
      inWord = false;
    } else if (c == QLatin1Char('"')) {
      // A quote may open in the middle of a word: a"b c"d becomes the single word ab cd.
      quoted = inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return std::nullopt;
  if (inWord) words.append(word);

  // Field codes: no files are passed, so the file and URL codes go away.
  QStringList out;
  for (const QString& w : words) {
    // Turns one word into two arguments, so it works only when %i stands alone; inside a longer
    // word it is an unknown code and rejects the value.
    if (w == QLatin1String("%i")) {
      if (!icon.isEmpty()) out += {QStringLiteral("--icon"), icon};
      continue;
    }
    QString expanded;
    bool hadFileCode = false;
    for (qsizetype i = 0; i < w.size(); ++i) {
      if (w[i] != QLatin1Char('%')) {
        expanded += w[i];
        continue;
      }
      if (i + 1 == w.size()) return std::nullopt;
      // Expanded text is not split again: %c with the name "System Monitor" stays one argument.
      const QChar code = w[++i];
      if (code == QLatin1Char('%'))
        expanded += QLatin1Char('%');
      else if (code == QLatin1Char('c'))
        expanded += name;
      else if (code == QLatin1Char('k'))
        expanded += entryPath;
      else if (QStringLiteral("fFuUdDnNvm").contains(code))
        hadFileCode = true;
      else
        return std::nullopt;
    }
    // Drops a word that held nothing but file codes, such as %U. A word like --file=%f stays as
    // --file=, and a quoted empty word is kept.
    if (hadFileCode && expanded.isEmpty()) continue;
    out.append(expanded);
  }
  return out;
}

bool XdgDesktopServices::start(const DesktopCommand& command, const QString& folder) const {
  QProcess process;
  process.setProgram(command.program);
  process.setArguments(command.arguments);
  process.setProcessEnvironment(env_);
  // Without a folder the program inherits this process's working directory.
  if (!folder.isEmpty()) process.setWorkingDirectory(folder);
  // Detached, so the program keeps running after the local QProcess is destroyed and after the
  // application exits. The result tells only whether it could be started.
  return process.startDetached();
}

}  // namespace navrillo
