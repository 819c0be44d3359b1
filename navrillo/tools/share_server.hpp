// The local share server: files and folders made readable to browsers on the network under links
// "http://address:port/token/". One HTTP/1.1 GET per connection, answered with a folder page or a
// download streamed by a writer thread of its own; nothing is ever written, and nothing outside a shared
// location is served. Tokens are 12 bytes from the system's secure random source.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace navrillo {

struct SharedItem {
  QString id;  // the token: 24 lowercase hexadecimal digits
  QString url;
  bool isDirectory = false;
  qint64 downloads = 0;
  QString name() const;
  bool operator==(const SharedItem&) const = default;
};

struct HTTPRequestLine {
  QString method;
  QString path;
  bool operator==(const HTTPRequestLine&) const = default;
};

struct HTTPResponse {
  QByteArray head;
  QByteArray body;
  static HTTPResponse status(int code, const QString& reason);
  static HTTPResponse html(const QString& page);
  static HTTPResponse redirect(const QString& location);
  QByteArray bytes() const { return head + body; }
};

class FileTransfer;
class ShareConnection;

class LocalShareServer : public QObject {
  Q_OBJECT
 public:
  static constexpr quint16 kPort = 8770;
  static constexpr int kMaxConnections = 32;
  // Connections one client address may hold at once, so no one machine takes every slot.
  static constexpr int kMaxPerAddress = 4;
  static constexpr qsizetype kPiece = 262144;
  static constexpr qsizetype kMaxRequestLine = 8192;

  struct Interface {
    QString name;
    bool up = false;
    bool loopback = false;
    std::optional<QString> ipv4;  // numeric host text; none for other families
  };
  using RandomSource = std::function<bool(unsigned char* bytes, size_t count)>;

  explicit LocalShareServer(QObject* parent = nullptr);
  ~LocalShareServer() override;

  const QList<SharedItem>& items() const { return items_; }
  bool isRunning() const { return isRunning_; }
  quint16 port() const { return port_; }
  const std::optional<QString>& address() const { return address_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  bool isOpen() const { return isOpen_; }
  void setOpen(bool open);

  void share(const QList<QString>& urls);
  void shareAfterInspectorDismissal(const QList<QString>& urls);
  void remove(const SharedItem& item);
  void start();
  void stop();
  std::optional<QString> link(const SharedItem& item) const;
  void resetForLogout();
  void noteDownload(const QString& token);
  qsizetype activeConnectionCount() const { return activeConnections_.size(); }

  static std::optional<QString> localAddress();
  static std::optional<QString> chooseAddress(const QList<Interface>& interfaces);
  static std::optional<QString> makeToken(const RandomSource& random);
  static bool systemRandom(unsigned char* bytes, size_t count);
  static QString mimeType(const QString& path);
  static std::optional<HTTPRequestLine> parseRequestLine(const QByteArray& received);
  static QString percentEncode(const QString& text, bool queryAllowed);
  static QString htmlEscape(const QString& text);

  // Seams (tests; the host keeps the defaults): where and on which port the listener binds, the
  // random source, the address links use, and the waits that bound a connection.
  void setListenAddress(const QHostAddress& address) { listenAddress_ = address; }
  void setPreferredPort(quint16 port) { preferredPort_ = port; }
  void setRandomSource(RandomSource random) { random_ = std::move(random); }
  void setAddressProvider(std::function<std::optional<QString>()> provider) {
    addressProvider_ = std::move(provider);
  }
  void setRequestTimeout(int ms) { requestTimeoutMs_ = ms; }
  void setStallTimeout(int ms) { stallTimeoutMs_ = ms; }
  void setPerAddressLimit(int connections) { perAddressLimit_ = connections; }
  // A download slower than `bytes` in each `windowMs` is dropped (0 bytes: no minimum).
  void setMinimumRate(qint64 bytes, int windowMs) {
    minimumBytes_ = bytes;
    rateWindowMs_ = windowMs;
  }
  void setShareDelay(int ms) { shareDelayMs_ = ms; }

 Q_SIGNALS:
  void changed();

 private:
  friend class ShareConnection;
  void accept();
  void serve(ShareConnection* connection, const HTTPRequestLine& request);
  void ended(const QUuid& id);
  void startTransfer(const QUuid& id, std::shared_ptr<FileTransfer> transfer);

  QList<SharedItem> items_;
  bool isRunning_ = false;
  quint16 port_ = 0;
  std::optional<QString> address_;
  std::optional<QString> lastError_;
  bool isOpen_ = false;

  QPointer<QTcpServer> listener_;
  QHash<QUuid, ShareConnection*> activeConnections_;
  QHash<QUuid, QString> connectionTokens_;
  QUuid listenerGeneration_ = QUuid::createUuid();
  QUuid accountGeneration_ = QUuid::createUuid();
  QHash<QString, QString> roots_;

  QHostAddress listenAddress_ = QHostAddress::Any;
  quint16 preferredPort_ = kPort;
  RandomSource random_ = &LocalShareServer::systemRandom;
  std::function<std::optional<QString>()> addressProvider_ = &LocalShareServer::localAddress;
  // A connection has this long to name a shared item (its request line), and a response to a request
  // that named none this long to go out: a stranger without a link cannot hold a slot for longer.
  int requestTimeoutMs_ = 2000;
  int stallTimeoutMs_ = 30000;
  int perAddressLimit_ = kMaxPerAddress;
  // 16 KiB/s over ten seconds: far below any real network, far above a reader that holds a slot
  // by taking a byte now and then.
  qint64 minimumBytes_ = 160 * 1024;
  int rateWindowMs_ = 10000;
  quint64 accepted_ = 0;
  int shareDelayMs_ = 350;
  // File bodies are written here, one thread per download, never on the GUI thread.
  QThreadPool writers_;
};

}  // namespace navrillo
