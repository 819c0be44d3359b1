#pragma once
// A child process started for a test and stopped (SIGTERM, then SIGKILL) when the object goes.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class PeerProcess {
 public:
  PeerProcess(std::vector<std::string> argv, std::map<std::string, std::string> extra_env = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  bool running();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// Waits until the peer itself listens on 127.0.0.1:port. A port picked as free can be taken by
// another test's server before this peer binds it; that peer then fails to start while a bare
// connect test still succeeds, and this test would talk to the other test's server.
bool wait_for_own_port(PeerProcess& peer, int port, std::chrono::milliseconds limit);

// Whether the process `pid` itself holds a socket listening on 127.0.0.1:port (or any address).
bool listens_on(int pid, int port);

}  // namespace testsupport
