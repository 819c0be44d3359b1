#include "vnc/relay.hpp"

#include <algorithm>
#include <cstring>

namespace vnc {

ByteRelay::ByteRelay(std::size_t capacity, std::function<void()> on_room)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      // Never cleared: only bytes the writer committed are ever read.
      bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)),
      on_room_(std::move(on_room)) {}

std::span<std::uint8_t> ByteRelay::room() {
  std::lock_guard lk(mu_);
  if (closed_ || finished_) return {};
  // Empty: the next bytes start at the front, so the room is in one piece.
  if (size_ == 0) head_ = 0;
  const std::size_t tail = (head_ + size_) % capacity_;
  const std::size_t n = size_ == capacity_ ? 0 : (tail >= head_ ? capacity_ - tail : head_ - tail);
  writer_starved_ = n == 0;
  return {bytes_.get() + tail, n};
}

void ByteRelay::commit(std::size_t n) {
  if (n == 0) return;
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    size_ = std::min(capacity_, size_ + n);
    wake = reader_waits_;
  }
  if (wake) readable_.notify_one();
}

void ByteRelay::finish() {
  {
    std::lock_guard lk(mu_);
    finished_ = true;
  }
  readable_.notify_all();
}

util::Result<std::size_t> ByteRelay::read_some(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  std::unique_lock lk(mu_);
  reader_waits_ = true;
  readable_.wait(lk, [&] { return closed_ || size_ > 0 || finished_; });
  reader_waits_ = false;
  if (closed_) return util::fail("the VNC stream was closed");
  if (size_ == 0) return std::size_t{0};
  const std::size_t at = head_;
  const std::size_t n = std::min({buf.size(), size_, capacity_ - at});
  // The writer fills only the room past the held bytes, so these stay put while the lock is free.
  lk.unlock();
  std::memcpy(buf.data(), bytes_.get() + at, n);
  lk.lock();
  head_ = (head_ + n) % capacity_;
  size_ -= n;
  const bool wake = std::exchange(writer_starved_, false);
  lk.unlock();
  if (wake && on_room_) on_room_();
  return n;
}

void ByteRelay::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  readable_.notify_all();
}

bool ByteRelay::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace vnc
