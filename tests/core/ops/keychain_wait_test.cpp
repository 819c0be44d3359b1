// Commands that read a server's secret from the keychain, which can take its time (an unlock
// prompt): while one of them waits for the keychain, every other command that needs the store goes
// on. A real sshd for the SSH cases; the VNC and RDP screens get no further than their connect,
// which is all the wait needs.
#include <gtest/gtest.h>

#include <future>

#include "ops_support.hpp"
#include "vnc/screens.hpp"

using namespace opstest;

namespace {

// A password credential for the test user.
std::string add_login(core_test::Core& c, const std::string& name) {
  return c.ok("add_auth", {{"input",
                            {{"name", name},
                             {"kind", "password"},
                             {"hint", SshdFixture::kUser},
                             {"secret", SshdFixture::kPassword}}}})["id"];
}

// A server whose only access method is `protocol` on a closed loopback port, with a credential bound.
std::string add_screen_server(core_test::Core& c, const std::string& protocol) {
  json in = server_input(protocol + " box", "127.0.0.1");
  in["access"] = json::array({{{"protocol", protocol},
                               {"port", testsupport::free_port()},
                               {"authId", add_login(c, protocol + " login")}}});
  return c.ok("add_server", {{"input", in}})["id"];
}

TEST(KeychainWait, CommandsWaitingOnTheKeychainLeaveTheStoreFree) {
  SshdFixture sshd;
  core_test::Core c;
  core_test::HeldKeychain keychain;
  c.server_secrets = keychain.lookup();
  c.restart();
  c.register_admin();
  const std::string vnc = add_screen_server(c, "vnc");
  const std::string rdp = add_screen_server(c, "rdp");
  const std::string db = add_server(c, sshd, "db", {{"dbEngine", "mongodb"}});
  const std::string plain = add_server(c, sshd, "plain");

  struct Case {
    std::string name;
    std::string command;
    json args;
    // The waiting command's answer once the keychain has answered: a failure starting with this
    // text, or success when it is empty.
    std::string error;
  };
  const Case cases[] = {
      // The VNC password is read before the tunnel is looked for.
      {"the VNC password", "open_vnc", {{"serverId", vnc}}, vnc::kTunnelRequired},
      {"the RDP target", "open_rdp", {{"serverId", rdp}}, "RDP"},
      {"the database test's target",
       "run_db_test",
       {{"serverId", db}},
       "the MongoDB client ('mongosh') is not installed on this server"},
      {"a bulk run's targets", "bulk_run", {{"serverIds", {plain, db}}, {"script", "true"}}, ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    keychain.hold(true);
    const int before = keychain.asked();
    auto waiting = c.call_async(cs.command, cs.args);
    ASSERT_TRUE(keychain.wait_asked_past(before, std::chrono::seconds(30)));
    // Another command that needs the store answers while the keychain has not.
    auto other = c.call_async("list_servers");
    EXPECT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    keychain.hold(false);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = waiting.get();
    if (cs.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      auto results = lib::answer_value(std::move(*r));
      ASSERT_EQ(results.size(), 2u) << results.dump();
      for (const auto& one : results) EXPECT_TRUE(one["ok"].get<bool>()) << one.dump();
    } else {
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_TRUE(r.error().message.starts_with(cs.error)) << r.error().message;
    }
    auto listed = other.get();
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ(lib::answer_value(std::move(*listed)).size(), 4u);
  }
}

}  // namespace
