/*
 * Mails alerts for logged events and edits the rules that choose them. An event handed in by the
 * host goes to the dispatcher, which copies the matching rules and the connected mail settings
 * under the store lock, then handles the rules one by one with that lock released. The throttle
 * map has a lock of its own and is updated before the send, so a failed send has to put the
 * earlier state back. Outcomes are logged under "mail", a category the rules refuse, so an alert
 * cannot set off another alert.
 */
#include "mail/alerts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "logs/event_log.hpp"
#include "mail/mail.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace mail {

namespace {

// Header text taken from an event: every CR/LF run becomes one space so it cannot start a header.
std::string single_line(std::string_view s) {
  std::string out;
  // Stays true across a run, so "a\r\n\r\nb" gives "a b". build_message refuses a subject with a
  // line break, so a title holding one could not be mailed without this.
  bool in_break = false;
  for (char c : s) {
    if (c == '\r' || c == '\n') {
      if (!in_break) out.push_back(' ');
      in_break = true;
    } else {
      out.push_back(c);
      in_break = false;
    }
  }
  return out;
}
}  // namespace

// An empty category list matches every category except "mail". The enabled flag is not looked at
// here; the dispatcher tests it.
bool rule_matches(const MailRule& rule, const AppEvent& event) {
  if (event.category == "mail") return false;
  if (!rule.categories.empty() &&
      std::find(rule.categories.begin(), rule.categories.end(), event.category) == rule.categories.end())
    return false;
  return severity_rank(event.severity) >= severity_rank(rule.min_severity);
}

// Decides and records in one step, so the caller must hold the throttle lock. The window runs from
// last_sent, and suppressed events do not extend it. With throttle_min 5, events at 0, 100 and 299
// seconds are sent, suppressed as 1 and suppressed as 2; one at 300 seconds is sent with count 2
// and opens a new window. Zero minutes suppresses nothing.
ThrottleOutcome check_throttle(ThrottleMap& map, const std::string& rule_id, std::uint32_t throttle_min,
                               std::chrono::steady_clock::time_point now) {
  auto it = map.find(rule_id);
  if (it == map.end()) {
    map.emplace(rule_id, ThrottleState{now, 0});
    return {false, 0};
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.last_sent).count();
  // Widened before multiplying, so a large number of minutes cannot wrap in 32 bits.
  if (elapsed < static_cast<std::int64_t>(throttle_min) * 60) {
    it->second.suppressed += 1;
    return {true, it->second.suppressed};
  }
  ThrottleOutcome out{false, it->second.suppressed};
  it->second = ThrottleState{now, 0};
  return out;
}

std::string alert_subject(const AppEvent& event) {
  return single_line(fmt::format("[Brevane] {}: {}", event.severity, event.title));
}

namespace {

// "serverCount" reads "Server count", as a person would write it.
std::string key_words(const std::string& key) {
  std::string out;
  for (char c : key) {
    // Each capital starts a new word, so "lastHTTPCode" gives "Last h t t p code". The casts are
    // needed because isupper and tolower are undefined for negative char values.
    if (std::isupper(static_cast<unsigned char>(c)) && !out.empty()) {
      out += ' ';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// A value as text: strings without quotes, lists joined, anything else in its JSON form.
std::string value_words(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string out;
    // Recursion flattens nested lists: [1, ["a", "b"]] gives "1, a, b".
    for (const auto& e : v) out += (out.empty() ? "" : ", ") + value_words(e);
    return out;
  }
  // The replace handler substitutes invalid UTF-8; the default one would throw.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// A rule without recipients of its own mails the integration's default recipients.
const std::vector<std::string>& recipients_of(const MailRule& rule, const MailConfig& config) {
  // Returns a reference into one of the two arguments, so both must outlive its use.
  return rule.recipients.empty() ? config.to : rule.recipients;
}

constexpr std::string_view kNoRecipients =
    "no recipients — set default recipients on the mail integration or recipients on the rule";

std::string alert_body(const AppEvent& event, std::uint32_t suppressed_count) {
  std::string body = event.body;
  // The event's details as lines a reader takes in at a glance, not as JSON.
  if (event.meta && !event.meta->empty()) {
    body += "\n";
    for (const auto& [k, v] : *event.meta) body += "\n" + key_words(k) + ": " + util::lossy_utf8(value_words(v));
  }
  if (suppressed_count != 0)
    body +=
        fmt::format("\n\n…and {} similar event(s) were suppressed since the last mail.", suppressed_count);
  return body;
}

// The cast is not checked at run time, so self must really point to a mail::Host.
util::Task<void> Host::after_logged(std::shared_ptr<logs::Host> self, AppEvent event) {
  // self is this object, handed in as the shared owner the event tasks keep alive.
  return dispatch_to_rules(std::static_pointer_cast<Host>(std::move(self)), std::move(event));
}

util::Task<void> dispatch_to_rules(std::shared_ptr<Host> app, AppEvent event) {
  // rule_matches refuses this category as well; leaving here spares the store lock for the entries
  // this code logs itself.
  if (event.category == "mail") co_return;
  std::vector<MailRule> rules;
  {
    auto guard = co_await app->store_lock().lock();
    // Copies are taken so the lock can go before any mail is sent; a rule edited later does not
    // change this event's handling.
    for (const auto& r : app->mail_rules())
      if (r.enabled && rule_matches(r, event)) rules.push_back(r);
  }
  if (rules.empty()) co_return;
  MailConfig config;
  std::optional<std::string> password;
  {
    auto guard = co_await app->store_lock().lock();
    auto integrations = app->integrations();
    auto it = std::find_if(integrations.begin(), integrations.end(), [](const logs::IntegrationInfo& i) {
      return i.kind == "mail" && i.status == "connected";
    });
    if (it == integrations.end()) co_return;
    config = MailConfig::from_map(it->config);
    if (!util::trim_ascii_ws(config.user).empty()) {
      // A failed lookup leaves the password empty. build_transport then refuses the send, so the
      // problem is logged for each rule that tries.
      auto secret = app->get_secret(it->id);
      if (secret) password = std::move(*secret);
    }
  }
  for (const auto& rule : rules) {
    std::optional<ThrottleState> before;
    ThrottleOutcome outcome;
    {
      auto guard = co_await app->mail_throttle.lock.lock();
      auto& map = app->mail_throttle.map;
      // Read under the same lock as check_throttle, so no other dispatch can change the entry
      // between the copy and the decision.
      if (auto it = map.find(rule.id); it != map.end()) before = it->second;
      outcome = check_throttle(map, rule.id, rule.throttle_min, std::chrono::steady_clock::now());
    }
    if (outcome.suppressed) continue;
    const auto& to = recipients_of(rule, config);
    // Starts as a failure, so a rule without recipients takes the same path as a failed send:
    // throttle put back, error logged.
    util::Result<void> r = util::fail(std::string(kNoRecipients));
    if (!to.empty())
      r = co_await send(config, password, to, alert_subject(event), alert_body(event, outcome.count), app->endpoints());
    if (r) {
      logs::log_event(app, "mail", "info", fmt::format("Alert mail sent for rule \"{}\"", rule.name),
                      "recipients: " + util::join(to, ", "));
    } else {
      {
        auto guard = co_await app->mail_throttle.lock.lock();
        auto& map = app->mail_throttle.map;
        // Undoes the attempt. With no earlier state the entry goes, and the next event tries at
        // once. Otherwise the old last_sent returns and this event counts as suppressed: 4 before
        // the failure become 5, which the next mail that gets through reports.
        if (!before) {
          map.erase(rule.id);
        } else {
          map[rule.id] = ThrottleState{before->last_sent, before->suppressed + 1};
        }
      }
      logs::log_event(app, "mail", "error", fmt::format("Alert mail failed for rule \"{}\"", rule.name),
                      r.error().message);
    }
  }
}

util::Task<util::Result<std::vector<MailRule>>> list_mail_rules(std::shared_ptr<logs::Host> app) {
  auto guard = co_await app->store_lock().lock();
  co_return app->mail_rules();
}

util::Task<util::Result<MailRule>> add_mail_rule(std::shared_ptr<logs::Host> app, MailRuleInput input) {
  MailRule rule{util::new_id("mrule"),
                std::move(input.name),
                input.enabled,
                std::move(input.categories),
                std::move(input.min_severity),
                std::move(input.recipients),
                input.throttle_min,
                util::now_iso()};
  auto guard = co_await app->store_lock().lock();
  app->mail_rules().push_back(rule);
  BV_CO_TRY_VOID(app->save_store());
  co_return rule;
}

util::Task<util::Result<MailRule>> update_mail_rule(std::shared_ptr<logs::Host> app, std::string id,
                                                    nlohmann::json patch) {
  auto guard = co_await app->store_lock().lock();
  auto& rules = app->mail_rules();
  auto it = std::find_if(rules.begin(), rules.end(), [&](const MailRule& r) { return r.id == id; });
  if (it == rules.end()) co_return util::fail("mail rule not found");
  // The patch is laid over the rule's JSON form, so keys it leaves out keep their values. The id
  // and addedAt cannot be changed this way.
  nlohmann::json value = rec::to_value(*it);
  if (patch.is_object()) {
    for (auto& [k, v] : patch.items()) {
      if (k == "id" || k == "addedAt") continue;
      value[k] = v;
    }
  }
  // Converting before assigning means a patch that from_value rejects leaves the stored rule
  // untouched.
  BV_CO_TRY(updated, rec::from_value<MailRule>(value));
  *it = updated;
  BV_CO_TRY_VOID(app->save_store());
  co_return updated;
}

util::Task<util::Result<void>> remove_mail_rule(std::shared_ptr<Host> app, std::string id) {
  {
    auto guard = co_await app->store_lock().lock();
    auto& rules = app->mail_rules();
    // An unknown id removes nothing and is not an error.
    std::erase_if(rules, [&](const MailRule& r) { return r.id == id; });
    BV_CO_TRY_VOID(app->save_store());
  }
  // The store guard's scope has ended, so this function never holds both locks at once.
  auto guard = co_await app->mail_throttle.lock.lock();
  app->mail_throttle.map.erase(id);
  co_return util::Result<void>{};
}

// Sends even when the rule is disabled, and neither reads nor changes its throttle window.
util::Task<util::Result<std::string>> test_mail_rule(std::shared_ptr<logs::Host> app, std::string id) {
  std::optional<MailRule> rule;
  {
    auto guard = co_await app->store_lock().lock();
    for (const auto& r : app->mail_rules())
      if (r.id == id) {
        rule = r;
        break;
      }
  }
  if (!rule) co_return util::fail("mail rule not found");
  // Takes the store lock itself, which is why the lookup above copies the rule and lets its guard
  // go first.
  BV_CO_TRY(settings, co_await mail_transport_config(*app));
  const auto& to = recipients_of(*rule, settings.config);
  if (to.empty()) co_return util::fail(std::string(kNoRecipients));
  auto r = co_await send(settings.config, settings.password, to, "[Brevane] Test mail", test_mail_body(),
                         app->endpoints());
  if (r) {
    std::string text = "sent to " + util::join(to, ", ");
    logs::log_event(app, "mail", "info", fmt::format("Test mail sent for rule \"{}\"", rule->name), text);
    co_return text;
  }
  logs::log_event(app, "mail", "error", fmt::format("Test mail failed for rule \"{}\"", rule->name),
                  r.error().message);
  co_return util::fail(r.error());
}

}  // namespace mail
