// A login shell of this machine's user on a pseudo-terminal: a reader thread hands its output to
// the relay (waiting while the relay's queue is full), a control thread writes keystrokes and sizes.
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "ssh/term_session.hpp"
#include "support/support.hpp"

namespace support {
namespace {

std::string errno_text(int e) {
  return std::strerror(e);
}

// An unset or empty SHELL falls through to the passwd entry, and a missing or empty entry there to
// /bin/sh, so the result is never empty.
std::string user_shell() {
  if (const char* s = std::getenv("SHELL"); s && *s) return s;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  return "/bin/sh";
}

// The control thread's queue (unbounded, as keystrokes are never held back).
struct Control {
  std::mutex m;
  std::condition_variable cv;
  std::deque<ssh::TermCmd> cmds;
  // Set by the destructor of Pty; commands queued before it are still carried out.
  bool closed = false;
  bool gone = false;  // the control thread has stopped
};

// Owns the master descriptor and the child: both are released at the end of this function and
// nowhere else once the thread runs. When the shell exits by itself, the reader closes the output
// queue, the session then drops its Pty, and that wakes this loop to reap the child.
void control_loop(std::shared_ptr<Control> c, int master, pid_t child) {
  for (;;) {
    ssh::TermCmd cmd;
    {
      std::unique_lock l(c->m);
      c->cv.wait(l, [&] { return c->closed || !c->cmds.empty(); });
      // The wait also returns on closed, so an empty queue here means closed with nothing left to
      // write.
      if (c->cmds.empty()) break;
      cmd = std::move(c->cmds.front());
      c->cmds.pop_front();
    }
    if (auto* d = std::get_if<ssh::TermData>(&cmd)) {
      std::string_view rest = d->bytes;
      bool failed = false;
      // A write may take only part of the bytes, so the rest is offered again until none remain.
      while (!rest.empty()) {
        const ssize_t n = ::write(master, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed = true;
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (failed) break;
    } else if (auto* r = std::get_if<ssh::TermResize>(&cmd)) {
      winsize ws{r->rows, r->cols, 0, 0};
      (void)::ioctl(master, TIOCSWINSZ, &ws);
    }
  }
  {
    // Set under the mutex that push holds, so later keystrokes are refused and the input pump ends
    // the session instead of filling a queue nobody reads.
    std::lock_guard l(c->m);
    c->gone = true;
  }
  ::kill(child, SIGKILL);
  ::close(master);
  // Reaps the child so that no zombie stays behind; a signal only restarts the wait.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void reader_loop(int fd, std::shared_ptr<ChunkQueue> out) {
  for (;;) {
    std::string chunk(16384, '\0');
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the shell exited (EIO on Linux) or the PTY closed
    chunk.resize(static_cast<std::size_t>(n));
    if (!push_chunk(*out, std::move(chunk))) break;  // the relay is gone
  }
  ::close(fd);
  // Closing the queue is how the output pump learns that the shell has ended.
  out->close();
}

class Pty final : public LocalPty {
 public:
  explicit Pty(std::shared_ptr<Control> c) : c_(std::move(c)) {}
  // Only flags the end and returns without joining; the control thread shares ownership of
  // Control, so it outlives this object.
  ~Pty() override {
    {
      std::lock_guard l(c_->m);
      c_->closed = true;
    }
    c_->cv.notify_all();
  }
  bool write(std::string bytes) override { return push(ssh::TermData{std::move(bytes)}); }
  void resize(std::uint16_t cols, std::uint16_t rows) override { (void)push(ssh::TermResize{cols, rows}); }

 private:
  bool push(ssh::TermCmd cmd) {
    {
      std::lock_guard l(c_->m);
      if (c_->gone) return false;
      c_->cmds.push_back(std::move(cmd));
    }
    c_->cv.notify_all();
    return true;
  }
  std::shared_ptr<Control> c_;
};

}  // namespace

util::Result<std::unique_ptr<LocalPty>> spawn_local_pty(std::uint16_t cols, std::uint16_t rows,
                                                        std::shared_ptr<ChunkQueue> out) {
  int master = -1, slave = -1;
  winsize ws{rows, cols, 0, 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
    return util::fail("failed to allocate a local PTY: " + errno_text(errno));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const std::string shell = user_shell();
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // "/bin/bash" gives "bash", and argv0 becomes "-bash".
  const std::string base = shell.substr(shell.rfind('/') + 1);
  const std::string argv0 = "-" + base;  // a login shell
  const char* home = std::getenv("HOME");
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, as the close calls may overwrite errno.
    const int e = errno;
    ::close(master);
    ::close(slave);
    return util::fail("failed to spawn the local shell: " + errno_text(e));
  }
  if (pid == 0) {
    ::login_tty(slave);
    // Nothing of the application passes to the shell: an inherited listening socket would keep a
    // stopped support port open.
    ::close_range(3, ~0U, 0);
    if (home) (void)::chdir(home);
    ::signal(SIGPIPE, SIG_DFL);
    ::execl(shell.c_str(), argv0.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  // The reader gets a duplicate so that each thread closes its own descriptor and neither can read
  // or write a number the other has already released.
  const int reader = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return util::fail("failed to open the PTY reader: " + errno_text(e));
  }
  auto control = std::make_shared<Control>();
  std::thread(reader_loop, reader, std::move(out)).detach();
  std::thread(control_loop, control, master, pid).detach();
  return std::unique_ptr<LocalPty>(std::make_unique<Pty>(control));
}

}  // namespace support
