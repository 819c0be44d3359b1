/*
 * Cuts pages out of stored readings of the server list and keeps those readings under generated
 * names. A kept reading is found again by its name and owner until it is released, outlives
 * `kKeptFor` or is pushed out by newer ones. One mutex guards the entries, while page cutting
 * works on the reading alone.
 */
#include "lib/server_listings.hpp"

#include <algorithm>

#include "util/ids.hpp"

namespace lib {

std::string ServerListing::page(std::size_t offset, std::size_t limit) const {
  const std::size_t n = total();
  const std::size_t first = std::min(offset, n);
  // Comparing `limit` with what is left avoids overflow in `offset + limit`: with 5 servers,
  // offset 4 and limit 10 give the range 4 to 5.
  const std::size_t end = first + std::min(limit, n - first);
  std::string out = "[";
  // Every server's text ends in a comma; the last one of the page loses it.
  if (end > first) out.append(text, starts[first], starts[end] - 1 - starts[first]);
  out += ']';
  return out;
}

std::string ServerListings::keep(std::shared_ptr<const ServerListing> listing) {
  std::lock_guard lock(m_);
  expire(std::chrono::steady_clock::now());
  while (entries_.size() >= kKept) entries_.erase(entries_.begin());
  std::string name = util::new_id("listing");
  entries_.push_back({name, std::move(listing)});
  return name;
}

std::shared_ptr<const ServerListing> ServerListings::find(std::string_view name, std::string_view user_id) {
  std::lock_guard lock(m_);
  expire(std::chrono::steady_clock::now());
  for (const auto& e : entries_)
    if (e.name == name && e.listing->user_id == user_id) return e.listing;
  return nullptr;
}

void ServerListings::release(std::string_view name) {
  std::lock_guard lock(m_);
  std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
}

std::size_t ServerListings::kept() const {
  std::lock_guard lock(m_);
  return entries_.size();
}

// Callers hold `m_` already; locking it again here would deadlock.
void ServerListings::expire(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const Entry& e) { return now - e.listing->made > kKeptFor; });
}

}  // namespace lib
