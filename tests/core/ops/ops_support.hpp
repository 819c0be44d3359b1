#pragma once
// What the server-operations suites share: a running core signed in as admin with servers on a
// real sshd, added through the commands as a user would.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/core_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace opstest {

using core_test::json;
using testsupport::SshdFixture;

// The input of "add_server" for a server with this host and no access method.
inline json server_input(const std::string& name, const std::string& host) {
  return {
      {"name", name},           {"host", host},         {"tags", json::array()}, {"group", nullptr},
      {"os", "linux"},          {"source", "manual"},   {"isSandbox", false},    {"access", json::array()},
      {"metricSource", "none"}, {"pollIntervalSec", 15}};
}

// Restarts the core on `store` with this installation enrolled at a team host (owned by the first
// user, snapshot valid), `enrollment` laid over that, and signs the admin in again.
inline void restart_as_member(core_test::Core& c, json store, const json& enrollment) {
  store["enrollment"] = {{"host", "127.0.0.1"},
                         {"port", 9},
                         {"certFingerprint", "ab"},
                         {"ownerUserId", store["users"][0]["id"]},
                         {"snapshotExpiresAt", "2200-01-01T00:00:00+00:00"}};
  store["enrollment"].update(enrollment);
  c.settle();
  c.core.reset();
  testsupport::write_file(c.store_path(), store.dump());
  c.start();
  c.login("admin", core_test::kAdminPassword);
}

// A password credential for the test user and a server at host:port that uses it, on any SSH
// server that logs the test user in with a password. `extra` keys are laid over the server input (a
// database engine, a docker access method).
inline std::string add_server_at(core_test::Core& c, const std::string& host, int port, const std::string& name,
                                 json extra = json::object(),
                                 const std::string& password = SshdFixture::kPassword) {
  auto auth = c.ok("add_auth", {{"input",
                                 {{"name", name + " login"},
                                  {"kind", "password"},
                                  {"hint", SshdFixture::kUser},
                                  {"secret", password}}}});
  json in = server_input(name, host);
  in["access"] = json::array({{{"protocol", "ssh"}, {"port", port}, {"authId", auth["id"]}}});
  in["metricSource"] = "ssh-poll";
  in.update(extra);
  return c.ok("add_server", {{"input", in}})["id"];
}

// The same on the sshd fixture.
inline std::string add_server(core_test::Core& c, const SshdFixture& sshd, const std::string& name,
                              json extra = json::object(),
                              const std::string& password = SshdFixture::kPassword) {
  return add_server_at(c, sshd.host(), sshd.port(), name, std::move(extra), password);
}

// A script that never ends, marked so that its shells on the server can be counted and ended by
// their ids: a loop of short sleeps, so that nothing long-lived is left once its shell goes.
class HangingScript {
 public:
  explicit HangingScript(std::string marker) : marker_(std::move(marker)) {}
  ~HangingScript() {
    for (int pid : pids()) ::kill(pid, SIGKILL);
  }
  std::string text() const { return "while :; do sleep 1; done; : " + marker_; }
  // The shells running the script. Each forks for its `sleep`, and until that child has become
  // sleep it carries the shell's command line: a process whose parent is one of the shells is such
  // a child, not a shell of its own.
  std::vector<int> pids() const {
    std::vector<int> matched;
    std::istringstream in(testsupport::shell_output("pgrep -u bvtest -f -- ' : " + marker_ + "'"));
    for (int pid; in >> pid;) matched.push_back(pid);
    std::vector<int> out;
    for (int pid : matched)
      if (std::find(matched.begin(), matched.end(), testsupport::parent_of(pid)) == matched.end()) out.push_back(pid);
    return out;
  }
  int running() const { return static_cast<int>(pids().size()); }
  // Waits (bounded) until at least n of its shells run on the server.
  bool wait_running(int n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (running() >= n) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::string marker_;
};

// A ForceCommand wrapper that appends every command it is given (one per line, NUL-free) to a log
// and then runs it as sshd would have.
inline std::string logging_wrapper_config(const std::filesystem::path& dir) {
  const auto wrapper = dir / "wrap.sh";
  const auto log = dir / "commands.log";
  testsupport::write_file(wrapper, "#!/bin/sh\nprintf '%s\\n--end--\\n' \"$SSH_ORIGINAL_COMMAND\" >> '" +
                                       log.string() + "'\nexec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
  ::chmod(wrapper.c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  testsupport::write_file(log, "");
  ::chmod(log.c_str(), 0666);
  return "ForceCommand " + wrapper.string() + "\n";
}

}  // namespace opstest
