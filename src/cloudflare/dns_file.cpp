/*
 * Moves a zone's records out and in as BIND text. An export fetches the text as it is, and the
 * line counter works on it separately. An import checks the text, wraps it in a two-part multipart
 * body under a random boundary, posts it and turns the reply's counters and messages into a
 * result. Failures of the requests themselves pass through zone_ctx, which puts the zone's label
 * in front.
 */
#include "cloudflare/dns_file.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "cloudflare/client.hpp"
#include "cloudflare/zones.hpp"
#include "models/unicode_text.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace cloudflare {

namespace {

// Decodes the first code point, so Unicode spaces count as well as blank and tab. Ill-formed UTF-8
// gives a negative value and counts as no white space. The line must not be empty, since the macro
// reads a byte before it looks at the length.
bool starts_with_white_space(std::string_view line) {
  std::int32_t off = 0;
  const auto len = static_cast<std::int32_t>(line.size());
  UChar32 cp = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(line.data()), off, len, cp);
  return cp >= 0 && u_isUWhiteSpace(cp);
}

// The emptiness test comes first because the later ones read the first character. A record spread
// over several lines, such as an SOA in parentheses, counts once: its first line passes, while its
// indented lines and a closing ")" do not.
bool counts_as_record(std::string_view line) {
  if (line.empty() || is_blank(line)) return false;
  if (starts_with_white_space(line)) return false;
  if (line.front() == ';' || line.front() == '$') return false;
  return models::trim_unicode_ws(line) != ")";
}

// A missing or unusable counter reads as 0, so an odd reply gives low counts instead of an error.
std::uint32_t u32_count(const Json& r, const char* key) {
  if (!r.is_object()) return 0;
  auto it = r.find(key);
  return it == r.end() ? 0 : static_cast<std::uint32_t>(non_negative(*it).value_or(0));
}

}  // namespace

bool is_blank(std::string_view text) { return models::trim_unicode_ws(text).empty(); }

// Without its four hyphens the UUID gives 32 digits, so the boundary has 34 characters, within the
// 70 that multipart allows.
std::string new_boundary() {
  std::string hex;
  for (char c : util::new_uuid())
    if (c != '-') hex.push_back(c);
  return "bv" + hex;
}

// The CRLF in front of each later delimiter belongs to the delimiter, so the file part holds
// exactly the bytes of bind. The boundary must not occur in bind, or the part would end early; a
// random one makes that practically impossible.
std::string multipart_body(std::string_view boundary, std::string_view bind, bool proxied) {
  std::string body;
  body.reserve(bind.size() + 256);
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"import.txt\"\r\n";
  body += "Content-Type: text/plain\r\n\r\n";
  body += bind;
  body += "\r\n--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"proxied\"\r\n\r\n";
  body += proxied ? "true" : "false";
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

std::uint32_t count_bind_records(std::string_view text) {
  std::uint32_t n = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A last line without a line feed is still counted, and a text ending in one adds no empty
    // line: "a\n;b\nc" gives 2.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (counts_as_record(line)) ++n;
  }
  return n;
}

util::Result<DnsImportResult> import_result_from_envelope(const std::string& zone_id, const Json& envelope) {
  BV_TRY_VOID(unwrap_envelope(envelope));
  // A static null, so the reference below stays valid when the envelope has no result.
  static const Json kNone;
  auto found = envelope.find("result");
  const Json& r = found == envelope.end() ? kNone : *found;
  DnsImportResult out;
  out.zone_id = zone_id;
  out.added = u32_count(r, "recs_added");
  const std::uint32_t parsed = u32_count(r, "total_records_parsed");
  // Cloudflare's parsed total less those added: 12 parsed and 10 added give 2 failed. If added is
  // the larger, 0 is used, since the unsigned subtraction would wrap.
  out.failed = parsed >= out.added ? parsed - out.added : 0;
  for (const char* key : {"errors", "messages"})
    if (auto it = envelope.find(key); it != envelope.end())
      for (auto& t : message_texts(*it)) out.errors.push_back(std::move(t));
  return out;
}

Task<Result<std::string>> CfClient::export_dns(std::string zone_id) const {
  auto seg = id_segment(zone_id, "zone");
  // Starts as the failure of a bad id and is replaced by the reply when the id is usable, so both
  // kinds of failure gain the zone's label below.
  Result<std::string> text = util::fail(seg ? std::string() : seg.error().message);
  if (seg) text = co_await get_text(fmt::format("/zones/{}/dns_records/export", *seg));
  co_return co_await zone_ctx(std::move(text), std::move(zone_id));
}

Task<Result<DnsImportResult>> CfClient::import_dns(std::string zone_id, std::string bind, bool proxied) const {
  if (is_blank(bind)) co_return util::fail(std::string(kEmptyImportMessage));
  // The body is declared as UTF-8 text; bytes that are not would reach Cloudflare as something else.
  if (!util::is_valid_utf8(bind)) co_return util::fail("the BIND file is not valid UTF-8 text");
  BV_CO_TRY(seg, id_segment(zone_id, "zone"));
  // The same boundary goes to the request and into the body; if the two differed, the receiver
  // could not find the parts.
  const std::string boundary = new_boundary();
  auto reply = co_await post_multipart(fmt::format("/zones/{}/dns_records/import", seg), boundary,
                                       multipart_body(boundary, bind, proxied));
  Result<DnsImportResult> out =
      reply ? import_result_from_envelope(zone_id, *reply) : Result<DnsImportResult>(util::fail(std::move(reply).error()));
  co_return co_await zone_ctx(std::move(out), std::move(zone_id));
}

}  // namespace cloudflare
