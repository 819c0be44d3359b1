#pragma once
// freerdp-shadow-cli sharing a private Xvfb display on 127.0.0.1 and a free port. Its certificate is
// made under the HOME it is given, so a server started with another HOME presents another
// certificate. Stopped by the destructor.
#include <filesystem>
#include <memory>
#include <string>

#include "xvfb_fixture.hpp"

namespace testsupport {

class RdpServer {
 public:
  // home: the folder freerdp-shadow keeps its certificate in. sam_file: NLA with that SAM file
  // ("/sec:nla +auth"); empty means TLS without authentication.
  RdpServer(Xvfb& display, const std::filesystem::path& home, int port = 0, const std::string& sam_file = "");
  ~RdpServer();
  RdpServer(const RdpServer&) = delete;
  RdpServer& operator=(const RdpServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  // SIGSTOP and SIGCONT the server: its connections stay open and nothing answers.
  void freeze();
  void thaw();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
  bool frozen_ = false;
};

// xrdp on 127.0.0.1 and a free port, TLS only, going straight (no login screen, no session
// manager) to the VNC server on vnc_port through its own VNC module, so it needs no system
// account. Its certificate and configuration live in dir. Stopped by the destructor.
class XrdpServer {
 public:
  XrdpServer(const std::filesystem::path& dir, int vnc_port);
  ~XrdpServer();
  XrdpServer(const XrdpServer&) = delete;
  XrdpServer& operator=(const XrdpServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace testsupport
