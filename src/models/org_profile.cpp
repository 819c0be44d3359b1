/*
 * Builds the organisation profile, blank or copied from a registration, stamped with the current
 * time; the copied texts are not checked here.
 */
#include "models/org_profile.hpp"

#include "models/user.hpp"
#include "util/ids.hpp"

namespace models {

OrgProfile default_org() {
  OrgProfile o;
  o.added_at = util::now_iso();
  return o;
}

OrgProfile org_from_registration(const RegisterOrgInput& input) {
  OrgProfile o;
  o.name = input.name;
  o.contact_email = input.contact_email;
  o.website = input.website;
  o.phone = input.phone;
  o.address = input.address;
  o.added_at = util::now_iso();
  return o;
}

}  // namespace models
