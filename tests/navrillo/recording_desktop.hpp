#pragma once
// A desktop for the views' tests: it opens, reveals and starts nothing, and records each request
// as "open PATH", "reveal PATH", "terminal FOLDER" or "monitor"; it has a terminal unless told not.
#include <QStringList>

#include "foundation/desktop_services.hpp"

namespace navrillo::test {

class RecordingDesktop : public DesktopServices {
 public:
  QStringList calls;
  bool terminalInstalled = true;
  void open(const QString& p) override { calls.append("open " + p); }
  void reveal(const QString& p) override { calls.append("reveal " + p); }
  void openTerminal(const QString& f) override { calls.append("terminal " + f); }
  void openSystemMonitor() override { calls.append("monitor"); }
  bool canOpenTerminal() const override { return terminalInstalled; }
};

}  // namespace navrillo::test
