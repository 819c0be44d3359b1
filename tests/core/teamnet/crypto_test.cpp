// Sealing, the offline team file, fingerprints and tokens.
#include "teamnet/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <regex>

#include "teamnet/tls.hpp"
#include "util/base64.hpp"

namespace {

using teamnet::Bytes;

TEST(TeamSeal, RoundTripsAndRefusesWrongKeyDamageAndTruncation) {
  const std::string token = teamnet::random_hex(32);
  auto a = teamnet::seal(token, "snapshot text").value();
  auto b = teamnet::seal(token, "snapshot text").value();
  // Sealing adds a fixed 40 bytes, so the 13 characters here become 53 bytes.
  EXPECT_EQ(a.size(), std::string("snapshot text").size() + 40);
  EXPECT_NE(a, b);  // a fresh nonce each time
  EXPECT_EQ(teamnet::open(token, a).value(), "snapshot text");
  EXPECT_EQ(teamnet::open(token, b).value(), "snapshot text");
  EXPECT_EQ(teamnet::open(teamnet::random_hex(32), a).error().message, "could not open the snapshot");
  // One bit is flipped at the first byte, on each side of offset 24 and at the last byte, here 0,
  // 23, 24 and 52. Each must make the whole message fail, with no partial text returned.
  for (std::size_t i : {std::size_t(0), std::size_t(23), std::size_t(24), a.size() - 1}) {
    // A new copy each round keeps the damage to a single byte; flips that added up could not show
    // that each position is covered.
    Bytes damaged = a;
    damaged[i] ^= 1;
    EXPECT_EQ(teamnet::open(token, damaged).error().message, "could not open the snapshot") << i;
  }
  auto empty = teamnet::seal(token, "").value();
  // An empty text is valid and gives the shortest sealed form, the 40 bytes of overhead alone.
  ASSERT_EQ(empty.size(), 40u);
  EXPECT_EQ(teamnet::open(token, empty).value(), "");
  // One byte less, 39, can no longer hold the overhead. That is reported as truncation, apart from
  // the error for a wrong key or damage.
  empty.pop_back();
  EXPECT_EQ(teamnet::open(token, empty).error().message, "snapshot is truncated");
}

TEST(TeamFile, SealsUnderAPassphraseOfTwelveCharacters) {
  struct Case {
    std::string passphrase;
    bool accepted;
  };
  // The limit counts characters and not bytes. The last row tells the two apart: eleven two-byte
  // letters make 22 bytes, well above twelve, and must still be refused.
  const Case cases[] = {
      {"elevenchars", false},
      {"twelve chars", true},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       true},  // 12 characters, 24 bytes
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       false},  // 11 characters, 22 bytes
  };
  for (const auto& c : cases) {
    auto sealed = teamnet::seal_offline(c.passphrase, "{}");
    EXPECT_EQ(sealed.has_value(), c.accepted) << c.passphrase;
    if (!c.accepted) {
      // The error may be read only on a refused row, since an accepted one holds a value instead.
      EXPECT_EQ(sealed.error().message, "team file passphrase must be at least 12 characters");
    }
  }
}

TEST(TeamFile, OpensOnlyTheRightFileWithTheRightPassphrase) {
  const std::string pass = "correct horse battery";
  auto file = teamnet::seal_offline(pass, "").value();
  // The fixed cost of a file is 64 bytes, 24 more than the 40 that a plain seal adds.
  ASSERT_EQ(file.size(), 64u);
  EXPECT_EQ(teamnet::open_offline(file, pass).value(), "");
  auto other = teamnet::seal_offline(pass, "").value();
  // Passphrase and content are the same, so only fresh random parts can make the two files differ.
  EXPECT_NE(file, other);

  auto text = teamnet::seal_offline(pass, "payload").value();
  EXPECT_EQ(teamnet::open_offline(text, pass).value(), "payload");
  // This passphrase is longer than the minimum, so the refusal comes from the failed opening and
  // not from the length rule.
  EXPECT_EQ(teamnet::open_offline(text, "wrong passphrase!").error().message, "could not open the snapshot");
  for (std::size_t i : {std::size_t(8), std::size_t(30), text.size() - 1}) {  // salt, nonce, tag
    Bytes damaged = text;
    damaged[i] ^= 0x80;
    EXPECT_EQ(teamnet::open_offline(damaged, pass).error().message, "could not open the snapshot") << i;
  }
  // 63 bytes is one less than the empty file above, the smallest there can be.
  Bytes short_file(63, 0);
  EXPECT_EQ(teamnet::open_offline(short_file, pass).error().message, "wrong passphrase or damaged team file");
  // One byte over the limit, and refused with the same message as a file that is too short.
  Bytes huge(teamnet::kMaxTeamFileBytes + 1, 0);
  EXPECT_EQ(teamnet::open_offline(huge, pass).error().message, "wrong passphrase or damaged team file");
  // Only the first byte changes and the passphrase is right, so the leading marker is what is
  // judged here. It has its own message, which tells a user who picked the wrong file from one who
  // mistyped.
  Bytes foreign = file;
  foreign[0] = 'X';
  EXPECT_EQ(teamnet::open_offline(foreign, pass).error().message, "this is not a Brevane team file");
}

TEST(TeamTokens, AreHexOfTheRightLengthAndHashAsSha256) {
  const std::string t = teamnet::random_hex(32);
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(teamnet::random_hex(0), "");
  // Compared with a fixed digest, so another algorithm, an added salt or upper-case output would
  // fail here.
  EXPECT_EQ(teamnet::token_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(teamnet::equal_constant_time("abc", "abc"));
  EXPECT_FALSE(teamnet::equal_constant_time("abc", "abd"));
  // Different lengths compare as unequal, even when one string is the start of the other.
  EXPECT_FALSE(teamnet::equal_constant_time("abc", "abcd"));
}

TEST(TeamBase64, IsStandardWithPadding) {
  EXPECT_EQ(util::base64_encode("ab"), "YWI=");
  EXPECT_EQ(util::base64_decode<teamnet::Bytes>("YWI=").value(), (Bytes{'a', 'b'}));
  // In order: padding left out, a character outside the alphabet, data after the padding, the
  // underscore of the URL variant, and bytes above 0x7F. Those last are negative where char is
  // signed, so a decoder must not use them directly as a table index.
  for (const char* bad : {"YWI", "YW*=", "YWI=YWI=x", "YW_=", "\xD1\xFF\xFF\xFF"})
    EXPECT_FALSE(util::base64_decode<teamnet::Bytes>(bad)) << bad;
}

TEST(TeamFingerprint, ReadsTypedFormsAndRefusesOthers) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string colons;
  // Builds the form 00:11:22 and so on: 32 pairs, with no colon before the first.
  for (std::size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  const auto want = teamnet::parse_fingerprint(hex).value();
  // The third form is broken up by a space, a newline, a tab, a no-break space and an ideographic
  // space. Its pieces of 20, 30 and 14 digits still add up to 64.
  for (const std::string& form :
       {colons, upper, hex.substr(0, 20) + " \n\t" + hex.substr(20, 30) + "\u00a0\u3000" + hex.substr(50)})
    EXPECT_EQ(teamnet::parse_fingerprint(form).value(), want) << form;
  struct Bad {
    std::string text, message;
  };
  // The lengths are 63, 65 and 0, then 64 with one letter that is not hex. Only the last has the
  // right length, so only it reaches the digit check.
  const Bad bad[] = {{hex.substr(1), "that fingerprint is not the right length"},
                     {hex + "0", "that fingerprint is not the right length"},
                     {"", "that fingerprint is not the right length"},
                     {"g" + hex.substr(1), "that fingerprint is not valid hex"}};
  for (const auto& b : bad)
    EXPECT_EQ(teamnet::parse_fingerprint(b.text).error().message, b.message) << b.text;
}

TEST(TeamIdentity, IsASelfSignedP256CertificateForTheTeamName) {
  auto id = teamnet::generate_identity().value();
  // The fingerprint is taken over the whole certificate in DER form, so any change to the
  // certificate changes it.
  EXPECT_EQ(id.fingerprint, teamnet::fingerprint_hex(id.cert_der));
  EXPECT_TRUE(std::regex_match(id.fingerprint, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(teamnet::key_matches_cert(id.cert_der, id.key_der));
  auto other = teamnet::generate_identity().value();
  EXPECT_FALSE(teamnet::key_matches_cert(id.cert_der, other.key_der));
  EXPECT_TRUE(teamnet::acceptor_from_der(id.cert_der, id.key_der));
  // Certificate and key are each valid but do not belong together. Only the prefix is compared, as
  // the reason after it is left open.
  EXPECT_EQ(teamnet::acceptor_from_der(id.cert_der, other.key_der)
                .error()
                .message.rfind("TLS certificate setup failed: ", 0),
            0u);
  // The name a member asks for is in the subject alternative names.
  const unsigned char* p = id.cert_der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(id.cert_der.size()));
  ASSERT_NE(cert, nullptr);
  // The call returns 1 for a match, 0 for none and a negative number for an error, so the result
  // is compared with 1 and not just taken as true.
  EXPECT_EQ(X509_check_host(cert, "brevane-team", 0, 0, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert)), 256);
  // The test owns the parsed certificate. The checks above use EXPECT, which does not leave the
  // function, so this line is reached even when one fails.
  X509_free(cert);
}

}  // namespace
