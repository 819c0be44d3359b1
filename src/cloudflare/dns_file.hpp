#pragma once
// A zone's records in and out as a BIND zone file: Cloudflare parses and generates the text; the
// core counts the record lines of an export, builds the multipart body of an import and reads its
// reply.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace cloudflare {

struct DnsExport {
  std::string zone_id;
  std::string zone_name;
  std::string bind;
  std::uint32_t records = 0;
};

struct DnsImportResult {
  std::string zone_id;
  std::uint32_t added = 0;
  std::uint32_t failed = 0;
  std::vector<std::string> errors;
  bool operator==(const DnsImportResult&) const = default;
};

inline constexpr std::string_view kEmptyImportMessage = "nothing to import — the BIND file is empty";

// "bv" and a fresh random UUID as 32 lower-case hex digits.
std::string new_boundary();
std::string multipart_body(std::string_view boundary, std::string_view bind, bool proxied);
// Record lines: not blank, not a continuation (white space first), a comment, a directive or a lone ")".
std::uint32_t count_bind_records(std::string_view text);
util::Result<DnsImportResult> import_result_from_envelope(const std::string& zone_id, const nlohmann::json& envelope);
// True when the text is empty or Unicode white space only.
bool is_blank(std::string_view text);

}  // namespace cloudflare

template <>
struct rec::Describe<cloudflare::DnsExport> {
  using T = cloudflare::DnsExport;
  static constexpr std::string_view name = "DnsExport";
  static constexpr auto fields = rec::fields(rec::field("zoneId", &T::zone_id), rec::field("zoneName", &T::zone_name),
                                             rec::field("bind", &T::bind), rec::field("records", &T::records));
};

template <>
struct rec::Describe<cloudflare::DnsImportResult> {
  using T = cloudflare::DnsImportResult;
  static constexpr std::string_view name = "DnsImportResult";
  static constexpr auto fields = rec::fields(rec::field("zoneId", &T::zone_id), rec::field("added", &T::added),
                                             rec::field("failed", &T::failed), rec::field("errors", &T::errors));
};
