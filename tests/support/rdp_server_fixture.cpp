#include "rdp_server_fixture.hpp"

#include "temp_dir.hpp"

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
  ok_ = wait_for_port(port_);
}

RdpServer::~RdpServer() { stop_process(pid_); }

}  // namespace testsupport
