/*
 * Starts child processes, stops them again, and finds out whether a given child owns a listening
 * port. Ownership is established by matching two views in /proc: the socket inodes listening on
 * the port, and the sockets among the process's open descriptors. A plain connect could not tell
 * one server from another. The wait combines both halves, polling the port while the child is
 * still alive.
 */
#include "support/peer_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

PeerProcess::PeerProcess(std::vector<std::string> argv, std::map<std::string, std::string> extra_env) {
  // Until its exec the child holds copies of this process's sockets, listeners included, and would
  // pass for the owner of a port this process listens on: the constructor returns once the exec
  // closed the pipe's far end (or the child ended without one).
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(exec_pipe[0]);
    for (const auto& [k, v] : extra_env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(exec_pipe[1]);
  char byte;
  // Nothing is ever written to the pipe: read returns 0 once the last write end is closed, and
  // only an interrupted call is repeated.
  while (::read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_pipe[0]);
}

bool PeerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // The child has been reaped and its pid may be reused, so forgetting it keeps the destructor
    // from signalling an unrelated process.
    pid_ = -1;
    return false;
  }
  return true;
}

PeerProcess::~PeerProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Allows 100 polls of 20 ms, about two seconds, for a voluntary exit before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

namespace {

// Inodes of the sockets listening on 127.0.0.1:port (or any address) in /proc/net/tcp.
std::set<std::string> listening_inodes(int port) {
  std::set<std::string> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  char want_local[16], want_any[16];
  std::snprintf(want_local, sizeof want_local, "0100007F:%04X", port);
  std::snprintf(want_any, sizeof want_any, "00000000:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // State 0A is LISTEN; connections that merely use the port are left out.
    if (state == "0A" && (local == want_local || local == want_any)) out.insert(inode);
  }
  return out;
}

bool holds_any(int pid, const std::set<std::string>& inodes) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    // A descriptor can be closed between the listing and this read, so a failed link is skipped.
    if (ec) continue;
    const std::string t = target.string();
    // Cuts the inode out of the link text: "socket:[12345]" has 14 characters, so substr(8, 5)
    // gives "12345".
    if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) return true;
  }
  return false;
}

}  // namespace

bool wait_for_own_port(PeerProcess& peer, int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A child that has exited ends the wait early, since it can no longer bind the port.
  while (std::chrono::steady_clock::now() < deadline && peer.running()) {
    if (listens_on(peer.pid(), port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

bool listens_on(int pid, int port) {
  const auto inodes = listening_inodes(port);
  return !inodes.empty() && holds_any(pid, inodes);
}

}  // namespace testsupport
