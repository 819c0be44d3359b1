#pragma once
// The event log: monthly JSON-lines files under <data dir>/logs, written by log_event and read
// back newest first with filters and paging.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logs/host.hpp"
#include "models/app_event.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace logs {

using Meta = std::map<std::string, nlohmann::json>;

// Records an event: builds it now and appends it (then hands it to the alert rules) in a detached
// task. Never fails and never waits.
void log_event(std::shared_ptr<Host> app, std::string category, std::string severity, std::string title,
               std::string body, std::optional<Meta> meta = std::nullopt);

// The task log_event detaches, exposed so callers that need to know when it is done can await it.
util::Task<void> write_and_dispatch(std::shared_ptr<Host> app, AppEvent event);

// <data dir>/logs, or nullopt when the data directory cannot be resolved. Does not create it.
std::optional<std::filesystem::path> logs_dir(Host& app);

// UTC year and month of an RFC 3339 timestamp with any offset; nullopt when it does not parse.
std::optional<std::pair<int, unsigned>> utc_year_month(std::string_view ts);
// "events-YYYY-MM.jsonl" of the event's month (the current UTC month when ts does not parse).
std::string month_file_name(const AppEvent& event);

// Appends one compact line to the month file, creating the folder (0700) and file (0600).
util::Result<void> append_event(const std::filesystem::path& dir, const AppEvent& event,
                                std::mutex* serialise = nullptr);

// Every readable event of the folder: month files newest first, within a file the last line first.
std::vector<AppEvent> read_all_events_newest_first(const std::filesystem::path& dir);

// The string value of meta["user"] / meta["serverId"], or nullopt.
std::optional<std::string> event_user(const AppEvent& event);
std::optional<std::string> event_server(const AppEvent& event);

// Whether one event passes the filter's tests (paging aside).
class FilterTest {
 public:
  explicit FilterTest(const EventFilter& filter);
  bool operator()(const AppEvent& event) const;

 private:
  const EventFilter& filter_;
  int min_rank_ = 0;
  std::optional<std::string> search_;  // lower-cased
  bool search_ascii_ = true;
};

struct FilteredPage {
  std::vector<AppEvent> events;
  std::uint32_t total = 0;
};

// Filters, then pages (offset default 0, limit default 100). When narrow is given, events it
// refuses are removed before the total is counted and before paging.
FilteredPage apply_filter(std::vector<AppEvent> events, const EventFilter& filter,
                          const std::function<bool(const AppEvent&)>& narrow = {});

// The listing read straight from the folder: the same events, order and total as
// apply_filter(read_all_events_newest_first(dir), filter, narrow). Month files are read in blocks
// by several threads at once, and a line is parsed in full only when its raw text can still hold
// the filter's exact terms; only the page's events are kept. narrow is called from those threads
// concurrently. A file is split into blocks of at least min_block_bytes, at most max_blocks of them
// (0: one per core).
FilteredPage read_filtered(const std::filesystem::path& dir, const EventFilter& filter,
                           const std::function<bool(const AppEvent&)>& narrow = {},
                           std::uint64_t min_block_bytes = 4u << 20, unsigned max_blocks = 0);

// Events with ts after cursor (byte order), oldest first, at most limit.
std::vector<AppEvent> events_since(Host& app, std::string_view cursor, std::size_t limit);

// Who is listing: administrators see everything; a member sees the events of the servers granted
// to them for the "logs" feature. allowed_servers is called under the store lock.
struct Viewer {
  bool admin = true;
  std::function<std::vector<std::string>(Host&)> allowed_servers;
};

// Command list_log_events.
util::Task<util::Result<EventPage>> list_log_events(std::shared_ptr<Host> app, EventFilter filter,
                                                    Viewer viewer);

// Full Unicode lower-casing of UTF-8 text.
std::string lower_utf8(std::string_view text);

}  // namespace logs
