#pragma once
// Support tickets to the maker: checked and stored first, so nothing typed is lost, then delivered
// to the maker's service; one that could not be delivered stays queued with its last error.
#include <optional>
#include <string>

#include "models/support.hpp"
#include "store/store.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tickets {

inline constexpr std::size_t kMaxSubjectChars = 120;
inline constexpr std::size_t kMaxBodyChars = 4000;
inline constexpr const char* kAppTag = "brevane/1.1.34";

// Checks, creates, appends and saves (the caller holds the store lock).
util::Result<models::Ticket> prepare(Store& store, const std::string& subject, const std::string& body,
                                     const std::string& category);
// Sends the ticket; the maker's id for it, if its answer names one. Touches no stored data.
util::Task<util::Result<std::optional<std::string>>> deliver(util::Endpoints endpoints, std::string org_name,
                                                             models::Ticket ticket);
// Writes the outcome into the stored ticket and saves (the caller holds the store lock).
util::Result<models::Ticket> record_outcome(Store& store, const std::string& id,
                                            const util::Result<std::optional<std::string>>& outcome);

}  // namespace tickets
