#pragma once
// A team host installation and a member installation, each a whole core with its own data
// directory. The host either runs in the test's own process (TeamHost) or in a process of its own
// (HostProcess, from the team_host_peer program), which a test can freeze as a whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/core_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace teamtest {

using core_test::json;

inline json server_input(const std::string& name, json access) {
  return {{"name", name},           {"host", "10.0.0.1"},
          {"tags", json::array()},  {"group", nullptr},
          {"os", "linux"},          {"source", "manual"},
          {"isSandbox", false},     {"access", std::move(access)},
          {"metricSource", "none"}, {"pollIntervalSec", 15}};
}

// A server input for the test sshd, with a password credential for its user, added through any
// host that answers ok(name, args).
template <class Host>
json sshd_server(Host& host, const std::string& sshd_host, int sshd_port, const std::string& name) {
  const std::string login = host.ok("add_auth", {{"input",
                                                  {{"name", "bvtest"},
                                                   {"kind", "password"},
                                                   {"hint", testsupport::SshdFixture::kUser},
                                                   {"secret", testsupport::SshdFixture::kPassword}}}})["id"];
  json in = server_input(name, json::array({{{"protocol", "ssh"}, {"port", sshd_port}, {"authId", login}}}));
  in["host"] = sshd_host;
  return in;
}

// The join arguments of a fresh invite for `user_id`.
template <class Host>
json join_args(Host& host, const std::string& user_id, const std::string& username,
               const std::string& password) {
  auto handout = host.ok("issue_invite", {{"userId", user_id}});
  return {{"host", handout["host"]}, {"port", handout["port"]}, {"fingerprint", handout["fingerprint"]},
          {"code", handout["code"]}, {"username", username},    {"password", password}};
}

// An administrator, the user bob and one server granted to him with terminal, files and metrics,
// with the team host listening on 127.0.0.1.
struct TeamHost : core_test::Core {
  int port = testsupport::free_port();
  std::string bob, server, auth, fingerprint;
  TeamHost() {
    (void)vault::delete_secret("brevane:tls-key");
    register_admin();
    bob = add_user("bob", "bob password 1")["id"];
    auth =
        ok("add_auth",
           {{"input", {{"name", "ops"}, {"kind", "password"}, {"hint", "ops"}, {"secret", "s3cret"}}}})["id"];
    server = ok(
        "add_server",
        {{"input",
          server_input("web", json::array({{{"protocol", "ssh"}, {"port", 22}, {"authId", auth}}}))}})["id"];
    grant({server}, {"terminal", "files", "metrics"});
    fingerprint = ok("set_brevane_config",
                     {{"enabled", true}, {"port", port}, {"advertiseHost", "127.0.0.1"}})["certFingerprint"];
  }
  ~TeamHost() {
    (void)call("set_brevane_config", {{"enabled", false}, {"port", port}, {"advertiseHost", ""}});
  }
  void grant(std::vector<std::string> servers, json features) {
    ok("set_user_access",
       {{"userId", bob}, {"serverIds", servers}, {"level", "write"}, {"features", features}});
  }
  json sshd_server(const testsupport::SshdFixture& sshd, const std::string& name) {
    return teamtest::sshd_server(*this, sshd.host(), sshd.port(), name);
  }
  json join_args(const std::string& username = "bob", const std::string& password = "bob password 1") {
    return teamtest::join_args(*this, bob, username, password);
  }
};

// The listener registry is one per process, as one installation runs per process: the member
// starts first, so its start-up check (which stops a listener its settings do not enable) runs
// before the host's listener exists.
struct Member : core_test::Core {
  Member() { settle(); }
};

// A TeamHost in a process of its own, driven over a pipe: one command line in, one answer line out
// (see tests/peers/team_host.cpp). Every read has a bound, so a peer that died or hung fails the
// test instead of holding it.
class HostProcess : public core_test::Checked<HostProcess> {
 public:
  std::string bob, server, auth, fingerprint;
  int port = 0;

  explicit HostProcess(const std::string& program) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // The first line tells what the host set up, once it listens.
    auto ready = read_line(std::chrono::seconds(60));
    if (!ready) return;
    const json r = json::parse(*ready, nullptr, false);
    if (!r.is_object() || !r.contains("port")) return;
    bob = r["bob"], server = r["server"], auth = r["auth"], fingerprint = r["fingerprint"];
    port = r["port"];
  }
  ~HostProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    // End of input: the host turns its listener off, stops its core and removes its folder.
    ::close(to_);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ::close(from_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(from_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool ready() const { return port != 0; }
  int pid() const { return pid_; }

  util::Result<json> call(const std::string& name, json args = json::object()) {
    const std::string line = json{{"command", name}, {"args", std::move(args)}}.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return util::fail("the host process is gone");
    auto answer = read_line(std::chrono::seconds(60));
    if (!answer) return util::fail("the host process did not answer");
    const json r = json::parse(*answer, nullptr, false);
    if (r.contains("error")) return util::fail(r["error"].get<std::string>());
    return r.value("value", json());
  }
  json join_args() { return teamtest::join_args(*this, bob, "bob", "bob password 1"); }

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

}  // namespace teamtest
