/*
 * Translates DNS records between Cloudflare's JSON and DnsRecord, remembers which zone each record
 * id belongs to, and carries out the record requests. Replies go through record_from_json, which
 * fills gaps with defaults, and new records go out through record_body, which sends only the
 * fields their type takes. RecordZones keeps its map in memory taken straight from the system and
 * guards it with its own lock. A transfer reads the source once, creates a copy in each target
 * zone and deletes the source last.
 */
#include "cloudflare/records.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <array>
#include <new>

#include "cloudflare/client.hpp"
#include "cloudflare/zones.hpp"

namespace cloudflare {

namespace {

using Json = nlohmann::json;

// Keeps "absent or unusable" apart from 0, so callers can choose a default or leave the field
// unset. Only the low 32 bits of a larger number remain: 4294967297 becomes 1.
std::optional<std::uint32_t> low_u32(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  auto n = non_negative(*it);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Works for bool and std::string only. A member of another JSON type, null included, gives the
// fallback instead of an exception.
template <class T>
T member_or(const Json& obj, const char* key, T fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->get<bool>();
  } else {
    if (it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

bool is_non_empty_object(const std::optional<Json>& v) { return v && v->is_object() && !v->empty(); }

}  // namespace

// Types whose content text says everything. For the others a record may also carry a structured
// data object, which an update has to send back.
bool is_plain_type(std::string_view type) {
  static constexpr std::array<std::string_view, 8> kPlain = {"A", "AAAA", "CNAME", "MX", "NS", "PTR", "TXT", "SPF"};
  return std::find(kPlain.begin(), kPlain.end(), type) != kPlain.end();
}

// The zone id is the caller's, not read from the reply. An empty data object is dropped, so data
// that is set always has members.
DnsRecord record_from_json(const Json& json, const std::string& zone_id) {
  DnsRecord r;
  r.id = member_or<std::string>(json, "id", "");
  r.zone_id = zone_id;
  r.type = member_or<std::string>(json, "type", "A");
  r.name = member_or<std::string>(json, "name", "");
  r.content = member_or<std::string>(json, "content", "");
  r.proxied = member_or<bool>(json, "proxied", false);
  r.ttl = low_u32(json, "ttl").value_or(1);
  r.priority = low_u32(json, "priority");
  if (!is_plain_type(r.type) && json.is_object())
    if (auto d = json.find("data"); d != json.end() && d->is_object() && !d->empty()) r.data = *d;
  return r;
}

// The type decides which fields are sent. An MX without a priority gets 10, while a priority given
// for a TXT is left out, as is proxied for anything but A, AAAA and CNAME.
Json record_body(const std::string& type, const std::string& name, const std::string& content, std::uint32_t ttl,
                 bool proxied, std::optional<std::uint32_t> priority) {
  Json body = Json::object();
  body["type"] = type;
  body["name"] = name;
  body["content"] = content;
  body["ttl"] = ttl;
  if (type == "A" || type == "AAAA" || type == "CNAME") body["proxied"] = proxied;
  if (type == "MX" || type == "SRV" || type == "URI") body["priority"] = priority.value_or(10);
  return body;
}

Json record_update_body(const DnsRecord& record) {
  Json body = record_body(record.type, record.name, record.content, record.ttl, record.proxied, record.priority);
  // The data object replaces the content text, so the two cannot contradict each other. An SRV
  // carries its priority inside data, hence the one outside goes too; a URI keeps its outer one.
  if (!is_plain_type(record.type) && is_non_empty_object(record.data)) {
    body.erase("content");
    if (record.type == "SRV") body.erase("priority");
    body["data"] = *record.data;
  }
  return body;
}

std::string rewrite_suffix(const std::string& name, const std::string& old_zone, const std::string& new_zone) {
  if (name == old_zone) return new_zone;
  const std::string suffix = "." + old_zone;
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    return name.substr(0, name.size() - suffix.size()) + "." + new_zone;
  return name;
}

namespace {

// Gives each allocation its own mapping and returns it to the system on release, so freed memory
// does not linger in the heap. Every call is a system call and takes at least a page, which suits
// few large blocks, not single small nodes.
class SystemPages final : public std::pmr::memory_resource {
  // The requested alignment can be ignored, since a mapping starts on a page boundary.
  void* do_allocate(std::size_t bytes, std::size_t) override {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override { ::munmap(p, bytes); }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

// Built on first use. Its users call this in their constructors, so even a static one is destroyed
// before it.
std::pmr::memory_resource& system_pages() {
  static SystemPages pages;
  return pages;
}

// The ids lie end to end in one text, with the end offset of each beside it, so an id needs no
// allocation of its own.
RecordIds::RecordIds() : text_(&system_pages()), ends_(&system_pages()) {}

// Takes the number of ids and the sum of their lengths; going beyond either only makes the buffers
// grow.
void RecordIds::reserve(std::size_t count, std::size_t bytes) {
  ends_.reserve(count);
  text_.reserve(bytes);
}

// Adding "ab" and "cde" gives the text "abcde" and the ends 2 and 5; an id starts where the one
// before it ends.
void RecordIds::add(std::string_view id) {
  text_.append(id);
  ends_.push_back(text_.size());
}

// The set and the map draw their small nodes from the pool, which takes larger blocks from the
// system pages. The pool must therefore be built before them and outlive them.
RecordZones::RecordZones() : pool_(&system_pages()), zones_(&pool_), map_(&pool_) {}

util::Task<std::optional<std::string>> RecordZones::find(std::string record_id) {
  auto g = co_await lock_.lock();
  auto it = map_.find(std::string_view(record_id));
  if (it == map_.end()) co_return std::nullopt;
  // A copy, because the entry may be changed or erased once the lock is released.
  co_return std::string(*it->second);
}

util::Task<void> RecordZones::insert(std::string zone_id, RecordIds ids) {
  auto g = co_await lock_.lock();
  auto zone = zones_.find(std::string_view(zone_id));
  // Each zone id is stored once and the map's entries point to it, so thousands of records share
  // one text. This relies on zones_ not moving its elements when it grows.
  if (zone == zones_.end()) zone = zones_.emplace(zone_id).first;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string_view id = ids[i];
    // A listing again of the same zone finds its entries and writes no memory at all.
    if (auto it = map_.find(id); it != map_.end()) it->second = &*zone;
    else map_.emplace(id, &*zone);
  }
}

// An unknown id is ignored. The zone's text stays in zones_, as other records may still point to
// it.
util::Task<void> RecordZones::remove(std::string record_id) {
  auto g = co_await lock_.lock();
  if (auto it = map_.find(std::string_view(record_id)); it != map_.end()) map_.erase(it);
}

// Holds one page at a time. If a later page fails, the earlier ones have already been handed on,
// so a caller must expect a partial listing along with the error.
Task<Result<void>> CfClient::list_records(std::string zone_id, RecordPageFn each) const {
  BV_CO_TRY(seg, id_segment(zone_id, "zone"));
  std::vector<DnsRecord> records;
  for (std::uint64_t page = 1;; ++page) {
    BV_CO_TRY(reply, co_await get_raw(fmt::format("/zones/{}/dns_records?per_page=100&page={}", seg, page)));
    BV_CO_TRY_VOID(unwrap_envelope(reply));
    records.clear();
    if (auto r = reply.find("result"); r != reply.end() && r->is_array()) {
      records.reserve(r->size());
      for (const auto& e : *r) records.push_back(record_from_json(e, zone_id));
    }
    // Must be read before the reply is cleared below.
    const std::uint64_t pages = total_pages(reply);
    // The page's tree goes before its records are handed on.
    reply = Json();
    // The vector is used again for the next page, so each has to copy what it wants to keep. An
    // empty page is handed on as well.
    each(records, pages);
    // The second test ends the loop when the reported page count is higher than what Cloudflare
    // delivers.
    if (page >= pages || records.empty()) break;
  }
  co_return Result<void>{};
}

Task<Result<DnsRecord>> CfClient::add_record(DnsRecordInput input) const {
  BV_CO_TRY(seg, id_segment(input.zone_id, "zone"));
  BV_CO_TRY(created, co_await post(fmt::format("/zones/{}/dns_records", seg),
                                   record_body(input.type, input.name, input.content, input.ttl, input.proxied,
                                               input.priority)));
  co_return record_from_json(created, input.zone_id);
}

Task<Result<void>> CfClient::delete_record(std::string zone_id, std::string record_id) const {
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  BV_CO_TRY(rec, id_segment(record_id, "record"));
  BV_CO_TRY_VOID(co_await delete_(fmt::format("/zones/{}/dns_records/{}", zone, rec)));
  co_return Result<void>{};
}

Task<Result<Json>> CfClient::get_record(std::string zone_id, std::string record_id) const {
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  BV_CO_TRY(rec, id_segment(record_id, "record"));
  co_return co_await get(fmt::format("/zones/{}/dns_records/{}", zone, rec));
}

// Fails as a whole only when the source cannot be read; from then on each problem becomes a failed
// result, and the remaining targets are still tried.
Task<Result<std::vector<MoveResult>>> CfClient::transfer_record(std::string source_zone_id, std::string record_id,
                                                                std::vector<std::string> target_zone_ids,
                                                                std::string mode) const {
  BV_CO_TRY(source, co_await get_record(source_zone_id, record_id));
  auto looked_up = co_await zone_name(source_zone_id);
  // The record's own zone_name is preferred and the looked-up name is the fallback, so a failed
  // lookup does not by itself stop the transfer.
  const std::string source_name =
      member_or<std::string>(source, "zone_name", looked_up ? std::move(*looked_up) : std::string());
  const std::string type = member_or<std::string>(source, "type", "A");
  const std::string name = member_or<std::string>(source, "name", "");
  const std::string content = member_or<std::string>(source, "content", "");
  const std::uint32_t ttl = low_u32(source, "ttl").value_or(1);
  const bool proxied = member_or<bool>(source, "proxied", false);
  const std::optional<std::uint32_t> priority = low_u32(source, "priority");
  const bool cut = mode == "cut";
  // The content of these types ends in a host name, which should follow the record when it lies in
  // the source zone. A TXT or an address is copied as it is.
  const bool rewrites_content = type == "CNAME" || type == "MX" || type == "NS" || type == "SRV";

  std::vector<MoveResult> results;
  bool all_ok = true;
  for (const auto& target : target_zone_ids) {
    auto target_name = co_await zone_name(target);
    if (!target_name) {
      results.push_back({target, target, false, "resolve zone failed: " + target_name.error().message});
      all_ok = false;
      continue;
    }
    const std::string new_name = rewrite_suffix(name, source_name, *target_name);
    const std::string new_content = rewrites_content ? rewrite_suffix(content, source_name, *target_name) : content;
    auto seg = id_segment(target, "zone");
    // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
    Result<Json> created = util::fail(seg ? std::string() : seg.error().message);
    if (seg)
      created = co_await post(fmt::format("/zones/{}/dns_records", *seg),
                              record_body(type, new_name, new_content, ttl, proxied, priority));
    if (created) {
      results.push_back({target, *target_name, true, fmt::format("{} {}", cut ? "moved" : "copied", new_name)});
    } else {
      results.push_back({target, *target_name, false, created.error().message});
      all_ok = false;
    }
  }
  // The source goes only when every target has its copy; one failure out of three leaves the
  // source and the two copies in place. The test for an empty list matters because all_ok is then
  // still true and the record would be deleted without a copy.
  if (cut && !target_zone_ids.empty() && all_ok) {
    auto deleted = co_await delete_record(source_zone_id, record_id);
    // Adds a row for the source zone, so the results can be one longer than the targets and a
    // caller counting successes sees the cut as incomplete.
    if (!deleted) results.push_back({source_zone_id, source_name, false, "source delete failed: " + deleted.error().message});
  }
  co_return results;
}

}  // namespace cloudflare
