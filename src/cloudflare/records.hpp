#pragma once
// DNS records as they travel between the front-end, the core and Cloudflare: the record types and
// the pure mapping to and from the JSON of Cloudflare's DNS record API; the per-zone outcome of a
// record transfer; and the in-memory map from record id to zone that guards changes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One page of a zone's records as a listing reads it, and how many pages the listing has (as the
// first page tells). The records are the caller's to copy: they are gone after the call.
using RecordPageFn = std::function<void(std::span<const DnsRecord> records, std::uint64_t pages)>;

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

// Memory straight from the system, one mapping per request, handed back whole when freed. What a
// listing keeps, or builds for as long as it runs, lives there or in a pool over it: the allocator's
// heaps of the threads a listing's pages happen to run on keep the top of what they once held, and
// a later listing whose pages fall on other threads would grow other heaps by as much again.
std::pmr::memory_resource& system_pages();

// The ids of one zone's records, packed into one buffer of system_pages() (a large zone's ids as
// strings of their own would be 100,000 allocations spread over the heaps of whichever threads read
// the pages).
class RecordIds {
 public:
  RecordIds();
  // Room for about `count` ids of `bytes` bytes in all.
  void reserve(std::size_t count, std::size_t bytes);
  void add(std::string_view id);
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  std::pmr::string text_;
  std::pmr::vector<std::size_t> ends_;
};

// Record id -> the zone that holds it, learned from listings and creations since start. One lock;
// every use is one lookup, insertion (or batch of insertions) or removal.
class RecordZones {
 public:
  RecordZones();
  util::Task<std::optional<std::string>> find(std::string record_id);
  // The records of `ids` are held by zone_id.
  util::Task<void> insert(std::string zone_id, RecordIds ids);
  util::Task<void> remove(std::string record_id);

 private:
  util::AsyncMutex lock_;
  // The entries live in memory of their own, taken from the system in large pieces (a pool over
  // system_pages()), so what they hold does not pin pages of the allocator's heaps that a listing of
  // a large zone frees around them. Each zone's id is held once; an entry points at it.
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::set<std::pmr::string, std::less<>> zones_;
  std::pmr::map<std::pmr::string, const std::pmr::string*, std::less<>> map_;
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
