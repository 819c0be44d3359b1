// The integration commands through the running core: what connect stores where, the mail and
// Proxmox VE connection checks against real peers, and the mail alerts and AI key test that only
// work once an integration is connected.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "fake_pve_host.hpp"
#include "support/core_fixture.hpp"
#include "support/http_fixture.hpp"
#include "support/smtp_fixture.hpp"
#include "util/shell_quote.hpp"

using core_test::Core;
using core_test::secret;
using nlohmann::json;
using pve_test::FakePveHost;
using testsupport::SmtpServer;

namespace {

// Returns the first match. Several Proxmox VE records can exist at once, so tests that connect one
// look it up by id instead. Each record must have a "kind", because reading an absent key from a
// const json is undefined.
json find_kind(const json& list, const std::string& kind) {
  for (const auto& i : list)
    if (i["kind"] == kind) return i;
  // No match gives a null value, which a caller can test with is_null().
  return json();
}

// Values are strings, the port too, because the command rejects other types in config. There is no
// user and no password here, so the check runs without a login and the stored record can be
// compared with this object as a whole.
json mail_config(const SmtpServer& s) {
  return {{"mode", "smtp"},     {"host", "127.0.0.1"},          {"port", std::to_string(s.port())},
          {"security", "none"}, {"from", "alerts@example.com"}, {"to", "ops@example.com"}};
}

// The password is left out on purpose: tests add it to what they send, then compare the stored
// record with this object to show that it was taken out.
json pve_password_config(const FakePveHost& h) {
  return {{"host", "127.0.0.1"},
          {"port", std::to_string(h.port())},
          {"user", testsupport::SshdFixture::kUser},
          {"authMethod", "password"}};
}

// What a connect runs on the host, in this order: a plain echo that proves the login, then the
// inventory query. Tests compare the full command text, so a change in the quoting or the locale
// wrapper has to be made here as well.
const std::vector<std::string> kConnectCommands = {
    util::in_c_locale("echo bv-connect-ok"),
    util::in_c_locale("pvesh get /cluster/resources --output-format json 2>/dev/null")};

}  // namespace

TEST(ConnectIntegration, KindsWithoutACheckStoreSettingsAndKeepEveryOtherKeyOutOfTheRecord) {
  Core c;
  c.register_admin();
  struct Case {
    std::string kind;
    json config;
    json want_config;
    // The detail is the host if there is one, otherwise the url, otherwise the word "connected".
    // The sandbox row has both url and endpoint and shows "u".
    std::string want_detail;
    std::optional<std::string> want_secret;  // in the vault under "int-" + kind
  } cases[] = {
      {"docker",
       {{"host", "tcp://10.0.0.9:2375"}},
       {{"host", "tcp://10.0.0.9:2375"}},
       "tcp://10.0.0.9:2375",
       {}},
      {"vmware", json::object(), json::object(), "connected", {}},
      {"sandbox", {{"url", "u"}, {"endpoint", "e"}}, {{"url", "u"}, {"endpoint", "e"}}, "u", {}},
      {"ai", {{"provider", "claude"}, {"apiKey", "sk-1"}}, {{"provider", "claude"}}, "connected", "sk-1"},
      // Keys no reader of the kind knows are kept as the secret, never in the record; a value under
      // one of the four secret names still wins.
      {"ai",
       {{"provider", "gemini"}, {"apiKey", "sk-2"}, {"sessionCookie", "c"}},
       {{"provider", "gemini"}},
       "connected",
       "sk-2"},
      {"gdrive", {{"host", "h"}, {"refresh", "r-token"}}, {{"host", "h"}}, "h", "r-token"},
  };
  for (const auto& k : cases) {
    // The two "ai" rows share the id "int-ai", so the second connect must replace both the
    // settings and the secret of the first.
    json rec = c.ok("connect_integration", {{"kind", k.kind}, {"config", k.config}});
    EXPECT_EQ(rec["id"], "int-" + k.kind) << k.kind;
    EXPECT_EQ(rec["status"], "connected") << k.kind;
    EXPECT_EQ(rec["detail"], k.want_detail) << k.kind;
    EXPECT_EQ(rec["config"], k.want_config) << k.kind;
    EXPECT_EQ(find_kind(c.ok("list_integrations"), k.kind), rec) << k.kind;
    // An empty want_secret requires that the vault has no entry at all, so kinds without a secret
    // must not leave an empty one behind.
    EXPECT_EQ(secret("int-" + k.kind), k.want_secret) << k.kind;
    EXPECT_TRUE(c.log_has(k.kind + " integration connected")) << k.kind;
  }
  // Read after all the rows, so it also covers "sk-1", which the second "ai" row has replaced by
  // then. For the cookie the key name is searched, since neither the name nor the value may reach
  // the record.
  const std::string stored = c.store_text();
  for (const char* s : {"sk-1", "sk-2", "r-token", "sessionCookie"})
    EXPECT_EQ(stored.find(s), std::string::npos) << s;
  EXPECT_EQ(c.err("connect_integration", {{"kind", "kvm"}, {"config", json::object()}}),
            "unknown integration kind");
  // A number as a config value is refused as an invalid argument and is not turned into text.
  EXPECT_NE(c.err("connect_integration", {{"kind", "docker"}, {"config", {{"host", 5}}}})
                .find("invalid args `config`"),
            std::string::npos);
}

TEST(ConnectIntegration, MailChecksTheServerThenItsAlertsArriveThroughTheCommandPath) {
  SmtpServer server;
  Core c;
  c.register_admin();
  json rec = c.ok("connect_integration", {{"kind", "mail"}, {"config", mail_config(server)}});
  EXPECT_EQ(rec["status"], "connected");
  EXPECT_EQ(rec["detail"], "127.0.0.1");
  EXPECT_EQ(rec["config"], mail_config(server));
  ASSERT_TRUE(c.log_has("mail integration connected"));  // logged before any rule exists

  // An alert rule on integration events, then an event of that kind: the alert is mailed. The
  // mail integration's own event may still be on its way to the rules and be mailed too: with a
  // throttle, whichever of the two reached the rule first would hold the other back.
  c.ok("add_mail_rule", {{"input",
                          {{"name", "integrations"},
                           {"enabled", true},
                           {"categories", {"integration"}},
                           {"minSeverity", "info"},
                           {"throttleMin", 0},
                           {"recipients", {"oncall@example.com"}}}}});
  c.ok("connect_integration", {{"kind", "docker"}, {"config", {{"host", "local"}}}});
  std::optional<testsupport::ReceivedMail> alert;
  // Asks for one mail first and for two only if the first was not the docker alert. If the mail
  // integration's own event arrives first, n = 1 finds no match and n = 2 picks the alert out of
  // both.
  for (std::size_t n = 1; n <= 2 && !alert; ++n)
    for (const auto& m : server.wait_for(n, std::chrono::seconds(30)))
      if (m.header("Subject").find("docker integration connected") != std::string::npos) alert = m;
  ASSERT_TRUE(alert);
  // The recipient comes from the rule, not from the "to" address in the mail settings.
  EXPECT_EQ(alert->rcpt_tos, std::vector<std::string>{"oncall@example.com"});
  EXPECT_NE(alert->body.find("Docker Engine"), std::string::npos) << alert->body;

  // Disconnecting keeps the settings; the test mail is then refused until it is connected again.
  EXPECT_EQ(c.ok("disconnect_integration", {{"id", "int-mail"}}), json(nullptr));
  // The mail record stays in the list with its settings, unlike a connected Proxmox VE record,
  // which disconnecting removes. The detail changes from the host to "Not connected".
  json off = find_kind(c.ok("list_integrations"), "mail");
  EXPECT_EQ(off["status"], "disconnected");
  EXPECT_EQ(off["detail"], "Not connected");
  EXPECT_EQ(off["config"], mail_config(server));
  EXPECT_EQ(c.err("send_test_mail"), "Mail integration is not connected — connect it under Integrations");
}

TEST(ConnectIntegration, MailPasswordIsStoredAndReusedOnlyForTheSameServerAndUser) {
  SmtpServer server;
  Core c;
  c.register_admin();
  json cfg = mail_config(server);
  cfg["user"] = "alerts";
  // A user without a password and none stored: the check does not run without credentials.
  EXPECT_EQ(c.err("connect_integration", {{"kind", "mail"}, {"config", cfg}}),
            "mail: no password stored for this account — reconnect the integration");
  // cfg stays without a password so that it can serve as the expected record; the password travels
  // in a copy.
  json with_pw = cfg;
  with_pw["password"] = "mail-pw";
  json rec = c.ok("connect_integration", {{"kind", "mail"}, {"config", with_pw}});
  EXPECT_EQ(rec["config"], cfg);
  EXPECT_EQ(secret("int-mail"), "mail-pw");
  EXPECT_EQ(c.store_text().find("mail-pw"), std::string::npos);

  c.ok("disconnect_integration", {{"id", "int-mail"}});
  // Disconnecting mail leaves its vault entry in place, which is what lets the next connect work
  // without a password.
  EXPECT_EQ(secret("int-mail"), "mail-pw");
  // Same server and user: the stored password is used again.
  json again = cfg;
  // The sender address is not part of what ties a password to an account, so changing it does not
  // call for the password again.
  again["from"] = "other@example.com";
  EXPECT_EQ(c.ok("connect_integration", {{"kind", "mail"}, {"config", again}})["config"], again);
  c.ok("send_test_mail");
  EXPECT_EQ(server.wait_for(1).size(), 1u);

  // Another server, port or user: the stored password is not sent there.
  SmtpServer other;
  // Each entry changes exactly one of port, user and host, so every field is shown to matter by
  // itself.
  const json moved[] = {[&] {
                          json m = cfg;
                          m["port"] = std::to_string(other.port());
                          return m;
                        }(),
                        [&] {
                          json m = cfg;
                          m["user"] = "someone-else";
                          return m;
                        }(),
                        [&] {
                          json m = cfg;
                          m["host"] = "localhost";
                          return m;
                        }()};
  for (const auto& m : moved) {
    EXPECT_EQ(
        c.err("connect_integration", {{"kind", "mail"}, {"config", m}}),
        "the host, port or user changed — enter the password again; a stored password is only sent to the "
        "server it was saved for")
        << m.dump();
  }
  // The refused attempts must not touch the record: it still holds the last accepted settings,
  // with the changed sender.
  EXPECT_EQ(find_kind(c.ok("list_integrations"), "mail")["config"], again);
}

TEST(ConnectIntegration, MailCheckFailuresNameTheServerAndGmailGetsItsHint) {
  Core c;
  c.register_admin();
  // Nothing is expected to listen on this port, so the check fails at the connection, before any
  // mail login.
  const int closed = testsupport::free_port();
  json cfg = {{"host", "127.0.0.1"}, {"port", std::to_string(closed)}, {"security", "none"}};
  const std::string refused = c.err("connect_integration", {{"kind", "mail"}, {"config", cfg}});
  EXPECT_TRUE(refused.starts_with(fmt::format("mail: could not verify 127.0.0.1:{} — ", closed))) << refused;
  // The same failure in gmail mode: only the end of the message is compared, because the hint is
  // added after the ordinary error text.
  cfg["mode"] = "gmail";
  const std::string gmail = c.err("connect_integration", {{"kind", "mail"}, {"config", cfg}});
  EXPECT_TRUE(gmail.ends_with(
      " — for Gmail this must be an App Password from https://myaccount.google.com/apppasswords "
      "(2-Step Verification required), not the normal account password"))
      << gmail;
  EXPECT_EQ(c.err("connect_integration", {{"kind", "mail"}, {"config", {{"security", "none"}}}}),
            "mail: host not configured");
  // Nothing was stored by the failed checks.
  json mail = find_kind(c.ok("list_integrations"), "mail");
  // A mail record exists before anything is connected, with status "disconnected" and an empty
  // config. The failed checks must leave it in exactly that state.
  EXPECT_EQ(mail["status"], "disconnected");
  EXPECT_EQ(mail["config"], json::object());
}

TEST(ConnectIntegration, MailServerThatStopsAnsweringTimesOutAfterFifteenSeconds) {
  SmtpServer server;
  Core c;
  c.register_admin();
  // Frozen only after the core is set up, so the connect below is the step that meets a server
  // which does not answer.
  server.freeze();
  const auto started = std::chrono::steady_clock::now();
  // The limit is checked through the message, which names it; the clock comparison below is far
  // looser, so a slow machine does not fail the test.
  EXPECT_EQ(c.err("connect_integration", {{"kind", "mail"}, {"config", mail_config(server)}}),
            fmt::format("mail: verifying 127.0.0.1:{} timed out after 15s", server.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // hang guard
  server.thaw();
}

TEST(ConnectIntegration, AiKeyTestRunsAgainstTheProviderOnceConnected) {
  testsupport::HttpServer provider({{"GET", "/v1/models", 200, {}, R"({"data":[{"id":"a"},{"id":"b"}]})"}});
  Core c;
  // The endpoint and the certificate file are set before the restart, so the core that starts
  // again uses the local provider and accepts its certificate.
  c.endpoints.openai_api = provider.base_url();
  c.endpoints.extra_ca_file = provider.ca_file();
  c.restart();
  c.register_admin();
  EXPECT_EQ(c.err("test_ai_connection", {{"integrationId", "int-ai"}}),
            "AI integration is disconnected — connect the provider first");
  c.ok("connect_integration",
       {{"kind", "ai"}, {"config", {{"provider", "chatgpt"}, {"apiKey", "sk-live-123"}}}});
  // The count is the number of entries in the "data" array of the reply, here "a" and "b".
  EXPECT_EQ(c.ok("test_ai_connection", {{"integrationId", "int-ai"}}), "OK — 2 models available");
  auto reqs = provider.requests();
  // Exactly one request shows that neither the refused test before connecting nor the connect
  // itself contacted the provider.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer sk-live-123");
}

TEST(ConnectIntegration, ProxmoxChecksTheHostOverSshAndKeepsThePasswordInTheVault) {
  FakePveHost host;
  // An empty array is a valid inventory: a host without any resources still connects.
  host.answer("resources", "[]");
  Core c;
  c.register_admin();
  json cfg = pve_password_config(host);
  cfg["password"] = testsupport::SshdFixture::kPassword;
  // A name of blanks counts as no name, so the record gets a default built from the host. The name
  // " Lab " further down has visible text and is kept as typed.
  cfg["name"] = "   ";
  json rec = c.ok("connect_integration", {{"kind", "pve"}, {"config", cfg}});
  EXPECT_EQ(host.commands(), kConnectCommands);
  const std::string id = rec["id"];
  // A connect without an integrationId creates a record under a new id and does not take over the
  // seeded "int-pve", so several hosts can be kept side by side.
  EXPECT_TRUE(id.starts_with("int-") && id != "int-pve") << id;
  EXPECT_EQ(rec["name"], "Proxmox VE (127.0.0.1)");
  EXPECT_EQ(rec["detail"], "127.0.0.1");
  // The password goes to the vault and the name to its own field, so neither is left in the stored
  // config.
  EXPECT_EQ(rec["config"], pve_password_config(host));
  EXPECT_EQ(secret(id), testsupport::SshdFixture::kPassword);
  EXPECT_EQ(c.store_text().find(testsupport::SshdFixture::kPassword), std::string::npos);

  // Reconnecting the same target without a password uses the stored one; a name is kept untrimmed.
  host.clear_commands();
  json same = pve_password_config(host);
  // The id selects the existing record; without it this connect would count as a new integration
  // with no stored password to use.
  same["integrationId"] = id;
  same["name"] = " Lab ";
  EXPECT_EQ(c.ok("connect_integration", {{"kind", "pve"}, {"config", same}})["name"], " Lab ");
  EXPECT_EQ(host.commands(), kConnectCommands);

  // A changed target never receives the stored password: refused before any SSH traffic.
  host.clear_commands();
  // Each pass changes one field. The port with a plus sign still means the same number, yet it is
  // refused because the text differs from the saved one, and "localhost" is refused for the same
  // reason.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"host", "localhost"}, {"port", "+" + std::to_string(host.port())}, {"user", "root"}}) {
    json moved = same;
    moved[key] = value;
    EXPECT_EQ(
        c.err("connect_integration", {{"kind", "pve"}, {"config", moved}}),
        "the host, port or user changed — enter the password again; a stored password is only sent to the "
        "server it was saved for")
        << key;
  }
  // Covers all three passes, since the list was cleared before the loop: a refusal that came after
  // the login would have left a command here.
  EXPECT_TRUE(host.commands().empty());

  // Disconnecting removes the record and its vault entry.
  EXPECT_EQ(c.ok("disconnect_integration", {{"id", id}}), json(nullptr));
  // Searched by id, because the seeded Proxmox VE record may still be in the list under the same
  // kind.
  for (const auto& i : c.ok("list_integrations")) EXPECT_NE(i["id"], id);
  EXPECT_FALSE(secret(id));
  EXPECT_TRUE(c.log_has("pve integration disconnected"));
}

TEST(ConnectIntegration, ProxmoxCheckFailuresLeaveNothingStored) {
  FakePveHost host;
  Core c;
  c.register_admin();
  json key_cfg = {{"host", "127.0.0.1"},
                  {"port", std::to_string(host.port())},
                  {"user", testsupport::SshdFixture::kUser},
                  {"authMethod", "key"},
                  {"keyPath", host.key_path()}};
  // Three different failures share this one text: a non-zero exit, JSON of the wrong shape and
  // output that is not JSON.
  const std::string fixed =
      "PVE inventory check failed: pvesh cluster resources returned an error or invalid JSON; verify Proxmox "
      "and API "
      "permissions";
  struct Case {
    std::string output;
    int exit_status;
    json config;
    std::string want;
    // Shows how far the check got. Empty means that the settings were refused before the host was
    // contacted; both commands mean that the failure came from the inventory or later.
    std::vector<std::string> want_commands;
  } cases[] = {
      {"[]", 1, key_cfg, fixed, kConnectCommands},
      {R"({"data":[]})", 0, key_cfg, fixed, kConnectCommands},
      {"not json", 0, key_cfg, fixed, kConnectCommands},
      {"[]", 0, {{"port", "22"}}, "PVE host not configured", {}},
      {"[]", 0, {{"host", "127.0.0.1"}}, "PVE SSH key path not configured", {}},
      {"[]", 0,
       [&] {
         json j = key_cfg;
         // This id exists but belongs to the mail record, so it is not accepted as a Proxmox VE
         // instance. Both commands still run, which shows that this refusal comes after the host
         // check.
         j["integrationId"] = "int-mail";
         return j;
       }(),
       "PVE instance not found — was it removed?", kConnectCommands},
  };
  for (const auto& k : cases) {
    // Cleared for each row, otherwise the commands of earlier rows would be counted again.
    host.clear_commands();
    host.answer("resources", k.output, k.exit_status);
    EXPECT_EQ(c.err("connect_integration", {{"kind", "pve"}, {"config", k.config}}), k.want) << k.output;
    EXPECT_EQ(host.commands(), k.want_commands) << k.output;
  }
  json list = c.ok("list_integrations");
  // The seven seeded records and nothing more: a failed connect that stored its record would make
  // eight.
  EXPECT_EQ(list.size(), 7u);
  EXPECT_EQ(find_kind(list, "pve")["status"], "disconnected");
}

// A record restored on another machine keeps only the path of its key file: while no file is there,
// the list names it, so the page can ask for the file.
TEST(ConnectIntegration, ProxmoxKeyFileThatIsNotOnThisMachineIsNamed) {
  FakePveHost host;
  host.answer("resources", "[]");
  Core c;
  c.register_admin();
  const std::string key = host.key_path();
  json cfg = {{"host", "127.0.0.1"},
              {"port", std::to_string(host.port())},
              {"user", testsupport::SshdFixture::kUser},
              {"authMethod", "key"},
              {"keyPath", key}};
  const std::string id = c.ok("connect_integration", {{"kind", "pve"}, {"config", cfg}})["id"];
  // Asks the core again on every call, so each use below sees the key file as it is at that
  // moment. The lookup is by id because the seeded record has the same kind.
  auto listed = [&] {
    for (const auto& i : c.ok("list_integrations"))
      if (i["id"] == id) return i;
    return json();
  };
  EXPECT_FALSE(listed().contains("keyMissing"));
  // Password records and the seeded one without a key path are never flagged.
  for (const auto& i : c.ok("list_integrations"))
    EXPECT_FALSE(i.contains("keyMissing") && i["id"] != id) << i.dump();

  // Renaming and later renaming back keeps the same key, so the final connect can log in with it.
  const std::string moved = key + ".away";
  ASSERT_EQ(std::rename(key.c_str(), moved.c_str()), 0);
  // The field holds the missing path itself, not a true or false value. The status stays
  // "connected", because listing looks for the file without changing the state of the integration.
  EXPECT_EQ(listed()["keyMissing"], key);
  EXPECT_EQ(listed()["status"], "connected");
  json again = cfg;
  again["integrationId"] = id;
  host.clear_commands();
  EXPECT_EQ(c.err("connect_integration", {{"kind", "pve"}, {"config", again}}),
            "read key " + key + ": No such file or directory");
  // The key is read before the connection is opened, so a missing file causes no traffic to the
  // host.
  EXPECT_TRUE(host.commands().empty());

  ASSERT_EQ(std::rename(moved.c_str(), key.c_str()), 0);
  // The field goes away as soon as the file is back, without a new connect, so it must not be
  // saved as part of the record.
  EXPECT_FALSE(listed().contains("keyMissing"));
  c.ok("connect_integration", {{"kind", "pve"}, {"config", again}});
}

TEST(DisconnectIntegration, UnknownIdAnswersNullAndLogsNothing) {
  Core c;
  c.register_admin();
  // An unknown id is answered like a successful disconnect, so repeating the command does no harm.
  EXPECT_EQ(c.ok("disconnect_integration", {{"id", "int-nope"}}), json(nullptr));
  c.ok("disconnect_integration", {{"id", "int-pve"}});  // the seeded Proxmox VE record goes like any other
  // The next check is for the absence of a line, so pending work has to finish first; a line
  // written late would otherwise go unnoticed.
  c.settle();
  EXPECT_EQ(c.log_text().find("int-nope"), std::string::npos);
  json list = c.ok("list_integrations");
  // Seven seeded records less the removed "int-pve". The unknown id took nothing away.
  EXPECT_EQ(list.size(), 6u);
  EXPECT_TRUE(find_kind(list, "pve").is_null());
}
