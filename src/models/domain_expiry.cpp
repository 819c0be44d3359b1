/*
 * Keeps one record per zone id by replacing a match in place or appending.
 */
#include "models/domain_expiry.hpp"

#include <utility>

namespace models {

void upsert_domain_expiry(std::vector<DomainExpiry>& list, DomainExpiry record) {
  for (auto& e : list) {
    if (e.zone_id == record.zone_id) {
      // Replaces every field, so optionals unset in the new record clear the old values.
      e = std::move(record);
      return;
    }
  }
  list.push_back(std::move(record));
}

}  // namespace models
