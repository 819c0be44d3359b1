/*
 * Reads the whole event log, keeps the events that pass a filter and writes them to one file as
 * CSV, JSON or a PDF table. The exporting coroutine resolves the log folder, then does all
 * reading, formatting and writing in one blocking job. CSV and JSON are built as complete strings
 * in memory before a shared helper writes them, while the PDF path hands a JSON table description
 * to a C-style writer. Failures come back as error results.
 */
#include "logs/export.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "logs/event_log.hpp"
#include "pdf/pdf_table.hpp"
#include "util/text.hpp"

namespace logs {

namespace fs = std::filesystem;

// Quotes in the text are doubled, and the apostrophe goes inside the opening quote: a"b becomes
// "a""b" and =1+1 becomes "'=1+1". Empty text still gives a pair of quotes.
std::string csv_field(std::string_view text) {
  std::string out = "\"";
  // A spreadsheet reads a cell that starts with one of these as a formula (TAB, CR and LF are
  // skipped before it looks), so such a cell is opened with an apostrophe to keep it text.
  constexpr std::string_view kFormulaStarts = "=+-@\t\r\n";
  if (!text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos) out.push_back('\'');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string to_csv(const std::vector<AppEvent>& events) {
  std::string out = "timestamp,category,severity,title,body\r\n";
  for (const auto& e : events) {
    out += csv_field(e.ts) + "," + csv_field(e.category) + "," + csv_field(e.severity) + "," +
           csv_field(e.title) + "," + csv_field(e.body) + "\r\n";
  }
  return out;
}

std::string to_json_array(const std::vector<AppEvent>& events) {
  return rec::to_pretty(events);
}

nlohmann::json pdf_payload(const std::vector<AppEvent>& events) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& e : events) {
    std::string ts = e.ts;
    // With the cut below, 2024-05-01T12:30:45.123Z becomes 2024-05-01 12:30:45, without fraction
    // or offset.
    for (char& c : ts)
      if (c == 'T') c = ' ';
    // The first 19 characters; ts from the log is ASCII, but never cut inside a character.
    ts.resize(util::utf8_prefix_bytes(ts, 19));
    std::string event = e.body.empty() ? e.title : e.title + " — " + e.body;
    rows.push_back({util::lossy_utf8(ts), util::lossy_utf8(e.category), util::lossy_utf8(e.severity),
                    util::lossy_utf8(event)});
  }
  return {{"title", "Brevane — event log"},
          {"subtitle", fmt::format("{} events", events.size())},
          {"headers", {"Time", "Category", "Severity", "Event"}},
          {"widths", {0.17, 0.11, 0.08, 0.64}},
          {"rows", std::move(rows)}};
}

util::Result<void> write_pdf(const std::vector<AppEvent>& events, const std::string& path) {
  if (auto nul = path.find('\0'); nul != std::string::npos)
    return util::fail(fmt::format("nul byte found in provided data at position: {}", nul));
  // The description is passed on as a C string, which would end at its first nul, hence the check
  // on it as well as on the path.
  std::string description =
      pdf_payload(events).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto nul = description.find('\0'); nul != std::string::npos)
    return util::fail(fmt::format("nul byte found in provided data at position: {}", nul));
  char* answer = bv_pdf_write_table(path.c_str(), description.c_str());
  // A null or empty answer means success; other text is the error. It is copied before the buffer
  // is freed.
  if (!answer) return {};
  std::string text = util::lossy_utf8(answer);
  bv_pdf_free(answer);
  if (text.empty()) return {};
  return util::fail(text);
}

namespace {
util::Result<void> write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return util::fail(fmt::format("could not open {} for writing: {}", path, std::strerror(errno)));
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so a full disk may show only here; the stream is
  // therefore tested after it.
  f.close();
  if (!f) return util::fail(fmt::format("could not write {}: {}", path, std::strerror(errno)));
  return {};
}
}  // namespace

util::Task<util::Result<std::string>> export_log_events(std::shared_ptr<Host> app, EventFilter filter,
                                                        std::string format, std::string path) {
  auto dir = logs_dir(*app);
  if (!dir) co_return util::fail("could not resolve app data dir");
  const fs::path& d = *dir;
  // The lambda refers to variables in this coroutine's frame, which stay alive while it is
  // suspended on the job.
  BV_CO_TRY_VOID(co_await util::blocking([&d, &filter, &format, &path]() -> util::Result<void> {
    EventFilter all = filter;
    // Without an offset and with the largest limit the page holds every match; an unset limit
    // would stop at 100.
    all.offset.reset();
    all.limit = UINT32_MAX;
    auto events = apply_filter(read_all_events_newest_first(d), all).events;
    fs::path p(path);
    if (p.has_parent_path()) {
      // An existing folder is not an error, so ec is tested, not the return value.
      std::error_code ec;
      fs::create_directories(p.parent_path(), ec);
      if (ec) return util::fail(ec.message());
    }
    if (format == "csv") return write_text(path, to_csv(events));
    if (format == "json") return write_text(path, to_json_array(events));
    if (format == "pdf") return write_pdf(events, path);
    return util::fail(fmt::format("unknown export format: {}", format));
  }));
  co_return path;
}

}  // namespace logs
