/*
 * Launches RDP servers as child processes and keeps whether each came up in a flag, which the test
 * must check before connecting. Both xrdp variants go through XrdpServer::start(), which makes a
 * certificate, writes the configuration, spawns xrdp and waits for its listener; they differ in
 * the module section they pass. XorgXrdpServer adds an X server reached through a symbolic link,
 * and start_desktop() makes that link last, once the display has a number.
 */
#include "rdp_server_fixture.hpp"

#include <signal.h>

#include <deque>
#include <fstream>

#include "temp_dir.hpp"
#include "test_ca.hpp"

namespace testsupport {

RdpServer::RdpServer(Xvfb& display, const std::filesystem::path& home, int port, const std::string& sam_file) {
  if (!display.ok()) return;
  std::filesystem::create_directories(home);
  // Port 0 means pick a free one; another value is used as given.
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
  // The check matters beyond an unstarted server: kill() with pid -1 would signal every process
  // this user may signal. frozen_ is set only when the signal was delivered.
  if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0) frozen_ = true;
}

void RdpServer::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  frozen_ = false;
}

RdpServer::~RdpServer() {
  // A stopped process leaves a signal such as SIGTERM pending until it is continued, so a frozen
  // server is woken before it is told to stop.
  if (frozen_) thaw();
  stop_process(pid_);
}

namespace {
// xrdp's configuration: TLS only, no channels, going straight to the one module section given
// (named "backend"), its log in dir.
std::string xrdp_ini(int port, const TestCa& ca, const std::filesystem::path& dir,
                     const std::string& backend) {
  // The backend lines come last because an INI section runs until the next header: they must land
  // in [backend], the section autorun names. The caller ends each of them with a newline.
  return "[Globals]\n"
         "ini_version=1\n"
         "fork=false\n"
         "port=tcp://127.0.0.1:" +
         std::to_string(port) +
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
         "autorun=backend\n"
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
         "[backend]\n"
         "name=backend\n" +
         backend;
}
}  // namespace

void XrdpServer::start(const std::filesystem::path& dir, const std::string& backend,
                       const std::vector<std::string>& env) {
  std::filesystem::create_directories(dir);
  TestCa ca;
  try {
    ca = make_test_ca(dir / "tls");
  } catch (...) {
    // Without a certificate nothing is spawned and nothing is thrown: ok_ stays false and port_
    // stays 0.
    return;
  }
  port_ = free_port();
  auto ini = dir / "xrdp.ini";
  write_file(ini, xrdp_ini(port_, ca, dir, backend));
  // --nodaemon keeps xrdp in the foreground, so pid_ stays the server's own; a daemon would carry
  // on under another pid, and the wait below and stop() would miss it.
  pid_ = spawn_process("xrdp", {"--nodaemon", "--config", ini.string()}, false, -1, env);
  ok_ = wait_for_own_listener(pid_, port_);
}

XrdpServer::XrdpServer(const std::filesystem::path& dir, int vnc_port) {
  start(dir,
        "lib=libvnc.so\n"
        "ip=127.0.0.1\n"
        "port=" +
            std::to_string(vnc_port) +
            "\n"
            "username=na\n"
            "password=\n");
}

void XrdpServer::stop() {
  stop_process(pid_);
  // Forgetting the pid lets stop() run twice, as it does for XorgXrdpServer, whose destructor and
  // base destructor both call it. The old number might by then belong to another process.
  pid_ = -1;
}

XrdpServer::~XrdpServer() {
  stop();
}

XorgXrdpServer::~XorgXrdpServer() {
  // Called here although the base destructor does it too: display_ is destroyed between the two,
  // so without this call the display would go away under a running xrdp.
  stop();
}

XorgXrdpServer::XorgXrdpServer(const std::filesystem::path& dir, Desktop when) : dir_(dir), when_(when) {
  std::filesystem::create_directories(dir / "sockets");
  auto conf = dir / "xorg.conf";
  // xorgxrdp's driver and input devices, software rendering only (no render node is opened).
  write_file(
      conf,
      "Section \"ServerLayout\"\n"
      "  Identifier \"layout\"\n"
      "  Screen \"screen\"\n"
      "  InputDevice \"mouse\" \"CorePointer\"\n"
      "  InputDevice \"keyboard\" \"CoreKeyboard\"\n"
      "EndSection\n"
      "Section \"ServerFlags\"\n"
      "  Option \"DefaultServerLayout\" \"layout\"\n"
      "  Option \"DontVTSwitch\" \"on\"\n"
      "  Option \"AutoAddDevices\" \"off\"\n"
      "EndSection\n"
      "Section \"Module\"\n"
      "  Load \"glamoregl\"\n"
      "  Load \"xorgxrdp\"\n"
      "  Load \"fb\"\n"
      "EndSection\n"
      "Section \"InputDevice\"\n  Identifier \"keyboard\"\n  Driver \"xrdpkeyb\"\nEndSection\n"
      "Section \"InputDevice\"\n  Identifier \"mouse\"\n  Driver \"xrdpmouse\"\nEndSection\n"
      "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 30-80\n  VertRefresh 60-75\nEndSection\n"
      "Section \"Device\"\n  Identifier \"card\"\n  Driver \"xrdpdev\"\nEndSection\n"
      "Section \"Screen\"\n"
      "  Identifier \"screen\"\n"
      "  Device \"card\"\n"
      "  Monitor \"monitor\"\n"
      "  DefaultDepth 24\n"
      "  SubSection \"Display\"\n"
      "    Depth 24\n"
      "    Modes \"640x480\" \"800x600\" \"1024x768\" \"1280x1024\"\n"
      "  EndSubSection\n"
      "EndSection\n");
  // xorgxrdp listens in this folder; xrdp's Xorg module connects through a link in dir, made once
  // the display is up, so xrdp can start before the display does.
  env_ = {"XRDP_SOCKET_PATH=" + (dir / "sockets").string()};
  // For this module the port is a path, not a number: the link that start_desktop() makes. env_
  // gives xrdp the same socket folder that Xorg gets later.
  start(dir / "xrdp",
        "lib=libxup.so\n"
        "ip=127.0.0.1\n"
        "port=" +
            (dir / "desktop").string() +
            "\n"
            "username=na\n"
            "password=na\n"
            "code=20\n",
        env_);
  // The base's ok() is named on purpose: this class's own ok() also wants ok_desktop_, which is
  // still false here, so the display would never be started.
  if (XrdpServer::ok() && when == Desktop::Now) ok_desktop_ = start_desktop();
}

namespace {
// The last lines of a server's log, for a failure's message.
std::string log_tail(const std::filesystem::path& file, std::size_t lines = 8) {
  std::ifstream in(file);
  std::deque<std::string> kept;
  for (std::string line; std::getline(in, line);) {
    kept.push_back(std::move(line));
    // Keeps a sliding window: with lines at 8, the ninth line pushes out the first, so a long log
    // is read through but never held whole.
    if (kept.size() > lines) kept.pop_front();
  }
  std::string text;
  for (const auto& l : kept) text += "\n  " + l;
  // A file that cannot be opened yields no lines, so it reads the same as an empty one.
  return text.empty() ? " (no log)" : text;
}
}  // namespace

std::string XorgXrdpServer::failure() const {
  // xrdp is judged first because the constructor tries the display only once xrdp listens. With
  // Desktop::Later a failed display is not reported here; the result of start_desktop() tells it.
  if (!XrdpServer::ok()) return "xrdp did not listen:" + log_tail(dir_ / "xrdp" / "xrdp.log");
  if (when_ == Desktop::Now && !ok_desktop_)
    return std::string(display_ && display_->ok() ? "the desktop's socket link failed"
                                                  : "Xorg named no display:") +
           log_tail(dir_ / "xorg.log");
  return "";
}

bool XorgXrdpServer::start_desktop() {
  display_ = std::make_unique<Xvfb>(
      640, 480, "Xorg",
      std::vector<std::string>{"-config", (dir_ / "xorg.conf").string(), "-noreset", "-nolisten", "tcp",
                               "-logfile", (dir_ / "xorg.log").string()},
      env_);
  if (!display_->ok()) return false;
  std::error_code ec;
  // substr(1) drops the colon: display ":5" makes "desktop" point to "sockets/xrdp_display_5". An
  // existing link is an error, not replaced, so a second call after a successful one returns
  // false.
  std::filesystem::create_symlink(dir_ / "sockets" / ("xrdp_display_" + display_->display().substr(1)),
                                  dir_ / "desktop", ec);
  return !ec;
}

}  // namespace testsupport
