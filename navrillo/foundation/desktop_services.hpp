// What Navrillo asks of the desktop: opening files with their default application, showing an item
// in the desktop's own file view, a terminal in a folder, the system monitor. Tests hand in a
// recorder; the app hands in the Qt/XDG one.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace navrillo {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  virtual void open(const QString& path) = 0;
  virtual void reveal(const QString& path) = 0;
  virtual void openTerminal(const QString& folder) = 0;
  virtual void openSystemMonitor() = 0;
  // Whether the two calls above have anything to start; a control that would start nothing is
  // disabled and says why.
  virtual bool canOpenTerminal() const { return true; }
  virtual bool canOpenSystemMonitor() const { return true; }
};

// A program and its arguments, as a desktop entry's Exec or a terminal's command line gives them.
struct DesktopCommand {
  QString program;
  QStringList arguments;
  bool operator==(const DesktopCommand&) const = default;
};

// Files through QDesktopServices (xdg-open). The terminal is $TERMINAL, else the first installed of
// the usual emulators (Debian's x-terminal-emulator first). The system monitor is the first installed
// of the usual desktop entries, found in $XDG_DATA_HOME and $XDG_DATA_DIRS and started through its
// Exec line; else `top` in that terminal. Programs are looked up on the environment's PATH, and what
// is started gets that environment.
class XdgDesktopServices : public DesktopServices {
 public:
  explicit XdgDesktopServices(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
  void open(const QString& path) override;
  void reveal(const QString& path) override;
  void openTerminal(const QString& folder) override;
  void openSystemMonitor() override;
  bool canOpenTerminal() const override { return terminalCommand().has_value(); }
  bool canOpenSystemMonitor() const override { return systemMonitorCommand().has_value(); }

  // The terminal, running `command` when it is not empty.
  std::optional<DesktopCommand> terminalCommand(const QStringList& command = {}) const;
  std::optional<DesktopCommand> systemMonitorCommand() const;

  // The arguments of a desktop entry's Exec value (quoting and escapes undone, field codes
  // expanded for no files); nothing when the value is not well formed.
  static std::optional<QStringList> execArguments(const QString& exec, const QString& name = {},
                                                  const QString& icon = {}, const QString& entryPath = {});

 private:
  QString findProgram(const QString& name) const;
  std::optional<DesktopCommand> entryCommand(const QString& path) const;
  bool start(const DesktopCommand& command, const QString& folder) const;

  QProcessEnvironment env_;
};

}  // namespace navrillo
