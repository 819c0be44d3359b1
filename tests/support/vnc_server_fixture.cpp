#include "vnc_server_fixture.hpp"

#include "temp_dir.hpp"

namespace testsupport {

VncServer::VncServer(int width, int height, const std::string& password) {
  xvfb_ = std::make_unique<Xvfb>(width, height);
  if (!xvfb_->ok()) return;
  port_ = free_port();
  std::vector<std::string> args = {"-display", xvfb_->display(), "-localhost", "-rfbport", std::to_string(port_),
                                   "-forever", "-shared", "-quiet", "-noxdamage", "-nocursor"};
  if (password.empty()) {
    args.push_back("-nopw");
  } else {
    args.push_back("-passwd");
    args.push_back(password);
  }
  pid_ = spawn_process("x11vnc", args);
  ok_ = wait_for_port(port_);
}

VncServer::~VncServer() {
  stop_process(pid_);
  xvfb_.reset();
}

}  // namespace testsupport
