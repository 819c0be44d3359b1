#include "rdp_server_fixture.hpp"

#include <signal.h>

#include "temp_dir.hpp"
#include "test_ca.hpp"

namespace testsupport {

RdpServer::RdpServer(Xvfb& display, const std::filesystem::path& home, int port, const std::string& sam_file) {
  if (!display.ok()) return;
  std::filesystem::create_directories(home);
  port_ = port ? port : free_port();
  std::vector<std::string> args = {"/bind-address:127.0.0.1", "/port:" + std::to_string(port_)};
  if (sam_file.empty()) {
    args.push_back("/sec:tls");
    args.push_back("-auth");
  } else {
    args.push_back("/sec:nla");
    args.push_back("+auth");
    args.push_back("/sam-file:" + sam_file);
  }
  pid_ = spawn_process("freerdp-shadow-cli", args, false, -1,
                       {"HOME=" + home.string(), "DISPLAY=" + display.display(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  ok_ = wait_for_own_listener(pid_, port_);
}

void RdpServer::freeze() {
  if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0) frozen_ = true;
}

void RdpServer::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  frozen_ = false;
}

RdpServer::~RdpServer() {
  if (frozen_) thaw();
  stop_process(pid_);
}

XrdpServer::XrdpServer(const std::filesystem::path& dir, int vnc_port) {
  std::filesystem::create_directories(dir);
  TestCa ca;
  try {
    ca = make_test_ca(dir / "tls");
  } catch (...) {
    return;
  }
  port_ = free_port();
  auto ini = dir / "xrdp.ini";
  write_file(
      ini,
      "[Globals]\n"
      "ini_version=1\n"
      "fork=false\n"
      "port=tcp://127.0.0.1:" +
          std::to_string(port_) +
          "\n"
          "security_layer=tls\n"
          "crypt_level=none\n"
          "certificate=" +
          ca.server_cert.string() +
          "\n"
          "key_file=" +
          ca.server_key.string() +
          "\n"
          "ssl_protocols=TLSv1.2, TLSv1.3\n"
          "autorun=vnc-any\n"
          "allow_channels=false\n"
          "max_bpp=32\n"
          "use_fastpath=both\n"
          "[Logging]\n"
          "LogFile=" +
          (dir / "xrdp.log").string() +
          "\n"
          "LogLevel=INFO\n"
          "EnableSyslog=false\n"
          "[Channels]\n"
          "rdpdr=false\nrdpsnd=false\ndrdynvc=false\ncliprdr=false\nrail=false\nxrdpvr=false\ntcutils=false\n"
          "[vnc-any]\n"
          "name=vnc-any\n"
          "lib=libvnc.so\n"
          "ip=127.0.0.1\n"
          "port=" +
          std::to_string(vnc_port) +
          "\n"
          "username=na\n"
          "password=\n");
  pid_ = spawn_process("xrdp", {"--nodaemon", "--config", ini.string()});
  ok_ = wait_for_port(port_);
}

XrdpServer::~XrdpServer() {
  stop_process(pid_);
}

}  // namespace testsupport
