#pragma once
// Readings of the server list kept for a page that takes a large fleet in pages: one reading of the
// whole list, made at once under the store lock, from which every later page is cut, so the pages
// joined are one consistent list even when the store changes while they are read.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

// One reading: the servers' compact JSON texts one after another, each followed by a comma.
struct ServerListing {
  std::string user_id;
  std::string text;
  // Where each server's text starts, and one past the last comma at the end: starts.size() - 1 servers.
  std::vector<std::size_t> starts;
  std::chrono::steady_clock::time_point made;

  std::size_t total() const { return starts.empty() ? 0 : starts.size() - 1; }
  // The JSON array of servers [offset, offset + limit), clamped to the servers there are.
  std::string page(std::size_t offset, std::size_t limit) const;
};

class ServerListings {
 public:
  // At most this many readings are kept; a new one lets the oldest go. A page reads one reading at a
  // time, so a few cover a page that starts again and a second window.
  static constexpr std::size_t kKept = 3;
  // A reading nobody finished is let go this long after it was made.
  static constexpr std::chrono::seconds kKeptFor{120};

  // Keeps the reading and answers its name.
  std::string keep(std::shared_ptr<const ServerListing> listing);
  // The reading of this name made for this user, while it is kept.
  std::shared_ptr<const ServerListing> find(std::string_view name, std::string_view user_id);
  // Lets the reading go (its last page was read).
  void release(std::string_view name);
  std::size_t kept() const;

 private:
  void expire(std::chrono::steady_clock::time_point now);
  struct Entry {
    std::string name;
    std::shared_ptr<const ServerListing> listing;
  };
  mutable std::mutex m_;
  std::vector<Entry> entries_;
};

}  // namespace lib
