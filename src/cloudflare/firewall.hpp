#pragma once
// IP access rules on one zone or on the account: the scope of a request, the checked body of a new
// rule with its target inferred from the value, and the rule as the page sees it. The account id
// is cached per credential and token, so a replaced token never reaches the old account.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace cloudflare {

struct RuleScope {
  enum class Kind { zone, account } kind = Kind::zone;
  std::string id;  // the zone id or the account id
  // "/zones/{}/firewall/access_rules/rules" or "/accounts/{}/...", the id as one path segment.
  util::Result<std::string> base_path() const;
  std::string_view label() const { return kind == Kind::zone ? "zone" : "account"; }
};

struct AccessRuleInput {
  std::string mode;
  std::string value;
  std::string notes;
  bool operator==(const AccessRuleInput&) const = default;
};

struct AccessRule {
  std::string id;
  std::string mode;
  std::string target;
  std::string value;
  std::string notes;
  std::string added_on;
  std::string scope;
  bool operator==(const AccessRule&) const = default;
};

inline constexpr std::string_view kNoAccount = "this Cloudflare token can't see any account";

// Account ids found so far, by credential id and a digest of its token. Memory only.
struct AccountCache {
  util::AsyncMutex lock;
  std::map<std::string, std::string> ids;
};

// The body of a new rule: mode, notes and {"target", "value"}, or the sentence why not.
util::Result<nlohmann::json> access_rule_body(const AccessRuleInput& input);
AccessRule access_rule_from_json(const nlohmann::json& rule, std::string_view scope_label);

}  // namespace cloudflare

template <>
struct rec::Describe<cloudflare::AccessRuleInput> {
  using T = cloudflare::AccessRuleInput;
  static constexpr std::string_view name = "AccessRuleInput";
  static constexpr auto fields = rec::fields(rec::field("mode", &T::mode), rec::field("value", &T::value),
                                             rec::field("notes", &T::notes, rec::defaulted));
};

template <>
struct rec::Describe<cloudflare::AccessRule> {
  using T = cloudflare::AccessRule;
  static constexpr std::string_view name = "AccessRule";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("mode", &T::mode), rec::field("target", &T::target),
                  rec::field("value", &T::value), rec::field("notes", &T::notes),
                  rec::field("addedOn", &T::added_on), rec::field("scope", &T::scope));
};
