/*
 * Finds the docker program, checks what goes on its command line and runs it as a child process.
 * docker_cmd builds the command from a filtered search path and an optional daemon address, and
 * spawn_with_pipes starts it with its standard streams on pipes. run_to_end uses that to collect
 * the output until exit, limit or cancellation; the last two are reported inside ProcessRun, not
 * as errors.
 */
#include "platform/docker_cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <cerrno>

extern char** environ;

namespace platform {

// Keeps the elements that start with a slash, prefix first: "/usr/bin" with a PATH of
// ":bin:/opt/x" gives "/usr/bin:/opt/x". Duplicates stay, and a null current_path counts as empty.
std::string docker_search_path(const char* current_path, const std::string& prefix) {
  std::string out;
  std::string head = prefix;
  std::size_t hp = 0;
  while (hp <= head.size()) {
    std::size_t e = head.find(':', hp);
    if (e == std::string::npos) e = head.size();
    std::string part = head.substr(hp, e - hp);
    if (!part.empty() && part[0] == '/') out += (out.empty() ? "" : ":") + part;
    hp = e + 1;
  }
  std::string cur = current_path ? current_path : "";
  std::size_t pos = 0;
  while (pos <= cur.size()) {
    std::size_t e = cur.find(':', pos);
    if (e == std::string::npos) e = cur.size();
    std::string part = cur.substr(pos, e - pos);
    if (!part.empty() && part[0] == '/') out += (out.empty() ? "" : ":") + part;
    pos = e + 1;
  }
  return out;
}

bool is_safe_container_name(const std::string& name) {
  // Docker would take a name with a leading "-" for an option.
  if (name.empty() || name[0] == '-' || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

namespace {

bool is_safe_address(const std::string& a) {
  bool scheme = false;
  for (const char* p : {"unix://", "tcp://", "ssh://"})
    if (a.starts_with(p) && a.size() > std::strlen(p)) scheme = true;
  if (!scheme) return false;
  for (unsigned char c : a)
    if (!(std::isalnum(c) || std::strchr("_.:/@[]-", c))) return false;
  return true;
}

}  // namespace

util::Result<DockerCommand> docker_cmd(const std::optional<std::string>& address, const std::string& prefix) {
  DockerCommand cmd;
  cmd.path_env = docker_search_path(std::getenv("PATH"), prefix);
  std::size_t pos = 0;
  while (pos <= cmd.path_env.size() && cmd.program.empty()) {
    std::size_t e = cmd.path_env.find(':', pos);
    if (e == std::string::npos) e = cmd.path_env.size();
    std::string cand = cmd.path_env.substr(pos, e - pos) + "/docker";
    if (::access(cand.c_str(), X_OK) == 0) cmd.program = cand;
    pos = e + 1;
  }
  if (cmd.program.empty()) return util::fail(std::strerror(ENOENT));
  if (address && !address->empty()) {
    if (!is_safe_address(*address)) return util::fail("the docker host '" + *address + "' is not a valid address");
    cmd.args = {"-H", *address};
  }
  return cmd;
}

// On success the caller owns the three descriptors and must reap the pid. The parent closes its
// copies of the child's ends, since a write end left open here would keep reads of out or err from
// ever reaching end of file.
util::Result<ChildProcess> spawn_with_pipes(const DockerCommand& cmd, bool own_group) {
  int pin[2], pout[2], perr[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // stdin open and never see end of input; the dup2 copies on 0 to 2 lose the flag.
  if (::pipe2(pin, O_CLOEXEC) != 0) return util::fail(std::strerror(errno));
  if (::pipe2(pout, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(pin[0]);
    ::close(pin[1]);
    return util::fail(std::strerror(e));
  }
  if (::pipe2(perr, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {pin[0], pin[1], pout[0], pout[1]}) ::close(fd);
    return util::fail(std::strerror(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  std::vector<std::string> argv_s{cmd.program};
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_s, which must not change until the spawn is done.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Compares names up to and including "=": "LC_ALL=C" compares 7 characters. Each cmd.env entry
  // needs its "=", or the length becomes 0 and every inherited variable matches.
  auto overridden = [&cmd](const char* e) {
    if (std::strncmp(e, "PATH=", 5) == 0) return true;
    for (const auto& o : cmd.env)
      if (std::strncmp(e, o.c_str(), o.find('=') + 1) == 0) return true;
    return false;
  };
  std::vector<std::string> env_s;
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) env_s.emplace_back(*e);
  env_s.push_back("PATH=" + cmd.path_env);
  env_s.insert(env_s.end(), cmd.env.begin(), cmd.env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session makes the child's pid its group id too, which the kill in run_to_end relies on.
  if (own_group) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pin[0]);
  ::close(pout[1]);
  ::close(perr[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    for (int fd : {pin[1], pout[0], perr[0]}) ::close(fd);
    return util::fail(std::strerror(rc));
  }
  return ChildProcess{pid, pin[1], pout[0], perr[0]};
}

namespace {
// What a listing may hold in memory: far beyond any real daemon's answer.
constexpr std::size_t kRunOutputCap = 16u << 20;
}  // namespace

util::Result<ProcessRun> run_to_end(const DockerCommand& cmd, std::chrono::milliseconds limit,
                                    const std::atomic<bool>& cancel) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto child = spawn_with_pipes(cmd, true);
  if (!child) return util::fail(std::move(child).error());
  ::close(child->in);
  ProcessRun run;
  std::string* sinks[2] = {&run.out, &run.err};
  int fds[2] = {child->out, child->err};
  // Sets at most one flag; cancellation wins when the deadline has passed as well.
  auto past = [&] {
    if (cancel.load()) run.cancelled = true;
    else if (Clock::now() >= deadline) run.timed_out = true;
    return run.cancelled || run.timed_out;
  };
  char buf[8192];
  while ((fds[0] >= 0 || fds[1] >= 0) && !past()) {
    pollfd p[2];
    // poll skips a negative descriptor, so a stream already closed can keep its slot.
    for (int i = 0; i < 2; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
    if (::poll(p, 2, 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        // Output past the cap is still read but dropped, so the child never blocks on a full pipe.
        // The check precedes the append, so a string can end up to 8191 bytes over the cap.
        if (sinks[i]->size() < kRunOutputCap) sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int& fd : fds)
    if (fd >= 0) ::close(fd);
  // Output closed: the program ends at once, or is ended with its group at the limit.
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid || (r < 0 && errno != EINTR)) break;
    // The child may close its output and run on, so the limit still applies here. It is not reaped
    // yet, so its pid cannot have been reused when the group is killed.
    if (r == 0 && (run.cancelled || run.timed_out || past())) {
      ::kill(-child->pid, SIGKILL);
      while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (r == 0) ::poll(nullptr, 0, 20);
  }
  if (!run.cancelled && !run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace platform
