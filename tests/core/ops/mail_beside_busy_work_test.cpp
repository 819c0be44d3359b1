// Mail calls through the running core while scripts that never end hold every thread of the shared
// blocking pool: each mail call still ends within its own bound, to a live server and to a silent one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "ops_support.hpp"
#include "support/smtp_fixture.hpp"

using namespace opstest;
using Clock = std::chrono::steady_clock;

namespace {


TEST(MailBesideBusyWork, EachMailCallKeepsItsBoundWhileTheBlockingPoolIsTaken) {
  // More connections at once than sshd's default start-up throttle lets through.
  SshdFixture sshd("MaxStartups 400\n");
  testsupport::SmtpServer smtp;
  core_test::Core c;
  c.register_admin();
  // Alerts of integration events go to the same server: they run beside the calls below. With no
  // throttle, every such event is mailed; with one, which of two close events got through would
  // depend on when the first one's alert read the rules.
  c.ok("add_mail_rule", {{"input",
                          {{"name", "integrations"},
                           {"enabled", true},
                           {"categories", {"integration"}},
                           {"minSeverity", "info"},
                           {"throttleMin", 0},
                           {"recipients", {"oncall@example.com"}}}}});
  c.ok("connect_integration", {{"kind", "mail"},
                               {"config",
                                {{"host", "127.0.0.1"},
                                 {"port", std::to_string(smtp.port())},
                                 {"security", "none"},
                                 {"from", "alerts@example.com"},
                                 {"to", "ops@example.com"}}}});
  // The mail integration's own event is mailed while the server still answers.
  ASSERT_TRUE(c.log_has("Alert mail sent for rule", std::chrono::seconds(30))) << c.log_text();
  const std::string id = add_server(c, sshd, "busy");
  testsupport::TempDir mark("busy-pool");
  HangingScript hanging(mark.path().string());

  // One script per pool thread and a few more, in runs of at most the bulk-run connection bound.
  const int wanted = static_cast<int>(util::blocking_pool_threads()) + 4;
  std::vector<std::future<util::Result<json>>> runs;
  for (int left = wanted; left > 0; left -= 32) {
    json ids = json::array();
    for (int i = 0; i < std::min(left, 32); ++i) ids.push_back(id);
    runs.push_back(c.call_async("bulk_run", {{"serverIds", ids}, {"script", hanging.text()}}));
  }
  ASSERT_TRUE(hanging.wait_running(static_cast<int>(util::blocking_pool_threads()))) << hanging.running();

  // A call with its start; ended() waits for its answer (bounded) and says how long it took.
  struct Timed {
    std::future<util::Result<json>> answer;
    Clock::time_point start = Clock::now();
    std::optional<std::pair<util::Result<json>, Clock::duration>> ended() {
      if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
      auto took = Clock::now() - start;
      return std::pair{answer.get(), took};
    }
  };
  auto send = [&c] { return Timed{c.call_async("send_test_mail", json::object())}; };
  // A live server: the mail goes out.
  auto live = send().ended();
  ASSERT_TRUE(live) << "held up by the busy pool";
  ASSERT_TRUE(live->first) << live->first.error().message;
  EXPECT_EQ(*live->first, "sent to ops@example.com");

  // A silent server, two test mails and an alert at once: each ends at its 20 s bound (with slack
  // for a loaded machine), not after the others.
  smtp.freeze();
  Timed calls[] = {send(), send()};
  c.ok("connect_integration", {{"kind", "docker"}, {"config", {{"host", "unix:///run/docker.sock"}}}});
  const std::string timed_out = fmt::format("mail: send to 127.0.0.1:{} timed out after 20s", smtp.port());
  for (auto& call : calls) {
    auto ended = call.ended();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(ended->first);
    EXPECT_EQ(ended->first.error().message, timed_out);
    EXPECT_LT(ended->second, std::chrono::seconds(35));
  }
  // The alert started a little later: it ends at its own bound too, before the server answers again.
  EXPECT_TRUE(c.log_has("Alert mail failed for rule", std::chrono::seconds(40))) << c.log_text();
  smtp.thaw();

  // The runs end with the core; each still answers.
  c.settle();
  c.core->shutdown();
  for (auto& r : runs) ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// While every thread of the blocking pool runs a script that never ends, a terminal that is
// opening waits for a thread with the store lock free: the listing beside it answers.
TEST(BusyPool, AnOpeningTerminalLeavesTheStoreFreeWhileItWaitsForAThread) {
  SshdFixture sshd("MaxStartups 400\n");
  core_test::Core c;
  c.register_admin();
  const std::string id = add_server(c, sshd, "busy");
  testsupport::TempDir mark("busy-pool");
  HangingScript hanging(mark.path().string());
  std::vector<std::future<util::Result<json>>> runs;
  for (int left = static_cast<int>(util::blocking_pool_threads()) + 4; left > 0; left -= 32) {
    json ids = json::array();
    for (int i = 0; i < std::min(left, 32); ++i) ids.push_back(id);
    runs.push_back(c.call_async("bulk_run", {{"serverIds", ids}, {"script", hanging.text()}}));
  }
  ASSERT_TRUE(hanging.wait_running(static_cast<int>(util::blocking_pool_threads()))) << hanging.running();

  runs.push_back(c.call_async("open_terminal", {{"serverId", id}, {"size", {{"cols", 80}, {"rows", 24}}}}));
  // Time for the opening to reach its wait for a thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto listed = c.call_async("list_servers");
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto servers = listed.get();
  ASSERT_TRUE(servers) << servers.error().message;
  EXPECT_EQ(lib::answer_value(std::move(*servers)).size(), 1u);

  c.settle();
  c.core->shutdown();
  for (auto& r : runs) ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
