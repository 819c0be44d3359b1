#include "foundation/desktop_services.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace navrillo {

void XdgDesktopServices::open(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void XdgDesktopServices::reveal(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void XdgDesktopServices::openTerminal(const QString& folder) {
  QString program = QStringLiteral("x-terminal-emulator");
  const QString custom = qEnvironmentVariable("TERMINAL");
  if (!custom.isEmpty()) program = custom;
  QProcess::startDetached(program, {}, folder);
}

void XdgDesktopServices::openSystemMonitor() {
  // No monitor of the desktop is assumed; the host shows Navrillo's own.
}

}  // namespace navrillo
