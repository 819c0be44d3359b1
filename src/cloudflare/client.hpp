#pragma once
// The one way the core talks to Cloudflare's API v4: a client holding the API token, the API base
// and a shared HTTP connection pool; its request operations; the check of Cloudflare's reply
// envelope with the sentences other code matches on; and the operations that put a zone's name in
// front of an error. Feature operations (zones, records, analytics, zone files) are members too,
// each defined beside its feature.
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cloudflare/analytics.hpp"
#include "cloudflare/dns_file.hpp"
#include "cloudflare/firewall.hpp"
#include "cloudflare/records.hpp"
#include "cloudflare/zone_ops.hpp"
#include "cloudflare/zones.hpp"
#include "http/http.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace cloudflare {

using Json = nlohmann::json;
using util::Error;
using util::Result;
using util::Task;

inline constexpr std::string_view kScopeMessage = "insufficient token scope (needs the relevant Edit permission)";

// The envelope's `result` when `success` is the JSON value true (null when absent); otherwise the
// first error as "cloudflare error [code]: message", or with the scope sentence when the message
// speaks of permissions.
Result<Json> unwrap_envelope(Json reply);

// The texts of a JSON array: a string gives itself, an object its text `message`; empty texts drop.
std::vector<std::string> message_texts(const Json& array);

// A member's text; the fallback when the value is no object, or the member is missing or no text.
std::string text_or(const Json& object, std::string_view key, std::string fallback = {});

// The first n characters (never a split one), trimmed of white space at both ends.
std::string tail(std::string_view text, std::size_t n);

// An id as one path segment: every byte but letters, digits, "-", "_" and "~" percent-encoded, so
// "/", "..", "?" or "#" in it can never reach another endpoint with the token. An empty id is
// refused, since it would name the collection instead ("{what} id is empty").
Result<std::string> id_segment(std::string_view id, std::string_view what);

// A token that would break the Authorization header (CR, LF or NUL) is refused.
Result<void> check_token(std::string_view token);

class CfClient {
 public:
  // Takes over the token; the base and the time limits come from the endpoints value.
  static CfClient new_(std::string token, const util::Endpoints& endpoints = util::Endpoints::production());

  const std::string& base() const { return base_; }

  // Requests. path starts with "/" and may carry a query; it is appended to the base unchanged.
  Task<Result<Json>> get(std::string path) const;
  Task<Result<Json>> post(std::string path, Json body) const;
  Task<Result<Json>> patch(std::string path, Json body) const;
  Task<Result<Json>> delete_(std::string path) const;
  // The whole reply, envelope unchecked.
  Task<Result<Json>> get_raw(std::string path) const;
  // The body of a 2xx reply as text; otherwise the envelope's sentence, or "cloudflare error [HTTP
  // status]: " and the start of the body.
  Task<Result<std::string>> get_text(std::string path) const;
  // POSTs a multipart/form-data body; the whole reply JSON, unchecked.
  Task<Result<Json>> post_multipart(std::string path, std::string boundary, std::string body) const;
  // POSTs a GraphQL body to base + "/graphql"; the whole reply JSON, unchecked.
  Task<Result<Json>> graphql(Json body) const;

  // The zone's `name` ("" when absent or not a text).
  Task<Result<std::string>> zone_name(std::string zone_id) const;
  // The zone's name when it can be had and is not empty, else the id itself.
  Task<std::string> zone_label(std::string zone_id) const;
  // A failure gains the zone's label and ": " in front (one extra lookup, only on failure).
  template <class T>
  Task<Result<T>> zone_ctx(Result<T> outcome, std::string zone_id) const {
    if (outcome) co_return outcome;
    std::string label = co_await zone_label(std::move(zone_id));
    co_return util::fail(outcome.error().within(label));
  }

  // Zones (zones.cpp).
  Task<Result<std::vector<CfZone>>> list_zones() const;
  // Analytics (analytics.cpp).
  Task<Result<ZoneAnalytics>> zone_analytics(std::string zone_id, std::uint32_t since_hours) const;
  // DNS records (records.cpp).
  // Page by page, each page handed to `each` as it is read; nothing of a page is kept after it.
  Task<Result<void>> list_records(std::string zone_id, RecordPageFn each) const;
  Task<Result<DnsRecord>> add_record(DnsRecordInput input) const;
  Task<Result<void>> delete_record(std::string zone_id, std::string record_id) const;
  Task<Result<Json>> get_record(std::string zone_id, std::string record_id) const;
  Task<Result<std::vector<MoveResult>>> transfer_record(std::string source_zone_id, std::string record_id,
                                                        std::vector<std::string> target_zone_ids,
                                                        std::string mode) const;
  // Zone files (dns_file.cpp).
  Task<Result<std::string>> export_dns(std::string zone_id) const;
  Task<Result<DnsImportResult>> import_dns(std::string zone_id, std::string bind, bool proxied) const;
  // SSL mode, batch operations, purge, settings, WAF rulesets and certificates (zone_ops.cpp).
  Task<Result<void>> set_ssl_mode(std::string zone_id, std::string mode) const;
  // The operation's success message, or "unknown batch op: {op}" without a request.
  Task<Result<std::string>> batch_operation(std::string zone_id, std::string op) const;
  Task<Result<std::vector<WafRuleset>>> list_waf_rulesets(std::string zone_id) const;
  Task<Result<std::vector<CertificateInfo>>> list_certificates(std::string zone_id) const;
  // Never fails: a refused scope or purge is the result's message.
  Task<PurgeResult> purge_cache(std::string zone_id, PurgeScope scope) const;
  Task<Result<ZoneSetting>> set_zone_setting(std::string zone_id, std::string setting_id,
                                             std::string text) const;
  // Firewall access rules (firewall.cpp).
  Task<Result<std::string>> first_account_id() const;
  Task<Result<std::vector<AccessRule>>> list_access_rules(RuleScope scope) const;
  Task<Result<AccessRule>> add_access_rule(RuleScope scope, Json body) const;
  Task<Result<void>> remove_access_rule(RuleScope scope, std::string id) const;
  // "account firewall: e", or the zone's label and ": e".
  Task<Error> scope_error(const RuleScope& scope, Error e) const;
  // The key of the account cache: the credential id and a digest of this client's token.
  std::string account_cache_key(std::string_view credential_id) const;

 private:
  CfClient() = default;
  Task<Result<http::Response>> send(http::Request request) const;
  Task<Result<Json>> send_json(std::string method, std::string path, std::optional<std::string> body,
                               std::string content_type) const;

  std::string token_;
  std::string base_;
  std::shared_ptr<const http::Settings> http_;  // copies share the pool
};

}  // namespace cloudflare
