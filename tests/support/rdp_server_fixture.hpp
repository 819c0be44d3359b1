#pragma once
// freerdp-shadow-cli sharing a private Xvfb display on 127.0.0.1 and a free port. Its certificate is
// made under the HOME it is given, so a server started with another HOME presents another
// certificate. Stopped by the destructor.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

 protected:
  XrdpServer() = default;
  // Starts xrdp with its certificate, configuration and log in dir, going straight to the module
  // section `backend` (its lines after the name), with env added to xrdp's environment.
  void start(const std::filesystem::path& dir, const std::string& backend,
             const std::vector<std::string>& env = {});
  void stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// xrdp in front of Xorg running xorgxrdp's driver on a private display (640x480 until a client
// asks for its own size), started with xrdp or later (as a session manager starts it after a login), joined
// through xrdp's Xorg module at a socket of their own (no session manager, no login, so no system
// account). Xorg and xrdp keep their configuration, sockets and logs in dir. Stopped by the
// destructor, xrdp first.
class XorgXrdpServer : public XrdpServer {
 public:
  enum class Desktop { Now, Later };
  explicit XorgXrdpServer(const std::filesystem::path& dir, Desktop when = Desktop::Now);
  ~XorgXrdpServer();
  // xrdp listens and, with Desktop::Now, the display is up.
  bool ok() const { return XrdpServer::ok() && (when_ == Desktop::Later || ok_desktop_); }
  // Starts the display of a server made with Desktop::Later; false if it did not come up.
  bool start_desktop();
  // Why ok() is false: which of xrdp and Xorg did not come up, with the end of its log.
  std::string failure() const;

 private:
  std::filesystem::path dir_;
  Desktop when_;
  std::vector<std::string> env_;
  bool ok_desktop_ = false;
  std::unique_ptr<Xvfb> display_;
};

}  // namespace testsupport
