// What Navrillo asks of the desktop: opening files with their default application, showing an item
// in the desktop's own file view, a terminal in a folder, the system monitor. Tests hand in a
// recorder; the app hands in the Qt/XDG one.
#pragma once

#include <QString>

namespace navrillo {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  virtual void open(const QString& path) = 0;
  virtual void reveal(const QString& path) = 0;
  virtual void openTerminal(const QString& folder) = 0;
  virtual void openSystemMonitor() = 0;
};

// xdg-open through QDesktopServices; the terminal is x-terminal-emulator (Debian's alternative) started
// in the folder, falling back to $TERMINAL.
class XdgDesktopServices : public DesktopServices {
 public:
  void open(const QString& path) override;
  void reveal(const QString& path) override;
  void openTerminal(const QString& folder) override;
  void openSystemMonitor() override;
};

}  // namespace navrillo
