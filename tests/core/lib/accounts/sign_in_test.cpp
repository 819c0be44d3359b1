/*
 * Exercises registration, login, logout and auth_state through the command interface, and the role
 * and user name rules directly on a Store. Most tests run a command and then compare its answer
 * with what reached the store file, the vault and the log, since passwords must stay out of both
 * store and log. The tests that damage or block the store file first drop the core, change the
 * path on disk and start again, because the file's state is reported from the start. The flood
 * test calls login from several threads at once to measure how many password checks overlap.
 */
#include <future>
#include <vector>

#include "lib/accounts.hpp"
#include "passwords/passwords.hpp"
#include "sign_in/password_checks.hpp"
#include "support/core_fixture.hpp"

using namespace core_test;

TEST(Register, FirstUserBecomesAdminIsSignedInAndTheHashStaysInTheVault) {
  Core c;
  auto before = c.ok("auth_state");
  // With no account yet, currentUser is present as null while orgName is missing altogether, so a
  // reader has to handle both forms.
  EXPECT_EQ(before["hasUsers"], false);
  EXPECT_TRUE(before["currentUser"].is_null());
  EXPECT_FALSE(before.contains("orgName"));
  EXPECT_EQ(before["dataDir"], c.dir.path().string());

  auto user = c.ok("register", {{"input",
                                 {{"username", " admin "},
                                  {"password", kAdminPassword},
                                  {"email", "  Ada@Example.COM "},
                                  {"appleUserId", nullptr},
                                  {"org", {{"name", "Acme Ops"}, {"phone", "123"}}}}}});
  EXPECT_EQ(user["role"], "admin");
  EXPECT_EQ(user["username"], " admin ");
  EXPECT_EQ(user["email"], "ada@example.com");
  EXPECT_EQ(user["id"].get<std::string>().rfind("user-", 0), 0u);

  auto state = c.ok("auth_state");
  EXPECT_EQ(state["hasUsers"], true);
  EXPECT_EQ(state["currentUser"], user);
  EXPECT_EQ(state["orgName"], "Acme Ops");

  auto disk = c.store_file();
  ASSERT_EQ(disk["users"].size(), 1u);
  EXPECT_EQ(disk["org"]["name"], "Acme Ops");
  EXPECT_EQ(disk["org"]["phone"], "123");
  // The hash is filed in the vault under an entry name derived from the user id. The prefix check
  // shows that a hash was stored there and not the password itself.
  auto hash = secret(sign_in::password_entry(user["id"].get<std::string>()));
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rfind("bvpw1$", 0), 0u);
  EXPECT_EQ(c.store_text().find(kAdminPassword), std::string::npos);
  EXPECT_TRUE(c.log_has("Account registered"));
  EXPECT_EQ(c.log_text().find(kAdminPassword), std::string::npos);

  // Closed for good, even with every other field invalid.
  EXPECT_EQ(c.err("register", {{"input", {{"username", ""}, {"password", "x"}, {"org", {{"name", ""}}}}}}),
            "registration is closed \u2014 ask your admin for an account");
}

TEST(Register, RefusalsComeInOrderAndLeaveTheStoreEmpty) {
  Core c;
  struct Case {
    json input;
    const char* message;
  } cases[] = {
      {{{"username", " \t"}, {"password", "12345678"}, {"org", {{"name", "A"}}}}, "username is required"},
      {{{"username", "a"}, {"password", "12345678"}, {"appleUserId", "x"}, {"org", {{"name", "A"}}}},
       "Register with a local password; Apple identity cannot be supplied by the interface."},
      // Seven characters of two bytes each: fourteen bytes, still too short.
      {{{"username", "a"}, {"password", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}, {"org", {{"name", "A"}}}},
       "password must be at least 8 characters"},
      {{{"username", "a"}, {"password", "12345678"}, {"org", {{"name", " \u3000 "}}}}, "organization name is required"},
  };
  for (const auto& k : cases) EXPECT_EQ(c.err("register", {{"input", k.input}}), k.message) << k.input.dump();
  // Both outcomes count as empty, because a refused registration need not have created a store
  // file at all.
  EXPECT_TRUE(!std::filesystem::exists(c.store_path()) || c.store_file()["users"].empty());
  // A missing user name fails while the arguments are read and gets a different message from a
  // blank one, which reaches the registration rules.
  EXPECT_EQ(c.err("register", {{"input", {{"password", "12345678"}}}}),
            "invalid args `input` for command `register`: missing field `username`");
  // Eight two-byte characters pass.
  auto u = c.ok("register", {{"input",
                              {{"username", "a"},
                               {"password", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
                               {"org", {{"name", "A"}}}}}});
  EXPECT_EQ(u["role"], "admin");
}

TEST(Login, FoldsAsciiCaseOnlyAndFailsAlikeForUnknownNamesAndWrongPasswords) {
  Core c;
  auto admin = c.register_admin("admin");
  EXPECT_EQ(c.ok("logout"), json(nullptr));
  EXPECT_TRUE(c.ok("auth_state")["currentUser"].is_null());
  EXPECT_TRUE(c.log_has("\"Logout\""));

  // "ADMIN" finds the account "admin", yet " admin" in the loop below does not: case is folded but
  // spaces are not trimmed.
  EXPECT_EQ(c.login("ADMIN", kAdminPassword)["id"], admin["id"]);
  EXPECT_EQ(c.ok("auth_state")["currentUser"]["id"], admin["id"]);
  EXPECT_TRUE(c.log_has("Login succeeded"));

  for (auto [name, password] : {std::pair<std::string, std::string>{" admin", kAdminPassword},
                                {"admin", "wrong password"},
                                {"nobody-here", kAdminPassword}}) {
    // A wrong password and an unknown name get the same sentence, so the answer does not tell
    // which names exist.
    EXPECT_EQ(c.err("login", {{"username", name}, {"password", password}}), "invalid username or password");
    // The attempted name goes into the log, also for an unknown user; the attempted password must
    // not, as checked after the loop.
    EXPECT_TRUE(c.log_has("\"body\":\"" + name + "\"")) << name;
  }
  EXPECT_TRUE(c.log_has("Login failed"));
  EXPECT_EQ(c.log_text().find(kAdminPassword), std::string::npos);
  EXPECT_EQ(c.log_text().find("wrong password"), std::string::npos);
  // A failed attempt leaves the previous sign-in as it was.
  EXPECT_EQ(c.ok("auth_state")["currentUser"]["id"], admin["id"]);
  // Leaving the password out is an argument error, reported apart from a failed sign-in.
  EXPECT_EQ(c.err("login", {{"username", "admin"}}),
            "invalid args `password` for command `login`: command login missing required key password");
}

TEST(Login, UpgradesAPlainPasswordEntryToAHash) {
  Core c;
  auto admin = c.register_admin();
  const std::string entry = sign_in::password_entry(admin["id"].get<std::string>());
  // Overwrites the hash with bare text to stand for an entry that was never hashed. The login that
  // follows accepts it and rewrites the entry as a hash.
  ASSERT_TRUE(vault::set_secret(entry, "plain-old-secret"));
  c.login("admin", "plain-old-secret");
  auto upgraded = secret(entry);
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(upgraded->rfind("bvpw1$", 0), 0u);
  EXPECT_TRUE(passwords::verify_password(*upgraded, "plain-old-secret"));
  // The same password must work again now that it is checked against the new hash.
  c.login("admin", "plain-old-secret");
}

TEST(Logout, WithNobodySignedInAnswersNullAndLogsNothing) {
  Core c;
  EXPECT_EQ(c.ok("logout"), json(nullptr));
  // Finding the start entry first proves that the log is being written, so the missing "Logout"
  // below means something.
  EXPECT_TRUE(c.log_has("Brevane started"));
  EXPECT_EQ(c.log_text().find("\"Logout\""), std::string::npos);
}

TEST(MembershipLogin, AlwaysRefuses) {
  Core c;
  c.register_admin();
  EXPECT_EQ(c.err("membership_login", {{"email", "a@b.c"}, {"password", "whatever1"}}),
            "Cloud accounts are disabled. Register locally or import an encrypted team file.");
}

TEST(AuthState, SignedInIdOfARemovedUserGivesNoCurrentUserAndBlankOrgNameIsLeftOut) {
  Core c;
  c.register_admin();
  // The second account is an administrator so that it may edit the organization and remove itself
  // while another administrator remains.
  auto second = c.add_user("second", "second-pass", "admin");
  c.login("second", "second-pass");
  // The blank name is stored and returned as given; it is auth_state that leaves it out.
  EXPECT_EQ(c.ok("update_org_profile", {{"patch", {{"name", "   "}}}})["name"], "   ");
  auto state = c.ok("auth_state");
  EXPECT_FALSE(state.contains("orgName"));
  EXPECT_EQ(c.ok("remove_user", {{"id", second["id"]}}), json(nullptr));
  EXPECT_TRUE(c.ok("auth_state")["currentUser"].is_null());
  EXPECT_EQ(c.err("get_current_user"), "sign in to continue");
}

TEST(Rules, LastAdminAndRoleResolution) {
  Store s;
  // In a store without users the requested "member" is overridden and the first account becomes an
  // administrator.
  EXPECT_EQ(sign_in::resolve_new_user_role(s, std::string("member")), "admin");
  s.users.push_back({"user-1", "a", "admin", "", "", "", std::nullopt});
  EXPECT_EQ(sign_in::resolve_new_user_role(s, std::nullopt), "member");
  // The resolver passes an unknown role through unchanged, so it cannot be relied on to validate
  // one.
  EXPECT_EQ(sign_in::resolve_new_user_role(s, std::string("Auditor")), "Auditor");
  // A role as third argument asks about a change to that role, and nullopt asks about removal. The
  // answer is true only when no administrator would be left: "user-1" alone gives true, keeping
  // "admin" gives false, an unknown id gives false, and a second administrator makes removal
  // possible.
  EXPECT_TRUE(sign_in::would_lose_last_admin(s, "user-1", std::string("member")));
  EXPECT_TRUE(sign_in::would_lose_last_admin(s, "user-1", std::nullopt));
  EXPECT_FALSE(sign_in::would_lose_last_admin(s, "user-1", std::string("admin")));
  EXPECT_FALSE(sign_in::would_lose_last_admin(s, "user-9", std::nullopt));
  s.users.push_back({"user-2", "b", "admin", "", "", "", std::nullopt});
  EXPECT_FALSE(sign_in::would_lose_last_admin(s, "user-1", std::nullopt));
  EXPECT_TRUE(sign_in::username_taken(s, "A"));
  EXPECT_FALSE(sign_in::username_taken(s, " a"));
}

TEST(Register, ABlockedStoreAnswersItsMessageFirst) {
  Core c;
  c.settle();
  // The core has to be gone before the path is changed, so that the next start is what meets the
  // obstacle.
  c.core.reset();
  // Creating a child turns the store path itself into a directory, which cannot be read as a file.
  // Being non-empty, it also cannot be replaced by a plain rename.
  std::filesystem::create_directories(c.store_path() / "in-the-way");
  c.start();
  const std::string state = c.err("auth_state");
  EXPECT_EQ(state.rfind("The store file could not be read (", 0), 0u) << state;
  // Every field here is invalid, yet the store message is returned, so the blocked store is
  // reported ahead of the field checks.
  EXPECT_EQ(c.err("register", {{"input", {{"username", ""}, {"password", "x"}, {"org", {{"name", ""}}}}}}), state);
  EXPECT_FALSE(std::filesystem::is_regular_file(c.store_path()));
}

// An unreadable store is replaced at start; the first screen learns it from auth_state: where the
// damaged bytes went, and that nothing was overwritten.
TEST(AuthState, TellsThePageThatTheStoreWasDamagedAtStart) {
  Core c;
  EXPECT_FALSE(c.ok("auth_state").contains("storeRecovery"));
  c.settle();
  c.core.reset();
  // The text is not valid JSON, so the next start cannot load it. The same bytes are looked for in
  // the copy below.
  testsupport::write_file(c.store_path(), "{ damaged");
  c.start();
  auto state = c.ok("auth_state");
  ASSERT_TRUE(state.contains("storeRecovery")) << state.dump();
  const std::string copy = state["storeRecovery"]["copyPath"];
  // The copy is placed directly in the data directory, beside the store file.
  EXPECT_EQ(std::filesystem::path(copy).parent_path(), c.dir.path());
  EXPECT_EQ(testsupport::read_file(copy), "{ damaged");
  EXPECT_EQ(state["storeRecovery"]["message"],
            "The data file was damaged when Brevane started. Its contents were kept in " + copy +
                " and a new, empty store was started; nothing was overwritten.");
  EXPECT_EQ(state["hasUsers"], false);
  // A start from a readable store says nothing.
  c.restart();
  EXPECT_FALSE(c.ok("auth_state").contains("storeRecovery"));
}

// A sign-in flood from outside: every call fails alike, the logged user name is cut to a bounded
// length, and the Argon2id checks never ran more than two at a time.
TEST(Login, AFloodOfFailuresIsCheckedTwoAtATimeAndLogsBoundedNames) {
  // The checks must be slow enough to overlap, or the peak could stay below two.
  core_test::use_real_password_cost();
  Core c;
  c.register_admin("admin");
  // About a million bytes, far beyond the length at which a name is cut in the log.
  const std::string huge(1 << 20, 'n');
  constexpr int kCallers = 12;
  std::vector<std::future<util::Result<json>>> calls;
  // The async policy gives each call its own thread. Deferred calls would run one after another
  // inside get() and never overlap.
  for (int i = 0; i < kCallers; ++i)
    calls.push_back(std::async(std::launch::async, [&, i] {
      // The index is captured by value because the loop goes on changing it while the threads run.
      // Caller 0 alone sends the huge name; the others use "nobody1" to "nobody11".
      return c.call("login",
                    {{"username", i == 0 ? huge : "nobody" + std::to_string(i)}, {"password", "wrong"}});
    }));
  for (auto& f : calls) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid username or password");
  }
  // The logged name is 255 characters followed by an ellipsis and the closing quote. The next
  // check finds no run of 256 anywhere in the log.
  ASSERT_TRUE(c.log_has(std::string(255, 'n') + "\u2026\""));
  EXPECT_EQ(c.log_text().find(std::string(256, 'n')), std::string::npos);
  // Equality tests both sides: a peak above two would break the limit, and one below two would
  // mean that the checks never overlapped.
  EXPECT_EQ(sign_in::PasswordChecks::process_peak(), 2u);
}
