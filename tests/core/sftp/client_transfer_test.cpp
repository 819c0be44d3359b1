// The pipelined transfers of the SFTP client against a real sshd on 127.0.0.1: byte-exact copies
// around request and window boundaries, early stops, errors in the middle of a transfer, and many
// callers sharing the one channel, and a server that goes silent with the connection still open.
// Through a jump host (an OpenSSH jump host in front of an OpenSSH target with a large receive
// window or a Dropbear target with a 24 KiB one), the pump moves the tunnel's bytes itself: the
// same copies and silent peers on either side of the tunnel cover the relay it drives.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "sftp/client.hpp"
#include "sftp/link.hpp"
#include "support/dropbear_fixture.hpp"
#include "support/paths.hpp"
#include "support/sftp_peer.hpp"
#include "support/slow_relay.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

// The connects that set a test up (before any peer is frozen) get a generous limit: under the
// sanitizers on two loaded cores a handshake through the jump host can pass 15 s, and a set-up that
// times out proves nothing. The bounds the tests prove are on the calls made after the freeze.
const ssh::ConnectLimits kSetUpConnect{std::chrono::seconds(60)};

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = char(x >> 24);
  }
  return s;
}

sftp::ClientError err(std::string text) {
  return {std::nullopt, std::move(text)};
}

// Where a copy first differs from the original, for the failure message.
std::string first_difference(const std::string& got, const std::string& want) {
  auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at);
}

class SftpClientTransfer : public ::testing::Test {
 protected:
  SftpClientTransfer() { client_ = connect(); }

  std::shared_ptr<sftp::Client> connect() { return connect(peer_.sshd()); }
  static std::shared_ptr<sftp::Client> connect(testsupport::SshdFixture& sshd) {
    sftp::SshTarget t;
    t.host = sshd.host();
    t.port = std::uint16_t(sshd.port());
    t.user = testsupport::SshdFixture::kUser;
    t.private_key = sshd.user_private_key();
    t.host_fingerprint = sshd.host_fingerprint();
    auto c = sftp::open_sftp(t);
    if (!c) throw std::runtime_error(c.error().message);
    return *c;
  }
  std::string r(const std::string& name) const { return peer_.root() + "/" + name; }

  // The whole remote file through read_all, as the sink saw it.
  sftp::CResult<std::string> download(const std::string& path, std::uint64_t max_bytes = ~0ull) {
    return download(*client_, path, max_bytes);
  }
  // What a download had handed over when it ended, and when its last piece came.
  struct Seen {
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point last_piece{};
  };
  static sftp::CResult<std::string> download(sftp::Client& client, const std::string& path,
                                             std::uint64_t max_bytes = ~0ull, Seen* seen = nullptr) {
    auto h = client.open(path, sftp::kRead);
    if (!h) return std::unexpected(h.error());
    std::string got;
    auto n = client.read_all(**h, max_bytes, [&](std::string_view d) -> sftp::CResult<> {
      got.append(d);
      if (seen) *seen = {got.size(), std::chrono::steady_clock::now()};
      return {};
    });
    if (!n) return std::unexpected(n.error());
    if (*n != got.size()) return std::unexpected(err("count differs from the bytes handed over"));
    return got;
  }

  // Uploads `bytes`, handing them out `piece` bytes at a time at most.
  sftp::CResult<std::uint64_t> upload(const std::string& path, const std::string& bytes, std::size_t piece) {
    auto h = client_->open(path, sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    if (!h) return std::unexpected(h.error());
    std::size_t pos = 0;
    auto n = client_->write_all(**h, [&](char* buf, std::size_t len) -> sftp::CResult<std::size_t> {
      std::size_t k = std::min({len, piece, bytes.size() - pos});
      std::memcpy(buf, bytes.data() + pos, k);
      pos += k;
      return k;
    });
    if (!n) return n;
    if (auto c = (*h)->close(); !c) return std::unexpected(c.error());
    return n;
  }

  testsupport::SftpPeer peer_;
  std::shared_ptr<sftp::Client> client_;
};

TEST_F(SftpClientTransfer, RequestSizesStayWithinTheServerLimits) {
  const auto& l = client_->limits();
  // OpenSSH's server announces its limits; our requests must fit them and one packet.
  ASSERT_GT(l.max_read, 0u);
  ASSERT_GT(l.max_write, 0u);
  for (std::uint32_t c : {client_->read_chunk_size(), client_->write_chunk_size(), client_->chunk_size()}) {
    EXPECT_GT(c, 0u);
    EXPECT_LE(c + 1024, client_->packet_size());
  }
  EXPECT_LE(client_->read_chunk_size(), l.max_read);
  EXPECT_LE(client_->write_chunk_size(), l.max_write);
  EXPECT_EQ(client_->chunk_size(), std::min(client_->read_chunk_size(), client_->write_chunk_size()));
}

TEST_F(SftpClientTransfer, RoundTripsAreByteExactAroundRequestBoundaries) {
  const std::size_t rc = client_->read_chunk_size(), wc = client_->write_chunk_size();
  // Empty, one byte, either side of one request, several requests with a ragged end, and more
  // than a full pipeline and receive window (so the window is topped up on the way).
  const std::size_t sizes[] = {0, 1, rc - 1, rc, rc + 1, wc + 1, 3 * rc + 17, 40u * 1024 * 1024 + 3};
  unsigned seed = 11;
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::string bytes = pattern(n, ++seed);
    const std::string name = "rt-" + std::to_string(n);
    // Pieces smaller than a request: write_all must still place every piece at its offset.
    auto up = upload(r(name), bytes, n % 2 ? 7000 : ~std::size_t{0});
    ASSERT_TRUE(up) << up.error().text;
    EXPECT_EQ(*up, n);
    EXPECT_EQ(testsupport::read_file(r(name)), bytes);
    auto down = download(r(name));
    ASSERT_TRUE(down) << down.error().text;
    EXPECT_TRUE(*down == bytes) << "downloaded " << down->size() << " bytes";
  }
}

TEST_F(SftpClientTransfer, MaxBytesStopsTheCopyExactly) {
  const std::size_t rc = client_->read_chunk_size();
  const std::string bytes = pattern(5 * rc + 99, 3);
  testsupport::write_file(r("cap.bin"), bytes);
  for (std::uint64_t cap : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(rc), std::uint64_t(2 * rc + 5),
                            std::uint64_t(bytes.size()), std::uint64_t(bytes.size() + 1)}) {
    SCOPED_TRACE(cap);
    auto got = download(r("cap.bin"), cap);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(*got == bytes.substr(0, std::size_t(cap)));
  }
}

TEST_F(SftpClientTransfer, SinkErrorEndsTheCopyAndTheChannelStaysUsable) {
  const std::size_t rc = client_->read_chunk_size();
  testsupport::write_file(r("big.bin"), pattern(20 * rc, 4));
  auto h = client_->open(r("big.bin"), sftp::kRead);
  ASSERT_TRUE(h) << h.error().text;
  std::uint64_t seen = 0;
  int calls = 0;
  auto n = client_->read_all(**h, ~0ull, [&](std::string_view d) -> sftp::CResult<> {
    if (++calls == 3) return std::unexpected(err("disk full"));
    seen += d.size();
    return {};
  });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text, "disk full");
  EXPECT_EQ(seen, 2 * rc);
  // Replies still on the way for the abandoned requests must not confuse later ones.
  ASSERT_TRUE((*h)->close());
  auto again = download(r("big.bin"));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->size(), 20 * rc);
}

TEST_F(SftpClientTransfer, SourceErrorEndsTheUploadAfterTheWritesSettle) {
  const std::size_t wc = client_->write_chunk_size();
  auto h = client_->open(r("part.bin"), sftp::kWrite | sftp::kCreate | sftp::kTruncate);
  ASSERT_TRUE(h) << h.error().text;
  int calls = 0;
  auto n = client_->write_all(**h, [&](char* buf, std::size_t len) -> sftp::CResult<std::size_t> {
    if (++calls == 6) return std::unexpected(err("read error"));
    std::memset(buf, 'x', len);
    return len;
  });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text, "read error");
  ASSERT_TRUE((*h)->close());
  // What had reached the link before the failure was acknowledged, and the rest never sent: the
  // server has a run of whole requests from the start, and the channel goes on.
  const auto kept = std::filesystem::file_size(r("part.bin"));
  EXPECT_LE(kept, 5 * wc);
  EXPECT_EQ(kept % wc, 0u);
  auto st = client_->stat(r("part.bin"));
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->size, kept);
}

// Over a link that passes 2 MB a second, an upload stopped by its progress callback leaves the
// server with little more than it had at the stop: what waits in the pipeline is never sent, and
// neither libssh nor the kernel holds more than a small share unsent. The connection stays usable.
// (An upload spread over several channels still lets about 2.4 MB go out after the stop.)
TEST_F(SftpClientTransfer, AStoppedUploadSendsLittleAfterTheStop) {
  // libssh's unsent share, the kernel's, the request being written and the relay's own buffers,
  // with room for a loaded machine whose relay reads late (0.65 MB here when quiet); before
  // the pipeline's unsent writes were withdrawn, 8.25 MB went out after the stop.
  constexpr std::uint64_t kBound = 4 << 20;
  struct Case {
    const char* name;
    std::uint64_t size_hint;
  };
  for (const Case c : {Case{"one channel", 0}}) {
    SCOPED_TRACE(c.name);
    testsupport::SlowRelay relay(peer_.sshd().port(), 2u << 20);
    sftp::SshTarget t;
    t.host = "127.0.0.1";
    t.port = std::uint16_t(relay.port());
    t.user = testsupport::SshdFixture::kUser;
    t.private_key = peer_.sshd().user_private_key();
    t.host_fingerprint = peer_.sshd().host_fingerprint();
    auto opened = sftp::open_sftp(t);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& client = *opened;
    auto h = client->open(r("stopped.bin"), sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    ASSERT_TRUE(h) << h.error().text;
    std::uint64_t given = 0, passed_at_stop = 0;
    auto n = client->write_all(
        **h,
        [&](char* buf, std::size_t len) -> sftp::CResult<std::size_t> {
          if (given >= c.size_hint && c.size_hint) return 0;
          std::memset(buf, 's', len);
          given += len;
          return len;
        },
        c.size_hint,
        [&](std::uint64_t acked) {
          if (acked < (1u << 20)) return true;
          passed_at_stop = relay.passed();
          return false;
        });
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text, "the write was stopped");
    // The close is answered behind every write still on its way: then all that will ever reach the
    // server has reached it.
    ASSERT_TRUE((*h)->close());
    const std::uint64_t after = relay.passed() - passed_at_stop;
    std::cout << c.name << ": " << after << " bytes reached the server after the stop\n";
    EXPECT_LE(after, kBound) << "bytes the server received after the stop; " << given << " were given";
    auto st = client->stat(r("stopped.bin"));
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_LT(st->size, given);
  }
}

TEST_F(SftpClientTransfer, ServerErrorsMidTransferAreReported) {
  // Writing to a file opened read-only fails on the first WRITE with the server's status.
  testsupport::write_file(r("ro.bin"), "x");
  auto h = client_->open(r("ro.bin"), sftp::kRead);
  ASSERT_TRUE(h) << h.error().text;
  std::uint64_t given = 0;
  auto n = client_->write_all(**h, [&](char* buf, std::size_t len) -> sftp::CResult<std::size_t> {
    if (given >= 4 * len) return 0;
    std::memset(buf, 'y', len);
    given += len;
    return len;
  });
  ASSERT_FALSE(n);
  ASSERT_TRUE(n.error().status.has_value());
  EXPECT_NE(*n.error().status, sftp::Status::Ok);
  EXPECT_EQ(testsupport::read_file(r("ro.bin")), "x");

  // Reading a folder's handle fails with the server's status, not with a silent empty copy.
  auto d = client_->open(peer_.root(), sftp::kRead);
  if (d) {
    auto m = client_->read_all(**d, ~0ull, [](std::string_view) -> sftp::CResult<> { return {}; });
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().status.has_value()) << m.error().text;
  }
}

TEST_F(SftpClientTransfer, ManyCallersShareTheChannelDuringATransfer) {
  const std::string bytes = pattern(24u * 1024 * 1024, 9);
  testsupport::write_file(r("shared.bin"), bytes);
  testsupport::write_file(r("small.txt"), "hello");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      while (!done) {
        auto st = client_->stat(r("small.txt"));
        if (!st || st->size != 5u) ++bad;
        ++answered;
      }
    });
  auto got = download(r("shared.bin"));
  done = true;
  for (auto& t : callers) t.join();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_TRUE(*got == bytes) << first_difference(*got, bytes);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(answered.load(), 0);
}

// A server may answer a READ with fewer bytes than asked (a read cap it does not announce, a
// short read(2) under load). The download goes on from where the data stopped and stays
// byte-exact, also while other callers share the channel. The peer is the real sftp-server
// behind a stand-in that cuts the READ requests starting in every N-th 64 KiB block.
TEST_F(SftpClientTransfer, ShortReadsKeepTheDownloadExact) {
  const std::string script = r("short_read_sftp.py");
  std::filesystem::copy_file(testsupport::source_dir() + "/tests/support/short_read_sftp.py", script);
  testsupport::write_file(r("small.txt"), "hello");
  struct Case {
    const char* name;
    unsigned cap, every;
    std::size_t size;
    int callers;
  } cases[] = {
      {"every read cut", 20000, 1, 1024 * 1024 + 77, 0},
      {"every seventh block cut to a few KiB", 5000, 7, 3 * 1024 * 1024 + 5, 0},
      {"cut reads while callers stat", 30000, 5, 4 * 1024 * 1024 + 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SshdFixture sshd("ForceCommand /usr/bin/python3 " + script + " " + std::to_string(c.cap) +
                                  " " + std::to_string(c.every) + "\n");
    auto client = connect(sshd);
    const std::string bytes = pattern(c.size, c.cap);
    testsupport::write_file(r("cut.bin"), bytes);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < c.callers; ++t)
      callers.emplace_back([&] {
        while (!done) {
          auto st = client->stat(r("small.txt"));
          if (!st || st->size != 5u) ++bad;
        }
      });
    std::string got;
    int short_pieces = 0;
    auto h = client->open(r("cut.bin"), sftp::kRead);
    ASSERT_TRUE(h) << h.error().text;
    auto n = client->read_all(**h, ~0ull, [&](std::string_view d) -> sftp::CResult<> {
      if (d.size() < client->read_chunk_size() && got.size() + d.size() < bytes.size()) ++short_pieces;
      got.append(d);
      return {};
    });
    done = true;
    for (auto& t : callers) t.join();
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(*n, bytes.size());
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << first_difference(got, bytes);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(short_pieces, 0);  // the peer did cut reads
  }
}

// A slow server that keeps answering is not a silent one: a download keeps megabytes of reads in
// flight, so at 90 ms per read the last of them waits longer than the request time-out for those
// before it, and the download must still finish byte-exact.
TEST_F(SftpClientTransfer, ASlowServerThatKeepsAnsweringFinishesTheDownload) {
  const std::string script = r("short_read_sftp.py");
  std::filesystem::copy_file(testsupport::source_dir() + "/tests/support/short_read_sftp.py", script);
  testsupport::SshdFixture sshd("ForceCommand /usr/bin/python3 " + script + " 65536 1 90\n");
  auto client = connect(sshd);
  const std::string bytes = pattern(10u * 1024 * 1024 + 11, 3);
  testsupport::write_file(r("slow.bin"), bytes);
  // When it fails, how far it got and how long before the end the last piece came tell a server
  // that went quiet from one that was only slow.
  const auto start = std::chrono::steady_clock::now();
  Seen seen{0, start};
  auto got = download(*client, r("slow.bin"), ~0ull, &seen);
  const auto end = std::chrono::steady_clock::now();
  auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
  ASSERT_TRUE(got) << got.error().text << " after " << seconds(end - start) << " s, with " << seen.bytes << " of "
                   << bytes.size() << " bytes handed over, the last piece " << seconds(end - seen.last_piece)
                   << " s before the end";
  EXPECT_TRUE(*got == bytes) << first_difference(*got, bytes);
}

// A server that reads and writes files only forward (tests/support/sequential_sftp.py): it
// answers at most 32 KiB per READ, reads the file again from its start for any read behind its
// position, and refuses a WRITE anywhere but at the end of what its handle wrote ("Illegal seek").
// Downloads must ask in ascending order of the size it answers, so it serves them in one pass,
// and large uploads, which the client spreads over channels elsewhere, must reach it in order.
TEST_F(SftpClientTransfer, AServerThatOnlyGoesForwardServesDownloadsInOnePassAndTakesLargeUploads) {
  const std::string script = r("sequential_sftp.py");
  std::filesystem::copy_file(testsupport::source_dir() + "/tests/support/sequential_sftp.py", script);
  const std::string stats = r("sequential-reads.txt");
  testsupport::SshdFixture sshd("ForceCommand /usr/bin/python3 " + script + " 32768 " + stats + "\n");
  auto client = connect(sshd);
  // What the server read for everything since the last look: the last running total per process.
  auto server_read = [&] {
    std::uint64_t last = 0;
    std::istringstream lines(testsupport::read_file(stats));
    for (std::string line; std::getline(lines, line);) last = std::stoull(line);
    return last;
  };

  const std::string bytes = pattern(16u * 1024 * 1024 + 9, 17);
  testsupport::write_file(r("forward.bin"), bytes);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t before = server_read();
    auto got = download(*client, r("forward.bin"));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(*got == bytes) << first_difference(*got, bytes);
    // One pass, give or take the first requests that found the server's size.
    EXPECT_LE(server_read() - before, bytes.size() + 256 * 1024);
  }

  for (std::size_t size : {std::size_t(sftp::Client::kStripeFrom), std::size_t(3u * 1024 * 1024 + 5)}) {
    SCOPED_TRACE(size);
    const std::string up = pattern(size, unsigned(size));
    auto h = client->open(r("up.bin"), sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    ASSERT_TRUE(h) << h.error().text;
    std::size_t pos = 0;
    auto n = client->write_all(
        **h,
        [&](char* buf, std::size_t len) -> sftp::CResult<std::size_t> {
          const std::size_t k = std::min(len, up.size() - pos);
          std::memcpy(buf, up.data() + pos, k);
          pos += k;
          return k;
        },
        up.size());
    ASSERT_TRUE(n) << n.error().text;
    ASSERT_TRUE((*h)->close());
    EXPECT_EQ(*n, size);
    EXPECT_TRUE(testsupport::read_file(r("up.bin")) == up) << "the uploaded file differs";
    EXPECT_EQ(client->lanes(), 1u);  // the refusal was remembered: no channels were opened for it
  }
}

TEST_F(SftpClientTransfer, KilledServerFailsATransferInsteadOfHanging) {
  testsupport::write_file(r("kill.bin"), pattern(64u * 1024 * 1024, 5));
  auto h = client_->open(r("kill.bin"), sftp::kRead);
  ASSERT_TRUE(h) << h.error().text;
  std::uint64_t seen = 0;
  bool killed = false;
  auto n = client_->read_all(**h, ~0ull, [&](std::string_view d) -> sftp::CResult<> {
    seen += d.size();
    if (!killed && seen >= 1024 * 1024) {
      killed = true;
      peer_.kill_everything();
    }
    return {};
  });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text.rfind("I/O: ", 0), 0u) << n.error().text;
  EXPECT_FALSE(client_->alive());
  // Later requests fail at once with the connection's end.
  auto st = client_->stat(r("kill.bin"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text.rfind("I/O: ", 0), 0u) << st.error().text;
}

// A listing stops at its cap with one sentence instead of growing without end: by entry count
// and by bytes of names, whichever comes first; under the cap every entry is there.
TEST_F(SftpClientTransfer, ListingStopsAtItsCap) {
  const std::string dir = r("many");
  testsupport::run_shell("mkdir -p '" + dir + "' && cd '" + dir +
                         "' && seq -f 'entry-%03g' 1 300 | xargs touch");
  struct Case {
    const char* name;
    sftp::ListCap cap;
    bool complete;
  } cases[] = {
      {"default cap", {}, true},
      {"just enough", {302, 302 * 9}, true},
      {"too many entries", {100, 1u << 30}, false},
      {"too many name bytes", {1'000'000, 1000}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = client_->list_dir(dir, c.cap);
    if (c.complete) {
      ASSERT_TRUE(l) << l.error().text;
      EXPECT_EQ(l->size(), 302u);  // with "." and ".."
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().text, sftp::kListingTooLong);
    }
  }
  // The channel is fine afterwards.
  EXPECT_TRUE(client_->stat(dir));
}

// A folder that never ends (a server that answers every READDIR with more, never with the end of
// the directory) stops at the entry cap or at the time bound with its sentence, whichever comes
// first; empty replies count towards the cap. Each listing runs beside a hang guard that ends the
// server should the listing not stop by itself.
TEST_F(SftpClientTransfer, AnEndlessListingStopsAtItsBounds) {
  const std::string script = r("endless_readdir_sftp.py");
  std::filesystem::copy_file(testsupport::source_dir() + "/tests/support/endless_readdir_sftp.py", script);
  struct Case {
    const char* mode;
    sftp::ListCap cap;
    const char* sentence;
  } cases[] = {
      {"empty", {2000, 1u << 30, std::chrono::minutes(2)}, sftp::kListingTooLong},
      {"names", {20000, 1u << 30, std::chrono::minutes(2)}, sftp::kListingTooLong},
      {"slow", {1'000'000, 1u << 30, std::chrono::milliseconds(500)}, sftp::kListingTooSlow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testsupport::SshdFixture sshd("ForceCommand /usr/bin/python3 " + script + " " + c.mode + "\n");
    auto client = connect(sshd);
    auto listing = std::async(std::launch::async, [&] { return client->list_dir("/endless", c.cap); });
    if (listing.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
      ADD_FAILURE() << "the listing did not stop";
      ::kill(sshd.newest_session_process("python3"), SIGKILL);
    }
    auto l = listing.get();
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().text, c.sentence);
  }
}

// A frozen server (its processes stopped: the connection stays open and nothing answers) fails a
// pipelined transfer with the one request time-out, not one time-out per request in flight, and
// the connection is given up. The bound below is a hang guard far under the 128 x 10 s that a
// wait per request would take.
TEST_F(SftpClientTransfer, FrozenServerFailsAStalledTransferWithinOneTimeout) {
  testsupport::write_file(r("frozen.bin"), pattern(16u * 1024 * 1024, 9));
  struct Case {
    const char* name;
    bool upload;
  };
  for (const Case& c : {Case{"download", false}, Case{"upload", true}}) {
    SCOPED_TRACE(c.name);
    auto client = connect();
    auto h = c.upload ? client->open(r("frozen-up.bin"), sftp::kWrite | sftp::kCreate | sftp::kTruncate)
                      : client->open(r("frozen.bin"), sftp::kRead);
    ASSERT_TRUE(h) << h.error().text;
    peer_.sshd().freeze_sessions();
    auto run = std::async(std::launch::async, [&]() -> sftp::CResult<std::uint64_t> {
      if (!c.upload)
        return client->read_all(**h, ~0ull, [](std::string_view) -> sftp::CResult<> { return {}; });
      std::uint64_t left = 64u * 1024 * 1024;
      return client->write_all(**h, [&](char* buf, std::size_t n) -> sftp::CResult<std::size_t> {
        std::size_t k = std::size_t(std::min<std::uint64_t>(n, left));
        std::memset(buf, 'x', k);
        left -= k;
        return k;
      });
    });
    const bool in_time = run.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
    peer_.sshd().thaw_sessions();
    auto n = run.get();
    EXPECT_TRUE(in_time) << "the stalled transfer did not fail within 40 s";
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text, "Timeout");
    EXPECT_FALSE(client->alive());
    // Every later request fails at once with the same end.
    auto st = client->stat(r("frozen.bin"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "Timeout");
    h->reset();
  }
}

// A source that stops the write because its caller is stopping, while the server is frozen with
// writes on their way: they are not awaited, as when the stop comes through `acked` (it took the
// request time-out when the source noticed the stop first).
TEST_F(SftpClientTransfer, ASourceStoppingWhileTheServerIsFrozenAwaitsNoWrite) {
  auto client = connect();
  auto h = client->open(r("stopped.bin"), sftp::kWrite | sftp::kCreate | sftp::kTruncate);
  ASSERT_TRUE(h) << h.error().text;
  peer_.sshd().freeze_sessions();
  std::atomic<bool> stopping{false};
  int pieces = 0;
  auto run = std::async(std::launch::async, [&] {
    return client->write_all(
        **h,
        [&](char* buf, std::size_t n) -> sftp::CResult<std::size_t> {
          if (++pieces > 2) {
            stopping = true;
            return std::unexpected(sftp::ClientError{std::nullopt, "stopped"});
          }
          std::memset(buf, 'z', n);
          return n;
        },
        0, [&](std::uint64_t) { return !stopping.load(); });
  });
  const auto status = run.wait_for(sftp::Client::kRequestTimeout / 2);
  peer_.sshd().thaw_sessions();
  auto n = run.get();
  EXPECT_EQ(status, std::future_status::ready) << "the stop waited for the frozen server's answers";
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text, "stopped");
  h->reset();
}

// Dropping a client whose pump had a stalled upload in flight returns while the server stays
// frozen: nothing in the pump waits inside libssh without a bound.
TEST_F(SftpClientTransfer, TeardownReturnsWhileTheServerStaysFrozen) {
  auto client = connect();
  auto h = client->open(r("teardown.bin"), sftp::kWrite | sftp::kCreate | sftp::kTruncate);
  ASSERT_TRUE(h) << h.error().text;
  peer_.sshd().freeze_sessions();
  std::uint64_t left = 64u * 1024 * 1024;
  auto n = client->write_all(**h, [&](char* buf, std::size_t k) -> sftp::CResult<std::size_t> {
    k = std::size_t(std::min<std::uint64_t>(k, left));
    std::memset(buf, 'y', k);
    left -= k;
    return k;
  });
  ASSERT_FALSE(n);
  h->reset();
  auto gone = std::async(std::launch::async, [c = std::move(client)]() mutable { c.reset(); });
  const bool in_time = gone.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  peer_.sshd().thaw_sessions();
  gone.get();
  EXPECT_TRUE(in_time) << "the teardown did not return within 15 s while the server was frozen";
}

using testsupport::SshdFixture;

class SftpThroughJump : public ::testing::Test {
 protected:
  ssh::SshTarget via_jump(ssh::SshTarget t) const {
    t.jump = std::make_unique<ssh::SshTarget>(jump_.host(), std::uint16_t(jump_.port()), SshdFixture::kUser,
                                              "password", SshdFixture::kPassword);
    return t;
  }
  std::shared_ptr<sftp::Client> open(const ssh::SshTarget& t) {
    util::CancelFlag never{false};
    auto c = sftp::open_sftp_blocking(t, pins_ / "known-hosts.json", kSetUpConnect, never);
    if (!c) throw std::runtime_error(c.error().message);
    return *c;
  }
  std::string r(const std::string& name) const { return peer_.root() + "/" + name; }

  SshdFixture jump_;
  testsupport::SftpPeer peer_;
  testsupport::TempDir pins_{"jump-pins"};
};

TEST_F(SftpThroughJump, UploadsAndDownloadsAreByteExact) {
  testsupport::DropbearFixture dropbear;
  struct Target {
    const char* name;
    ssh::SshTarget target;
  };
  Target targets[] = {
      {"OpenSSH", via_jump(peer_.target())},
      {"Dropbear", via_jump(ssh::SshTarget(dropbear.host(), std::uint16_t(dropbear.port()),
                                           SshdFixture::kUser, "password", SshdFixture::kPassword))},
  };
  // One byte; just past one relay read; past the relay's backlog limit and many target windows.
  const std::size_t sizes[] = {1, 256 * 1024 + 7, 9 * 1024 * 1024 + 3};
  for (auto& t : targets) {
    auto client = open(t.target);
    for (std::size_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << t.name << ", " << size << " bytes");
      const std::string bytes = pattern(size, unsigned(size));
      const std::string path = r(std::string("jump-") + t.name + ".bin");
      auto h = client->open(path, sftp::kWrite | sftp::kCreate | sftp::kTruncate);
      ASSERT_TRUE(h) << h.error().text;
      std::size_t pos = 0;
      // Odd pieces, so requests and relay reads never line up with the source.
      auto n = client->write_all(**h, [&](char* buf, std::size_t len) -> sftp::CResult<std::size_t> {
        const std::size_t k = std::min({len, std::size_t(100003), bytes.size() - pos});
        std::memcpy(buf, bytes.data() + pos, k);
        pos += k;
        return k;
      });
      ASSERT_TRUE(n) << n.error().text;
      EXPECT_EQ(*n, size);
      ASSERT_TRUE((*h)->close());
      EXPECT_TRUE(testsupport::read_file(path) == bytes) << "the uploaded file differs";

      auto rh = client->open(path, sftp::kRead);
      ASSERT_TRUE(rh) << rh.error().text;
      std::string got;
      auto m = client->read_all(**rh, ~0ull, [&](std::string_view d) -> sftp::CResult<> {
        got.append(d);
        return {};
      });
      ASSERT_TRUE(m) << m.error().text;
      EXPECT_TRUE(got == bytes) << "the downloaded bytes differ";
    }
  }
}

// A peer frozen on either side of the tunnel (its processes stopped: connections stay open and
// nothing answers) fails the stalled upload with the request time-out, and dropping the client
// returns while the peer stays frozen. The bounds are hang guards.
TEST_F(SftpThroughJump, FrozenPeerFailsTheUploadAndTeardownReturns) {
  struct Case {
    const char* name;
    bool jump_frozen;
  };
  const Case cases[] = {{"jump host frozen", true}, {"target frozen", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = open(via_jump(peer_.target()));
    auto h = client->open(r("jump-frozen.bin"), sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    ASSERT_TRUE(h) << h.error().text;
    SshdFixture& frozen = c.jump_frozen ? jump_ : peer_.sshd();
    frozen.freeze_sessions();
    auto run = std::async(std::launch::async, [&]() -> sftp::CResult<std::uint64_t> {
      std::uint64_t left = 256u * 1024 * 1024;
      return client->write_all(**h, [&](char* buf, std::size_t n) -> sftp::CResult<std::size_t> {
        const std::size_t k = std::size_t(std::min<std::uint64_t>(n, left));
        std::memset(buf, 'j', k);
        left -= k;
        return k;
      });
    });
    const bool failed_in_time = run.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
    if (!failed_in_time) frozen.thaw_sessions();
    auto n = run.get();
    EXPECT_TRUE(failed_in_time) << "the stalled upload did not fail within 40 s";
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text, "Timeout");
    h->reset();
    auto gone = std::async(std::launch::async, [c = std::move(client)]() mutable { c.reset(); });
    const bool in_time = gone.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    frozen.thaw_sessions();
    gone.get();
    EXPECT_TRUE(in_time) << "the teardown did not return within 15 s while the peer was frozen";
  }
}

}  // namespace

namespace {

// A large upload spreads its writes over extra SFTP channels of the one connection, each writing
// its chunks of the same file; the result must be byte-exact whichever channel carried a chunk.
class SftpStripedUpload : public ::testing::Test {
 protected:
  static std::shared_ptr<sftp::Client> open(const ssh::SshTarget& t, const std::filesystem::path& pins) {
    util::CancelFlag never{false};
    auto c = sftp::open_sftp_blocking(t, pins, kSetUpConnect, never);
    if (!c) throw std::runtime_error(c.error().message);
    return *c;
  }
  // Uploads `bytes` announced as `hint` bytes, in odd pieces so that no piece lines up with a chunk.
  static sftp::CResult<std::uint64_t> upload(sftp::Client& c, const std::string& path,
                                             const std::string& bytes, std::uint64_t hint,
                                             const std::function<void(std::size_t)>& on_piece = {}) {
    auto h = c.open(path, sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    if (!h) return std::unexpected(h.error());
    std::size_t pos = 0;
    auto n = c.write_all(
        **h,
        [&](char* buf, std::size_t len) -> sftp::CResult<std::size_t> {
          if (on_piece) on_piece(pos);
          const std::size_t k = std::min({len, std::size_t(100003), bytes.size() - pos});
          std::memcpy(buf, bytes.data() + pos, k);
          pos += k;
          return k;
        },
        hint);
    if (!n) return n;
    if (auto cl = (*h)->close(); !cl) return std::unexpected(cl.error());
    return n;
  }
  std::string r(const std::string& name) const { return peer_.root() + "/" + name; }

  SshdFixture jump_;
  testsupport::SftpPeer peer_;
  testsupport::TempDir pins_{"stripe-pins"};
};

TEST_F(SftpStripedUpload, StripedUploadsAreByteExactOnEveryTarget) {
  testsupport::DropbearFixture dropbear;
  const ssh::SshTarget drop(dropbear.host(), std::uint16_t(dropbear.port()), SshdFixture::kUser, "password",
                            SshdFixture::kPassword);
  auto through_jump = [&](ssh::SshTarget t) {
    t.jump = std::make_unique<ssh::SshTarget>(jump_.host(), std::uint16_t(jump_.port()), SshdFixture::kUser,
                                              "password", SshdFixture::kPassword);
    return t;
  };
  struct Target {
    const char* name;
    ssh::SshTarget target;
  };
  Target targets[] = {
      {"OpenSSH", peer_.target()},
      {"Dropbear", drop.clone()},
      {"Dropbear through the jump host", through_jump(drop.clone())},
  };
  const std::uint64_t from = sftp::Client::kStripeFrom;
  for (auto& t : targets) {
    auto client = open(t.target, pins_.path() / "known-hosts.json");
    const std::size_t wc = client->write_chunk_size();
    const std::size_t lanes = sftp::Client::kLanes;
    struct Size {
      std::size_t size;
      std::uint64_t hint;
      unsigned lanes_after;  // channels in use once this upload is done
    };
    // Just under the threshold stays on one channel. From there: exactly the threshold, a chunk
    // short of and past one full round of the channels, a ragged end, and an upload announced as
    // large that turns out to be one byte (only the main channel gets data, every handle closes).
    const Size sizes[] = {
        {std::size_t(from - 1), from - 1, 1},
        {std::size_t(from), from, unsigned(lanes)},
        {std::size_t(from) + wc * lanes - 1, from + wc * lanes - 1, unsigned(lanes)},
        {std::size_t(from) + wc * lanes + 1, from + wc * lanes + 1, unsigned(lanes)},
        {7u * 1024 * 1024 + 12345, 7u * 1024 * 1024 + 12345, unsigned(lanes)},
        {1, from, unsigned(lanes)},
    };
    for (const Size& s : sizes) {
      SCOPED_TRACE(::testing::Message() << t.name << ", " << s.size << " bytes announced as " << s.hint);
      const std::string bytes = pattern(s.size, unsigned(s.size) ^ 0x5a5a);
      const std::string path = r(std::string("stripe-") + std::to_string(s.size) + ".bin");
      auto n = upload(*client, path, bytes, s.hint);
      ASSERT_TRUE(n) << n.error().text;
      EXPECT_EQ(*n, s.size);
      EXPECT_EQ(client->lanes(), s.lanes_after);
      EXPECT_TRUE(testsupport::read_file(path) == bytes) << "the uploaded file differs";
    }
    // The main channel still serves everything else.
    auto st = client->stat(r("stripe-1.bin"));
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->size, 1u);
  }
}

// A server that allows fewer session channels per connection than the client would open refuses
// the rest: the upload goes round the channels it granted (the main one alone when it grants no
// other), byte-exact, and so does the next one.
TEST_F(SftpStripedUpload, RefusedExtraChannelsLeaveTheUploadOnTheGrantedOnes) {
  static_assert(sftp::Client::kLanes > 3, "the partial case needs channels left to refuse");
  for (unsigned sessions : {1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "MaxSessions " << sessions);
    // A Match block, since the fixture's own global MaxSessions comes first and the first value wins.
    SshdFixture limited("Match all\n  MaxSessions " + std::to_string(sessions) + "\n");
    ssh::SshTarget t(limited.host(), std::uint16_t(limited.port()), SshdFixture::kUser, "password",
                     SshdFixture::kPassword);
    auto client = open(t, pins_.path() / "known-hosts.json");
    const std::string bytes = pattern(3u * 1024 * 1024 + 5, 77 + sessions);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      auto n = upload(*client, r("refused.bin"), bytes, bytes.size());
      ASSERT_TRUE(n) << n.error().text;
      EXPECT_EQ(client->lanes(), sessions);
      EXPECT_TRUE(testsupport::read_file(r("refused.bin")) == bytes) << "the uploaded file differs";
    }
  }
}

// One extra channel's server ending mid-upload fails the upload (never a partial file reported as
// written); the connection and its main channel stay usable, and the next large upload works on
// the channels that are left.
TEST_F(SftpStripedUpload, ALostExtraChannelFailsTheUpload) {
  auto client = open(peer_.target(), pins_.path() / "known-hosts.json");
  const std::string bytes = pattern(12u * 1024 * 1024, 31);
  bool killed = false;
  auto n = upload(*client, r("lost.bin"), bytes, bytes.size(), [&](std::size_t pos) {
    if (killed || pos < 2u * 1024 * 1024) return;
    killed = true;
    ASSERT_EQ(client->lanes(), sftp::Client::kLanes);
    // The fixture serves SFTP in-process: each channel's server is a child of the session's sshd,
    // and the newest one belongs to the last extra channel.
    const pid_t newest = peer_.sshd().newest_session_process("sshd");
    ASSERT_GT(newest, 0);
    ::kill(newest, SIGKILL);
  });
  ASSERT_TRUE(killed);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text.rfind("I/O: ", 0), 0u) << n.error().text;
  EXPECT_TRUE(client->alive());
  EXPECT_EQ(client->lanes(), sftp::Client::kLanes - 1);
  auto again = upload(*client, r("lost.bin"), bytes, bytes.size());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(testsupport::read_file(r("lost.bin")) == bytes) << "the uploaded file differs";
}

// A target frozen in the middle of a striped upload, reached directly or through the jump host:
// the upload fails with "Timeout" within the request time-out, and dropping the client returns
// while the target stays frozen. The bounds are hang guards.
TEST_F(SftpStripedUpload, FrozenTargetMidUploadFailsInTimeAndTeardownReturns) {
  for (bool via_jump : {false, true}) {
    SCOPED_TRACE(via_jump ? "through the jump host" : "direct");
    ssh::SshTarget t = peer_.target();
    if (via_jump)
      t.jump = std::make_unique<ssh::SshTarget>(jump_.host(), std::uint16_t(jump_.port()), SshdFixture::kUser,
                                                "password", SshdFixture::kPassword);
    auto client = open(t, pins_.path() / "known-hosts.json");
    const std::string bytes = pattern(64u * 1024 * 1024, 5);
    bool frozen = false;
    auto run = std::async(std::launch::async, [&] {
      return upload(*client, r("frozen-stripe.bin"), bytes, bytes.size(), [&](std::size_t pos) {
        if (frozen || pos < 2u * 1024 * 1024) return;
        frozen = true;
        peer_.sshd().freeze_sessions();
      });
    });
    const bool in_time = run.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
    if (!in_time) peer_.sshd().thaw_sessions();
    auto n = run.get();
    EXPECT_TRUE(in_time) << "the stalled upload did not fail within 40 s";
    EXPECT_TRUE(frozen);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text, "Timeout");
    EXPECT_FALSE(client->alive());
    auto gone = std::async(std::launch::async, [c = std::move(client)]() mutable { c.reset(); });
    const bool gone_in_time = gone.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    peer_.sshd().thaw_sessions();
    gone.get();
    EXPECT_TRUE(gone_in_time) << "the teardown did not return within 15 s while the target was frozen";
  }
}

}  // namespace
