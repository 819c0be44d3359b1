#pragma once
// A bounded byte pipe between two threads of this process: the tunnel's pump reads the SSH channel
// straight into its free room and the RFB client's reader copies the bytes out. A socket pair in
// its place costs two copies through the kernel, a page allocation per buffer and a wake-up per
// write for every byte of a whole-screen picture.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "util/result.hpp"

namespace vnc {

class ByteRelay {
 public:
  // `on_room` is called, on the reading thread and without the lock, when a read frees room
  // after the writer last found none: the writer's own wait (a poll) is woken by it.
  ByteRelay(std::size_t capacity, std::function<void()> on_room);

  // The writer's side, one thread. The free room in one piece, possibly empty (full, closed or
  // finished). The writer fills a prefix of it and then commits that many bytes; nothing else
  // touches the room meanwhile.
  std::span<std::uint8_t> room();
  void commit(std::size_t n);
  // No more bytes will come: a reader gets the rest, then the end (0).
  void finish();

  // The reader's side. Waits for bytes, the end or close(); reads at most buf.size() bytes.
  util::Result<std::size_t> read_some(std::span<std::uint8_t> buf);

  // Either side, any number of times: readers waiting and later ones fail at once.
  void close();
  bool closed() const;

  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::function<void()> on_room_;
  mutable std::mutex mu_;
  std::condition_variable readable_;
  std::size_t head_ = 0;  // the first byte held
  std::size_t size_ = 0;  // bytes held from head_ on, wrapping at the end
  bool reader_waits_ = false;
  bool writer_starved_ = false;  // room() found no room since the last read
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace vnc
