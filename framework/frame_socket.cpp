#include "frame_socket.hpp"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <cstdio>
#include <cstring>

#include "scheme_handler.hpp"
#include "util/frame_trace.hpp"

namespace framework {
namespace {

QString random_token() {
  quint32 words[8];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// Takes as long for every wrong token of the right length, so timing tells nothing about it.
bool same_token(const QString& a, const QString& b) {
  const QByteArray x = a.toLatin1(), y = b.toLatin1();
  if (x.size() != y.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < x.size(); ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

}  // namespace

FrameSocket::FrameSocket(QObject* parent) : QObject(parent), token_(random_token()) {
  thread_.setObjectName(QStringLiteral("brevane-frames"));
  thread_.start();
  io_ = new QObject;
  io_->moveToThread(&thread_);
  // Sockets and their notifiers belong to the thread that creates them: the server is made there.
  QMetaObject::invokeMethod(
      io_,
      [this] {
        server_ =
            new QWebSocketServer(QStringLiteral("brevane-frames"), QWebSocketServer::NonSecureMode, io_);
        // The origin is judged during the handshake, before the page could be sent anything.
        connect(
            server_, &QWebSocketServer::originAuthenticationRequired, io_,
            [](QWebSocketCorsAuthenticator* auth) { auth->setAllowed(origin_allowed(auth->origin())); },
            Qt::DirectConnection);
        connect(server_, &QWebSocketServer::newConnection, io_, [this] { accept_pending(); });
        server_->setMaxPendingConnections(4);
        listening_ = server_->listen(QHostAddress::LocalHost, 0);
        port_ = server_->serverPort();
        if (!listening_)
          std::fprintf(stderr, "brevane: the screen picture socket could not listen: %s\n",
                       server_->errorString().toStdString().c_str());
      },
      Qt::BlockingQueuedConnection);
}

FrameSocket::~FrameSocket() {
  connected_ = false;
  // The sockets go on their own thread; messages still queued for it are dropped with it.
  QMetaObject::invokeMethod(
      io_,
      [this] {
        if (client_) client_->abort();
        delete io_;
        io_ = nullptr;
      },
      Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

bool FrameSocket::listening() const {
  return listening_;
}

QString FrameSocket::url() const {
  return QStringLiteral("ws://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(kFramesPath));
}

bool FrameSocket::origin_allowed(const QString& origin) {
  return origin == QStringLiteral("%1://%2").arg(QLatin1String(kScheme), QLatin1String(kHost));
}

bool FrameSocket::request_allowed(const QUrl& url) const {
  if (url.host() != QLatin1String("127.0.0.1") || url.port() != port_) return false;
  if (url.path() != QLatin1String(kFramesPath)) return false;
  const QUrlQuery query(url);
  const QStringList tokens = query.allQueryItemValues(QStringLiteral("token"));
  return tokens.size() == 1 && same_token(tokens.front(), token_);
}

void FrameSocket::accept_pending() {
  while (QWebSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(io_);
    if (!origin_allowed(socket->origin()) || !request_allowed(socket->requestUrl())) {
      std::fprintf(stderr, "brevane: refused a connection to the screen picture socket\n");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // The newer page is in before the older hears it is out.
    QPointer<QWebSocket> older = client_;
    backlog_ = 0;
    written_ = handed_ = 0;
    traced_.clear();
    client_ = socket;
    connected_ = true;
    if (older) {
      older->abort();
      older->deleteLater();
    }
    connect(socket, &QWebSocket::bytesWritten, io_, [this, socket](qint64 n) {
      if (socket != client_) return;
      backlog_ -= n;
      written_ += n;
      while (!traced_.empty() && traced_.front().first <= written_) {
        util::frame_trace(traced_.front().second, "written");
        traced_.pop_front();
      }
    });
    connect(socket, &QWebSocket::disconnected, io_, [this, socket] {
      if (socket != client_) return;
      connected_ = false;
      backlog_ = 0;
      client_.clear();
      socket->deleteLater();
    });
    // Pages only listen: whatever they send is dropped unread.
    connected_ = true;
  }
}

bool FrameSocket::send(std::string_view header_json, std::span<const std::uint8_t> pixels) {
  if (!connected_) return false;
  QByteArray message(static_cast<qsizetype>(4 + header_json.size() + pixels.size()), Qt::Uninitialized);
  char* out = message.data();
  const auto header_size = static_cast<std::uint32_t>(header_json.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((header_size >> (8 * i)) & 0xffu);
  std::memcpy(out + 4, header_json.data(), header_json.size());
  if (!pixels.empty()) std::memcpy(out + 4 + header_json.size(), pixels.data(), pixels.size());
  return queue(std::move(message), header_json);
}

bool FrameSocket::queue(QByteArray message, std::string_view header_json) {
  backlog_ += message.size();
  const std::uint64_t trace = util::frame_trace_on() ? util::frame_trace_seq(header_json) : 0;
  // The socket lives on its own thread; queued calls keep the order of send().
  QMetaObject::invokeMethod(
      io_, [this, trace, message = std::move(message)] { deliver(message, trace); }, Qt::QueuedConnection);
  return true;
}

void FrameSocket::deliver(const QByteArray& message, std::uint64_t trace) {
  if (!client_) {
    // The page went away meanwhile: nobody will write these bytes.
    backlog_ -= message.size();
    return;
  }
  if (trace) util::frame_trace(trace, "delivering");
  // What the socket reports written includes the frame headers it adds: counted from what it took.
  handed_ += client_->sendBinaryMessage(message);
  if (trace) {
    util::frame_trace(trace, "handed", static_cast<std::uint64_t>(message.size()));
    traced_.emplace_back(handed_, trace);
  }
}

std::size_t FrameSocket::backlog() const {
  const std::int64_t b = backlog_.load();
  return b > 0 ? static_cast<std::size_t>(b) : 0;
}

}  // namespace framework
