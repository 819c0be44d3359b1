/*
 * Declares the records that zone-wide Cloudflare operations return, the functions that build them
 * from parsed JSON, and the camelCase field names each record is described with. The converters do
 * no I/O; requests are made through CfClient, which is only forward-declared here. A PurgeScope
 * becomes a request body in purge_body and readable text in purge_summary, while a SettingSpec
 * steers both the reading and the writing of one zone setting. The rec::Describe specialisations
 * list their fields by hand, so a new struct member needs an entry there too.
 */
#pragma once
// Zone-wide operations: the SSL mode, the five fixed batch operations with their per-zone outcome,
// the scoped cache purge, the curated zone settings, and the read-only WAF rulesets and
// certificate packs.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace cloudflare {

// The declaration is enough because batch_zone_result takes the client by reference; code that
// calls its methods needs the full class.
class CfClient;

// One batch operation on one zone. `skipped` marks a failure for want of token permission.
struct BatchResult {
  std::string zone_id;
  std::string zone_name;
  bool ok = false;
  // Set only when ok is false, after a search of the error text for "insufficient token scope".
  bool skipped = false;
  // The operation's fixed success text, or the error's message when ok is false.
  std::string message;
  bool operator==(const BatchResult&) const = default;
};

// The zone's name (its id when the lookup fails), then the operation. Never fails.
util::Task<BatchResult> batch_zone_result(const CfClient& client, std::string zone_id, std::string op);

struct WafRuleset {
  std::string id;
  std::string name;
  std::string phase;
  std::string kind;
  // Comes from the single-ruleset reply when that request succeeds, otherwise from the list entry;
  // 0 when there is no rules array.
  std::uint32_t rules = 0;
  std::string last_updated;
  bool operator==(const WafRuleset&) const = default;
};
// Missing text members go through text_or, so an incomplete entry still gives a row.
WafRuleset ruleset_from_json(const nlohmann::json& value);

// In a row made from a pack without certificates, issuer holds the pack's certificate_authority
// and expires_on is empty.
struct CertificateInfo {
  std::string id;
  // The certificate's own hosts, or those of its pack when it lists none.
  std::vector<std::string> hosts;
  std::string issuer;
  std::string status;
  std::string expires_on;
  // Belongs to the pack, not the certificate; "universal" when the reply doesn't say.
  std::string type;
  bool operator==(const CertificateInfo&) const = default;
};
// One row per certificate of each pack, or one row for a pack without certificates.
std::vector<CertificateInfo> certificates_from_packs(const nlohmann::json& value);

// What a purge covers, read from the command's argument; list entries exactly as received.
struct PurgeScope {
  struct Everything {
    bool operator==(const Everything&) const = default;
  };
  struct Urls {
    std::vector<std::string> values;
    bool operator==(const Urls&) const = default;
  };
  struct Prefixes {
    std::vector<std::string> values;
    bool operator==(const Prefixes&) const = default;
  };
  struct Tags {
    std::vector<std::string> values;
    bool operator==(const Tags&) const = default;
  };
  // Everything comes first, so a default-constructed PurgeScope covers the whole zone. Reordering
  // the alternatives would change that default.
  std::variant<Everything, Urls, Prefixes, Tags> value;
  bool operator==(const PurgeScope&) const = default;
};

// A failed purge is recorded here and not returned as an error: ok stays false and message holds
// the reason.
struct PurgeResult {
  std::string zone_id;
  std::string zone_name;
  bool ok = false;
  std::string message;
  bool operator==(const PurgeResult&) const = default;
};

// The request body with trimmed, non-blank entries, or "no {list} given — add at least one, or
// purge everything".
util::Result<nlohmann::json> purge_body(const PurgeScope& scope);
std::string purge_summary(const PurgeScope& scope);
// Gives "everything", or a count with its noun such as "2 URL(s)"; purge_summary puts "Purged " in
// front.
std::string purge_scope_label(const PurgeScope& scope);

// One curated zone setting.
struct SettingSpec {
  // The views must refer to storage that outlives the spec; setting_specs uses string literals.
  std::string_view id;
  std::string_view label;
  std::string_view kind;  // "toggle" or "select"
  // Filled for selects and left empty for toggles. setting_from_json copies the entries into each
  // ZoneSetting.
  std::vector<std::string_view> options;
  // When true, setting_value_from_string sends text that is a whole number as a JSON integer and
  // not as a string.
  bool numeric = false;
};
const std::vector<SettingSpec>& setting_specs();
// Returns nullptr for an id that isn't in setting_specs; the pointer is good for the life of the
// program.
const SettingSpec* setting_spec(std::string_view id);

struct ZoneSetting {
  std::string id;
  std::string label;
  std::string value;
  // Stays false unless the reply carries a boolean editable member, so an unclear reply reads as
  // not editable.
  bool editable = false;
  std::string kind;
  std::optional<std::vector<std::string>> options;  // select rows only
  bool operator==(const ZoneSetting&) const = default;
};
// Identity and kind come from the spec; value and editable come from the reply.
ZoneSetting setting_from_json(const SettingSpec& spec, const nlohmann::json& setting);
// A result that isn't an array gives no rows.
std::vector<ZoneSetting> curated_settings(const nlohmann::json& result);
nlohmann::json setting_value_from_string(const SettingSpec& spec, const std::string& text);

}  // namespace cloudflare

// Ties the C++ member names to camelCase ones, zone_id to "zoneId" for example. The strings are a
// contract with whatever reads the record, so renaming a member mustn't change them by accident.
template <>
struct rec::Describe<cloudflare::BatchResult> {
  using T = cloudflare::BatchResult;
  static constexpr std::string_view name = "BatchResult";
  static constexpr auto fields = rec::fields(
      rec::field("zoneId", &T::zone_id), rec::field("zoneName", &T::zone_name), rec::field("ok", &T::ok),
      rec::field("skipped", &T::skipped), rec::field("message", &T::message));
};

template <>
struct rec::Describe<cloudflare::WafRuleset> {
  using T = cloudflare::WafRuleset;
  static constexpr std::string_view name = "WafRuleset";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("name", &T::name), rec::field("phase", &T::phase),
                  rec::field("kind", &T::kind), rec::field("rules", &T::rules),
                  rec::field("lastUpdated", &T::last_updated));
};

template <>
struct rec::Describe<cloudflare::CertificateInfo> {
  using T = cloudflare::CertificateInfo;
  static constexpr std::string_view name = "CertificateInfo";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("hosts", &T::hosts), rec::field("issuer", &T::issuer),
                  rec::field("status", &T::status), rec::field("expiresOn", &T::expires_on),
                  rec::field("type", &T::type));
};

template <>
struct rec::Describe<cloudflare::PurgeScope::Everything> {
  static constexpr std::string_view name = "Everything";
  static constexpr auto fields = rec::fields();
};
template <>
struct rec::Describe<cloudflare::PurgeScope::Urls> {
  using T = cloudflare::PurgeScope::Urls;
  static constexpr std::string_view name = "Urls";
  static constexpr auto fields = rec::fields(rec::field("values", &T::values));
};
template <>
struct rec::Describe<cloudflare::PurgeScope::Prefixes> {
  using T = cloudflare::PurgeScope::Prefixes;
  static constexpr std::string_view name = "Prefixes";
  static constexpr auto fields = rec::fields(rec::field("values", &T::values));
};
template <>
struct rec::Describe<cloudflare::PurgeScope::Tags> {
  using T = cloudflare::PurgeScope::Tags;
  static constexpr std::string_view name = "Tags";
  static constexpr auto fields = rec::fields(rec::field("values", &T::values));
};
// Describes the variant through its alternatives: the "kind" tag holds one of the four names
// below, and each list alternative has a "values" field.
template <>
struct rec::Describe<cloudflare::PurgeScope> {
  using T = cloudflare::PurgeScope;
  static constexpr std::string_view name = "PurgeScope";
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives =
      rec::alternatives<T>(rec::alt<T::Everything>("everything"), rec::alt<T::Urls>("urls"),
                           rec::alt<T::Prefixes>("prefixes"), rec::alt<T::Tags>("tags"));
};

template <>
struct rec::Describe<cloudflare::PurgeResult> {
  using T = cloudflare::PurgeResult;
  static constexpr std::string_view name = "PurgeResult";
  static constexpr auto fields =
      rec::fields(rec::field("zoneId", &T::zone_id), rec::field("zoneName", &T::zone_name),
                  rec::field("ok", &T::ok), rec::field("message", &T::message));
};

// options carries skip_none because it is unset for toggle rows.
template <>
struct rec::Describe<cloudflare::ZoneSetting> {
  using T = cloudflare::ZoneSetting;
  static constexpr std::string_view name = "ZoneSetting";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("label", &T::label), rec::field("value", &T::value),
                  rec::field("editable", &T::editable), rec::field("kind", &T::kind),
                  rec::field("options", &T::options, rec::skip_none));
};
