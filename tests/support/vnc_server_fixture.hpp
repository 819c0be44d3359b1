#pragma once
// x11vnc serving a private Xvfb display on 127.0.0.1 and a free port; stopped by the destructor.
#include <memory>
#include <string>

#include "xvfb_fixture.hpp"

namespace testsupport {

class VncServer {
 public:
  // An empty password serves without authentication.
  VncServer(int width, int height, const std::string& password = "");
  ~VncServer();
  VncServer(const VncServer&) = delete;
  VncServer& operator=(const VncServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  Xvfb& display() { return *xvfb_; }

 private:
  std::unique_ptr<Xvfb> xvfb_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace testsupport
