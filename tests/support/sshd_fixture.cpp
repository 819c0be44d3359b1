#include "support/sshd_fixture.hpp"

#include "support/peer_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

int run_shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc == -1) return -1;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

namespace {

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

namespace {

// The test user's password hash as /etc/shadow holds it, empty when there is no entry.
std::string shadow_hash() {
  spwd entry{};
  spwd* found = nullptr;
  std::vector<char> buf(4096);
  if (::getspnam_r(SshdFixture::kUser, &entry, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->sp_pwdp)
    return {};
  return found->sp_pwdp;
}

}  // namespace

void ensure_test_user() {
  std::error_code ec;
  fs::create_directories("/run/sshd", ec);
  // Every test with an SSH server comes here, and useradd, chpasswd and their shells cost a good
  // part of such a test's CPU. The account is left alone when it is as the last setup left it: the
  // user exists and its password hash is the one noted after that chpasswd (a salted hash, so any
  // other password or a lock changes it).
  const fs::path note = fs::temp_directory_path() / "brevane-test-user.hash";
  const std::string current = shadow_hash();
  if (::getpwnam(SshdFixture::kUser) && !current.empty() && fs::exists(note) && read_file(note) == current)
    return;
  if (run_shell(std::string("id -u ") + SshdFixture::kUser + " >/dev/null 2>&1") != 0) {
    if (run_shell(std::string("useradd -m -s /bin/sh ") + SshdFixture::kUser + " >/dev/null 2>&1") != 0 &&
        run_shell(std::string("id -u ") + SshdFixture::kUser + " >/dev/null 2>&1") != 0)
      throw std::runtime_error("could not create the test user");
  }
  run_shell(std::string("echo '") + SshdFixture::kUser + ":" + SshdFixture::kPassword + "' | chpasswd");
  // Written aside and renamed, so a test of another process reads the whole note or none.
  const std::string hash = shadow_hash();
  if (hash.empty()) return;
  const fs::path aside = note.string() + "." + std::to_string(::getpid());
  write_file(aside, hash);
  ::chmod(aside.c_str(), 0600);
  fs::rename(aside, note, ec);
  if (ec) fs::remove(aside, ec);
}

namespace {

// The user's two key pairs (one plain, one passphrase-protected). The key generation, the second's
// bcrypt rounds most, is a good part of a fixture's CPU, and no test depends on the user keys of
// two servers differing (each server has a host key of its own): they are made once, in a folder of
// this user's that every fixture of the machine's test runs reads.
fs::path shared_user_keys() {
  const fs::path dir = fs::temp_directory_path() / ("brevane-test-user-keys-" + std::to_string(::geteuid()));
  auto usable = [&] {
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0 && fs::exists(dir / "user_key_enc.pub");
  };
  if (usable()) return dir;
  // Made aside and renamed into place whole, so a fixture of another process sees all or nothing.
  const fs::path aside = dir.string() + "." + std::to_string(::getpid());
  std::error_code ec;
  fs::remove_all(aside, ec);
  fs::create_directories(aside);
  ::chmod(aside.c_str(), 0700);
  if (run_shell("ssh-keygen -q -t ed25519 -N '' -f " + q(aside / "user_key")) != 0 ||
      run_shell("ssh-keygen -q -t ed25519 -N 'secret-phrase' -f " + q(aside / "user_key_enc")) != 0) {
    fs::remove_all(aside, ec);
    throw std::runtime_error("ssh-keygen failed");
  }
  fs::rename(aside, dir, ec);
  if (ec) fs::remove_all(aside, ec);
  if (!usable())
    throw std::runtime_error("the shared test user keys are missing or not this user's own: " + dir.string());
  return dir;
}

}  // namespace

SshdFixture::SshdFixture(std::string extra_config) : dir_("sshd"), extra_config_(std::move(extra_config)) {
  ensure_test_user();
  make_host_key();
  const fs::path keys = shared_user_keys();
  fs::path uk = keys / "user_key";
  fs::path ek = keys / "user_key_enc";
  user_key_ = read_file(uk);
  encrypted_key_ = read_file(ek);
  write_file(dir_ / "authorized_keys", read_file(uk.string() + ".pub") + read_file(ek.string() + ".pub"));
  ::chmod((dir_ / "authorized_keys").c_str(), 0644);
  ::chmod(dir_.path().c_str(), 0755);
  // A port picked as free can be taken by another test's server before this sshd binds it: then
  // this sshd exits, and the next port is tried.
  for (int attempt = 0;; ++attempt) {
    port_ = free_port();
    write_config();
    try {
      start();
      break;
    } catch (const std::runtime_error&) {
      if (attempt == 4) throw;
    }
  }
}

SshdFixture::~SshdFixture() {
  thaw_sessions();
  stop();
}

void SshdFixture::make_host_key() {
  fs::path hk = dir_ / "host_key";
  fs::remove(hk);
  fs::remove(hk.string() + ".pub");
  if (run_shell("ssh-keygen -q -t ed25519 -N '' -f " + q(hk)) != 0) throw std::runtime_error("ssh-keygen failed");
}

void SshdFixture::write_config() {
  std::string c;
  c += "Port " + std::to_string(port_) + "\n";
  c += "ListenAddress 127.0.0.1\n";
  c += "HostKey " + (dir_ / "host_key").string() + "\n";
  c += "PidFile " + (dir_ / "sshd.pid").string() + "\n";
  c += "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n";
  c += "UsePAM no\nStrictModes no\nAllowTcpForwarding yes\nPasswordAuthentication yes\n";
  c += "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nPermitRootLogin no\n";
  c += "AllowUsers " + std::string(kUser) + "\n";
  c += "Subsystem sftp internal-sftp\n";
  // sshd takes the first value it reads: a test that counts logins in the log sets its own level.
  if (extra_config_.find("LogLevel ") == std::string::npos) c += "LogLevel ERROR\n";
  c += "MaxStartups 50:30:100\nMaxSessions 50\n";
  c += extra_config_;
  write_file(dir_ / "sshd_config", c);
}

void SshdFixture::start() {
  if (pid_ > 0) return;
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    std::string log = (dir_ / "sshd.log").string();
    int lf = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (lf >= 0) {
      ::dup2(lf, 1);
      ::dup2(lf, 2);
    }
    std::string cfg = (dir_ / "sshd_config").string();
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", cfg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  // Listening means this sshd holds the listener: a bare connect could reach another test's
  // server that took the port. A loaded machine may take seconds to start it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (listens_on(pid_, port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("sshd exited: " + read_file(dir_ / "sshd.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  throw std::runtime_error("sshd did not start listening");
}

void SshdFixture::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

// The fields of /proc/<pid>/stat after the process name (field 3 onwards), empty when it is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return {};
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::vector<std::string> out;
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

}  // namespace

pid_t parent_of(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.size() > 1 ? static_cast<pid_t>(std::stol(f[1])) : 0;
}

std::vector<pid_t> SshdFixture::descendants() const {
  std::vector<pid_t> tree;
  if (pid_ <= 0) return tree;
  // One pass over /proc for every parent link: a freeze lands while a fast transfer is still
  // running, where a pgrep per process took a noticeable part of a second on a busy machine.
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto f = stat_fields(static_cast<pid_t>(std::stol(name)));
    if (f.size() > 1)
      children.emplace(static_cast<pid_t>(std::stol(f[1])), static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> parents{pid_};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    auto [lo, hi] = children.equal_range(parents[i]);
    for (auto it = lo; it != hi; ++it) {
      parents.push_back(it->second);
      tree.push_back(it->second);
    }
  }
  return tree;
}

void SshdFixture::kill_server() {
  if (pid_ <= 0) return;
  // The listener and every process below it (the per-connection sshd and its session children),
  // so live connections drop.
  std::vector<pid_t> tree = descendants();
  tree.push_back(pid_);
  for (pid_t p : tree) ::kill(p, SIGKILL);
  frozen_.clear();
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void SshdFixture::freeze_sessions() {
  // Only the connections live now: one accepted after this call is answered as usual. A session
  // process can fork between the look at /proc and its stop (right after sign-in sshd forks the
  // session's own child), so look again until a pass finds nobody new.
  for (bool found = true; found;) {
    found = false;
    for (pid_t p : descendants()) {
      if (std::find(frozen_.begin(), frozen_.end(), p) != frozen_.end()) continue;
      if (::kill(p, SIGSTOP) == 0) {
        frozen_.push_back(p);
        found = true;
      }
    }
  }
}

int SshdFixture::logins() const {
  std::ifstream log(dir_.path() / "sshd.log");
  int n = 0;
  for (std::string line; std::getline(log, line);) n += line.find("Accepted ") != std::string::npos;
  return n;
}

pid_t SshdFixture::newest_session_process(const std::string& comm) const {
  pid_t best = -1;
  unsigned long long best_start = 0;
  for (pid_t p : descendants()) {
    std::ifstream name("/proc/" + std::to_string(p) + "/comm");
    std::string n;
    if (!std::getline(name, n) || n != comm) continue;
    const auto f = stat_fields(p);
    if (f.size() < 20) continue;
    const unsigned long long start = std::stoull(f[19]);  // field 22: the start time
    if (best < 0 || start >= best_start) {
      best = p;
      best_start = start;
    }
  }
  return best;
}

void SshdFixture::thaw_sessions() {
  for (pid_t p : frozen_) ::kill(p, SIGCONT);
  frozen_.clear();
}

void SshdFixture::rekey() {
  stop();
  make_host_key();
  start();
}

std::string SshdFixture::host_fingerprint() const {
  std::string out = shell_output("ssh-keygen -l -E sha256 -f " + q(dir_ / "host_key.pub"));
  auto b = out.find("SHA256:");
  if (b == std::string::npos) return {};
  auto e = out.find(' ', b);
  return out.substr(b, e - b);
}

}  // namespace testsupport
