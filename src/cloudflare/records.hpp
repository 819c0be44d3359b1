#pragma once
// DNS records as they travel between the front-end, the core and Cloudflare: the record types and
// the pure mapping to and from the JSON of Cloudflare's DNS record API; the per-zone outcome of a
// record transfer; and the in-memory map from record id to zone that guards changes.
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/records.hpp"
#include "util/runtime.hpp"

namespace cloudflare {

struct DnsRecord {
  std::string id;
  std::string zone_id;
  std::string type;
  std::string name;
  std::string content;
  bool proxied = false;
  std::uint32_t ttl = 1;
  std::optional<std::uint32_t> priority;
  std::optional<nlohmann::json> data;
  bool operator==(const DnsRecord&) const = default;
};

struct DnsRecordInput {
  std::string zone_id;
  std::string type;
  std::string name;
  std::string content;
  bool proxied = false;
  std::uint32_t ttl = 1;
  std::optional<std::uint32_t> priority;
  bool operator==(const DnsRecordInput&) const = default;
};

// The outcome of a transfer for one zone.
struct MoveResult {
  std::string zone_id;
  std::string zone_name;
  bool ok = false;
  std::string message;
  bool operator==(const MoveResult&) const = default;
};

// The eight types whose whole value is `content` (exact, case-sensitive names).
bool is_plain_type(std::string_view type);

// One record object of a Cloudflare reply; zone_id is the zone the caller asked about. Never fails:
// absent or mistyped members take their fallbacks.
DnsRecord record_from_json(const nlohmann::json& json, const std::string& zone_id);
// The body that creates a record.
nlohmann::json record_body(const std::string& type, const std::string& name, const std::string& content,
                           std::uint32_t ttl, bool proxied, std::optional<std::uint32_t> priority);
// The body that changes a record.
nlohmann::json record_update_body(const DnsRecord& record);

// The name moved from one zone's domain to another's: the apex becomes the new zone, a name ending
// in "." + old zone gets the new zone in its place, anything else stays. Byte for byte.
std::string rewrite_suffix(const std::string& name, const std::string& old_zone, const std::string& new_zone);

inline constexpr std::string_view kZoneUnknownMessage = "record's zone unknown — open its zone first";
inline constexpr std::string_view kZoneMismatchMessage = "record zone does not match the loaded record";

// Record id -> the zone that holds it, learned from listings and creations since start. One lock;
// every use is one lookup, insertion (or batch of insertions) or removal.
class RecordZones {
 public:
  RecordZones();
  util::Task<std::optional<std::string>> find(std::string record_id);
  util::Task<void> insert(std::vector<std::pair<std::string, std::string>> entries);
  util::Task<void> remove(std::string record_id);

 private:
  util::AsyncMutex lock_;
  // The entries live in memory of their own, taken from the system in large pieces: a listing of a
  // large zone frees many times their size in the allocator's heaps, and the system gets those pages
  // back only where no entry made during the listing is left among them.
  std::unique_ptr<std::pmr::memory_resource> pages_;
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<std::pmr::string, std::pmr::string> map_;
};

}  // namespace cloudflare

template <>
struct rec::Describe<cloudflare::DnsRecord> {
  using T = cloudflare::DnsRecord;
  static constexpr std::string_view name = "DnsRecord";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("zoneId", &T::zone_id), rec::field("type", &T::type),
      rec::field("name", &T::name), rec::field("content", &T::content), rec::field("proxied", &T::proxied),
      rec::field("ttl", &T::ttl), rec::field("priority", &T::priority, rec::defaulted, rec::skip_none),
      rec::field("data", &T::data, rec::defaulted, rec::skip_none));
};

template <>
struct rec::Describe<cloudflare::DnsRecordInput> {
  using T = cloudflare::DnsRecordInput;
  static constexpr std::string_view name = "DnsRecordInput";
  static constexpr auto fields = rec::fields(
      rec::field("zoneId", &T::zone_id), rec::field("type", &T::type), rec::field("name", &T::name),
      rec::field("content", &T::content), rec::field("proxied", &T::proxied, rec::defaulted),
      rec::field("ttl", &T::ttl, rec::default_value<std::uint32_t{1}>),
      rec::field("priority", &T::priority, rec::defaulted));
};

template <>
struct rec::Describe<cloudflare::MoveResult> {
  using T = cloudflare::MoveResult;
  static constexpr std::string_view name = "MoveResult";
  static constexpr auto fields = rec::fields(rec::field("zoneId", &T::zone_id), rec::field("zoneName", &T::zone_name),
                                             rec::field("ok", &T::ok), rec::field("message", &T::message));
};
