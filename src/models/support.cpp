/*
 * Produces the ticket reply from a sorted copy, leaving the stored state untouched.
 */
#include "models/support.hpp"

#include <algorithm>

namespace models {

SupportSummary make_support_summary(const SupportState& state) {
  SupportSummary s{state.tickets};
  // An empty addedAt sorts last.
  std::stable_sort(s.tickets.begin(), s.tickets.end(),
                   [](const Ticket& a, const Ticket& b) { return b.added_at.compare(a.added_at) < 0; });
  return s;
}

}  // namespace models
