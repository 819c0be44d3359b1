#include "teamnet/client.hpp"

#include <fmt/format.h>

#include <boost/asio/ssl.hpp>
#include <map>
#include <mutex>
#include <vector>

#include "teamnet/frame.hpp"
#include "teamnet/tls.hpp"

namespace teamnet {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using util::Task;

// One connection and the timer that bounds it. Everything here runs on the link's strand: the
// exchange and the timer's handler, which closes the socket so that whatever waits on it ends at
// once.
struct Link {
  Link(util::Executor ex, std::shared_ptr<ssl::context> tls)
      : strand(ex), ctx(std::move(tls)), stream(ex, *ctx), resolver(ex), timer(ex) {}
  util::Executor strand;
  std::shared_ptr<ssl::context> ctx;  // outlives the stream made from it
  ssl::stream<tcp::socket> stream;
  tcp::resolver resolver;
  asio::steady_timer timer;
  bool expired = false;
  bool parked = false;  // under the kept links' lock
  // Where a streamed download's pieces are read into; kept with the connection, so the downloads
  // that use it again write into memory that is already the process's own.
  std::string run;

  void close() {
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
  }
};

void arm(const std::shared_ptr<Link>& link, std::chrono::steady_clock::duration limit) {
  link->timer.expires_after(limit);
  link->timer.async_wait([link](boost::system::error_code ec) {
    if (ec) return;
    link->expired = true;
    link->resolver.cancel();
    link->close();
  });
}

std::string late_text(const std::string& host, std::uint16_t port) {
  return fmt::format("{}:{} did not answer in time", host, port);
}

// A new connection on a strand of its own, connected and through the pinned handshake, with the
// exchange's bound armed. The verifier's refusal reaches the caller with the TLS layer's prefix, as
// any other handshake failure does; no request byte has been written.
Task<util::Result<std::shared_ptr<Link>>> connect_link(std::string host, std::uint16_t port, Fingerprint pin,
                                                       CallLimits limits) {
  auto link = std::make_shared<Link>(co_await asio::this_coro::executor, pinned_client_context(pin));
  const auto unreachable = [&](const boost::system::error_code& ec) {
    return util::fail(fmt::format("could not reach {}:{}: {}", host, port, ec.message()));
  };
  struct Disarm {
    std::shared_ptr<Link> link;
    bool keep = false;
    ~Disarm() {
      if (keep) return;
      link->timer.cancel();
      link->close();
    }
  } disarm{link};

  arm(link, limits.connect);
  auto [rec, endpoints] =
      co_await link->resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (link->expired) co_return util::fail(late_text(host, port));
  if (rec) co_return unreachable(rec);
  auto [cec, ep] = co_await asio::async_connect(link->stream.lowest_layer(), endpoints,
                                                asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (link->expired) co_return util::fail(late_text(host, port));
  if (cec) co_return unreachable(cec);
  // A request on a kept connection is a small write behind the last one's: it goes at once.
  boost::system::error_code nec;
  link->stream.lowest_layer().set_option(tcp::no_delay(true), nec);

  link->timer.cancel();
  arm(link, limits.exchange);
  SSL_set_tlsext_host_name(link->stream.native_handle(), std::string(kServerName).c_str());
  auto [hec] =
      co_await link->stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    const std::string pinned = pin_failure(link->stream.native_handle());
    if (!pinned.empty()) co_return util::fail("unexpected error: " + pinned);
    if (link->expired) co_return util::fail(late_text(host, port));
    co_return util::fail(hec.message());
  }
  disarm.keep = true;
  co_return link;
}

// The end of an exchange whose host closes the connection: the reply stands whatever the close
// does; a host that never answers the close notification costs a moment, not the whole limit.
Task<void> close_link(std::shared_ptr<Link> link) {
  link->timer.cancel();
  arm(link, std::chrono::seconds(1));
  co_await link->stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  link->timer.cancel();
  link->close();
}

// Writes the request frame and reads one reply frame. (A co_await inside a conditional expression
// is miscompiled by GCC 12: one statement each.)
Task<util::Result<std::string>> send_and_read(const std::shared_ptr<Link>& link, const std::string& frame) {
  auto written = co_await write_frame(link->stream, frame);
  if (!written) co_return util::fail(std::move(written).error());
  co_return co_await read_frame(link->stream);
}

Task<util::Result<Json>> exchange(std::string host, std::uint16_t port, Fingerprint pin, std::string frame,
                                  CallLimits limits, std::string bytes_member) {
  BV_CO_TRY(link, co_await connect_link(host, port, pin, limits));
  util::Result<std::string> body = co_await send_and_read(link, frame);
  if (!body) {
    const bool late = link->expired;
    link->timer.cancel();
    link->close();
    co_return util::fail(late ? late_text(host, port) : body.error().message);
  }
  co_await close_link(link);
  co_return bytes_member.empty() ? decode_reply(*body) : decode_reply(*body, bytes_member);
}

// Connections a streamed download left open, to be used again by the next one to the same host,
// port and pin from the same runtime. Each waits here at most kKeptLinkIdle, held only by its
// timer's handler: a runtime that goes takes its links with it.
class KeptLinks {
 public:
  static KeptLinks& instance() {
    static KeptLinks k;
    return k;
  }
  static std::string key(const std::string& host, std::uint16_t port, const Fingerprint& pin,
                         const util::Executor& ex) {
    std::string k = fmt::format("{}\n{}\n{}\n", host, port, static_cast<const void*>(&ex.context()));
    k.append(reinterpret_cast<const char*>(pin.data()), pin.size());
    return k;
  }
  // Called on the link's strand.
  void park(const std::string& key, const std::shared_ptr<Link>& link) {
    {
      std::lock_guard lk(m_);
      auto& links = parked_[key];
      std::erase_if(links, [](const std::weak_ptr<Link>& w) { return w.expired(); });
      if (links.size() >= kKeptLinksPerHost) {
        link->close();
        return;
      }
      link->parked = true;
      links.push_back(link);
    }
    link->timer.expires_after(kKeptLinkIdle);
    link->timer.async_wait([this, link](boost::system::error_code ec) {
      if (ec) return;
      std::lock_guard lk(m_);
      if (!link->parked) return;
      link->parked = false;
      link->close();
    });
  }
  std::shared_ptr<Link> take(const std::string& key) {
    std::lock_guard lk(m_);
    auto it = parked_.find(key);
    if (it == parked_.end()) return nullptr;
    while (!it->second.empty()) {
      auto link = it->second.back().lock();
      it->second.pop_back();
      if (link && link->parked) {
        link->parked = false;
        return link;
      }
    }
    return nullptr;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::vector<std::weak_ptr<Link>>> parked_;
};

class LinkStream final : public FileStream {
 public:
  LinkStream(std::shared_ptr<Link> link, std::string key, bool keep, CallLimits limits, std::string host,
             std::uint16_t port)
      : link_(std::move(link)),
        key_(std::move(key)),
        keep_(keep),
        limits_(limits),
        host_(std::move(host)),
        port_(port) {}
  ~LinkStream() override {
    if (link_)
      asio::post(link_->strand, [link = link_] {
        link->timer.cancel();
        link->close();
      });
  }
  Task<util::Result<std::optional<std::string_view>>> next() override {
    if (!link_) co_return util::fail("the download has ended");
    if (ended_) {
      // The end frame came with the last run: the connection is clean again.
      auto link = std::exchange(link_, nullptr);
      std::string key = keep_ ? key_ : std::string();
      co_await asio::co_spawn(link->strand, finish(link, std::move(key)), asio::use_awaitable);
      co_return std::optional<std::string_view>();
    }
    auto got = co_await asio::co_spawn(link_->strand, pieces(link_, limits_.silence), asio::use_awaitable);
    if (!got) {
      if (link_->expired) got = util::fail(late_text(host_, port_));
      link_.reset();  // closed by the one who ends it
      co_return util::fail(std::move(got).error());
    }
    ended_ = *got;
    if (link_->run.empty() && ended_) co_return co_await next();
    co_return std::optional<std::string_view>(link_->run);
  }

 private:
  // The pieces that follow into the link's run, up to kRunBytes (one hop to the link's strand and one write
  // on the member's side for many frames), or to the end frame: true once that came. Each frame
  // must start arriving within `silence`. The run's room is kept from one run to the next, so a
  // download of megabytes touches the same memory throughout.
  static Task<util::Result<bool>> pieces(std::shared_ptr<Link> link,
                                         std::chrono::steady_clock::duration silence) {
    std::string& run = link->run;
    run.clear();
    run.reserve(kRunBytes + kPieceBytes);
    const auto fail_with = [&](std::string text) {
      link->close();
      return util::fail(std::move(text));
    };
    while (run.size() < kRunBytes) {
      arm(link, silence);
      std::uint8_t head[5];  // the length and the kind
      auto [ec, n] =
          co_await asio::async_read(link->stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return fail_with(io_error_text(ec));
      auto len = check_frame_length(head);
      if (!len) co_return fail_with(len.error().message);
      const std::size_t payload = *len - 1;
      if (head[4] == static_cast<std::uint8_t>(kPieceData) && payload <= kPieceBytes) {
        const std::size_t at = run.size();
        run.resize(at + payload);
        auto [rec, got] = co_await asio::async_read(link->stream, asio::buffer(run.data() + at, payload),
                                                    asio::as_tuple(asio::use_awaitable));
        (void)got;
        link->timer.cancel();
        if (rec) co_return fail_with(io_error_text(rec));
        continue;
      }
      if (head[4] != static_cast<std::uint8_t>(kPieceEnd))
        co_return fail_with("the Brevane sent a reply we could not read: unknown piece");
      std::string tail(payload, '\0');
      auto [tec, got] =
          co_await asio::async_read(link->stream, asio::buffer(tail), asio::as_tuple(asio::use_awaitable));
      (void)got;
      link->timer.cancel();
      if (tec) co_return fail_with(io_error_text(tec));
      auto ended = decode_reply(tail);
      if (!ended) co_return fail_with(std::move(ended).error().message);
      co_return true;
    }
    co_return false;
  }
  static Task<void> finish(std::shared_ptr<Link> link, std::string key) {
    if (key.empty()) co_return co_await close_link(link);
    KeptLinks::instance().park(key, link);
  }

  static constexpr std::size_t kRunBytes = 1'048'576;
  std::shared_ptr<Link> link_;
  std::string key_;
  bool keep_;
  bool ended_ = false;
  CallLimits limits_;
  std::string host_;
  std::uint16_t port_;
};

struct Opened {
  util::Result<StreamOpened> value;
  bool stale = false;  // a kept connection that the host had closed: nothing was answered on it
};

Task<Opened> open_on(std::shared_ptr<Link> link, bool reused, std::string key, std::string frame,
                     CallLimits limits, std::string host, std::uint16_t port) {
  if (reused) {
    link->timer.cancel();
    link->expired = false;
    arm(link, limits.exchange);
  }
  util::Result<std::string> body = co_await send_and_read(link, frame);
  if (!body) {
    const bool late = link->expired;
    link->timer.cancel();
    link->close();
    co_return Opened{util::fail(late ? late_text(host, port) : body.error().message), reused && !late};
  }
  link->timer.cancel();
  auto head = decode_reply(*body, "bytes");
  auto stream = head ? head->find("stream") : Json::iterator{};
  if (!head || stream == head->end() || *stream != true) {
    // A refusal, or a host that answered the file whole: the host closes the connection.
    co_await close_link(link);
    if (!head) co_return Opened{util::fail(std::move(head).error())};
    co_return Opened{StreamOpened{std::move(*head), nullptr}};
  }
  const bool keep = head->value("keep", false) == true;
  co_return Opened{
      StreamOpened{std::move(*head),
                   std::make_unique<LinkStream>(link, std::move(key), keep, limits, std::move(host), port)}};
}

Task<util::Result<StreamOpened>> open_stream(std::string host, std::uint16_t port, Fingerprint pin,
                                             std::string frame, CallLimits limits) {
  const std::string key = KeptLinks::key(host, port, pin, co_await asio::this_coro::executor);
  if (auto kept = KeptLinks::instance().take(key)) {
    auto opened = co_await asio::co_spawn(kept->strand, open_on(kept, true, key, frame, limits, host, port),
                                          asio::use_awaitable);
    if (!opened.stale) co_return std::move(opened.value);
  }
  // A connection of its own, on a strand of its own.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  BV_CO_TRY(link,
            co_await asio::co_spawn(strand, connect_link(host, port, pin, limits), asio::use_awaitable));
  auto opened = co_await asio::co_spawn(
      strand, open_on(link, false, key, std::move(frame), limits, host, port), asio::use_awaitable);
  co_return std::move(opened.value);
}

util::Result<std::string> request_frame(Json& request) {
  std::string body;
  try {
    body = request.dump();
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
  return frame_body(body);
}

}  // namespace

Task<util::Result<Json>> call(std::string host, std::uint16_t port, std::string fingerprint, Json request,
                              CallLimits limits, std::string bytes_member) {
  // Nothing touches the network before the pin and the request are known to be good.
  BV_CO_TRY(pin, parse_fingerprint(fingerprint));
  BV_CO_TRY(frame, request_frame(request));
  // The connection lives on a strand of its own, so the timer that bounds it never races the
  // exchange; cancelling the caller cancels the exchange, and its socket closes with it.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, exchange(std::move(host), port, pin, std::move(frame), limits, std::move(bytes_member)),
      asio::use_awaitable);
}

Task<util::Result<StreamOpened>> stream_call(std::string host, std::uint16_t port, std::string fingerprint,
                                             Json request, CallLimits limits) {
  BV_CO_TRY(pin, parse_fingerprint(fingerprint));
  request["keep"] = true;
  BV_CO_TRY(frame, request_frame(request));
  co_return co_await open_stream(std::move(host), port, pin, std::move(frame), limits);
}

}  // namespace teamnet
