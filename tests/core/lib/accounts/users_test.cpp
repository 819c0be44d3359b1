/*
 * Tests account administration: adding and removing users, changing roles, profiles and passwords,
 * and editing the organization record. Each test registers an administrator first, since that
 * account is the one signed in for the commands that follow. Refusals are checked by message and
 * often by comparing the store file before and after, so that a refused command is shown to have
 * written nothing. Several tests also follow the side effects in the vault, where password hashes
 * and the remembered sign-in must go at the right moment.
 */
#include "support/core_fixture.hpp"

#include "lib/accounts.hpp"

using namespace core_test;

TEST(AddUser, RefusalsAndRoles) {
  Core c;
  c.register_admin("Admin");
  // The cases fix the fine points of the rules. "ADMIN" collides with "Admin" because names are
  // compared without regard to case, seven two-byte characters count as seven and not fourteen,
  // and role names are case-sensitive, so "Admin" is no role.
  struct Case {
    json input;
    std::string message;
  } cases[] = {
      {{{"username", "ADMIN"}, {"password", "long enough"}}, "username 'ADMIN' is already taken"},
      {{{"username", "bob"}, {"password", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}},
       "password must be at least 8 characters"},
      {{{"username", "bob"}, {"password", "long enough"}, {"role", "Admin"}}, "invalid user role"},
      {{{"username", "bob"}, {"password", "long enough"}, {"role", "superuser"}}, "invalid user role"},
      {{{"username", "  "}, {"password", "long enough"}}, "username is required"},
  };
  const std::string before = c.store_text();
  for (const auto& k : cases) EXPECT_EQ(c.err("add_user", {{"input", k.input}}), k.message) << k.input.dump();
  // Five refusals in a row must leave the file byte for byte as it was.
  EXPECT_EQ(c.store_text(), before);

  auto bob = c.add_user(" bob", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  // With no role given, the new account becomes a member.
  EXPECT_EQ(bob["role"], "member");
  EXPECT_EQ(bob["username"], " bob");
  EXPECT_EQ(bob["displayName"], "");
  auto carol = c.add_user("carol", "carol-password", "admin");
  EXPECT_EQ(carol["role"], "admin");
  EXPECT_EQ(c.ok("list_users").size(), 3u);
  EXPECT_EQ(c.store_file()["users"].size(), 3u);
  EXPECT_EQ(c.store_text().find("carol-password"), std::string::npos);
  // With value_or(""), a missing entry fails the comparison instead of dereferencing an empty
  // optional, as rfind then returns npos and not 0.
  EXPECT_EQ(secret(sign_in::password_entry(carol["id"].get<std::string>())).value_or("").rfind("bvpw1$", 0),
            0u);

  // A new account signs in at once.
  c.login("carol", "carol-password");
  EXPECT_EQ(c.ok("get_current_user")["id"], carol["id"]);
}

TEST(RemoveUser, LastAdminIsKeptAndTheHashGoesOnlyAfterTheSave) {
  Core c;
  auto admin = c.register_admin();
  auto bob = c.add_user("bob", "bob-password");
  const std::string bob_id = bob["id"];
  // The administrator is the only one here, since bob was added as a member.
  EXPECT_EQ(c.err("remove_user", {{"id", admin["id"]}}), "cannot remove the last admin");
  EXPECT_EQ(c.err("remove_user", {{"id", "user-none"}}), "user not found");

  // With the store file unwritable, the removal stays in memory and the hash stays in the vault.
  std::filesystem::remove(c.store_path());
  // The file has to be removed first, because a directory cannot be created where a file stands.
  // The directory then makes the save fail.
  std::filesystem::create_directories(c.store_path() / "in-the-way");
  EXPECT_FALSE(c.call("remove_user", {{"id", bob_id}}).has_value());
  // Deleting the hash before a successful save could leave an account in the file that has lost
  // its password.
  EXPECT_TRUE(secret(sign_in::password_entry(bob_id)));
  std::filesystem::remove_all(c.store_path());

  // The next successful save writes it; removing again finds nobody, so seed a fresh member.
  auto dave = c.add_user("dave", "dave-password");
  EXPECT_EQ(c.ok("remove_user", {{"id", dave["id"]}}), json(nullptr));
  EXPECT_FALSE(secret(sign_in::password_entry(dave["id"].get<std::string>())));
  auto users = c.store_file()["users"];
  // One user is left although only dave's removal succeeded: bob was already gone from memory, so
  // a later save dropped him from the file too.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["id"], admin["id"]);
}

TEST(RemoveUser, RemovingTheSignedInUserSignsOutAndForgetsTheRememberedSignIn) {
  Core c;
  c.register_admin();
  // A second administrator is needed, or the rule protecting the last one would refuse the
  // removal.
  auto second = c.add_user("second", "second-pass", "admin");
  c.login("second", "second-pass");
  c.ok("remember_session");
  ASSERT_TRUE(secret(std::string(sign_in::kRecordEntry)));
  EXPECT_EQ(c.ok("remove_user", {{"id", second["id"]}}), json(nullptr));
  EXPECT_TRUE(c.ok("auth_state")["currentUser"].is_null());
  // A record left behind would still name an account that no longer exists.
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));
  EXPECT_EQ(c.err("list_users"), "sign in to continue");
}

TEST(UpdateUserRole, Rules) {
  Core c;
  auto admin = c.register_admin();
  // The role is checked before the id: an unknown id with a bad role reports the role, and the
  // same id with a good role reports the user.
  EXPECT_EQ(c.err("update_user_role", {{"id", "user-none"}, {"role", "Admin"}}), "invalid user role");
  EXPECT_EQ(c.err("update_user_role", {{"id", "user-none"}, {"role", "member"}}), "user not found");
  EXPECT_EQ(c.err("update_user_role", {{"id", admin["id"]}, {"role", "member"}}), "cannot demote the last admin");
  // Giving the last administrator the role it already has is allowed, since nothing is lost.
  EXPECT_EQ(c.ok("update_user_role", {{"id", admin["id"]}, {"role", "admin"}})["role"], "admin");
  auto bob = c.add_user("bob", "bob-password");
  EXPECT_EQ(c.ok("update_user_role", {{"id", bob["id"]}, {"role", "admin"}})["role"], "admin");
  // The demotion refused above now passes because bob is an administrator as well.
  EXPECT_EQ(c.ok("update_user_role", {{"id", admin["id"]}, {"role", "member"}})["role"], "member");
  EXPECT_EQ(c.store_file()["users"][0]["role"], "member");
  // Still signed in, now as a member: administration is refused by the gate.
  EXPECT_EQ(c.ok("get_current_user")["role"], "member");
  EXPECT_EQ(c.err("list_users"), "administrator permission required");
}

TEST(Profile, OwnAccountOnlyAndPatchRules) {
  Core c;
  auto admin = c.register_admin();
  auto bob = c.add_user("bob", "bob-password");
  const json bob_id = bob["id"];
  auto same = c.ok("update_user_profile", {{"id", admin["id"]}, {"patch", json::object()}});
  // An empty patch is valid and returns the record unchanged.
  EXPECT_EQ(same, admin);
  // An empty string clears a field, while null leaves it alone: the email becomes "" and the
  // display name stays "Ada".
  auto changed = c.ok("update_user_profile", {{"id", admin["id"]}, {"patch", {{"email", ""}, {"displayName", nullptr}}}});
  EXPECT_EQ(changed["email"], "");
  EXPECT_EQ(changed["displayName"], "Ada");
  EXPECT_EQ(c.store_file()["users"][0]["email"], "");
  // An administrator cannot edit somebody else's profile or password.
  EXPECT_FALSE(c.call("update_user_profile", {{"id", bob_id}, {"patch", {{"displayName", "X"}}}}).has_value());
  EXPECT_FALSE(c.call("change_user_password", {{"id", bob_id}, {"oldPassword", "bob-password"}, {"newPassword", "whatever12"}})
                   .has_value());
  // Index 1 is bob, the second account added; the refused edit must not have reached his record.
  EXPECT_EQ(c.store_file()["users"][1]["displayName"], "");
}

TEST(ChangePassword, ChecksTheOldOneFirst) {
  Core c;
  auto admin = c.register_admin();
  const json id = admin["id"];
  c.ok("remember_session");
  // Both passwords are bad here, and the answer names the old one, so the new one is judged only
  // after the old one has matched.
  EXPECT_EQ(c.err("change_user_password", {{"id", id}, {"oldPassword", "wrong"}, {"newPassword", "short"}}),
            "current password is incorrect");
  EXPECT_EQ(c.err("change_user_password", {{"id", id}, {"oldPassword", kAdminPassword}, {"newPassword", "short"}}),
            "password must be at least 8 characters");
  // The two refusals leave the remembered sign-in in place; only the successful change below
  // deletes it.
  ASSERT_TRUE(secret(std::string(sign_in::kRecordEntry)));
  EXPECT_EQ(c.ok("change_user_password", {{"id", id}, {"oldPassword", kAdminPassword}, {"newPassword", "brand new pass"}}),
            json(nullptr));
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));
  // The running sign-in survives the change, although the remembered one does not.
  EXPECT_EQ(c.ok("get_current_user")["id"], id);
  c.ok("logout");
  EXPECT_EQ(c.err("login", {{"username", "admin"}, {"password", kAdminPassword}}), "invalid username or password");
  c.login("admin", "brand new pass");
}

TEST(OrgProfile, PatchMergesThroughTheRecordReader) {
  Core c;
  c.register_admin();
  auto org = c.ok("get_org_profile");
  EXPECT_EQ(org["name"], "Acme Ops");
  auto p1 = c.ok("update_org_profile", {{"patch", {{"phone", "555"}}}});
  EXPECT_EQ(p1["phone"], "555");
  // Fields that the patch does not name keep their values.
  EXPECT_EQ(p1["contactEmail"], "ops@acme.test");
  EXPECT_EQ(p1["addedAt"], org["addedAt"]);
  // Of these three keys only the name takes effect: addedAt keeps its first value, and the unknown
  // key is dropped without an error.
  auto p2 = c.ok("update_org_profile", {{"patch", {{"addedAt", "1999-01-01T00:00:00+00:00"}, {"name", "New"}, {"x", 1}}}});
  EXPECT_EQ(p2["name"], "New");
  EXPECT_EQ(p2["phone"], "555");
  EXPECT_EQ(p2["addedAt"], org["addedAt"]);
  EXPECT_FALSE(p2.contains("x"));
  // A patch that is not an object is accepted and changes nothing.
  for (const json& patch : {json(nullptr), json::array({1}), json("text")})
    EXPECT_EQ(c.ok("update_org_profile", {{"patch", patch}}), p2) << patch.dump();
  const std::string before = c.store_text();
  // Unlike displayName in a user profile, a null name is a type error here, just as a number is.
  for (const json& bad : {json{{"name", nullptr}}, json{{"name", 5}}}) {
    auto r = c.call("update_org_profile", {{"patch", bad}});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("invalid type"), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(c.store_text(), before);
  EXPECT_EQ(c.ok("get_org_profile"), p2);
}

TEST(Profile, AnAddressAnotherAccountUsesIsRefused) {
  Core c;
  c.register_admin();  // ada@example.com
  auto bob = c.add_user("bob", "bob-password", "admin");
  c.login("bob", "bob-password");
  const std::string before = c.store_text();
  EXPECT_EQ(c.err("update_user_profile", {{"id", bob["id"]}, {"patch", {{"email", " ADA@example.com"}}}}),
            "email ' ADA@example.com' is already in use");
  EXPECT_EQ(c.store_text(), before);
  EXPECT_EQ(c.ok("update_user_profile", {{"id", bob["id"]}, {"patch", {{"email", "bob@example.com"}}}})["email"],
            "bob@example.com");
}
