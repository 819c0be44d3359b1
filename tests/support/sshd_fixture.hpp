#pragma once
// A real OpenSSH server on 127.0.0.1 for tests: its own host key, config, user key and port in a
// temporary folder. The test user "bvtest" is created on first use; sshd stops with the fixture.
#include <filesystem>
#include <string>
#include <sys/types.h>

#include <vector>

#include "support/temp_dir.hpp"

namespace testsupport {

class SshdFixture {
 public:
  static constexpr const char* kUser = "bvtest";
  static constexpr const char* kPassword = "bv-test-Pa55";

  // Starts sshd; throws std::runtime_error when it cannot. `extra_config` is appended to the
  // config as is (a ForceCommand wrapper, a Match block, session_path(), kLogLogins).
  explicit SshdFixture(std::string extra_config = {});
  // Config that sets every session's PATH to exactly this folder list (stand-in programs of
  // another system: its package managers and the like).
  static std::string session_path(const std::string& folders) { return "SetEnv PATH=" + folders + "\n"; }
  // Config that writes each login to the log, for logins().
  static constexpr const char* kLogLogins = "LogLevel INFO\n";
  // How many logins the log holds (with kLogLogins).
  int logins() const;
  ~SshdFixture();
  SshdFixture(const SshdFixture&) = delete;
  SshdFixture& operator=(const SshdFixture&) = delete;

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  // The user's private key in OpenSSH text form (unencrypted) and its public line.
  const std::string& user_private_key() const { return user_key_; }
  // A passphrase-protected private key that sshd also accepts.
  const std::string& encrypted_private_key() const { return encrypted_key_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The "SHA256:..." fingerprint of the current host key, as ssh-keygen -l shows it.
  std::string host_fingerprint() const;

  // Replaces the host key with a new one and restarts sshd on the same port.
  void rekey();
  // Kills sshd with SIGKILL (live connections drop) without restarting it.
  void kill_server();
  // Starts sshd again after kill_server().
  void start();
  // A silent peer: stops (SIGSTOP) every process below the listening sshd, so each live connection
  // stays open while nothing answers on it; the listener itself keeps accepting. thaw_sessions
  // (and the fixture's end) continues them.
  void freeze_sessions();
  void thaw_sessions();
  // The most recently started process below the listening sshd whose name is `comm` (for example
  // the server process of a connection's latest channel), or -1 when there is none.
  pid_t newest_session_process(const std::string& comm) const;

 private:
  void write_config();
  void make_host_key();
  void stop();
  std::vector<pid_t> descendants() const;
  TempDir dir_;
  std::vector<pid_t> frozen_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  pid_t pid_ = -1;
  std::string user_key_;
  std::string encrypted_key_;
  std::string extra_config_;
};

// Creates the test user "bvtest" (home folder, /bin/sh, the fixture password) when it is missing.
void ensure_test_user();

// Runs a command through /bin/sh, returning its exit status; output goes to the test log.
int run_shell(const std::string& cmd);
// Runs a command through /bin/sh and returns its standard output.
std::string shell_output(const std::string& cmd);
// The parent of a process, from /proc; 0 once the process is gone.
pid_t parent_of(pid_t pid);

}  // namespace testsupport
