#include "vnc_server_fixture.hpp"

#include <signal.h>
#include <sys/shm.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace testsupport {

namespace {

// x11vnc shares its copies of the screen with the X server through System V shared memory and
// removes the segments when it ends in order; one that was killed leaves them behind (62 for a
// 1920x1080 screen), and a machine that runs the suites often runs out of segments, after which
// neither x11vnc nor the X server can share memory at all. Once both are gone, what that process
// made and nobody holds any more is removed.
void remove_shared_memory_of(pid_t creator) {
  if (creator <= 0) return;
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream in(line);
    long long key = 0;
    int id = -1;
    std::string perms;
    unsigned long long size = 0, attached = 0;
    pid_t made_by = 0, last = 0;
    if (!(in >> key >> id >> perms >> size >> made_by >> last >> attached)) continue;
    if (made_by == creator && attached == 0) ::shmctl(id, IPC_RMID, nullptr);
  }
}

}  // namespace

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
    ok_ = xvfb_->ok() && wait_for_own_listener(xvfb_->pid(), port_);
    return;
  }
  xvfb_ = std::make_unique<Xvfb>(width, height);
  if (!xvfb_->ok()) return;
  // A port picked as free can be taken by another test's server before x11vnc binds it: x11vnc
  // then ends and the next port is tried.
  for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
    if (attempt > 0) {
      stop_process(pid_);
      port_ = free_port();
    }
    std::vector<std::string> args = {
        "-display", xvfb_->display(), "-localhost", "-rfbport", std::to_string(port_), "-forever", "-shared",
        "-quiet", "-noxdamage", "-nocursor",
        // Idle naps stretch the time to notice a change to seconds, beyond what the tests wait.
        "-nonap"};
    if (password.empty()) {
      args.push_back("-nopw");
    } else {
      args.push_back("-passwd");
      args.push_back(password);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = spawn_process("x11vnc", args);
    ok_ = wait_for_own_listener(pid_, port_);
  }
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
  remove_shared_memory_of(pid_);
}

}  // namespace testsupport
