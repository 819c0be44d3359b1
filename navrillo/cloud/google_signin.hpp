// The one-shot HTTP listener on 127.0.0.1 that receives Google's sign-in redirect. Each sign-in
// makes a random `state`, sends it in the authorisation URL and accepts only a redirect that
// carries it back: any other request (another page's probe, a favicon fetch, a forged redirect)
// is closed unanswered and the wait goes on.
//
// The listener, its connections and its time-out all run on the thread that waits, so the
// outcome is decided once, by whichever of the matching redirect and the time-out comes first.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <memory>
#include <optional>

#include "cloud/drive_client.hpp"

class QEventLoop;
class QTcpSocket;

namespace navrillo {

class LoopbackListener : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kMaxRequest = 8192;

  // Listens on 127.0.0.1 on a port the system picks.
  static std::expected<std::unique_ptr<LoopbackListener>, GoogleDriveClient::Failure> create(QString state);
  ~LoopbackListener() override;

  quint16 port() const { return port_; }
  // The code of the first redirect that carries the state, or authorizationFailed with its "error"
  // item, "no code", or "timed out" after `timeoutSeconds`. Called once.
  GoogleDriveClient::Result<QString> waitForCode(double timeoutSeconds);

  // The page the browser shows, in Turkish whatever the module's language, and the whole answer.
  static QByteArray page(bool succeeded);
  static QByteArray answer(bool succeeded);

 private:
  explicit LoopbackListener(QString state) : state_(std::move(state)) {}
  void accept();
  void handle(QTcpSocket* socket, const QString& request);
  void finish(GoogleDriveClient::Result<QString> outcome);
  void quitSoon();

  QTcpServer server_;
  quint16 port_ = 0;
  QString state_;
  std::optional<GoogleDriveClient::Result<QString>> outcome_;
  QEventLoop* loop_ = nullptr;
  QHash<QTcpSocket*, QByteArray> received_;
  QPointer<QTcpSocket> answering_;
};

// The PKCE pair of one sign-in: 64 random bytes as unpadded base64url (86 characters) and the
// SHA-256 of that text the same way (43 characters).
struct PkcePair {
  QString verifier;
  QString challenge;
  static PkcePair make();
};

}  // namespace navrillo
