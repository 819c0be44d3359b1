/*
 * Checks that a password hash verifies only its own password, that a stored text with any of the
 * listed defects is refused, and that a reduced hashing cost needs two environment settings. One
 * test splits a good hash with fields_of, changes a field, puts it together again with join and
 * verifies the result. The fixture's hash is made once, before its first test, and is then only
 * read or copied. The environment is state shared by the whole process: the fixture expects the
 * normal cost, while the last test switches the low cost on and ends with both settings removed.
 */
#include "passwords/passwords.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/base64.hpp"

namespace {

// The salt and the hash of a stored value are unpadded base64.
std::string encode_b64(const unsigned char* data, std::size_t len) {
  return util::base64_encode(data, len, util::Base64::unpadded);
}
std::optional<std::string> decode_b64(std::string_view text) {
  return util::base64_decode(text, util::Base64::unpadded);
}
using passwords::hash_password;
using passwords::verify_password;

// Splits "bvpw1$m$t$p$salt$hash" into its six fields.
std::vector<std::string> fields_of(const std::string& text) {
  // Empty fields are kept, so "bvpw1$" gives two fields, "bvpw1" and an empty one. Malformed texts
  // can therefore be rebuilt exactly.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find('$', start);
    // For the last field `at` is npos, and npos - start is still at least as long as what remains,
    // so substr takes the rest of the text.
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// The inverse of fields_of: the separator goes before each field except the first, so a seventh
// field simply adds one more "$".
std::string join(const std::vector<std::string>& f) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "$" : "") + f[i];
  return out;
}

// One hash serves the whole suite because each costs 65536 KiB of memory and three passes. Tests
// that need a variant change a copy.
class PasswordHash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto h = hash_password("Correct horse");
    // A failed ASSERT returns from here, so the missing result is not read and hashed_ stays
    // empty.
    ASSERT_TRUE(h) << h.error().message;
    hashed_ = *h;
  }
  static std::string hashed_;
};
std::string PasswordHash::hashed_;

TEST_F(PasswordHash, TextFormHasFixedParametersAndLength) {
  // The fields take 5 + 5 + 1 + 1 + 22 + 43 = 77 characters, and five separators make 82.
  EXPECT_EQ(hashed_.size(), 82u);
  auto f = fields_of(hashed_);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], "bvpw1");
  EXPECT_EQ(f[1], "65536");
  EXPECT_EQ(f[2], "3");
  EXPECT_EQ(f[3], "1");
  // Unpadded base64 carries six bits a character: a 16-byte salt (128 bits) needs 22 and a 32-byte
  // hash (256 bits) needs 43.
  EXPECT_EQ(f[4].size(), 22u);
  EXPECT_EQ(f[5].size(), 43u);
  EXPECT_EQ(decode_b64(f[4])->size(), 16u);
  EXPECT_EQ(decode_b64(f[5])->size(), 32u);
}

TEST_F(PasswordHash, ChecksItsOwnPasswordOnly) {
  EXPECT_TRUE(verify_password(hashed_, "Correct horse"));
  EXPECT_FALSE(verify_password(hashed_, "correct horse"));
  EXPECT_FALSE(verify_password(hashed_, "Correct horse "));
  EXPECT_FALSE(verify_password(hashed_, ""));
}

TEST_F(PasswordHash, FreshSaltEachTime) {
  auto again = hash_password("Correct horse");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, hashed_);
  EXPECT_NE(fields_of(*again)[4], fields_of(hashed_)[4]);
  EXPECT_TRUE(verify_password(*again, "Correct horse"));
}

TEST_F(PasswordHash, PlusSignBeforeMemoryIsAccepted) {
  auto f = fields_of(hashed_);
  f[1] = "+65536";
  EXPECT_TRUE(verify_password(join(f), "Correct horse"));
}

TEST_F(PasswordHash, MalformedTextsGiveFalse) {
  auto f = fields_of(hashed_);
  struct Case {
    const char* what;
    int field;  // -1: append a field
    std::string value;
  };
  // Each row spoils one field of a hash that verifies. 4294967296 is 2^32, one more than a u32
  // holds, and "AAAA" decodes to three bytes where Argon2 wants at least eight. The foreign
  // character replaces the last one, so the salt keeps its 22 characters.
  const std::vector<Case> cases = {
      {"extra field", -1, "x"},
      {"memory below minimum", 1, "32768"},
      {"passes below minimum", 2, "2"},
      {"two lanes", 3, "2"},
      {"zero lanes", 3, "0"},
      {"empty memory", 1, ""},
      {"lone plus", 1, "+"},
      {"two plus signs", 1, "++65536"},
      {"negative passes", 2, "-3"},
      {"memory beyond u32", 1, "4294967296"},
      {"memory above the cap", 1, "2097152"},
      {"passes above the cap", 2, "11"},
      {"padded salt", 4, f[4] + "=="},
      {"padded hash", 5, f[5] + "="},
      {"salt with foreign character", 4, f[4].substr(0, 21) + "-"},
      {"hash of 31 bytes", 5,
       encode_b64(reinterpret_cast<const unsigned char*>(std::string(31, 'a').data()), 31)},
      {"hash of 33 bytes", 5,
       encode_b64(reinterpret_cast<const unsigned char*>(std::string(33, 'a').data()), 33)},
      {"salt shorter than argon2 allows", 4, "AAAA"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one case's damage out of the next.
    auto g = f;
    if (c.field < 0)
      g.push_back(c.value);
    else
      g[static_cast<std::size_t>(c.field)] = c.value;
    EXPECT_FALSE(verify_password(join(g), "Correct horse")) << c.what;
  }
  EXPECT_FALSE(verify_password("bvpw1$", "Correct horse"));
  EXPECT_FALSE(verify_password("bvpw1$65536$3$1$", ""));
}

TEST(PasswordBase64, StrictUnpaddedStandardAlphabet) {
  // The length is given because the third byte is NUL, where a plain C string would end.
  const std::string raw("\xfb\xff\x00\x10z", 5);
  auto enc = encode_b64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  EXPECT_EQ(enc, "+/8AEHo");
  EXPECT_EQ(decode_b64(enc), raw);
  // Empty text is valid and decodes to an empty string, which differs from the empty optional of a
  // refusal.
  EXPECT_EQ(decode_b64(""), std::string());
  EXPECT_FALSE(decode_b64("+/8AEHp"));  // leftover bits not zero
  EXPECT_FALSE(decode_b64("A"));        // cannot end after six bits
  EXPECT_FALSE(decode_b64("AB=="));
  EXPECT_FALSE(decode_b64("A_"));
}

TEST(LegacyPassword, ComparedAsTheExactBytes) {
  EXPECT_TRUE(verify_password("Hunter2", "Hunter2"));
  EXPECT_FALSE(verify_password("Hunter2", "Hunter2 "));
  EXPECT_FALSE(verify_password("Hunter2", "hunter2"));
  EXPECT_FALSE(verify_password("Hunter2", "Hunter"));
  EXPECT_TRUE(verify_password("", ""));
  EXPECT_FALSE(verify_password("", "x"));
  EXPECT_FALSE(verify_password("x", ""));
  // Close to the prefix but not it: still a plain legacy value.
  EXPECT_TRUE(verify_password("bvpw1", "bvpw1"));
}

// The low cost is a test run's only: both settings are needed, and a hash made at it is refused
// again as soon as they are gone, so a shipped process never accepts one.
TEST(PasswordCost, LowOnlyInATestRunThatAsksForIt) {
  struct Case {
    const char* test_run;
    const char* cost;
    bool low;
  } cases[] = {{nullptr, nullptr, false}, {"1", nullptr, false}, {nullptr, "low", false}, {"0", "low", false},
               {"1", "LOW", false},       {"1", "", false},      {"1", "low", true}};
  // A null value removes the variable, so "not set" and "set to an empty text" are separate cases.
  auto put = [](const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  for (const auto& c : cases) {
    put("BREVANE_TEST_RUN", c.test_run);
    put("BREVANE_TEST_PASSWORD_COST", c.cost);
    const auto cost = passwords::cost();
    const auto want = c.low ? passwords::kTestCost : passwords::Cost{};
    const std::string label = std::string(c.test_run ? c.test_run : "-") + " " + (c.cost ? c.cost : "-");
    EXPECT_EQ(cost.memory_kib, want.memory_kib) << label;
    EXPECT_EQ(cost.passes, want.passes) << label;
  }
  // The last row of the table leaves both settings on, so this hash is made at the low cost. That
  // row has to stay last.
  auto low = hash_password("Correct horse");
  ASSERT_TRUE(low);
  EXPECT_EQ(fields_of(*low)[1], std::to_string(passwords::kTestCost.memory_kib));
  EXPECT_EQ(fields_of(*low)[2], std::to_string(passwords::kTestCost.passes));
  EXPECT_TRUE(verify_password(*low, "Correct horse"));
  // Taking away one of the two settings is enough for the refusal.
  put("BREVANE_TEST_PASSWORD_COST", nullptr);
  EXPECT_FALSE(verify_password(*low, "Correct horse"));
  put("BREVANE_TEST_RUN", nullptr);
}

}  // namespace
