#pragma once
// The page's binary path for screen pictures: a listener on 127.0.0.1 whose one long HTTP response
// carries events with raw pixels beside them, at the speed of a local socket rather than of the
// channel's JSON text. The web engine reads a streamed response with less work per byte than it
// spends on WebSocket messages of megabytes, and the picture worker reads it with fetch().
//
// Only the app's own page may use it: the request must come from the origin brevane://app, to
// 127.0.0.1 by address, GET /frames, with this run's random token in the query; anything else is
// closed before it is sent a byte, and so is a connection that does not finish its request in
// time. One page at a time: a newer one (a reload) replaces the older. The listener and the
// page's connection live on a thread of their own, so writing megabytes of pixels never waits for
// the window's main thread, which the web engine keeps busy too.
//
// A page may read over several connections at once ("lanes", each read by a thread of its own, as
// one thread of the web engine copies a response at a limited rate): each names the page
// (?page=NAME, a word of its own per load) and its lane (&lane=0..kLanes-1). Each message goes to
// the lane with the least left to write and carries its number in the page's order; a lane lost is
// the page lost. A request that names no page is a page of one lane.
//
// Each response body is a run of records, each the length of the rest as 4 bytes little-endian,
// the message's number in the page's order (4 bytes little-endian, from 0), then one message: the
// length of a JSON header as 4 bytes little-endian, the header {"event":NAME,"payload":{...}} in
// UTF-8, then the pixels (possibly none).
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace framework {

inline constexpr const char* kFramesPath = "/frames";

class FrameSocket : public QObject {
 public:
  // A page that leaves this much unread has stopped reading: it is let go rather than held
  // in memory (its worker connects again once it reads again).
  static constexpr std::size_t kMaxQueued = std::size_t{64} << 20;
  static constexpr std::size_t kLanes = 4;

  explicit FrameSocket(QObject* parent = nullptr);
  ~FrameSocket() override;

  bool listening() const { return listening_; }
  // http://127.0.0.1:PORT/frames, and the token the page adds as ?token=.
  QString url() const;
  QString token() const { return token_; }
  // True while a page is connected and let in.
  bool connected() const;

  // From any thread: queues one message for the page, in call order. False when no page is
  // connected (the caller takes the other path), or when the page has stopped reading.
  // The pixels are lent: the message takes a copy.
  bool send(std::string_view header_json, std::span<const std::uint8_t> pixels);
  // The same without the copy: the pixels are written from where they are, and `owner`, which
  // keeps them alive, is released once they were written or dropped.
  bool send(std::string_view header_json, std::span<const std::uint8_t> pixels,
            std::shared_ptr<const void> owner);
  // Bytes queued by send() that have not been written to the socket yet.
  std::size_t backlog() const;

  // Whether a request with this origin and address may go on (tests use these directly).
  static bool origin_allowed(const QString& origin);
  bool request_allowed(const QUrl& url) const;

  struct Io;

 private:
  std::shared_ptr<Io> io_;
  QString token_;
  bool listening_ = false;
  quint16 port_ = 0;
};

}  // namespace framework
