/*
 * Fixes how user, registration and organisation records are read from JSON, how users and
 * organisations are written back, and the exact message a bad document gives. Tables of inputs run
 * through the recheck helpers or through rec::from_value, where a failed read tests false and
 * carries error().message. The expected output is whole text, so it also fixes key order, defaults
 * and which unset members are left out. Other checks call the model functions for profile patches,
 * the auth state reply and new organisations.
 */
#include <gtest/gtest.h>

#include <vector>

#include "models/org_profile.hpp"
#include "models/user.hpp"
#include "support/record_checks.hpp"

using namespace models;
using recheck::FailCase;
using recheck::Json;
using recheck::RoundTripCase;

// Input keys may be shuffled, while the output follows id, username, role, addedAt, displayName,
// email, appleUserId. Key names are case-sensitive, so "Email" counts as unknown and is dropped,
// and email becomes "". The role text is kept as given: "Admin" is not folded to "admin".
TEST(UserRecords, RoundTrips) {
  const RoundTripCase cases[] = {
      // An old document without the three defaulted texts: all three are written back as "".
      {R"({"id":"user-1","username":"ada","role":"member"})",
       R"({"id":"user-1","username":"ada","role":"member","addedAt":"","displayName":"","email":""})"},
      {R"({"id":"user-1","username":"ada","role":"admin","addedAt":"t","displayName":"Ada","email":"a@x",)"
       R"("appleUserId":"001.abc"})",
       R"({"id":"user-1","username":"ada","role":"admin","addedAt":"t","displayName":"Ada","email":"a@x",)"
       R"("appleUserId":"001.abc"})"},
      // A null appleUserId reads as none and the key is left out.
      {R"({"appleUserId":null,"role":"Admin","username":"b","id":"u","Email":"ignored"})",
       R"({"id":"u","username":"b","role":"Admin","addedAt":"","displayName":"","email":""})"},
      // The array form, trailing defaults left off.
      {R"(["u","c","member"])", R"({"id":"u","username":"c","role":"member","addedAt":"","displayName":"","email":""})"},
  };
  for (const auto& c : cases) recheck::round_trip<User>(c.input, c.want);
}

// Absent and null differ for a defaulted text: displayName may be missing and reads as "", but an
// explicit null is a type error. In the array form the elements stand for the members in order, so
// ["u","a"] runs out at role, index 2, and the message gives length 2 against the 7 members.
TEST(UserRecords, ReadErrors) {
  const FailCase cases[] = {
      {R"({"id":"u","username":"a"})", "missing field `role`"},
      {R"({"role":"admin"})", "missing field `id`"},
      {R"({"id":"u","username":"a","role":"admin","displayName":null})", "invalid type: null, expected a string"},
      {R"({"id":"u","Username":"a","role":"admin"})", "missing field `username`"},
      {R"({"id":"u","username":"a","role":true})", "invalid type: boolean `true`, expected a string"},
      {R"(["u","a"])", "invalid length 2, expected struct User with 7 elements"},
      {"null", "invalid type: null, expected struct User"},
  };
  for (const auto& c : cases) recheck::read_fails<User>(c.input, c.want);
  // A repeated key has to be tested on raw text, because an object that holds one value per key no
  // longer shows the repetition.
  recheck::text_read_fails<User>(R"({"id":"u","username":"a","role":"admin","username":"b"})",
                                 "duplicate field `username`");

  // The seventh element fills appleUserId, where null is allowed, so the eighth is the first with
  // no member to take it. The message then counts all 8 elements of the input.
  auto surplus = rec::from_value<User>(Json::parse(R"(["u","a","admin","t","d","e",null,"extra"])"));
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().message, "invalid length 8, expected fewer elements in array");

  // The store's list of users: only an array reads.
  auto list = rec::from_value<std::vector<User>>(Json(nullptr));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "invalid type: null, expected a sequence");
  auto bad_element = rec::from_value<std::vector<User>>(Json::parse(R"([{"id":"u","username":"a","role":"r"},{}])"));
  ASSERT_FALSE(bad_element);
  EXPECT_EQ(bad_element.error().message, "missing field `id`");
}

TEST(AccountInputs, RegisterInput) {
  auto minimal = rec::from_value<RegisterInput>(Json::parse(R"({"username":"ada","org":{"name":"Acme"}})"));
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(*minimal, (RegisterInput{"ada", "", "", "", std::nullopt, RegisterOrgInput{"Acme", "", "", "", ""}}));

  auto full = rec::from_value<RegisterInput>(Json::parse(
      R"({"username":"ada","password":"pw","displayName":"Ada","email":"a@x","appleUserId":"001",)"
      R"("org":{"name":"Acme","contactEmail":"c","website":"w","phone":"p","address":"a"}})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->apple_user_id, "001");
  EXPECT_EQ(full->org, (RegisterOrgInput{"Acme", "c", "w", "p", "a"}));

  // The length reported for a short array is the index of the first required member it fails to
  // reach, not its real length. For ["a"] the username is filled, the next four members have
  // defaults, and org at index 5 is missing, so the message says 5 although the array holds one
  // element.
  const FailCase cases[] = {
      // The first missing key in table order is named.
      {"{}", "missing field `username`"},
      {R"({"username":"a"})", "missing field `org`"},
      {R"({"username":"a","org":null})", "invalid type: null, expected struct RegisterOrgInput"},
      {R"({"username":"a","org":{}})", "missing field `name`"},
      {R"({"username":"a","password":null,"org":{"name":"o"}})", "invalid type: null, expected a string"},
      {R"(["a"])", "invalid length 5, expected struct RegisterInput with 6 elements"},
      {R"([])", "invalid length 0, expected struct RegisterInput with 6 elements"},
      {R"({"username":"a","org":["o","c","w","p","a","extra"]})", "invalid length 6, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct RegisterInput"},
  };
  for (const auto& c : cases) {
    auto r = rec::from_value<RegisterInput>(Json::parse(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message, c.want) << c.input;
  }
  auto short_org = rec::from_value<RegisterOrgInput>(Json::parse("[]"));
  ASSERT_FALSE(short_org);
  EXPECT_EQ(short_org.error().message, "invalid length 0, expected struct RegisterOrgInput with 5 elements");
}

TEST(AccountInputs, AddUserInputAndProfilePatch) {
  recheck::read_fails<AddUserInput>(R"({"username":"bob"})", "missing field `password`");
  recheck::read_fails<AddUserInput>(R"([])", "invalid length 0, expected struct AddUserInput with 3 elements");
  // For the optional role an explicit null is accepted and leaves it unset, unlike password in
  // RegisterInput, where null is refused.
  auto with_null_role = rec::from_value<AddUserInput>(Json::parse(R"({"username":"b","password":"p","role":null})"));
  ASSERT_TRUE(with_null_role) << with_null_role.error().message;
  EXPECT_FALSE(with_null_role->role);
  auto with_role = rec::from_value<AddUserInput>(Json::parse(R"({"username":"b","password":"p","role":"admin"})"));
  ASSERT_TRUE(with_role);
  EXPECT_EQ(with_role->role, "admin");

  User u{"user-1", "ada", "member", "t", "Ada", "ada@x", std::nullopt};
  // A patch member that is absent or null leaves the stored text alone, while "" is a real value
  // and clears it. So {"email":""} turns ada@x into "" and keeps Ada as the display name.
  struct Case {
    const char* patch;
    const char* display;
    const char* email;
  } cases[] = {
      {"{}", "Ada", "ada@x"},
      {R"({"email":""})", "Ada", ""},
      {R"({"displayName":null,"email":"new@x"})", "Ada", "new@x"},
      {R"({"displayName":"A. L."})", "A. L.", "ada@x"},
  };
  for (const auto& c : cases) {
    auto p = rec::from_value<UserProfilePatch>(Json::parse(c.patch));
    ASSERT_TRUE(p) << c.patch;
    // Patching a fresh copy keeps one row's change from leaking into the next.
    User changed = u;
    apply_profile_patch(changed, *p);
    EXPECT_EQ(changed.display_name, c.display) << c.patch;
    EXPECT_EQ(changed.email, c.email) << c.patch;
    EXPECT_EQ(changed.id, u.id);
  }
  recheck::read_fails<UserProfilePatch>(R"({"email":5})", "invalid type: integer `5`, expected a string");
}

TEST(AccountInputs, AuthStateReply) {
  User u{"user-1", "ada", "admin", "t", "", "", std::nullopt};
  // The organisation name is trimmed first: spaces, a tab and the ideographic space U+3000 trim to
  // nothing and orgName is left out, while "  Acme Ltd " keeps its inner space. A missing user is
  // written as currentUser null rather than left out.
  struct Case {
    bool has_users;
    std::optional<User> user;
    const char* org;
    const char* want;
  } cases[] = {
      {false, std::nullopt, "", R"({"hasUsers":false,"currentUser":null,"dataDir":"/d"})"},
      {true, std::nullopt, " \t\u3000", R"({"hasUsers":true,"currentUser":null,"dataDir":"/d"})"},
      {true, u, "  Acme Ltd ",
       R"({"hasUsers":true,"currentUser":{"id":"user-1","username":"ada","role":"admin","addedAt":"t",)"
       R"("displayName":"","email":""},"orgName":"Acme Ltd","dataDir":"/d"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::to_compact(make_auth_state(c.has_users, c.user, c.org, "/d")), c.want);
  EXPECT_TRUE(is_admin(u));
  // The role comparison is exact, so a capital letter is enough to make is_admin false.
  u.role = "Admin";
  EXPECT_FALSE(is_admin(u));
}

TEST(OrgProfileRecords, RoundTripsAndDefaults) {
  // addedAt may be missing and is written back as "". A name made of spaces is kept as it is,
  // unlike the trimmed orgName in the auth state reply.
  const RoundTripCase cases[] = {
      {R"({"name":"Acme","contactEmail":"c@x","website":"w","phone":"p","address":"a"})",
       R"({"name":"Acme","contactEmail":"c@x","website":"w","phone":"p","address":"a","addedAt":""})"},
      {R"({"addedAt":"2026-01-01T00:00:00+00:00","address":"","phone":"","website":"","contactEmail":"",)"
       R"("name":"   ","logo":"x.png"})",
       R"({"name":"   ","contactEmail":"","website":"","phone":"","address":"","addedAt":"2026-01-01T00:00:00+00:00"})"},
      {R"(["n","c","w","p","a"])", R"({"name":"n","contactEmail":"c","website":"w","phone":"p","address":"a","addedAt":""})"},
  };
  for (const auto& c : cases) recheck::round_trip<OrgProfile>(c.input, c.want);

  OrgProfile d = default_org();
  EXPECT_EQ(d.name, "");
  EXPECT_EQ(d.contact_email, "");
  EXPECT_EQ(d.website, "");
  EXPECT_EQ(d.phone, "");
  EXPECT_EQ(d.address, "");
  // A time such as 2026-01-01T00:00:00+00:00 has 25 characters; the lower bound leaves room for
  // fractions of a second, and the offset must be spelled +00:00 rather than Z.
  EXPECT_EQ(d.added_at.size() >= 25, true) << d.added_at;
  EXPECT_EQ(d.added_at.substr(d.added_at.size() - 6), "+00:00");
  auto back = rec::from_value<OrgProfile>(rec::to_value(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);

  OrgProfile reg = org_from_registration(RegisterOrgInput{"Acme", "c", "w", "p", "a"});
  EXPECT_EQ(reg.name, "Acme");
  EXPECT_EQ(reg.address, "a");
  EXPECT_FALSE(reg.added_at.empty());
}

TEST(OrgProfileRecords, ReadErrors) {
  // website, phone and address must be present even though they may be empty. When several keys
  // are missing, the first in table order is named: {"address":"a"} reports name.
  const FailCase cases[] = {
      {R"({"name":"n","contactEmail":"c","website":"w","address":"a"})", "missing field `phone`"},
      {R"({"name":"n","contactEmail":"c","phone":"p","address":"a"})", "missing field `website`"},
      {R"({"name":"n","contactEmail":"c","website":"w","phone":"p"})", "missing field `address`"},
      {R"({"address":"a"})", "missing field `name`"},
      {R"({"name":"n","contactEmail":"c","website":"w","phone":null,"address":"a"})",
       "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct OrgProfile"},
      {R"(["n","c","w","p"])", "invalid length 4, expected struct OrgProfile with 6 elements"},
  };
  for (const auto& c : cases) recheck::read_fails<OrgProfile>(c.input, c.want);
}

TEST(OrgProfileRecords, UpdateOverlayReadsBack) {
  // The update command overlays the caller's keys on the written value and reads it back.
  OrgProfile stored{"Acme", "c", "w", "p", "a", "2026-01-01T00:00:00+00:00"};
  Json v = rec::to_value(stored);
  v["phone"] = "+1 555";
  v["extra"] = true;
  auto changed = rec::from_value<OrgProfile>(v);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->phone, "+1 555");
  EXPECT_EQ(changed->added_at, stored.added_at);
  // The overlay itself accepts a wrong type; the mistake surfaces when the whole value is read
  // back, which yields an error instead of a half-updated profile.
  v["website"] = 3;
  auto broken = rec::from_value<OrgProfile>(v);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "invalid type: integer `3`, expected a string");
}
