#include "frame_socket.hpp"

#include <pthread.h>

#include <QRandomGenerator>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "scheme_handler.hpp"
#include "util/frame_trace.hpp"

namespace framework {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A connection must have sent its whole request by then, or it is closed unanswered.
constexpr auto kRequestTime = std::chrono::seconds(5);
constexpr std::size_t kRequestLimit = 8192;
// Connections still sending their request at once; further ones are closed at once.
constexpr int kMaxWaiting = 8;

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

QString app_origin() {
  return QStringLiteral("%1://%2").arg(QLatin1String(kScheme), QLatin1String(kHost));
}

void put_le32(std::uint8_t* out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xffu);
}

// One record: its length, number and header in `head`, then the pixels, which stay where the
// sender put them (`owner` keeps them alive until they are written).
struct Message {
  std::unique_ptr<std::uint8_t[]> head;
  std::size_t head_size = 0;
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> pixels;
  std::size_t size = 0;  // head_size + pixels.size()
  std::uint64_t trace = 0;
};

}  // namespace

struct FrameSocket::Io {
  // One connection of the page that is let in: its socket and the messages not yet written to it.
  struct Lane {
    explicit Lane(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool open = true;
    bool writing = false;  // the front of queue is being written
    std::string head;      // the response's status and headers, written first
    std::deque<Message> queue;
    std::size_t queued = 0;  // bytes in queue
    char sink[512];
  };
  // The page that is let in: its lanes (each read by a thread of the page of its own) and the
  // number the next message carries, by which the page puts them back in order.
  struct Page {
    std::string name;
    std::uint64_t id = 0;
    std::array<std::shared_ptr<Lane>, kLanes> lanes;
    std::uint32_t seq = 0;
    std::size_t turn = 0;
  };
  // A connection that has not finished its request yet.
  struct Waiting {
    Waiting(tcp::socket s, asio::io_context& ctx) : socket(std::move(s)), timer(ctx), buffer(kRequestLimit) {}
    tcp::socket socket;
    asio::steady_timer timer;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
  };

  explicit Io(const FrameSocket* o) : owner(o) {}

  asio::io_context ctx;
  tcp::acceptor acceptor{ctx};
  std::thread thread;
  const FrameSocket* owner;
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> current{0};  // the id of the page let in, 0 for none
  std::atomic<std::int64_t> backlog{0};
  // The io thread only.
  std::unique_ptr<Page> page;
  std::uint64_t next_id = 1;
  int waiting = 0;

  void accept() {
    acceptor.async_accept([self = this](error_code ec, tcp::socket s) {
      if (!self->acceptor.is_open()) return;
      if (!ec) self->greet(std::move(s));
      self->accept();
    });
  }

  static void close(tcp::socket& s) {
    error_code ignored;
    s.shutdown(tcp::socket::shutdown_both, ignored);
    s.close(ignored);
  }

  void greet(tcp::socket s) {
    if (waiting >= kMaxWaiting) {
      close(s);
      return;
    }
    ++waiting;
    auto w = std::make_shared<Waiting>(std::move(s), ctx);
    w->parser.header_limit(kRequestLimit);
    w->parser.body_limit(0);
    w->timer.expires_after(kRequestTime);
    w->timer.async_wait([w](error_code ec) {
      if (!ec) close(w->socket);
    });
    http::async_read_header(w->socket, w->buffer, w->parser, [self = this, w](error_code ec, std::size_t) {
      --self->waiting;
      w->timer.cancel();
      if (ec || !w->socket.is_open()) {
        close(w->socket);
        return;
      }
      self->judge(*w);
    });
  }

  // The request's address when it may go on.
  std::optional<QUrl> allowed(const http::request<http::empty_body>& req) const {
    if (req.method() != http::verb::get) return std::nullopt;
    const auto origin = req[http::field::origin];
    if (!origin_allowed(QString::fromUtf8(origin.data(), static_cast<qsizetype>(origin.size()))))
      return std::nullopt;
    // By address only: a name could be pointed here by anybody's DNS.
    const auto host = req[http::field::host];
    const std::string want = "127.0.0.1:" + std::to_string(owner->port_);
    if (std::string_view(host.data(), host.size()) != want) return std::nullopt;
    const auto target = req.target();
    if (target.empty() || target.front() != '/') return std::nullopt;
    const QUrl url(QString::fromStdString("http://" + want + std::string(target.data(), target.size())),
                   QUrl::StrictMode);
    if (!url.isValid() || !owner->request_allowed(url)) return std::nullopt;
    return url;
  }

  void judge(Waiting& w) {
    const std::optional<QUrl> url = allowed(w.parser.get());
    // Which page this is and which of its lanes: a page that names none has one lane of its own.
    const QUrlQuery query(url ? *url : QUrl());
    const QString name = query.queryItemValue(QStringLiteral("page"));
    const QString lane_text = query.queryItemValue(QStringLiteral("lane"));
    bool lane_ok = true;
    const unsigned lane = lane_text.isEmpty() ? 0u : lane_text.toUInt(&lane_ok);
    const bool same = page && !name.isEmpty() && page->name == name.toStdString();
    if (!url || !lane_ok || lane >= kLanes || (same && page->lanes[lane])) {
      std::fprintf(stderr, "brevane: refused a connection to the screen picture socket\n");
      close(w.socket);
      return;
    }
    error_code ignored;
    w.socket.set_option(tcp::no_delay(true), ignored);
    auto l = std::make_shared<Lane>(std::move(w.socket));
    // No length: the body runs until either side closes.
    l->head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nAccess-Control-Allow-Origin: " +
        app_origin().toStdString() + "\r\nConnection: close\r\n\r\n";
    if (!same) {
      // The newer page is in before the older hears it is out.
      auto fresh = std::make_unique<Page>();
      fresh->name = name.toStdString();
      fresh->id = next_id++;
      std::unique_ptr<Page> older = std::exchange(page, std::move(fresh));
      current = page->id;
      if (older)
        for (auto& o : older->lanes)
          if (o) drop(*o);
    }
    page->lanes[lane] = l;
    connected = true;
    l->writing = true;
    asio::async_write(l->socket, asio::buffer(l->head), [self = this, l](error_code ec, std::size_t) {
      l->writing = false;
      if (!ec && l->open) return self->pump(l);
      self->forget(*l);
      self->lose(l);
    });
    watch(l);
  }

  // Pages only listen: whatever they send is dropped unread; their end of the connection ends it.
  void watch(const std::shared_ptr<Lane>& l) {
    l->socket.async_read_some(asio::buffer(l->sink), [self = this, l](error_code ec, std::size_t) {
      if (ec)
        self->lose(l);
      else if (l->open)
        self->watch(l);
    });
  }

  void forget(Lane& l) {
    for (const Message& m : l.queue) backlog -= static_cast<std::int64_t>(m.size);
    l.queue.clear();
    l.queued = 0;
  }

  // Closes a connection; what it had not written yet is dropped with it (a write under way keeps
  // its message until it ends).
  void drop(Lane& l) {
    if (!l.open) return;
    l.open = false;
    close(l.socket);
    if (!l.writing) forget(l);
  }

  // A lane lost is the page lost: the messages it carried are gone, so the page could not put the
  // others back in order. Its worker connects again.
  void lose(const std::shared_ptr<Lane>& l) {
    drop(*l);
    if (!page || std::find(page->lanes.begin(), page->lanes.end(), l) == page->lanes.end()) return;
    lose_page();
  }

  void lose_page() {
    for (auto& o : page->lanes)
      if (o) drop(*o);
    page.reset();
    current = 0;
    connected = false;
  }

  void deliver(Message m) {
    // The lane with the least unwritten, taking turns among equals.
    std::shared_ptr<Lane> to;
    if (page) {
      for (std::size_t i = 0; i < kLanes; ++i) {
        const auto& l = page->lanes[(page->turn + i) % kLanes];
        if (l && l->open && (!to || l->queued < to->queued)) to = l;
      }
    }
    if (!to) {
      // The page went away meanwhile: nobody will write these bytes.
      backlog -= static_cast<std::int64_t>(m.size);
      return;
    }
    page->turn = (page->turn + 1) % kLanes;
    put_le32(m.head.get() + 4, page->seq++);
    if (m.trace) util::frame_trace(m.trace, "delivering");
    to->queued += m.size;
    to->queue.push_back(std::move(m));
    pump(to);
  }

  void pump(const std::shared_ptr<Lane>& l) {
    if (l->writing || !l->open || l->queue.empty()) return;
    l->writing = true;
    const Message& m = l->queue.front();
    if (m.trace) util::frame_trace(m.trace, "handed", m.size);
    const std::array<asio::const_buffer, 2> parts{asio::buffer(m.head.get(), m.head_size),
                                                  asio::buffer(m.pixels.data(), m.pixels.size())};
    asio::async_write(l->socket, parts, [self = this, l](error_code ec, std::size_t) {
      l->writing = false;
      Message done = std::move(l->queue.front());
      l->queue.pop_front();
      l->queued -= done.size;
      self->backlog -= static_cast<std::int64_t>(done.size);
      if (done.trace && !ec) util::frame_trace(done.trace, "written");
      if (ec || !l->open) {
        self->forget(*l);
        self->lose(l);
        return;
      }
      self->pump(l);
    });
  }

  void stop() {
    error_code ignored;
    acceptor.close(ignored);
    if (page) lose_page();
    ctx.stop();
  }
};

FrameSocket::FrameSocket(QObject* parent)
    : QObject(parent), io_(std::make_shared<Io>(this)), token_(random_token()) {
  error_code ec;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  io_->acceptor.open(at.protocol(), ec);
  if (!ec) io_->acceptor.bind(at, ec);
  if (!ec) io_->acceptor.listen(kMaxWaiting, ec);
  if (ec) {
    std::fprintf(stderr, "brevane: the screen picture socket could not listen: %s\n", ec.message().c_str());
    return;
  }
  port_ = io_->acceptor.local_endpoint().port();
  listening_ = true;
  io_->accept();
  io_->thread = std::thread([io = io_.get()] {
    pthread_setname_np(pthread_self(), "brevane-frames");
    io->ctx.run();
  });
}

FrameSocket::~FrameSocket() {
  if (io_->thread.joinable()) {
    // Closing the sockets ends every write and wait under way, however stuck the page is.
    asio::post(io_->ctx, [io = io_.get()] { io->stop(); });
    io_->thread.join();
  }
  // Handlers that never ran hold the sockets and the state: they go with the context.
  io_->page.reset();
}

QString FrameSocket::url() const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(kFramesPath));
}

bool FrameSocket::connected() const {
  return io_->connected.load();
}

bool FrameSocket::origin_allowed(const QString& origin) {
  return origin == app_origin();
}

bool FrameSocket::request_allowed(const QUrl& url) const {
  if (url.host() != QLatin1String("127.0.0.1") || url.port() != port_) return false;
  if (!url.userInfo().isEmpty() || url.path() != QLatin1String(kFramesPath)) return false;
  const QUrlQuery query(url);
  const QStringList tokens = query.allQueryItemValues(QStringLiteral("token"));
  if (tokens.size() != 1 || !same_token(tokens.front(), token_)) return false;
  // A page's name is its own short word; at most one of each.
  for (const char* key : {"page", "lane"})
    if (query.allQueryItemValues(QLatin1String(key)).size() > 1) return false;
  const QString name = query.queryItemValue(QStringLiteral("page"));
  if (name.size() > 32) return false;
  for (const QChar c : name)
    if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')))) return false;
  return true;
}

bool FrameSocket::send(std::string_view header_json, std::span<const std::uint8_t> pixels) {
  if (pixels.empty()) return send(header_json, {}, nullptr);
  // Lent pixels may change once this returns: the message takes a copy of its own.
  std::shared_ptr<std::uint8_t[]> copy = std::make_unique_for_overwrite<std::uint8_t[]>(pixels.size());
  std::memcpy(copy.get(), pixels.data(), pixels.size());
  const std::span<const std::uint8_t> kept(copy.get(), pixels.size());
  return send(header_json, kept, std::move(copy));
}

bool FrameSocket::send(std::string_view header_json, std::span<const std::uint8_t> pixels,
                       std::shared_ptr<const void> owner) {
  if (!io_->connected) return false;
  const std::uint64_t page = io_->current.load();
  const std::size_t size = 12 + header_json.size() + pixels.size();
  if (backlog() > 0 && backlog() + size > kMaxQueued) {
    std::fprintf(stderr, "brevane: the page stopped reading screen pictures; letting it go\n");
    asio::post(io_->ctx, [io = io_.get(), page] {
      if (io->page && io->page->id == page) io->lose_page();
    });
    return false;
  }
  Message m;
  m.size = size;
  m.head_size = 12 + header_json.size();
  m.head = std::make_unique_for_overwrite<std::uint8_t[]>(m.head_size);
  std::uint8_t* out = m.head.get();
  // The order number goes in once the message's lane is known.
  put_le32(out, size - 4);
  put_le32(out + 8, header_json.size());
  std::memcpy(out + 12, header_json.data(), header_json.size());
  m.owner = std::move(owner);
  m.pixels = pixels;
  m.trace = util::frame_trace_on() ? util::frame_trace_seq(header_json) : 0;
  io_->backlog += static_cast<std::int64_t>(size);
  // One strand of work on the socket's thread: posted calls keep the order of send().
  asio::post(io_->ctx, [io = io_.get(), m = std::move(m)]() mutable { io->deliver(std::move(m)); });
  return true;
}

std::size_t FrameSocket::backlog() const {
  const std::int64_t b = io_->backlog.load();
  return b > 0 ? static_cast<std::size_t>(b) : 0;
}

}  // namespace framework
