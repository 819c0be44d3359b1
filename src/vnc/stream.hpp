#pragma once
// The byte stream a VNC client speaks over: a loopback TCP socket in tests, an SSH "direct-tcpip"
// channel in production. Calls block; close() must wake a reader blocked in read_some().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "util/result.hpp"

namespace vnc {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte; 0 means the peer closed the stream.
  virtual util::Result<std::size_t> read_some(std::span<std::uint8_t> buf) = 0;
  virtual util::Result<void> write_all(std::span<const std::uint8_t> buf) = 0;
  // Ends the stream in both directions; safe to call from another thread and more than once.
  virtual void close() = 0;
};

// A plain TCP connection (used for loopback peers).
util::Result<std::unique_ptr<ByteStream>> connect_tcp(const std::string& host, std::uint16_t port);

// Wraps an already connected socket; the stream owns the descriptor.
std::unique_ptr<ByteStream> stream_from_fd(int fd);

}  // namespace vnc
