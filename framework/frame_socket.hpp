#pragma once
// The page's binary path for screen pictures: a WebSocket server on 127.0.0.1 that carries events
// with raw pixels beside them, at the speed of a local socket rather than of the channel's JSON
// text. Only the app's own page may use it: the connection must come from the origin
// brevane://app, to 127.0.0.1, on /frames, with this run's random token in the query; anything
// else is closed before it is sent a byte. One page at a time: a newer one (a reload) replaces the
// older. The server and the page's connection live on a thread of their own, so writing megabytes
// of pixels never waits for the window's main thread, which the web engine keeps busy too.
//
// Message layout: the length of a JSON header as 4 bytes little-endian, the header
// {"event":NAME,"payload":{...}} in UTF-8, then the pixels (possibly none).
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <utility>

class QWebSocket;
class QWebSocketServer;

namespace framework {

inline constexpr const char* kFramesPath = "/frames";

class FrameSocket : public QObject {
  Q_OBJECT
 public:
  explicit FrameSocket(QObject* parent = nullptr);
  ~FrameSocket() override;

  bool listening() const;
  // ws://127.0.0.1:PORT/frames, and the token the page adds as ?token=.
  QString url() const;
  QString token() const { return token_; }
  // True while a page is connected and let in.
  bool connected() const { return connected_.load(); }

  // From any thread: queues one message for the page, in call order. False when no page is
  // connected (the caller takes the other path).
  bool send(std::string_view header_json, std::span<const std::uint8_t> pixels);
  // Bytes queued by send() that have not been written to the socket yet.
  std::size_t backlog() const;

  // Whether a handshake with this origin and address may go on (tests use these directly).
  static bool origin_allowed(const QString& origin);
  bool request_allowed(const QUrl& url) const;

 private:
  bool queue(QByteArray message, std::string_view header_json);
  void accept_pending();
  void deliver(const QByteArray& message, std::uint64_t trace);

  QThread thread_;
  QObject* io_ = nullptr;  // on thread_: the context of everything below that touches sockets
  QWebSocketServer* server_ = nullptr;
  QPointer<QWebSocket> client_;  // thread_ only
  QString token_;
  bool listening_ = false;
  quint16 port_ = 0;
  std::atomic<bool> connected_{false};
  std::atomic<std::int64_t> backlog_{0};
  // thread_ only, frame trace only: bytes handed to and written by the socket, and where each
  // traced message ends in that count.
  std::int64_t handed_ = 0, written_ = 0;
  std::deque<std::pair<std::int64_t, std::uint64_t>> traced_;
};

}  // namespace framework
