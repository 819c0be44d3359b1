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

FrameSocket::FrameSocket(QObject* parent)
    : QObject(parent),
      server_(new QWebSocketServer(QStringLiteral("brevane-frames"), QWebSocketServer::NonSecureMode, this)),
      token_(random_token()) {
  // The origin is judged during the handshake, before the page could be sent anything.
  connect(
      server_, &QWebSocketServer::originAuthenticationRequired, this,
      [](QWebSocketCorsAuthenticator* auth) { auth->setAllowed(origin_allowed(auth->origin())); },
      Qt::DirectConnection);
  connect(server_, &QWebSocketServer::newConnection, this, &FrameSocket::accept_pending);
  server_->setMaxPendingConnections(4);
  if (!server_->listen(QHostAddress::LocalHost, 0))
    std::fprintf(stderr, "brevane: the screen picture socket could not listen: %s\n",
                 server_->errorString().toStdString().c_str());
}

FrameSocket::~FrameSocket() {
  connected_ = false;
  if (client_) client_->abort();
}

bool FrameSocket::listening() const {
  return server_->isListening();
}

QString FrameSocket::url() const {
  return QStringLiteral("ws://127.0.0.1:%1%2").arg(server_->serverPort()).arg(QLatin1String(kFramesPath));
}

bool FrameSocket::origin_allowed(const QString& origin) {
  return origin == QStringLiteral("%1://%2").arg(QLatin1String(kScheme), QLatin1String(kHost));
}

bool FrameSocket::request_allowed(const QUrl& url) const {
  if (url.host() != QLatin1String("127.0.0.1") || url.port() != server_->serverPort()) return false;
  if (url.path() != QLatin1String(kFramesPath)) return false;
  const QUrlQuery query(url);
  const QStringList tokens = query.allQueryItemValues(QStringLiteral("token"));
  return tokens.size() == 1 && same_token(tokens.front(), token_);
}

void FrameSocket::accept_pending() {
  while (QWebSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    if (!origin_allowed(socket->origin()) || !request_allowed(socket->requestUrl())) {
      std::fprintf(stderr, "brevane: refused a connection to the screen picture socket\n");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (client_) {
      client_->abort();
      client_->deleteLater();
    }
    backlog_ = 0;
    written_ = handed_ = 0;
    traced_.clear();
    client_ = socket;
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 n) {
      if (socket != client_) return;
      backlog_ -= n;
      written_ += n;
      while (!traced_.empty() && traced_.front().first <= written_) {
        util::frame_trace(traced_.front().second, "written");
        traced_.pop_front();
      }
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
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
  const auto header_size = static_cast<std::uint32_t>(header_json.size());
  QByteArray message(static_cast<qsizetype>(4 + header_json.size() + pixels.size()), Qt::Uninitialized);
  char* out = message.data();
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((header_size >> (8 * i)) & 0xffu);
  std::memcpy(out + 4, header_json.data(), header_json.size());
  if (!pixels.empty()) std::memcpy(out + 4 + header_json.size(), pixels.data(), pixels.size());
  backlog_ += message.size();
  const std::uint64_t trace = util::frame_trace_on() ? util::frame_trace_seq(header_json) : 0;
  // The socket lives on the main thread; queued calls keep the order of send().
  QMetaObject::invokeMethod(
      this, [this, trace, message = std::move(message)] { deliver(message, trace); }, Qt::QueuedConnection);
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
