#include "vnc/relay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::uint8_t pattern(std::size_t i) {
  return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
}

// The writer's side as the tunnel's pump drives it: fill the room it is given, at most `piece`
// bytes a time, and wait for the reader's wake-up when there is none.
struct Writer {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  int wakes = 0;

  void on_room() {
    std::lock_guard lk(mu);
    woken = true;
    ++wakes;
    cv.notify_all();
  }

  // False when the room stayed shut for longer than a hang guard allows.
  bool write(vnc::ByteRelay& relay, std::size_t total, std::size_t piece) {
    std::size_t at = 0;
    while (at < total) {
      {
        std::lock_guard lk(mu);
        woken = false;
      }
      const auto room = relay.room();
      if (room.empty()) {
        std::unique_lock lk(mu);
        if (!cv.wait_for(lk, std::chrono::seconds(20), [&] { return woken; })) return false;
        continue;
      }
      const std::size_t n = std::min({room.size(), piece, total - at});
      for (std::size_t i = 0; i < n; ++i) room[i] = pattern(at + i);
      relay.commit(n);
      at += n;
    }
    relay.finish();
    return true;
  }
};

}  // namespace

TEST(ByteRelay, CarriesEveryByteInOrderAcrossTheWrapAndEndsAfterTheLast) {
  struct Case {
    const char* what;
    std::size_t capacity, total, piece, read;
  };
  const Case cases[] = {
      {"reads larger than the relay", 1000, 100003, 333, 4096},
      {"byte by byte", 7, 5000, 1, 1},
      {"pieces that never meet the end evenly", 4096, 1 << 20, 1500, 700},
      {"whole-room writes, small reads", 64 << 10, 3 << 20, 64 << 10, 1000},
      {"nothing", 16, 0, 1, 16},
  };
  for (const Case& c : cases) {
    Writer w;
    vnc::ByteRelay relay(c.capacity, [&w] { w.on_room(); });
    auto writer = std::async(std::launch::async, [&] { return w.write(relay, c.total, c.piece); });
    std::vector<std::uint8_t> buf(c.read);
    std::size_t got = 0;
    bool in_order = true;
    for (;;) {
      auto n = relay.read_some(buf);
      ASSERT_TRUE(n) << c.what << ": " << n.error().message;
      if (*n == 0) break;
      ASSERT_LE(*n, buf.size()) << c.what;
      for (std::size_t i = 0; i < *n; ++i) in_order = in_order && buf[i] == pattern(got + i);
      got += *n;
    }
    EXPECT_TRUE(writer.get()) << c.what << ": the writer waited for room that never came";
    EXPECT_TRUE(in_order) << c.what;
    EXPECT_EQ(got, c.total) << c.what;
    // The end stays the end.
    auto again = relay.read_some(buf);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u) << c.what;
  }
}

TEST(ByteRelay, TheWriterIsWokenOnlyAfterItFoundNoRoom) {
  Writer w;
  vnc::ByteRelay relay(8, [&w] { w.on_room(); });
  std::vector<std::uint8_t> buf(2);
  auto room = relay.room();
  ASSERT_EQ(room.size(), 8u);
  relay.commit(4);
  ASSERT_TRUE(relay.read_some(buf));
  EXPECT_EQ(w.wakes, 0);               // it never waited
  EXPECT_EQ(relay.room().size(), 4u);  // up to the end; the two bytes freed at the front come later
  relay.commit(4);
  EXPECT_EQ(relay.room().size(), 2u);
  relay.commit(2);
  EXPECT_TRUE(relay.room().empty());
  ASSERT_TRUE(relay.read_some(buf));
  EXPECT_EQ(w.wakes, 1);
  ASSERT_TRUE(relay.read_some(buf));
  EXPECT_EQ(w.wakes, 1);  // once per wait, not per read
}

TEST(ByteRelay, CloseWakesAWaitingReaderAndRefusesEverythingAfter) {
  vnc::ByteRelay relay(64, [] {});
  std::vector<std::uint8_t> buf(16);
  auto reader = std::async(std::launch::async, [&] { return relay.read_some(buf); });
  // The reader waits on an empty relay until the close.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  relay.close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the VNC stream was closed");
  EXPECT_TRUE(relay.closed());
  EXPECT_TRUE(relay.room().empty());

  // Bytes still held do not outlive a close either.
  vnc::ByteRelay held(64, [] {});
  held.commit(held.room().size() / 2);
  held.close();
  EXPECT_FALSE(held.read_some(buf));
}
