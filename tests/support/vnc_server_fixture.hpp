#pragma once
// A VNC server on 127.0.0.1 and a free port, serving a private X display: x11vnc sharing an Xvfb
// display, or TigerVNC's Xvnc, which is X server and VNC server in one. Stopped by the destructor.
#include <memory>
#include <string>
#include <vector>

#include "xvfb_fixture.hpp"

namespace testsupport {

class VncServer {
 public:
  enum class Kind { X11vnc, TigerVnc };
  // An empty password serves without authentication. TigerVNC is served without authentication.
  // extra: further arguments of the VNC server (the benchmarks' tuning).
  VncServer(int width, int height, const std::string& password = "", Kind kind = Kind::X11vnc,
            const std::vector<std::string>& extra = {});
  ~VncServer();
  VncServer(const VncServer&) = delete;
  VncServer& operator=(const VncServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  Xvfb& display() { return *xvfb_; }
  // x11vnc's process id (-1 for Xvnc, which is the display's own process).
  pid_t server_pid() const { return pid_; }
  // SIGSTOP and SIGCONT the process that speaks RFB: its connections stay open and nothing answers.
  void freeze();
  void thaw();

 private:
  std::unique_ptr<Xvfb> xvfb_;
  pid_t pid_ = -1;  // x11vnc; Xvnc is the display's own process
  int port_ = 0;
  bool ok_ = false;
  bool frozen_ = false;
};

}  // namespace testsupport
