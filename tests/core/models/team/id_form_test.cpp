/*
 * Checks the shape of record ids: prefix, hyphen, then a lowercase version 4 UUID. Freshly made
 * ids are tested for each listed prefix, then a table of fixed good and bad ids.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "models/id_form.hpp"
#include "models/member_device.hpp"
#include "models/notification.hpp"
#include "models/schedule.hpp"
#include "models/support.hpp"
#include "models/user.hpp"
#include "util/ids.hpp"

using namespace models;

TEST(RecordIds, PrefixHyphenAndLowercaseV4Uuid) {
  const std::string_view prefixes[] = {kUserIdPrefix,         kDeviceIdPrefix,         kSupportTokenIdPrefix,
                                       kSupportSessionIdPrefix, kTicketIdPrefix,         kScheduleIdPrefix,
                                       kScheduleRunIdPrefix,  kNotificationIdPrefix};
  for (auto p : prefixes) {
    std::string id = util::new_id(p);
    EXPECT_TRUE(has_id_form(id, p)) << id;
    std::string upper = id;
    for (std::size_t i = p.size(); i < upper.size(); ++i)
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    // A random UUID can happen to hold no letters, in which case uppercasing changes nothing and
    // there is no bad form to test.
    if (upper != id) {
      EXPECT_FALSE(has_id_form(upper, p)) << upper;
    }
  }

  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The whole rest after the prefix and hyphen must be a UUID: for "supp" the session id leaves
  // "sess-" in front of it and fails. The third group has to start with 4 and the fourth with 8,
  // 9, a or b.
  struct Case {
    std::string id;
    std::string_view prefix;
    bool ok;
  } cases[] = {
      {"user-" + uuid, "user", true},
      {"usr-" + uuid, "user", false},
      {"user" + uuid, "user", false},
      {"user-" + uuid + "0", "user", false},
      {"supp-sess-" + uuid, "supp", false},  // a session id is not a token id
      {"supp-sess-" + uuid, "supp-sess", true},
      {"dev-0f8fad5b-d9cb-369f-a165-70867728950e", "dev", false},  // version 3
      {"dev-0f8fad5b-d9cb-469f-c165-70867728950e", "dev", false},  // wrong variant
      {"dev-0f8fad5b_d9cb-469f-a165-70867728950e", "dev", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_id_form(c.id, c.prefix), c.ok) << c.id;
}
