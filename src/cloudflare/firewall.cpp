/*
 * Builds, reads, lists and removes IP access rules for one zone or a whole account. The scope
 * chooses the path, and the rest of the code is the same for both kinds. A new rule goes through
 * access_rule_body, which infers the target from the value, before add_access_rule posts it.
 * Failed requests pass through scope_error, so the message says which zone or account was meant.
 */
#include "cloudflare/firewall.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

#include "cloudflare/client.hpp"
#include "models/unicode_text.hpp"

namespace cloudflare {

namespace {

// The modes accepted for a new rule; the refusal message lists them in this order.
constexpr std::array<std::string_view, 5> kModes = {"block", "challenge", "whitelist", "js_challenge",
                                                    "managed_challenge"};

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The order of the tests matters. A slash is looked for before a colon, since an IPv6 range has
// both. "AS64500" and "64500" are both "asn", but plain "AS" is too short for that and becomes a
// country code. What fits nothing goes out as "ip", unchecked, for Cloudflare to judge.
std::string target_of(std::string_view v) {
  if (v.find('/') != std::string_view::npos) return "ip_range";
  if (v.find(':') != std::string_view::npos) return "ip6";
  if (v.size() > 2 && (v.starts_with("AS") || v.starts_with("as")) &&
      std::all_of(v.begin() + 2, v.end(), ascii_digit))
    return "asn";
  if (!v.empty() && std::all_of(v.begin(), v.end(), ascii_digit)) return "asn";
  if (v.size() == 2 && ascii_letter(v[0]) && ascii_letter(v[1])) return "country";
  return "ip";
}

}  // namespace

// The id is encoded here, so the methods below can append to the path without treating it again.
Result<std::string> RuleScope::base_path() const {
  auto seg = id_segment(id, kind == Kind::zone ? "zone" : "account");
  if (!seg) return util::fail(seg.error());
  return kind == Kind::zone ? fmt::format("/zones/{}/firewall/access_rules/rules", *seg)
                            : fmt::format("/accounts/{}/firewall/access_rules/rules", *seg);
}

Result<Json> access_rule_body(const AccessRuleInput& input) {
  // Trimmed before the target is inferred, because a stray space would defeat the digit and
  // two-letter tests.
  const std::string v = models::trim_unicode_ws(input.value);
  if (v.empty()) return util::fail("a firewall rule needs a value (IP, IP range, ASN or country code)");
  if (std::find(kModes.begin(), kModes.end(), input.mode) == kModes.end()) {
    std::string modes;
    for (auto m : kModes) modes += (modes.empty() ? "" : ", ") + std::string(m);
    return util::fail(
        fmt::format("\"{}\" is not a valid firewall mode (expected one of: {})", input.mode, modes));
  }
  const std::string target = target_of(v);
  std::string value = v;
  if (target == "country") {
    for (char& c : value)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else if (target == "asn") {
    // Brings both spellings to one form: "as64500" and "64500" become "AS64500". The digits are
    // certain to be there, as target_of asks for at least one.
    const auto first = value.find_first_not_of("AaSs");
    value = "AS" + (first == std::string::npos ? std::string() : value.substr(first));
  }
  return Json{{"mode", input.mode},
              {"notes", input.notes},
              {"configuration", {{"target", target}, {"value", value}}}};
}

// Tolerates gaps: a missing mode reads as "block" and other missing texts as empty. A
// configuration that is absent or no object leaves target and value empty.
AccessRule access_rule_from_json(const Json& rule, std::string_view scope_label) {
  AccessRule r;
  r.id = text_or(rule, "id");
  r.mode = text_or(rule, "mode", "block");
  Json config;
  if (rule.is_object())
    if (auto it = rule.find("configuration"); it != rule.end()) config = *it;
  r.target = text_or(config, "target");
  r.value = text_or(config, "value");
  r.notes = text_or(rule, "notes");
  r.added_on = text_or(rule, "created_on");
  r.scope = scope_label;
  return r;
}

// The key holds the token's SHA-256 in hex instead of the token itself. A new token under the same
// credential gives another key, so the account id found with the old one is not reused.
std::string CfClient::account_cache_key(std::string_view credential_id) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  std::string hex;
  if (EVP_Digest(token_.data(), token_.size(), digest, &n, EVP_sha256(), nullptr) == 1)
    for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}:{}", credential_id, hex);
}

// Asks for a single account, so with a token that sees several the choice is whichever Cloudflare
// lists first.
Task<Result<std::string>> CfClient::first_account_id() const {
  BV_CO_TRY(result, co_await get("/accounts?per_page=1"));
  if (result.is_array() && !result.empty()) {
    std::string id = text_or(result[0], "id");
    if (!id.empty()) co_return id;
  }
  co_return util::fail(std::string(kNoAccount));
}

// Only a zone scope costs a request here, for the name; an account gets fixed words.
Task<Error> CfClient::scope_error(const RuleScope& scope, Error e) const {
  if (scope.kind == RuleScope::Kind::account) co_return e.within("account firewall");
  co_return e.within(co_await zone_label(scope.id));
}

Task<Result<std::vector<AccessRule>>> CfClient::list_access_rules(RuleScope scope) const {
  BV_CO_TRY(base, scope.base_path());
  std::vector<AccessRule> out;
  for (std::int32_t page = 1;; ++page) {
    // The whole reply is needed, because the page count is read from the envelope and not from its
    // result.
    auto reply = co_await get_raw(fmt::format("{}?per_page=100&page={}", base, page));
    if (!reply) co_return util::fail(co_await scope_error(scope, reply.error()));
    auto checked = unwrap_envelope(*reply);
    if (!checked) co_return util::fail(co_await scope_error(scope, checked.error()));
    std::size_t added = 0;
    if (auto it = reply->find("result"); it != reply->end() && it->is_array())
      for (const auto& rule : *it) {
        out.push_back(access_rule_from_json(rule, scope.label()));
        ++added;
      }
    const std::uint64_t total = total_pages(*reply);
    // Stops at the reported last page: 250 rules make 3 pages, and the loop ends when page is 3.
    // An empty page also ends it, whatever total is reported, and the last test keeps the signed
    // counter from overflowing.
    if (total <= static_cast<std::uint64_t>(page) || added == 0 || page == INT32_MAX) break;
  }
  co_return out;
}

Task<Result<AccessRule>> CfClient::add_access_rule(RuleScope scope, Json body) const {
  BV_CO_TRY(base, scope.base_path());
  auto created = co_await post(base, std::move(body));
  if (!created) co_return util::fail(co_await scope_error(scope, created.error()));
  co_return access_rule_from_json(*created, scope.label());
}

Task<Result<void>> CfClient::remove_access_rule(RuleScope scope, std::string id) const {
  BV_CO_TRY(base, scope.base_path());
  // The rule id is checked before the request; an empty one would leave the path of the whole
  // collection.
  BV_CO_TRY(rule, id_segment(id, "rule"));
  auto removed = co_await delete_(fmt::format("{}/{}", base, rule));
  if (!removed) co_return util::fail(co_await scope_error(scope, removed.error()));
  co_return Result<void>{};
}

}  // namespace cloudflare
