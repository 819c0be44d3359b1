#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include "helpers.hpp"
#include "ssh/connect.hpp"
#include "ssh/exec.hpp"

using namespace sshtest;
using namespace std::chrono_literals;
using testsupport::SshdFixture;
using testsupport::TempDir;

namespace {

// True when the call behind f returned within the limit. A hang guard, not a speed check: on false
// the caller frees the peer so the call can still finish.
bool ends_within(std::chrono::seconds limit, std::future<void>& f) { return f.wait_for(limit) == std::future_status::ready; }

class SilentPeer : public ::testing::Test {
 protected:
  util::Runtime rt{2};
  TempDir data{"sshsilent"};
  std::filesystem::path pins = data / "known-hosts.json";
};

// A server that accepts the TCP connection and then never says a word: connect gives up at its
// handshake limit with its sentence.
TEST_F(SilentPeer, ConnectToAMuteListenerEndsAtItsLimit) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(s, 4), 0);  // the kernel completes the handshake; nobody ever reads or writes
  const auto port = ntohs(a.sin_port);
  util::Result<ssh::SshHandle> r = util::fail("not run");
  auto f = std::async(std::launch::async, [&] {
    r = run_sync(rt, ssh::connect(ssh::SshTarget("127.0.0.1", port, "u", "password", "p"), pins, {2s}));
  });
  bool ended = ends_within(20s, f);
  ::close(s);
  ASSERT_TRUE(ended);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, fmt::format("SSH connect to 127.0.0.1:{} timed out after 2s \u2014 check the host, port, "
                                           "and firewall",
                                           port));
}

// The server freezes at each stage of a command's run; the caller's time-out ends the run and the
// connection is released, whatever the stage.
struct FreezeCase {
  const char* name;
  // Runs the command against d, freezing the server at this case's stage; the result of the bounded call.
  std::function<std::optional<util::Result<ssh::ExecResult>>(util::Runtime&, SshdFixture&,
                                                             const std::filesystem::path&)>
      run;
};

std::optional<util::Result<ssh::ExecResult>> frozen_before_channel(util::Runtime& rt, SshdFixture& d,
                                                                   const std::filesystem::path& pins) {
  util::CancelFlag never{false};
  auto h = ssh::connect_blocking(key_target(d), pins, {}, never);
  if (!h) return util::Result<ssh::ExecResult>(util::fail(h.error()));
  d.freeze_sessions();
  // Opening the command's channel waits on a server that never answers.
  auto fn = [&h](const util::CancelFlag& cancel) { return ssh::exec_on(*h, "127.0.0.1", 0, "echo hi", cancel); };
  auto bounded = [](auto fn) -> util::Task<std::optional<util::Result<ssh::ExecResult>>> {
    co_return co_await util::with_timeout(util::blocking_cancellable(std::move(fn)), 2s);
  };
  return run_sync(rt, bounded(std::move(fn)));  // the connection is freed here, the server still frozen
}

std::optional<util::Result<ssh::ExecResult>> frozen_while_running(util::Runtime& rt, SshdFixture& d,
                                                                  const std::filesystem::path& pins) {
  auto marker = "sleep 29." + std::to_string(d.port() % 1000);
  auto bounded = [](ssh::SshTarget t, std::string cmd,
                    std::filesystem::path pins) -> util::Task<std::optional<util::Result<ssh::ExecResult>>> {
    co_return co_await util::with_timeout(ssh::exec(t, std::move(cmd), std::move(pins), {}), 4s);
  };
  auto f = std::async(std::launch::async, [&] { return run_sync(rt, bounded(key_target(d), marker, pins)); });
  bool started = wait_for_remote_process(marker);
  if (started) d.freeze_sessions();
  auto r = f.get();
  if (!started) return util::Result<ssh::ExecResult>(util::fail("the command never started on the server"));
  return r;
}

class SilentPeerExec : public ::testing::TestWithParam<FreezeCase> {
 protected:
  util::Runtime rt{2};
  TempDir data{"sshsilentx"};
  std::filesystem::path pins = data / "known-hosts.json";
};

TEST_P(SilentPeerExec, ExecEndsAtTheCallersLimitAndReleasesTheConnection) {
  SshdFixture d;
  std::optional<util::Result<ssh::ExecResult>> r;
  auto f = std::async(std::launch::async, [&] { r = GetParam().run(rt, d, pins); });
  bool ended = ends_within(30s, f);
  d.thaw_sessions();  // lets a stuck call finish so the test itself can end
  ASSERT_TRUE(ended) << "the command did not end while the server was frozen";
  f.get();
  // The time-out won: no result, no partial output.
  EXPECT_FALSE(r.has_value()) << (r->has_value() ? (*r)->output : r->error().message);
}

INSTANTIATE_TEST_SUITE_P(Stages, SilentPeerExec,
                         ::testing::Values(FreezeCase{"BeforeTheChannelOpens", frozen_before_channel},
                                           FreezeCase{"WhileTheCommandRuns", frozen_while_running}),
                         [](const ::testing::TestParamInfo<FreezeCase>& info) { return std::string(info.param.name); });

// A path through a jump host, and which of its two servers freezes.
struct FrozenHop {
  const char* name;
  bool jump_frozen;
};
constexpr FrozenHop kFrozenHops[] = {{"jump host frozen", true}, {"target frozen", false}};

struct JumpPath {
  SshdFixture jump;
  SshdFixture target;
  ssh::SshTarget through() const {
    auto t = key_target(target);
    t.jump = std::make_unique<ssh::SshTarget>(key_target(jump));
    return t;
  }
  SshdFixture& frozen(const FrozenHop& c) { return c.jump_frozen ? jump : target; }
};

// Freezes the server once the call behind f runs `marker` on the target, then waits (bounded) for
// the call to end and thaws the server, so that a stuck call can still finish. Whether the marker
// ran, and whether the call ended while the server was frozen.
std::pair<bool, bool> freeze_once_running(SshdFixture& frozen, const std::string& marker,
                                          std::future<void>& f) {
  const bool started = wait_for_remote_process(marker);
  if (started) frozen.freeze_sessions();
  const bool ended = ends_within(30s, f);
  frozen.thaw_sessions();
  f.get();
  return {started, ended};
}

// Through a jump host, the tunnel carries the command's session. Either server freezes while the
// command runs: the caller's time-out ends the run and the connection and tunnel are released
// while the server stays frozen.
TEST_F(SilentPeer, ExecThroughAFrozenJumpPathEndsAtTheCallersLimit) {
  for (const auto& c : kFrozenHops) {
    SCOPED_TRACE(c.name);
    JumpPath path;
    auto t = path.through();
    SshdFixture& frozen = path.frozen(c);
    const auto marker = "sleep 28." + std::to_string(path.target.port() % 1000);
    auto bounded = [](ssh::SshTarget t, std::string cmd,
                      std::filesystem::path pins) -> util::Task<std::optional<util::Result<ssh::ExecResult>>> {
      co_return co_await util::with_timeout(ssh::exec(t, std::move(cmd), std::move(pins), {}), 4s);
    };
    std::optional<util::Result<ssh::ExecResult>> r;
    auto f = std::async(std::launch::async, [&] { r = run_sync(rt, bounded(t.clone(), marker, pins)); });
    const auto [started, ended] = freeze_once_running(frozen, marker, f);
    ASSERT_TRUE(started) << "the command never started on the target";
    ASSERT_TRUE(ended) << "the command did not end while the server was frozen";
    EXPECT_FALSE(r.has_value()) << (r->has_value() ? (*r)->output : r->error().message);
  }
}

// Through a jump host the tunnel's bytes move inside the waits of the thread that drives the
// target's session. Either server freezes while a command streams its output through that path:
// the run ends at its silence limit, and the connection with its tunnel is released while the
// server stays frozen.
TEST_F(SilentPeer, AStreamThroughAFrozenJumpPathEndsAtItsSilenceLimit) {
  for (const auto& c : kFrozenHops) {
    SCOPED_TRACE(c.name);
    JumpPath path;
    auto t = path.through();
    auto h = run_sync(rt, ssh::connect(t, pins, {}));
    ASSERT_TRUE(h) << h.error().message;
    std::optional<ssh::SshHandle> handle(std::move(*h));
    SshdFixture& frozen = path.frozen(c);
    const auto marker = "bv-stream-" + std::to_string(path.target.port());
    std::optional<util::Result<ssh::ExecResult>> r;
    auto f = std::async(std::launch::async, [&] {
      util::CancelFlag never{false};
      r = ssh::exec_on(*handle, t.host, t.port, "head -c 2000000000 /dev/zero; echo " + marker, never, 4096,
                       3s);
      handle.reset();
    });
    const auto [started, ended] = freeze_once_running(frozen, marker, f);
    ASSERT_TRUE(started) << "the command never started on the target";
    ASSERT_TRUE(ended) << "the run or its teardown did not end while the server was frozen";
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(*r) << "the stream ended normally: " << (*r)->output.size() << " bytes";
    EXPECT_NE(r->error().message.find("the server sent nothing for 3 s"), std::string::npos)
        << r->error().message;
  }
}

}  // namespace
