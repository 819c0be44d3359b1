#include "vnc_server_fixture.hpp"

#include <signal.h>

#include "temp_dir.hpp"

namespace testsupport {

VncServer::VncServer(int width, int height, const std::string& password, Kind kind,
                     const std::vector<std::string>& extra) {
  port_ = free_port();
  if (kind == Kind::TigerVnc) {
    std::vector<std::string> args{"-geometry",    std::to_string(width) + "x" + std::to_string(height),
                                  "-depth",       "24",
                                  "-rfbport",     std::to_string(port_),
                                  "-localhost",   "-SecurityTypes",
                                  "None",         "-nolisten",
                                  "tcp",          "-br",
                                  "-AlwaysShared"};
    args.insert(args.end(), extra.begin(), extra.end());
    xvfb_ = std::make_unique<Xvfb>(width, height, "Xvnc", args);
    ok_ = xvfb_->ok() && wait_for_port(port_);
    return;
  }
  xvfb_ = std::make_unique<Xvfb>(width, height);
  if (!xvfb_->ok()) return;
  std::vector<std::string> args = {
      "-display", xvfb_->display(), "-localhost", "-rfbport",   std::to_string(port_),
      "-forever", "-shared",        "-quiet",     "-noxdamage", "-nocursor"};
  if (password.empty()) {
    args.push_back("-nopw");
  } else {
    args.push_back("-passwd");
    args.push_back(password);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = spawn_process("x11vnc", args);
  ok_ = wait_for_port(port_);
}

void VncServer::freeze() {
  pid_t p = pid_ > 0 ? pid_ : xvfb_->pid();
  if (p > 0 && ::kill(p, SIGSTOP) == 0) frozen_ = true;
}

void VncServer::thaw() {
  pid_t p = pid_ > 0 ? pid_ : xvfb_->pid();
  if (p > 0) ::kill(p, SIGCONT);
  frozen_ = false;
}

VncServer::~VncServer() {
  if (frozen_) thaw();
  stop_process(pid_);
  xvfb_.reset();
}

}  // namespace testsupport
