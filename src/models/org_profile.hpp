#pragma once
// The organisation profile of this installation: name and contact details.
#include <string>
#include <string_view>

#include "util/records.hpp"

namespace models {

struct RegisterOrgInput;

struct OrgProfile {
  std::string name;
  std::string contact_email;
  std::string website;
  std::string phone;
  std::string address;
  std::string added_at;
  bool operator==(const OrgProfile&) const = default;
};

// The profile of a store that has none yet: five empty texts, addedAt now.
OrgProfile default_org();

// The profile that registration stores: the five texts of the input, addedAt now.
OrgProfile org_from_registration(const RegisterOrgInput& input);

}  // namespace models

template <>
struct rec::Describe<models::OrgProfile> {
  using T = models::OrgProfile;
  static constexpr std::string_view name = "OrgProfile";
  static constexpr auto fields = rec::fields(
      rec::field("name", &T::name), rec::field("contactEmail", &T::contact_email), rec::field("website", &T::website),
      rec::field("phone", &T::phone), rec::field("address", &T::address),
      rec::field("addedAt", &T::added_at, rec::defaulted));
};
