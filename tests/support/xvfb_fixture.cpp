#include "xvfb_fixture.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testsupport {

pid_t spawn_process(const std::string& program, const std::vector<std::string>& args, bool keep_output, int keep_fd,
                    const std::vector<std::string>& env) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: its own process group, and killed with the test process should that one crash.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!keep_output) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(program.c_str(), argv.data());
  ::_exit(127);
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool wait_for_port(int port, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Xvfb::Xvfb(int width, int height, bool noreset) : width_(width), height_(height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // The child must inherit the write end.
  ::fcntl(fds[1], F_SETFD, 0);
  std::vector<std::string> args = {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                   "-br"};
  if (noreset) args.push_back("-noreset");
  pid_ = spawn_process("Xvfb", args, false, fds[1]);
  ::close(fds[1]);
  std::string got;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && got.find('\n') == std::string::npos) {
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (got.find('\n') != std::string::npos) display_number_ = std::atoi(got.c_str());
}

Xvfb::~Xvfb() { stop_process(pid_); }

namespace {
struct X11 {
  void* lib = nullptr;
  void* (*XOpenDisplay)(const char*) = nullptr;
  int (*XDefaultScreen)(void*) = nullptr;
  unsigned long (*XRootWindow)(void*, int) = nullptr;
  void* (*XCreateGC)(void*, unsigned long, unsigned long, void*) = nullptr;
  int (*XSetForeground)(void*, void*, unsigned long) = nullptr;
  int (*XFillRectangle)(void*, unsigned long, void*, int, int, unsigned, unsigned) = nullptr;
  int (*XSync)(void*, int) = nullptr;
  int (*XFreeGC)(void*, void*) = nullptr;
  int (*XCloseDisplay)(void*) = nullptr;
  int (*XQueryPointer)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*, int*, int*, unsigned*) = nullptr;
  bool load() {
    if (lib) return true;
    lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto sym = [&](auto& f, const char* name) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(lib, name)); };
    sym(XOpenDisplay, "XOpenDisplay");
    sym(XDefaultScreen, "XDefaultScreen");
    sym(XRootWindow, "XRootWindow");
    sym(XCreateGC, "XCreateGC");
    sym(XSetForeground, "XSetForeground");
    sym(XFillRectangle, "XFillRectangle");
    sym(XSync, "XSync");
    sym(XFreeGC, "XFreeGC");
    sym(XCloseDisplay, "XCloseDisplay");
    sym(XQueryPointer, "XQueryPointer");
    return XOpenDisplay && XFillRectangle && XSync && XCloseDisplay;
  }
};
X11& x11() {
  static X11 x;
  return x;
}
}  // namespace

bool Xvfb::fill(int x, int y, int w, int h, std::uint32_t rgb) {
  auto& X = x11();
  if (!ok() || !X.load()) return false;
  void* dpy = X.XOpenDisplay(display().c_str());
  if (!dpy) return false;
  auto root = X.XRootWindow(dpy, X.XDefaultScreen(dpy));
  void* gc = X.XCreateGC(dpy, root, 0, nullptr);
  X.XSetForeground(dpy, gc, rgb);
  X.XFillRectangle(dpy, root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  X.XSync(dpy, 0);
  X.XFreeGC(dpy, gc);
  X.XCloseDisplay(dpy);
  return true;
}

std::pair<int, int> Xvfb::pointer_position() {
  auto& X = x11();
  if (!ok() || !X.load() || !X.XQueryPointer) return {-1, -1};
  void* dpy = X.XOpenDisplay(display().c_str());
  if (!dpy) return {-1, -1};
  auto root = X.XRootWindow(dpy, X.XDefaultScreen(dpy));
  unsigned long r = 0, child = 0;
  int rx = -1, ry = -1, wx = 0, wy = 0;
  unsigned mask = 0;
  X.XQueryPointer(dpy, root, &r, &child, &rx, &ry, &wx, &wy, &mask);
  X.XCloseDisplay(dpy);
  return {rx, ry};
}

}  // namespace testsupport
