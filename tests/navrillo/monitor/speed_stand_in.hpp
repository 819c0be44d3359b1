// A loopback stand-in for the speed-test service of the network diagnostics, shared by the engine's
// and the panel's tests.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

namespace navrillo::test {

// Answers GET /__down?bytes=N with N bytes (or with `downStatus` and no body) and POST /__up with
// `upStatus` once the body is in; with `silent` it accepts and never answers.
class SpeedStandIn : public QObject {
 public:
  int downStatus = 200, upStatus = 204;
  bool silent = false;
  qint64 uploaded = 0;
  QTcpServer server;
  SpeedStandIn() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        s->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
          *buffer += s->readAll();
          if (silent) return;
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          const QByteArray head = buffer->left(end);
          qint64 length = 0;
          for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
          if (buffer->size() - end - 4 < length) return;
          const QList<QByteArray> request = head.split('\n').first().split(' ');
          const QUrl url(QString::fromLatin1(request.value(1)));
          buffer->clear();
          if (url.path() == "/__up") {
            uploaded = length;
            s->write("HTTP/1.1 " + QByteArray::number(upStatus) + " X\r\nContent-Length: 0\r\n\r\n");
          } else if (downStatus != 200) {
            s->write("HTTP/1.1 " + QByteArray::number(downStatus) + " X\r\nContent-Length: 0\r\n\r\n");
          } else {
            const qint64 n = QUrlQuery(url).queryItemValue("bytes").toLongLong();
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(n) + "\r\n\r\n");
            s->write(QByteArray(n, 'z'));
          }
        });
      }
    });
  }
  QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())); }
};

}  // namespace navrillo::test
