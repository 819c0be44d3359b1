#pragma once
// A private X display (Xvfb -displayfd, so never a fixed number) and a few drawing helpers that talk
// to it through libX11, loaded at run time. Stopped by the destructor.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Starts a program with arguments; stdout/stderr go to /dev/null unless keep_output. Returns the pid.
pid_t spawn_process(const std::string& program, const std::vector<std::string>& args, bool keep_output = false,
                    int keep_fd = -1, const std::vector<std::string>& env = {});
// SIGTERM, then SIGKILL after a grace period; reaps the child.
void stop_process(pid_t pid);
// True once something accepts TCP connections on 127.0.0.1:port (polls up to limit_ms).
bool wait_for_port(int port, int limit_ms = 15000);
// Waits until the process `pid` itself listens on 127.0.0.1:port: a bare connect could reach
// another test's server that took the port first. False once the process is gone or the limit
// passed.
bool wait_for_own_listener(pid_t pid, int port, int limit_ms = 30000);

class Xvfb {
 public:
  Xvfb(int width, int height, bool noreset = false);
  // Another X server that takes Xvfb's -displayfd (TigerVNC's Xvnc, Xorg), with its own arguments
  // and environment.
  Xvfb(int width, int height, const std::string& program, const std::vector<std::string>& args,
       const std::vector<std::string>& env = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return display_number_ >= 0; }
  std::string display() const { return ":" + std::to_string(display_number_); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Fills a rectangle of the root window with 0xRRGGBB and waits until the server has drawn it.
  bool fill(int x, int y, int w, int h, std::uint32_t rgb);
  // The pointer position on the root window, or {-1, -1}.
  std::pair<int, int> pointer_position();
  pid_t pid() const { return pid_; }

 private:
  void start(const std::string& program, std::vector<std::string> args,
             const std::vector<std::string>& env = {});

  pid_t pid_ = -1;
  int display_number_ = -1;
  int width_, height_;
};

// A window that covers the display, holds the keyboard focus and records the keys pressed in
// it (their keysyms, in order), read by a thread of its own. Closed by the destructor.
class KeyRecorder {
 public:
  explicit KeyRecorder(Xvfb& display);
  ~KeyRecorder();
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  bool ok() const { return ok_; }
  // The keysyms of the key presses seen so far.
  std::vector<unsigned long> pressed();
  // Waits up to limit_ms until the presses seen end with want.
  bool wait_for(const std::vector<unsigned long>& want, int limit_ms = 15000);

 private:
  struct State;
  std::unique_ptr<State> st_;
  bool ok_ = false;
};

}  // namespace testsupport
