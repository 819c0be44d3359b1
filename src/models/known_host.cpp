/*
 * Finds, removes and serialises SSH host key pins in a list the caller owns, identifying a pin by
 * host and port together.
 */
#include "models/known_host.hpp"

#include <fmt/format.h>

namespace models {

const KnownHost* find_pin(const std::vector<KnownHost>& pins, std::string_view host, std::uint16_t port) {
  // The result points into the vector, so changing the vector can leave it dangling.
  for (const auto& p : pins)
    if (p.host == host && p.port == port) return &p;
  return nullptr;
}

util::Result<void> remove_pins(std::vector<KnownHost>& pins, std::string_view host, std::uint16_t port) {
  auto removed = std::erase_if(pins, [&](const KnownHost& p) { return p.host == host && p.port == port; });
  // On this failure the list is unchanged.
  if (removed == 0) return util::fail(fmt::format("no known-hosts pin for {}:{}", host, port));
  return {};
}

std::string known_hosts_document(const std::vector<KnownHost>& pins) { return rec::to_pretty(pins); }

util::Result<std::vector<KnownHost>> read_known_hosts_document(std::string_view text) {
  return rec::from_text<std::vector<KnownHost>>(text);
}

}  // namespace models
