#pragma once
// The outcome of one registration-expiry check of a Cloudflare zone's domain. The store keeps the
// latest record per zone id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace models {

struct DomainExpiry {
  std::string domain;
  std::string zone_id;
  std::string checked_at;
  std::optional<std::string> expires_on;
  std::optional<std::int64_t> days_left;  // negative once the domain has expired
  std::optional<std::string> registrar;
  std::vector<std::string> statuses;
  std::optional<std::string> error;
  std::optional<std::string> registered_on;
  std::optional<std::uint32_t> notified_threshold;
  bool operator==(const DomainExpiry&) const = default;
};

}  // namespace models

template <>
struct rec::Describe<models::DomainExpiry> {
  using T = models::DomainExpiry;
  static constexpr std::string_view name = "DomainExpiry";
  static constexpr auto fields = rec::fields(
      rec::field("domain", &T::domain), rec::field("zoneId", &T::zone_id), rec::field("checkedAt", &T::checked_at),
      rec::field("expiresOn", &T::expires_on, rec::skip_none), rec::field("daysLeft", &T::days_left, rec::skip_none),
      rec::field("registrar", &T::registrar, rec::skip_none), rec::field("statuses", &T::statuses, rec::defaulted),
      rec::field("error", &T::error, rec::skip_none), rec::field("registeredOn", &T::registered_on, rec::skip_none),
      rec::field("notifiedThreshold", &T::notified_threshold, rec::skip_none));
};
