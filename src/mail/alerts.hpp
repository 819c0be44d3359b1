#pragma once
// Alert mail rules: matching logged events against the stored rules, the per-rule throttle, the
// dispatch that mails them, and the rule commands.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logs/host.hpp"
#include "mail/throttle.hpp"
#include "models/app_event.hpp"
#include "models/mail_rule.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace mail {

// The services host with the alert rules' own state: every event it logs is handed to the rules.
class Host : public logs::Host {
 public:
  util::Task<void> after_logged(std::shared_ptr<logs::Host> self, AppEvent event) override;
  // One throttle window per rule, in memory only.
  MailThrottle mail_throttle;
};

bool rule_matches(const MailRule& rule, const AppEvent& event);

struct ThrottleOutcome {
  bool suppressed = false;
  std::uint32_t count = 0;
};
ThrottleOutcome check_throttle(ThrottleMap& map, const std::string& rule_id, std::uint32_t throttle_min,
                               std::chrono::steady_clock::time_point now);

// Mails one event to every enabled matching rule that its throttle lets through, and logs each
// outcome under "mail". Never fails.
util::Task<void> dispatch_to_rules(std::shared_ptr<Host> app, AppEvent event);

// The alert mail's subject and body for one event (subject without line breaks).
std::string alert_subject(const AppEvent& event);
std::string alert_body(const AppEvent& event, std::uint32_t suppressed_count);

util::Task<util::Result<std::vector<MailRule>>> list_mail_rules(std::shared_ptr<logs::Host> app);
util::Task<util::Result<MailRule>> add_mail_rule(std::shared_ptr<logs::Host> app, MailRuleInput input);
util::Task<util::Result<MailRule>> update_mail_rule(std::shared_ptr<logs::Host> app, std::string id,
                                                    nlohmann::json patch);
util::Task<util::Result<void>> remove_mail_rule(std::shared_ptr<Host> app, std::string id);
util::Task<util::Result<std::string>> test_mail_rule(std::shared_ptr<logs::Host> app, std::string id);

}  // namespace mail
