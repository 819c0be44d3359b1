// The share server as bench/navrillo_share_server.sh drives it: shares the folder of the file it is
// given on 127.0.0.1 (an ephemeral port), prints that file's address on one line and serves until it
// is terminated. The script downloads from it with curl beside `python3 -m http.server`.
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <cstdio>

#include "tools/share_server.hpp"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const QFileInfo file(QString::fromLocal8Bit(argv[1]));
  navrillo::LocalShareServer server;
  server.setListenAddress(QHostAddress::LocalHost);
  server.setPreferredPort(0);
  server.setAddressProvider([] { return std::optional<QString>("127.0.0.1"); });
  server.share({file.absolutePath()});
  if (!server.isRunning() || server.items().isEmpty()) {
    std::fprintf(stderr, "the share server did not start\n");
    return 1;
  }
  const std::optional<QString> link = server.link(server.items().first());
  std::printf("%s%s\n", qPrintable(link.value_or(QString())),
              qPrintable(navrillo::LocalShareServer::percentEncode(file.fileName(), false)));
  std::fflush(stdout);
  return app.exec();
}
