#pragma once
// A TCP relay on 127.0.0.1 in front of a local port that passes what the client sends at about a
// given rate (the answers at full speed), as a slow uplink does, and counts the bytes it has passed
// on: what the server behind it has received. A rate of 0 passes everything as it comes: a bare
// relay, what one hop between client and server costs on its own. The destructor closes the
// listener and every relayed connection.
#include <atomic>
#include <cstdint>
#include <thread>

namespace testsupport {

class SlowRelay {
 public:
  SlowRelay(int target_port, std::uint64_t bytes_per_second);
  ~SlowRelay();
  SlowRelay(const SlowRelay&) = delete;
  SlowRelay& operator=(const SlowRelay&) = delete;

  int port() const { return port_; }
  // Bytes passed on towards the target so far, over every connection.
  std::uint64_t passed() const { return passed_.load(); }

 private:
  void run();

  int target_port_;
  std::uint64_t rate_;
  int listener_ = -1;
  int wake_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> passed_{0};
  std::thread thread_;
};

}  // namespace testsupport
