/*
 * Starts child processes for tests, waits for their ports or displays, and talks to X servers
 * through libX11 looked up at run time. An Xvfb object spawns its server with a pipe, reads the
 * display number from it and stops the process on destruction. Drawing and pointer queries each
 * open a short-lived connection, while KeyRecorder keeps one open and hands it to a reader thread.
 * All X calls go through one shared table of function pointers, which must be loaded before use.
 */
#include "xvfb_fixture.hpp"

#include "peer_process.hpp"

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
// Types only: the functions are looked up at run time, so the suites do not link libX11.
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace testsupport {

// The parent gets fork's result unchanged, so a failed fork yields -1. A program that cannot be
// executed still yields a valid pid, and its child ends with status 127.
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
  // Descriptors inherited from the test process, such as sockets or other pipes, would otherwise
  // stay open as long as the child runs. The default keep_fd of -1 matches none, so 3 to 1023 are
  // all closed.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  // putenv keeps the pointer instead of copying, which works because the strings live in the
  // child's memory until execvp replaces it.
  for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(program.c_str(), argv.data());
  ::_exit(127);
}

void stop_process(pid_t pid) {
  // A failed spawn leaves -1, and kill would take 0 as the caller's own process group and -1 as
  // every process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A process a test froze with SIGSTOP only acts on the SIGTERM once it runs again.
  ::kill(pid, SIGCONT);
  // Up to 100 checks 30 ms apart give about 3 s to end in order before SIGKILL. A child that has
  // already ended is reaped by the first check.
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
    // Each attempt uses a fresh socket, since one whose connect failed cannot be relied on for
    // another try.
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

bool wait_for_own_listener(pid_t pid, int port, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    if (listens_on(pid, port)) return true;
    // Ended, but left unreaped (WNOWAIT), so the id stays this process's until stop_process.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when the child is still running, leaving si_pid at 0.
    // Comparing it with pid tells an ended child from a live one.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Xvfb::Xvfb(int width, int height, bool noreset) : width_(width), height_(height) {
  std::vector<std::string> args = {
      "-screen",   "0",   std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten", "tcp", "-br"};
  // Keeps the server from resetting itself when its last client disconnects.
  if (noreset) args.push_back("-noreset");
  start("Xvfb", std::move(args));
}

Xvfb::Xvfb(int width, int height, const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& env)
    : width_(width), height_(height) {
  start(program, args, env);
}

void Xvfb::start(const std::string& program, std::vector<std::string> args,
                 const std::vector<std::string>& env) {
  int fds[2];
  // On failure display_number_ stays at -1, so ok() reports false and nothing was spawned.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // The child must inherit the write end.
  ::fcntl(fds[1], F_SETFD, 0);
  args.insert(args.begin(), {"-displayfd", std::to_string(fds[1])});
  // Closing the parent's copy of the write end right after this lets read return 0 if the server
  // dies, which ends the loop below early instead of at the deadline.
  pid_ = spawn_process(program, args, false, fds[1], env);
  ::close(fds[1]);
  std::string got;
  pollfd p{fds[0], POLLIN, 0};
  // An X server names its display once it is ready. Beside two CI runs and a busy loop on every
  // core, one took more than 20 s to get there; the bound only ends a start that never comes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The number may arrive in pieces, so only the newline marks it complete: "9" followed by "9\n"
  // gives display 99, not 9.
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
  unsigned long (*XCreateSimpleWindow)(void*, unsigned long, int, int, unsigned, unsigned, unsigned,
                                       unsigned long, unsigned long) = nullptr;
  int (*XSelectInput)(void*, unsigned long, long) = nullptr;
  int (*XMapRaised)(void*, unsigned long) = nullptr;
  int (*XSetInputFocus)(void*, unsigned long, int, unsigned long) = nullptr;
  int (*XPending)(void*) = nullptr;
  int (*XNextEvent)(void*, XEvent*) = nullptr;
  KeySym (*XLookupKeysym)(XKeyEvent*, int) = nullptr;
  int (*XConnectionNumber)(void*) = nullptr;
  int (*XDestroyWindow)(void*, unsigned long) = nullptr;
  XErrorHandler (*XSetErrorHandler)(XErrorHandler) = nullptr;
  bool load() {
    if (lib) return true;
    lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    // Casts each address to the type of the field it fills; a symbol the library lacks leaves that
    // field null.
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
    sym(XCreateSimpleWindow, "XCreateSimpleWindow");
    sym(XSelectInput, "XSelectInput");
    sym(XMapRaised, "XMapRaised");
    sym(XSetInputFocus, "XSetInputFocus");
    sym(XPending, "XPending");
    sym(XNextEvent, "XNextEvent");
    sym(XLookupKeysym, "XLookupKeysym");
    sym(XConnectionNumber, "XConnectionNumber");
    sym(XDestroyWindow, "XDestroyWindow");
    sym(XSetErrorHandler, "XSetErrorHandler");
    return XOpenDisplay && XFillRectangle && XSync && XCloseDisplay;
  }
};
X11& x11() {
  static X11 x;
  return x;
}
}  // namespace

// Opens and closes its own connection on every call. The colour is passed on unconverted as a
// pixel value, so 0xFF0000 is red on a 24-bit screen with the usual RGB layout.
bool Xvfb::fill(int x, int y, int w, int h, std::uint32_t rgb) {
  auto& X = x11();
  if (!ok() || !X.load()) return false;
  void* dpy = X.XOpenDisplay(display().c_str());
  if (!dpy) return false;
  auto root = X.XRootWindow(dpy, X.XDefaultScreen(dpy));
  void* gc = X.XCreateGC(dpy, root, 0, nullptr);
  X.XSetForeground(dpy, gc, rgb);
  X.XFillRectangle(dpy, root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  // Xlib buffers requests; this sends them and waits for the server to process them, so a caller
  // can look at the screen right after the return.
  X.XSync(dpy, 0);
  X.XFreeGC(dpy, gc);
  X.XCloseDisplay(dpy);
  return true;
}

std::pair<int, int> Xvfb::pointer_position() {
  auto& X = x11();
  // XQueryPointer is tested separately because load() can succeed without it.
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

// The connection has one user at a time: the constructor until the reader starts, then the reader
// alone, then the destructor after joining it. Only keys is shared between running threads, under
// mu, with cv announcing additions.
struct KeyRecorder::State {
  void* dpy = nullptr;
  unsigned long window = 0;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<unsigned long> keys;
  std::thread reader;
};

namespace {
// A failed request on the recorder's connection must not end the test process (Xlib's default).
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}
}  // namespace

// Every early return leaves ok_ false and no reader running; the destructor still releases
// whatever was opened.
KeyRecorder::KeyRecorder(Xvfb& display) : st_(std::make_unique<State>()) {
  auto& X = x11();
  if (!display.ok() || !X.load() || !X.XCreateSimpleWindow || !X.XSetInputFocus || !X.XNextEvent ||
      !X.XLookupKeysym)
    return;
  // Xlib has one error handler per process, so this also covers the connections other helpers open
  // later.
  X.XSetErrorHandler(ignore_x_error);
  st_->dpy = X.XOpenDisplay(display.display().c_str());
  if (!st_->dpy) return;
  auto root = X.XRootWindow(st_->dpy, X.XDefaultScreen(st_->dpy));
  st_->window = X.XCreateSimpleWindow(st_->dpy, root, 0, 0, static_cast<unsigned>(display.width()),
                                      static_cast<unsigned>(display.height()), 0, 0, 0);
  // Events must be selected before mapping, or the MapNotify awaited below could be missed.
  X.XSelectInput(st_->dpy, st_->window, KeyPressMask | StructureNotifyMask);
  X.XMapRaised(st_->dpy, st_->window);
  // Focus can only go to a window once it is mapped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool mapped = false;
  while (!mapped && std::chrono::steady_clock::now() < deadline) {
    XEvent ev;
    // XPending comes before poll because events Xlib has already read into its queue no longer
    // make the socket readable.
    if (X.XPending(st_->dpy) > 0) {
      X.XNextEvent(st_->dpy, &ev);
      mapped = ev.type == MapNotify;
    } else {
      pollfd p{X.XConnectionNumber(st_->dpy), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }
  if (!mapped) return;
  X.XSetInputFocus(st_->dpy, st_->window, RevertToParent, CurrentTime);
  // Makes sure the server has handled the focus request before the constructor returns, so keys
  // sent right afterwards reach this window.
  X.XSync(st_->dpy, 0);
  st_->reader = std::thread([st = st_.get()] {
    auto& X = x11();
    while (!st->stop) {
      if (X.XPending(st->dpy) == 0) {
        // The 100 ms limit lets the thread notice stop even when no events arrive.
        pollfd p{X.XConnectionNumber(st->dpy), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      XEvent ev;
      X.XNextEvent(st->dpy, &ev);
      if (ev.type != KeyPress) continue;
      {
        std::lock_guard lk(st->mu);
        // Index 0 selects the keysym without modifiers: Shift and A are recorded as Shift_L and
        // then a, not A.
        st->keys.push_back(X.XLookupKeysym(&ev.xkey, 0));
      }
      st->cv.notify_all();
    }
  });
  ok_ = true;
}

KeyRecorder::~KeyRecorder() {
  // The reader must be joined before the window and connection go, since it uses them until its
  // loop ends.
  st_->stop = true;
  if (st_->reader.joinable()) st_->reader.join();
  auto& X = x11();
  if (st_->dpy) {
    if (st_->window) X.XDestroyWindow(st_->dpy, st_->window);
    X.XCloseDisplay(st_->dpy);
  }
}

std::vector<unsigned long> KeyRecorder::pressed() {
  std::lock_guard lk(st_->mu);
  return st_->keys;
}

// Compares only the tail, and presses from before the call count: with keys {a, b, c}, want {b, c}
// matches at once while {a, b} keeps waiting. An empty want matches immediately. The size test
// keeps the iterator from moving before the start of keys.
bool KeyRecorder::wait_for(const std::vector<unsigned long>& want, int limit_ms) {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, std::chrono::milliseconds(limit_ms), [&] {
    return st_->keys.size() >= want.size() &&
           std::equal(want.begin(), want.end(), st_->keys.end() - long(want.size()));
  });
}

}  // namespace testsupport
