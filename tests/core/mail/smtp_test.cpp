/*
 * Sends real SMTP mail to an in-process server and checks the results at three levels: the bare
 * send call, the test mail of a stored integration, and alert rules that decide which events are
 * mailed. A MemoryHost holds the integration, the rules, the throttle map and the saves, and
 * outcomes are written to its event log. Work runs on a Runtime while the test thread waits in
 * run_task; host->drain() must come before reading the log, and the runtime is stopped last.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "logs/event_log.hpp"
#include "mail/alerts.hpp"
#include "mail/mail.hpp"
#include "support/memory_host.hpp"
#include "support/smtp_fixture.hpp"
#include "support/temp_dir.hpp"

using testsupport::MemoryHost;
using testsupport::run_task;
using testsupport::SmtpServer;
using testsupport::TempDir;

namespace {

// The sender carries a display name so that the tests can tell the From header from the bare
// envelope address. No login is set, so callers pass no password unless they add a user.
mail::MailConfig config_for(const SmtpServer& s, std::string security) {
  return mail::MailConfig::from_map({{"host", "127.0.0.1"},
                                     {"port", std::to_string(s.port())},
                                     {"security", std::move(security)},
                                     {"from", "Brevane Alerts <alerts@example.com>"}});
}

// Adds the fixture's own CA to the trusted ones; without it the TLS handshake with this server
// fails.
util::Endpoints trusting(const SmtpServer& s) {
  util::Endpoints e;
  e.extra_ca_file = s.ca_file();
  return e;
}

// Builds a host whose one mail integration has two default recipients, split by a semicolon.
// Security is none because the calls made through the host are not given the fixture's CA. With
// nullopt as dir the host has no data directory.
std::shared_ptr<MemoryHost> host_with_mail(util::Runtime& rt, std::optional<std::filesystem::path> dir,
                                           const SmtpServer& s, std::string status = "connected") {
  auto h = std::make_shared<MemoryHost>(rt, std::move(dir));
  h->integration_list.push_back({"int-mail",
                                 "mail",
                                 std::move(status),
                                 {{"host", "127.0.0.1"},
                                  {"port", std::to_string(s.port())},
                                  {"security", "none"},
                                  {"from", "alerts@example.com"},
                                  {"to", "ops@example.com; oncall@example.com"}}});
  return h;
}

AppEvent event(std::string category, std::string severity, std::string title, std::string body = "details",
               std::optional<logs::Meta> meta = std::nullopt) {
  return AppEvent{"evt-x",
                  "2026-03-05T10:00:00+00:00",
                  std::move(category),
                  std::move(severity),
                  std::move(title),
                  std::move(body),
                  std::move(meta)};
}

// Reads the logged mail outcomes back from disk, newest first, so index 0 is the latest and back()
// the earliest. Call host->drain() before it, or an outcome may still be waiting to be written.
std::vector<AppEvent> mail_events(const std::filesystem::path& data) {
  EventFilter f;
  f.categories = {"mail"};
  return logs::apply_filter(logs::read_all_events_newest_first(data / "logs"), f).events;
}

}  // namespace

TEST(SmtpSend, DeliversHeadersAndBodyInEachTlsMode) {
  struct Case {
    SmtpServer::Tls tls;
    const char* security;
  } cases[] = {{SmtpServer::Tls::None, "none"},
               {SmtpServer::Tls::StartTls, "starttls"},
               {SmtpServer::Tls::Implicit, "tls"}};
  util::Runtime rt(2);
  // A fresh server for each mode keeps the count of received mails at one.
  for (const auto& c : cases) {
    SmtpServer server(c.tls);
    // One recipient has a display name and the other has stray blanks, and both must reach the
    // envelope as bare addresses. The last body line starts with a dot, which SMTP would otherwise
    // take as a sign that the message may end there.
    auto r = run_task(
        rt,
        mail::send(config_for(server, c.security), std::nullopt, {"Ops <ops@example.com>", " b@example.org "},
                   "[Brevane] warn: Disk — Störung", "line one\nline two\n.leading dot", trusting(server)));
    ASSERT_TRUE(r) << c.security << ": " << r.error().message;
    auto got = server.wait_for(1);
    ASSERT_EQ(got.size(), 1u) << c.security;
    const auto& m = got[0];
    EXPECT_EQ(m.mail_from, "alerts@example.com");
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"ops@example.com", "b@example.org"}));
    EXPECT_EQ(m.header("Subject"), "[Brevane] warn: Disk — Störung");
    EXPECT_NE(m.header("From").find("alerts@example.com"), std::string::npos);
    EXPECT_NE(m.header("To").find("b@example.org"), std::string::npos);
    EXPECT_NE(m.header("Content-Type").find("text/plain"), std::string::npos);
    EXPECT_NE(m.header("Content-Type").find("utf-8"), std::string::npos);
    // The leading dot arrives single: the sender doubles it for transport and the receiving side
    // removes the extra one.
    EXPECT_EQ(m.body, "line one\r\nline two\r\n.leading dot\r\n");
    // Seen in the raw message, the text is sent as plain lines and not as base64.
    EXPECT_NE(m.raw.find("line one\r\nline two\r\n"), std::string::npos);
    EXPECT_EQ(m.tls, c.tls != SmtpServer::Tls::None);
  }
  rt.stop();
}

TEST(SmtpSend, RefusalsAndAServerThatIsDown) {
  util::Runtime rt(2);
  SmtpServer server(SmtpServer::Tls::StartTls);
  auto cfg = config_for(server, "starttls");
  auto none = run_task(rt, mail::send(cfg, std::nullopt, {}, "s", "b", trusting(server)));
  EXPECT_EQ(none.error().message, "mail: no recipients");
  // One list entry must be one address. A comma-separated string is refused, not split, unlike the
  // "to" setting of a MailConfig.
  auto bad_rcpt = run_task(
      rt, mail::send(cfg, std::nullopt, {"a@example.com, b@example.com"}, "s", "b", trusting(server)));
  EXPECT_NE(
      bad_rcpt.error().message.find("mail: invalid recipient address \"a@example.com, b@example.com\": "),
      std::string::npos);
  auto injected = run_task(rt, mail::send(cfg, std::nullopt, {"a@example.com\r\nRCPT TO:<x@evil.example>"},
                                          "s", "b", trusting(server)));
  EXPECT_NE(injected.error().message.find("mail: invalid recipient address"), std::string::npos);
  auto subject = run_task(
      rt, mail::send(cfg, std::nullopt, {"a@example.com"}, "s\nBcc: x@evil.example", "b", trusting(server)));
  EXPECT_FALSE(subject);
  auto empty_from = cfg;
  empty_from.from = "";
  auto nf = run_task(rt, mail::send(empty_from, std::nullopt, {"a@example.com"}, "s", "b", trusting(server)));
  EXPECT_TRUE(nf.error().message.starts_with("mail: invalid from address \"\": ")) << nf.error().message;
  // Without our CA the server certificate is not trusted: verification is never switched off.
  auto untrusted =
      run_task(rt, mail::send(cfg, std::nullopt, {"a@example.com"}, "s", "b", util::Endpoints{}));
  // Only the start of the message is compared, since the rest is the TLS library's own wording.
  EXPECT_TRUE(untrusted.error().message.starts_with(
      fmt::format("mail: send to 127.0.0.1:{} failed: ", server.port())));
  // The password travels only inside TLS; this server accepts no login, which shows as a failure.
  auto login = cfg;
  login.user = "ana";
  auto denied = run_task(
      rt, mail::send(login, std::string("secret-pw"), {"a@example.com"}, "s", "b", trusting(server)));
  ASSERT_FALSE(denied);
  // The error text may be shown or logged, so it must not contain the password.
  EXPECT_EQ(denied.error().message.find("secret-pw"), std::string::npos);
  // Covers every call above: neither the refused inputs nor the failed handshake and login left a
  // mail on the server.
  EXPECT_TRUE(server.received().empty());

  int dead_port = testsupport::free_port();
  auto down = mail::MailConfig::from_map({{"host", "127.0.0.1"},
                                          {"port", std::to_string(dead_port)},
                                          {"security", "none"},
                                          {"from", "a@example.com"},
                                          {"mode", "gmail"}});
  auto r = run_task(rt, mail::send(down, std::nullopt, {"b@example.com"}, "s", "b"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with(fmt::format("mail: send to 127.0.0.1:{} failed: ", dead_port)));
  EXPECT_TRUE(r.error().message.ends_with(
      " — for Gmail this must be an App Password from https://myaccount.google.com/apppasswords (2-Step "
      "Verification required), not the normal account password"));
  // Same failure with another mode: the hint must be gone.
  down.mode = "smtp";
  auto plain = run_task(rt, mail::send(down, std::nullopt, {"b@example.com"}, "s", "b"));
  EXPECT_EQ(plain.error().message.find("App Password"), std::string::npos);
  rt.stop();
}

TEST(SmtpSend, ARefusedRecipientShowsTheServersReason) {
  util::Runtime rt(2);
  SmtpServer server;
  auto r = run_task(rt, mail::send(config_for(server, "none"), std::nullopt, {"refused@example.com"}, "s", "b"));
  ASSERT_FALSE(r);
  // The server's reply code and text are passed on word for word after the step that failed, so
  // the user sees why the address was turned down.
  EXPECT_EQ(r.error().message, fmt::format("mail: send to 127.0.0.1:{} failed: RCPT failed: 550 5.7.1 "
                                           "authentication required",
                                           server.port()));
  EXPECT_TRUE(server.received().empty());
  rt.stop();
}

// A server that stops answering while two mail calls talk to it: each call ends within its own bound
// (20 s, with slack for a loaded machine), and a call to another server meanwhile is not held up.
TEST(SmtpSend, AFrozenServerEndsEachCallWithinItsBound) {
  using Clock = std::chrono::steady_clock;
  TempDir tmp;
  util::Runtime rt(2);
  SmtpServer frozen;
  SmtpServer live;
  auto host = host_with_mail(rt, tmp.path(), frozen);
  frozen.freeze();
  // Runs the task and returns its result with the time it took, measured on a steady clock so that
  // changes to the system time do not matter.
  auto timed = [](auto task) {
    const auto start = Clock::now();
    auto r = task();
    return std::pair{std::move(r), Clock::now() - start};
  };
  // run_task blocks its caller, so each slow call gets a thread of its own and both are pending at
  // once while this thread goes on.
  auto test_mail = std::async(std::launch::async, [&] {
    return timed([&] { return run_task(rt, mail::send_test_mail(host, std::nullopt)); });
  });
  auto alert = std::async(std::launch::async, [&] {
    return timed([&] {
      return run_task(rt, mail::send(config_for(frozen, "none"), std::nullopt, {"a@example.com"}, "s", "b"));
    });
  });
  auto other = timed([&] {
    return run_task(rt, mail::send(config_for(live, "none"), std::nullopt, {"a@example.com"}, "s", "b"));
  });
  EXPECT_TRUE(other.first) << other.first.error().message;
  // The limit of 15 s is below the 20 s bound, so meeting it shows that this call did not have to
  // wait for a frozen one to expire.
  EXPECT_LT(other.second, std::chrono::seconds(15)) << "held up by the frozen server's calls";
  const std::string timed_out = fmt::format("mail: send to 127.0.0.1:{} timed out after 20s", frozen.port());
  // Allows 35 s, the 20 s bound plus 15 s of slack, and compares the full text so that another
  // failure cannot pass as a timeout.
  auto ends_in_time = [&](auto outcome, const char* what) {
    ASSERT_FALSE(outcome.first) << what;
    EXPECT_EQ(outcome.first.error().message, timed_out) << what;
    EXPECT_LT(outcome.second, std::chrono::seconds(35)) << what;
  };
  ends_in_time(test_mail.get(), "send_test_mail");
  ends_in_time(alert.get(), "send");
  frozen.thaw();
  // send_test_mail also logs its failure, so that work has to finish before the runtime stops.
  ASSERT_TRUE(host->drain());
  rt.stop();
}

TEST(SendTestMail, UsesDefaultsOrTheArgumentAndLogsTheOutcome) {
  TempDir tmp;
  util::Runtime rt(2);
  SmtpServer server;
  auto host = host_with_mail(rt, tmp.path(), server);
  auto r = run_task(rt, mail::send_test_mail(host, std::nullopt));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "sent to ops@example.com, oncall@example.com");
  // The argument replaces both default recipients and is trimmed first.
  auto one = run_task(rt, mail::send_test_mail(host, std::string("  solo@example.com ")));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "sent to solo@example.com");
  // The first call had ended before the second began, so got[0] is the mail to the defaults.
  auto got = server.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("Subject"), "[Brevane] Test mail");
  EXPECT_TRUE(got[0].body.starts_with("This is a test email from Brevane, sent 20"));
  ASSERT_TRUE(host->drain());
  auto logged = mail_events(tmp.path());
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].title, "Test mail sent");
  EXPECT_EQ(logged[0].body, "sent to solo@example.com");
  // A third mail must not come, so this wait is meant to run out after its one second.
  EXPECT_TRUE(server.wait_for(3, std::chrono::seconds(1)).size() == 2u);  // outcomes are never mailed

  // A user without a stored password is refused instead of being sent without a login.
  host->integration_list[0].config["user"] = "ana";
  auto nopw = run_task(rt, mail::send_test_mail(host, std::nullopt));
  ASSERT_FALSE(nopw);
  EXPECT_EQ(nopw.error().message, "mail: no password stored for this account — reconnect the integration");
  // The user is removed as well, otherwise the missing password would hide the error about
  // recipients. A blank argument counts as none.
  host->integration_list[0].config.erase("user");
  host->integration_list[0].config.erase("to");
  auto nobody = run_task(rt, mail::send_test_mail(host, std::string("  ")));
  EXPECT_EQ(nobody.error().message, "no recipients — set a default recipient on the integration or pass one");
  // The default recipients are still missing here, yet the error names the connection: the status
  // is checked before the recipients.
  host->integration_list[0].status = "disconnected";
  EXPECT_EQ(run_task(rt, mail::send_test_mail(host, std::nullopt)).error().message,
            "Mail integration is not connected — connect it under Integrations");
  host->integration_list.clear();
  EXPECT_EQ(run_task(rt, mail::send_test_mail(host, std::nullopt)).error().message,
            "mail integration not found");
  ASSERT_TRUE(host->drain());
  rt.stop();
}

TEST(AlertRules, MatchingTable) {
  // Only the categories and the minimum severity vary; the loop overwrites both for each case.
  MailRule r{"m", "n", true, {}, "warn", {"a@example.com"}, 0, ""};
  struct Case {
    std::vector<std::string> categories;
    const char* min;
    const char* category;
    const char* severity;
    bool match;
  } cases[] = {
      {{}, "warn", "server", "warn", true},           {{}, "warn", "server", "error", true},
      {{}, "warn", "server", "info", false},          {{}, "error", "server", "warn", false},
      {{}, "bogus", "server", "info", true},          {{"mail"}, "info", "mail", "error", false},
      {{"server"}, "info", "Server", "error", false}, {{"server", "team"}, "info", "team", "info", true},
  };
  for (const auto& c : cases) {
    r.categories = c.categories;
    r.min_severity = c.min;
    EXPECT_EQ(mail::rule_matches(r, event(c.category, c.severity, "t")), c.match)
        << c.category << "/" << c.severity;
  }
}

TEST(AlertRules, ThrottleWindowsAndCounts) {
  mail::ThrottleMap map;
  // Time is passed in as an argument, so windows of minutes are tested without sleeping.
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(100);
  using std::chrono::minutes;
  auto a = mail::check_throttle(map, "r", 10, t0);
  EXPECT_FALSE(a.suppressed);
  EXPECT_EQ(a.count, 0u);
  EXPECT_TRUE(mail::check_throttle(map, "r", 10, t0 + minutes(1)).suppressed);
  // The count includes the current event: the calls at minutes 1 and 2 were both held back, which
  // gives 2.
  auto c = mail::check_throttle(map, "r", 10, t0 + minutes(2));
  EXPECT_TRUE(c.suppressed);
  EXPECT_EQ(c.count, 2u);
  // The window ends exactly at its length: with a throttle of 10, minute 10 sends again. The
  // result hands over the 2 events held back, and the map entry restarts at 0 with the new send
  // time.
  auto d = mail::check_throttle(map, "r", 10, t0 + minutes(10));
  EXPECT_FALSE(d.suppressed);
  EXPECT_EQ(d.count, 2u);
  EXPECT_EQ(map["r"].suppressed, 0u);
  EXPECT_EQ(map["r"].last_sent, t0 + minutes(10));
  // A throttle of 0 switches the window off, even for calls at the same instant.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(mail::check_throttle(map, "zero", 0, t0).suppressed);
  // The details are a map sorted by key, so okCount comes before serverId whatever order they are
  // given in. Keys become words and lists are joined with commas.
  auto body = mail::alert_body(
      event("server", "warn", "t", "b", logs::Meta{{"serverId", "s1"}, {"okCount", 0}, {"servers", {"web", "db"}}}), 2);
  // The details as lines in words, not as JSON.
  EXPECT_EQ(body,
            "b\n\nOk count: 0\nServer id: s1\nServers: web, db\n\n…and 2 similar event(s) were suppressed since the last "
            "mail.");
  // Empty details and a count of 0 add nothing to the text, not even blank lines.
  EXPECT_EQ(mail::alert_body(event("server", "warn", "t", "b", logs::Meta{}), 0), "b");
  // The \r\n pair becomes a single space. build_message refuses a subject with a line break, so an
  // alert with such a title would otherwise not be sent.
  EXPECT_EQ(mail::alert_subject(event("server", "warn", "two\r\nlines")), "[Brevane] warn: two lines");
}

TEST(AlertRules, DispatchMailsMatchingRulesOnceWhileThrottled) {
  TempDir tmp;
  util::Runtime rt(2);
  SmtpServer server;
  auto host = host_with_mail(rt, tmp.path(), server);
  // Rule a has a throttle of 10 minutes, rule b has none, and rule c would match every event here
  // but is disabled.
  host->rules.push_back({"mrule-a", "Disk alerts", true, {"server"}, "warn", {"ops@example.com"}, 10, ""});
  host->rules.push_back({"mrule-b", "Everything", true, {}, "info", {"all@example.com"}, 0, ""});
  host->rules.push_back({"mrule-c", "Disabled", false, {}, "info", {"off@example.com"}, 0, ""});
  for (int i = 0; i < 3; ++i)
    run_task(rt, mail::dispatch_to_rules(host, event("server", "error", fmt::format("Disk {}", i), "full",
                                                     logs::Meta{{"serverId", "srv-1"}})));
  auto got = server.wait_for(4);
  ASSERT_EQ(got.size(), 4u);  // rule a once (throttled), rule b three times
  int to_ops = 0;
  for (const auto& m : got) {
    // Each rule sends its own mail to its own recipients, not one mail addressed to all of them.
    if (m.rcpt_tos[0] == "ops@example.com") ++to_ops;
    EXPECT_EQ(m.rcpt_tos.size(), 1u);
    EXPECT_NE(m.rcpt_tos[0], "off@example.com");
  }
  EXPECT_EQ(to_ops, 1);
  // Both rules mail the first event with the same subject and text, so the check holds whichever
  // of the two arrives first.
  EXPECT_EQ(got[0].header("Subject"), "[Brevane] error: Disk 0");
  EXPECT_EQ(got[0].body, "full\r\n\r\nServer id: srv-1\r\n");
  {
    // Dispatch shares this map, so the lock is held while reading it. The block ends before
    // drain() so that the guard is released first.
    auto g = run_task(rt, host->mail_throttle.lock.lock());
    // The second and third event fell inside the window that the first one opened.
    EXPECT_EQ(host->mail_throttle.map["mrule-a"].suppressed, 2u);
  }
  ASSERT_TRUE(host->drain());
  auto outcomes = mail_events(tmp.path());
  // One outcome for each mail sent; events held back by the throttle are not logged here.
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes.back().title, "Alert mail sent for rule \"Disk alerts\"");
  EXPECT_EQ(outcomes.back().body, "recipients: ops@example.com");
  // A "mail" event never reaches a rule.
  run_task(rt, mail::dispatch_to_rules(host, event("mail", "error", "x")));
  // Waits one second for a fifth mail that must not arrive.
  EXPECT_EQ(server.wait_for(5, std::chrono::seconds(1)).size(), 4u);
  rt.stop();
}

TEST(AlertRules, AServerThatIsDownLeavesTheRuleUnsent) {
  TempDir tmp;
  util::Runtime rt(2);
  auto host = std::make_shared<MemoryHost>(rt, tmp.path());
  int dead = testsupport::free_port();
  host->integration_list.push_back({"int-mail",
                                    "mail",
                                    "connected",
                                    {{"host", "127.0.0.1"},
                                     {"port", std::to_string(dead)},
                                     {"security", "none"},
                                     {"from", "alerts@example.com"}}});
  host->rules.push_back({"mrule-a", "Disk", true, {}, "info", {"ops@example.com"}, 10, ""});
  // The rule has a window of 10 minutes, so a failed send that still opened it would silence the
  // next events although nobody was told.
  run_task(rt, mail::dispatch_to_rules(host, event("server", "error", "first")));
  {
    auto g = run_task(rt, host->mail_throttle.lock.lock());
    EXPECT_FALSE(host->mail_throttle.map.contains("mrule-a"));  // a failed first mail leaves no window
  }
  ASSERT_TRUE(host->drain());
  auto outcomes = mail_events(tmp.path());
  ASSERT_EQ(outcomes.size(), 1u);
  // The failure is logged as an event of its own, with the send error as its body.
  EXPECT_EQ(outcomes[0].severity, "error");
  EXPECT_EQ(outcomes[0].title, "Alert mail failed for rule \"Disk\"");
  EXPECT_TRUE(outcomes[0].body.starts_with(fmt::format("mail: send to 127.0.0.1:{} failed: ", dead)));

  // A failed later mail restores the old window and counts itself among the suppressed.
  auto t0 = std::chrono::steady_clock::now() - std::chrono::hours(1);
  {
    auto g = run_task(rt, host->mail_throttle.lock.lock());
    host->mail_throttle.map["mrule-a"] = mail::ThrottleState{t0, 4};
  }
  run_task(rt, mail::dispatch_to_rules(host, event("server", "error", "second")));
  {
    auto g = run_task(rt, host->mail_throttle.lock.lock());
    // The count goes from 4 to 5 and the last send time stays t0, so the next event may try at
    // once and the next mail that gets through can report the ones missed.
    EXPECT_EQ(host->mail_throttle.map["mrule-a"], (mail::ThrottleState{t0, 5}));
  }
  ASSERT_TRUE(host->drain());
  rt.stop();
}

TEST(AlertRules, UnresolvableDataDirStillMailsTheEvent) {
  util::Runtime rt(2);
  SmtpServer server;
  auto host = host_with_mail(rt, std::nullopt, server);
  host->rules.push_back({"mrule-a", "All", true, {}, "info", {"ops@example.com"}, 0, ""});
  // log_event returns without a result, and both writing and mailing go on in the background until
  // drain(). With no data directory there is no log file to write, but the rules still get the
  // event.
  logs::log_event(host, "system", "info", "Brevane started", "");
  ASSERT_TRUE(host->drain());
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Subject"), "[Brevane] info: Brevane started");
  rt.stop();
}

TEST(AlertRuleCommands, AddUpdateRemoveAndTest) {
  TempDir tmp;
  util::Runtime rt(2);
  SmtpServer server;
  auto host = host_with_mail(rt, tmp.path(), server);
  MailRuleInput in{"Ops", false, {}, "warn", {}, 15};
  // A rule without recipients of its own mails the integration's defaults, so it is taken.
  auto defaults = run_task(rt, mail::add_mail_rule(host, in));
  ASSERT_TRUE(defaults) << defaults.error().message;
  EXPECT_TRUE(defaults->recipients.empty());
  ASSERT_TRUE(run_task(rt, mail::remove_mail_rule(host, defaults->id)));
  // Taken after the first add and remove, so the check below counts only the next add, which must
  // save exactly once.
  const int saved = host->saves;
  in.recipients = {"ops@example.com"};
  auto added = run_task(rt, mail::add_mail_rule(host, in));
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->id.starts_with("mrule-"));
  EXPECT_TRUE(added->added_at.ends_with("+00:00"));
  EXPECT_EQ(host->saves, saved + 1);

  // The change is a JSON object with the stored key names. An "id" in it is ignored, so a rule
  // keeps its identity, and fields not named stay as they were.
  auto upd = run_task(rt, mail::update_mail_rule(host, added->id, {{"id", "other"}, {"throttleMin", 5}}));
  ASSERT_TRUE(upd);
  EXPECT_EQ(upd->id, added->id);
  EXPECT_EQ(upd->throttle_min, 5u);
  // Changed values are type-checked like a record read from text: "5" is not turned into a number.
  auto type_err = run_task(rt, mail::update_mail_rule(host, added->id, {{"throttleMin", "5"}}));
  ASSERT_FALSE(type_err);
  EXPECT_NE(type_err.error().message.find("invalid type"), std::string::npos);
  auto empty_rcpt =
      run_task(rt, mail::update_mail_rule(host, added->id, {{"recipients", nlohmann::json::array()}}));
  ASSERT_TRUE(empty_rcpt) << empty_rcpt.error().message;
  EXPECT_TRUE(host->rules[0].recipients.empty());
  // With its own list now empty, the rule's test mail goes to both default recipients of the
  // integration.
  auto to_defaults = run_task(rt, mail::test_mail_rule(host, added->id));
  ASSERT_TRUE(to_defaults) << to_defaults.error().message;
  EXPECT_EQ(*to_defaults, "sent to ops@example.com, oncall@example.com");
  ASSERT_EQ(server.wait_for(1).size(), 1u);
  ASSERT_TRUE(run_task(rt, mail::update_mail_rule(host, added->id, {{"recipients", {"ops@example.com"}}})));
  EXPECT_EQ(run_task(rt, mail::update_mail_rule(host, "nope", {})).error().message, "mail rule not found");

  // A disabled rule still sends its test mail.
  auto tested = run_task(rt, mail::test_mail_rule(host, added->id));
  ASSERT_TRUE(tested) << tested.error().message;
  EXPECT_EQ(*tested, "sent to ops@example.com");
  // The server counts since it was started, so this is the second mail in total and not two new
  // ones.
  ASSERT_EQ(server.wait_for(2).size(), 2u);
  EXPECT_EQ(run_task(rt, mail::test_mail_rule(host, "nope")).error().message, "mail rule not found");

  int saves = host->saves;
  // Removing an unknown id succeeds and still saves, unlike update and test, which report that the
  // rule was not found.
  ASSERT_TRUE(run_task(rt, mail::remove_mail_rule(host, "no-such-rule")));
  EXPECT_EQ(host->saves, saves + 1);
  ASSERT_TRUE(run_task(rt, mail::remove_mail_rule(host, added->id)));
  EXPECT_TRUE(run_task(rt, mail::list_mail_rules(host))->empty());
  host->save_error = "disk full";
  EXPECT_EQ(run_task(rt, mail::add_mail_rule(host, in)).error().message, "disk full");
  // The failed save is reported, but the new rule stays in memory. A caller that sees the error
  // must not assume that the rule was dropped.
  EXPECT_EQ(host->rules.size(), 1u);
  ASSERT_TRUE(host->drain());
  rt.stop();
}
