// Streamed downloads between teamnet::stream_call and the team listener on 127.0.0.1: the pieces
// arrive whole and in order, the member's connection is used again, refusals keep their texts, and
// a peer that stops (a member that no longer reads, a host that no longer sends) costs only the
// bound of the side that waits for it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "team_peer.hpp"
#include "teamnet/client.hpp"
#include "teamnet/crypto.hpp"

namespace {

using teamtest::json;
namespace asio = boost::asio;
using teamtest::tcp;

using teamtest::eventually;

// A host whose member "u1" may read the files of server "s1".
struct FilesHost : teamtest::Host {
  std::string token = teamnet::random_hex(32);
  FilesHost() {
    store->users.push_back(teamtest::user("u1", "ada"));
    store->member_devices.push_back(
        models::MemberDevice{"dev-1", "u1", "pc", "t", std::nullopt, teamnet::token_hash(token), false});
    store->user_access.push_back(models::UserAccess{"u1", {"s1"}, "read", {models::TeamFeature::Files}});
  }
  json request(const std::string& server = "s1") const {
    return {{"op", "file-stream"}, {"path", "/home/u/f.bin"}, {"serverId", server}, {"token", token}};
  }
};

// A streamer that hands on `content` in pieces of `piece` bytes, as the host's SFTP read does.
auto pieces_of(std::string content, std::size_t piece) {
  return [content = std::move(content), piece](
             std::string, std::string, teamnet::FileStreamSink sink) -> util::Task<util::Result<void>> {
    co_return co_await util::blocking([&]() -> util::Result<void> {
      if (!sink.opened("f.bin")) return util::fail("gone");
      for (std::size_t at = 0; at < content.size(); at += piece)
        if (!sink.piece(std::string_view(content).substr(at, piece))) return util::fail("gone");
      return {};
    });
  };
}

struct Got {
  json head;
  std::string bytes;
  std::string error;
  bool streamed = false;
};

util::Task<Got> fetch(int port, std::string fp, json request, teamnet::CallLimits limits) {
  Got g;
  auto opened = co_await teamnet::stream_call("127.0.0.1", static_cast<std::uint16_t>(port), fp,
                                              std::move(request), limits);
  if (!opened) {
    g.error = opened.error().message;
    co_return g;
  }
  g.head = opened->head;
  if (!opened->pieces) co_return g;
  g.streamed = true;
  for (;;) {
    auto piece = co_await opened->pieces->next();
    if (!piece) {
      g.error = piece.error().message;
      co_return g;
    }
    if (!*piece) co_return g;
    g.bytes.append(**piece);
  }
}

Got download(teamtest::Host& host, json request, teamnet::CallLimits limits = {}) {
  return util::run_sync(host.rt, fetch(host.port, host.identity.fingerprint, std::move(request), limits));
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

TEST(TeamStream, PiecesArriveWholeUpToTheLimitOnOneKeptConnection) {
  const std::size_t limit = teamnet::kMaxDownloadBytes;
  struct Case {
    std::size_t size, piece;
  } cases[] = {{0, 1}, {1, 1}, {limit, teamnet::kPieceBytes}, {limit, 100'003}, {300'000, 65'536}};
  FilesHost host;
  for (const auto& c : cases) {
    const std::string content = pattern(c.size);
    host.streamer = pieces_of(content, c.piece);
    if (!host.handle) host.start();
    auto got = download(host, host.request());
    EXPECT_EQ(got.error, "") << c.size << "/" << c.piece;
    EXPECT_TRUE(got.streamed);
    EXPECT_EQ(got.head.value("name", ""), "f.bin");
    EXPECT_EQ(got.bytes.size(), content.size()) << c.size << "/" << c.piece;
    EXPECT_TRUE(got.bytes == content) << c.size << "/" << c.piece;
  }
  // Every download after the first went over the connection the first one made.
  EXPECT_EQ(host.handle->accepted(), 1);
  // The kept connection waits for the next request.
  EXPECT_TRUE(eventually([&] { return host.handle->waiting() == 1; }));
}

TEST(TeamStream, RefusalsAndFailedReadsKeepTheirTextsAndNothingPastTheLimitIsSent) {
  FilesHost host;
  std::string sent_to;  // the server the streamer was asked for
  host.streamer = [&](std::string server, std::string,
                      teamnet::FileStreamSink) -> util::Task<util::Result<void>> {
    sent_to = server;
    co_return util::fail("the server refused the read");
  };
  host.start();
  struct Case {
    json request;
    std::string error;
    bool reaches_the_reader;
  } cases[] = {
      {host.request("s2"), "not authorised for that server", false},
      {json{{"op", "file-stream"}, {"path", "/f"}, {"serverId", "s1"}, {"token", std::string(64, 'a')}},
       "not authorised", false},
      {json{{"op", "file-stream"},
            {"path", std::string(4097, 'p')},
            {"serverId", "s1"},
            {"token", host.token}},
       "file path is too long", false},
      {host.request(), "file access could not be completed by the Brevane", true},
  };
  for (const auto& c : cases) {
    sent_to.clear();
    auto got = download(host, c.request);
    EXPECT_EQ(got.error, c.error) << c.request.dump().substr(0, 80);
    EXPECT_EQ(!sent_to.empty(), c.reaches_the_reader) << c.error;
  }
  // A reader that hands on more than the limit: the member gets the limit's worth at most, then the
  // refusal.
  const std::string over = pattern(teamnet::kMaxDownloadBytes + 1);
  host.streamer = pieces_of(over, teamnet::kPieceBytes);
  auto got = download(host, host.request());
  EXPECT_TRUE(got.streamed);
  EXPECT_EQ(got.error, "file access could not be completed by the Brevane");
  EXPECT_LE(got.bytes.size(), teamnet::kMaxDownloadBytes);
  // The whole download of before stays answered: "file-download" is one reply with the bytes.
  host.files = [](teamnet::FileOperation, std::string, std::string) -> util::Task<util::Result<json>> {
    co_return json{{"bytes", "aGk="}, {"name", "f.bin"}};
  };
  json whole = host.request();
  whole["op"] = "file-download";
  auto reply = host.call(whole);
  ASSERT_TRUE(reply.reply) << reply.error;
  EXPECT_EQ(*reply.reply, json({{"bytes", "aGk="}, {"name", "f.bin"}, {"ok", true}}));
}

TEST(TeamStream, AKeptConnectionTheHostClosedIsReplacedByANewOne) {
  FilesHost host;
  host.streamer = pieces_of("kept", 2);
  teamnet::ListenOptions o;
  o.kept_idle = std::chrono::milliseconds(1);  // the host gives up on the kept connection at once
  host.start(o);
  EXPECT_EQ(download(host, host.request()).bytes, "kept");
  ASSERT_TRUE(eventually([&] { return host.handle->live() == 0; }));
  auto again = download(host, host.request());
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.bytes, "kept");
  EXPECT_EQ(host.handle->accepted(), 2);
}

// A member that asks for a download and stops reading after the first frame, like a frozen
// process: whether the host's writes fill the socket and wait (the request's deadline ends them) or
// the whole reply fits in the kernel's buffers (the kept connection's idle bound ends it), the
// connection and its slot are gone within the host's bounds, and the next member is served.
TEST(TeamStream, AMemberThatStopsReadingCostsItsConnectionOnlyUntilTheHostsBounds) {
  FilesHost host;
  host.streamer = pieces_of(pattern(teamnet::kMaxDownloadBytes), teamnet::kPieceBytes);
  teamnet::ListenOptions o;
  o.deadline = std::chrono::seconds(1);
  o.kept_idle = std::chrono::seconds(1);
  host.start(o);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::string> head;
  std::thread member([&, released] {
    asio::io_context io;
    auto ctx = teamnet::pinned_client_context(host.pin);
    asio::ssl::stream<tcp::socket> s(io, *ctx);
    s.lowest_layer().open(tcp::v4());
    const int small = 4096;
    setsockopt(s.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    boost::system::error_code ec;
    s.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(host.port)},
                             ec);
    teamtest::guard_socket(s.lowest_layer().native_handle(), 30);
    SSL_set_tlsext_host_name(s.native_handle(), "brevane-team");
    if (!ec) s.handshake(asio::ssl::stream_base::client, ec);
    json rq = host.request();
    rq["keep"] = true;
    if (!ec) asio::write(s, asio::buffer(teamtest::frame_of(rq.dump())), ec);
    std::uint8_t p[4] = {};
    if (!ec) asio::read(s, asio::buffer(p), ec);
    std::string body(ec ? 0 : (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], '\0');
    if (!ec) asio::read(s, asio::buffer(body), ec);
    head.set_value(ec ? "failed: " + ec.message() : body);
    released.wait();  // reads nothing more
  });
  auto first = head.get_future();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string opened = first.get();
  EXPECT_EQ(json::parse(opened, nullptr, false).value("stream", false), true) << opened;
  EXPECT_TRUE(eventually([&] { return host.handle->live() == 0; })) << "the connection outlived its bounds";
  EXPECT_EQ(host.handle->waiting(), 0);
  release.set_value();
  member.join();
  host.streamer = pieces_of("next", 4);
  EXPECT_EQ(download(host, host.request()).bytes, "next");
}

// A read of the file that stops after its first piece, like a frozen server behind the host: the
// request's deadline ends the member's download (the host closes the connection) and the read, once
// it goes on, finds no taker for its next piece and stops.
TEST(TeamStream, AReadThatStopsEndsAtTheRequestsDeadline) {
  FilesHost host;
  std::promise<void> go_on;
  auto resumed = go_on.get_future().share();
  std::atomic<bool> read_stopped{false};
  host.streamer = [&, resumed](std::string, std::string,
                               teamnet::FileStreamSink sink) -> util::Task<util::Result<void>> {
    co_return co_await util::blocking([&]() -> util::Result<void> {
      if (!sink.opened("f.bin") || !sink.piece("first")) return util::fail("gone");
      resumed.wait_for(std::chrono::seconds(30));
      if (sink.piece("second")) return {};
      read_stopped = true;
      return util::fail("gone");
    });
  };
  host.start(std::chrono::seconds(1));
  auto done = std::async(std::launch::async, [&] { return download(host, host.request()); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the download waited on";
  const Got got = done.get();
  EXPECT_TRUE(got.streamed);
  EXPECT_NE(got.error, "");
  EXPECT_TRUE(eventually([&] { return host.handle->live() == 0; }));
  go_on.set_value();
  EXPECT_TRUE(eventually([&] { return read_stopped.load(); }))
      << "the read went on for a download that ended";
}

// A host that sends the first frame and one piece, then nothing more, holding the connection open
// like a frozen process: the member's wait for the next piece ends at its silence bound.
TEST(TeamStream, AHostThatStopsSendingEndsTheDownloadAtTheSilenceBound) {
  const teamnet::Identity id = teamnet::generate_identity().value();
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  const int port = acceptor.local_endpoint().port();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread stalled([&, released] {
    auto ctx = teamnet::acceptor_from_der(id.cert_der, id.key_der).value();
    tcp::socket sock(io);
    boost::system::error_code ec;
    acceptor.accept(sock, ec);
    if (ec) return;
    teamtest::guard_socket(sock.native_handle(), 30);
    asio::ssl::stream<tcp::socket&> s(sock, *ctx);
    s.handshake(asio::ssl::stream_base::server, ec);
    std::uint8_t p[4] = {};
    if (!ec) asio::read(s, asio::buffer(p), ec);
    std::string body(ec ? 0 : (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], '\0');
    if (!ec) asio::read(s, asio::buffer(body), ec);
    const std::string first =
        teamtest::frame_of(json{{"keep", true}, {"name", "f"}, {"ok", true}, {"stream", true}}.dump()) +
        teamtest::frame_of(std::string(1, teamnet::kPieceData) + "abc");
    if (!ec) asio::write(s, asio::buffer(first), ec);
    released.wait();
  });
  util::Runtime rt(2);
  teamnet::CallLimits limits;
  limits.silence = std::chrono::seconds(1);
  auto done = std::async(std::launch::async, [&] {
    return util::run_sync(rt, fetch(port, id.fingerprint, json{{"op", "file-stream"}}, limits));
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the download waited on";
  const Got got = done.get();
  EXPECT_TRUE(got.streamed);
  EXPECT_EQ(got.error, "127.0.0.1:" + std::to_string(port) + " did not answer in time");
  release.set_value();
  stalled.join();
}

}  // namespace
