/*
 * Checks the remembered sign-in, a keychain record of token, user id and expiry that counts only
 * beside a matching digest stored apart from it. Some tests go through the commands
 * remember_session, resume_session and logout; others call issue and resume directly and pass the
 * clock in, so expiry is tested without waiting. The usual path is to issue or plant a record,
 * resume it, and then read kRecordEntry, because a refused record must also be gone from the
 * keychain.
 */
#include "sign_in/remembered.hpp"

#include "support/core_fixture.hpp"

using namespace core_test;

namespace {
// Writes made through this object are read back with secret(), so it works on the same entries as
// the commands.
sign_in::KeychainSessionPersistence keychain;

// Builds the record text only. No digest is stored, so the caller decides whether the record has a
// matching one.
std::string record(const std::string& token, const std::string& user, std::uint64_t expires) {
  return json{{"token", token}, {"userId", user}, {"expiresAt", expires}}.dump();
}
}  // namespace

TEST(RememberedSignIn, SurvivesARestartAndEndsWithLogout) {
  Core c;
  EXPECT_EQ(c.err("remember_session"), "sign in to continue");
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));
  auto admin = c.register_admin();
  EXPECT_EQ(c.ok("remember_session"), json(nullptr));
  auto first = secret(std::string(sign_in::kRecordEntry));
  ASSERT_TRUE(first);
  // Remembering again replaces the record with a different one instead of keeping the first.
  EXPECT_EQ(c.ok("remember_session"), json(nullptr));
  auto text = secret(std::string(sign_in::kRecordEntry));
  ASSERT_TRUE(text);
  EXPECT_NE(*first, *text);
  auto rec = json::parse(*text);
  EXPECT_EQ(rec["token"].get<std::string>().size(), 43u);
  EXPECT_EQ(rec["userId"], admin["id"]);
  EXPECT_EQ(c.store_text().find(rec["token"].get<std::string>()), std::string::npos);

  c.restart();
  // A restart alone signs nobody in; the record takes effect only once resume_session is called.
  EXPECT_TRUE(c.ok("auth_state")["currentUser"].is_null());
  EXPECT_EQ(c.ok("resume_session")["id"], admin["id"]);
  EXPECT_EQ(c.ok("auth_state")["currentUser"]["id"], admin["id"]);
  EXPECT_EQ(secret(std::string(sign_in::kRecordEntry)), text);  // neither renewed nor replaced

  c.ok("logout");
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));
  EXPECT_TRUE(c.ok("resume_session").is_null());
}

TEST(RememberedSignIn, AWrittenOrAlteredRecordSignsNobodyIn) {
  Core c;
  auto admin = c.register_admin();
  c.ok("logout");
  const std::string id = admin["id"];
  // Well formed, but never issued: no matching digest beside it.
  ASSERT_TRUE(vault::set_secret(sign_in::kRecordEntry, record(std::string(43, 'A'), id, 4102444800)));
  // The expiry lies far ahead, so the refusal cannot come from the clock.
  EXPECT_TRUE(c.ok("resume_session").is_null());
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));

  // Issued for another id, then pointed at the admin.
  ASSERT_TRUE(sign_in::issue(keychain, "user-other", sign_in::unix_now().value(), 1000));
  auto issued = json::parse(*secret(std::string(sign_in::kRecordEntry)));
  // The digest covers the whole record text, so changing the id leaves the stored digest without a
  // match although the token was really issued.
  issued["userId"] = id;
  ASSERT_TRUE(vault::set_secret(sign_in::kRecordEntry, issued.dump()));
  EXPECT_TRUE(c.ok("resume_session").is_null());
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));
  EXPECT_TRUE(c.ok("auth_state")["currentUser"].is_null());
}

TEST(RememberedSignIn, ExpiryBoundaryAndLifetimeZero) {
  Core c;
  ASSERT_TRUE(sign_in::issue(keychain, "user-1", 1000, sign_in::kRememberLifetimeSecs));
  // Issued at 1000 for 2592000 seconds, the record expires at 2593000. It still resumes at 2592999
  // and is refused and deleted at 2593000, so the expiry second itself is already too late.
  EXPECT_EQ(sign_in::resume(keychain, 1000 + 2591999).value(), std::optional<std::string>("user-1"));
  EXPECT_EQ(sign_in::resume(keychain, 1000 + 2592000).value(), std::nullopt);
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));

  // A lifetime of zero is raised to one second: 50 + 1 = 51.
  ASSERT_TRUE(sign_in::issue(keychain, "user-1", 50, 0));
  EXPECT_EQ(json::parse(*secret(std::string(sign_in::kRecordEntry)))["expiresAt"], 51);
  EXPECT_EQ(sign_in::issue(keychain, " \t", 50, 10).error().message,
            "cannot remember a session without an authenticated user");
  EXPECT_EQ(
      sign_in::issue(keychain, "user-1", std::numeric_limits<std::uint64_t>::max() - 5, 10).error().message,
      "session expiry is out of range");
  // Both refused calls above left the earlier record in place, and clock 0 is before its expiry of
  // 51.
  EXPECT_EQ(sign_in::resume(keychain, 0).value(), std::optional<std::string>("user-1"));
  ASSERT_TRUE(sign_in::KeychainSessionPersistence::clear_remembered());
  EXPECT_EQ(sign_in::resume(keychain, 0).value(), std::nullopt);
}

TEST(RememberedSignIn, MalformedRecordsAreDeletedEvenWithAMatchingDigest) {
  Core c;
  const std::string good(43, 'a');
  const std::string cases[] = {
      record(std::string(42, 'a'), "user-1", 9999), record(std::string(44, 'a'), "user-1", 9999),
      record(std::string(42, 'a') + "+", "user-1", 9999), record(std::string(42, 'a') + "/", "user-1", 9999),
      record(std::string(42, 'a') + "=", "user-1", 9999), record(good, "  ", 9999),
      json{{"token", good}, {"userId", "user-1"}}.dump(), "not json",
  };
  for (const auto& text : cases) {
    ASSERT_TRUE(keychain.save(text));
    // Saving the right digest, with clock 10 well before 9999, leaves the form of the record as
    // the only reason to refuse it.
    ASSERT_TRUE(keychain.save_digest(sign_in::record_digest(text)));
    EXPECT_EQ(sign_in::resume(keychain, 10).value(), std::nullopt) << text;
    EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry))) << text;
  }
  // The same form with a valid token resumes: the cases above fail on their own fault.
  const std::string fine = record(good, "user-1", 9999);
  ASSERT_TRUE(keychain.save(fine));
  ASSERT_TRUE(keychain.save_digest(sign_in::record_digest(fine)));
  EXPECT_EQ(sign_in::resume(keychain, 10).value(), std::optional<std::string>("user-1"));
}

TEST(RememberedSignIn, ARecordForARemovedUserIsDeleted) {
  Core c;
  c.register_admin();
  // Digest and expiry are both good here; what fails is that no account has this id.
  ASSERT_TRUE(sign_in::issue(keychain, "user-gone", sign_in::unix_now().value(), 1000));
  EXPECT_TRUE(c.ok("resume_session").is_null());
  EXPECT_FALSE(secret(std::string(sign_in::kRecordEntry)));
}
