// The two key protections' building blocks: Argon2id's accepted costs, the HKDF info, the
// key-file identity as openssl reads it, PEM block finding and key-file parsing.
#include <gtest/gtest.h>

#include "backup/bundle.hpp"
#include "bundle_support.hpp"

namespace {

using namespace backup;
using namespace bundle_test;

// The refused cases sit just outside a limit. Memory must be at least 8 KiB per lane, so 15 KiB
// fails for two lanes, which need 16. Likewise 17 or 0 iterations, 9 or 0 lanes, and 1048577 KiB,
// one above 1 GiB, are refused.
TEST(BundleKeys, ArgonCostsOutsideTheRangesAreRefused) {
  const Bytes salt(16, 7);
  struct Case {
    std::uint32_t mem, it, lanes;
    bool ok;
  } cases[] = {{65536, 3, 1, true}, {8, 1, 1, true},   {15, 1, 2, false}, {8, 17, 1, false},
               {8, 0, 1, false},    {64, 1, 0, false}, {64, 1, 9, false}, {1048577, 1, 1, false}};
  for (const auto& c : cases) {
    auto k = derive_password_key("pw", salt, c.mem, c.it, c.lanes);
    EXPECT_EQ(k.has_value(), c.ok) << c.mem << "/" << c.it << "/" << c.lanes;
    if (!c.ok) {
      EXPECT_EQ(k.error().message, "unsupported key-derivation parameters in bundle header");
    }
  }
  // An empty password still derives a key. The two calls differ only in the salt, so the salt
  // alone must change the result.
  auto empty = derive_password_key("", salt, 8, 1, 1);
  auto other_salt = derive_password_key("", Bytes(16, 8), 8, 1, 1);
  ASSERT_TRUE(empty && other_salt);
  EXPECT_EQ(empty->size(), 32u);
  EXPECT_NE(*empty, *other_salt);
}

TEST(BundleKeys, TheHkdfInfoIsTheLabelAndBothPoints) {
  const Bytes eph(65, 1), rcpt(65, 2);
  const Bytes info = ecdh_info(eph, rcpt);
  // A 35-byte label and two uncompressed P-256 points of 65 bytes make 165, with the ephemeral
  // point at 35 and the recipient's at 100. Different fill bytes reveal swapped points.
  ASSERT_EQ(info.size(), 165u);
  EXPECT_EQ(Bytes(info.begin() + 35, info.begin() + 100), eph);
  EXPECT_EQ(Bytes(info.begin() + 100, info.end()), rcpt);
  EXPECT_NE(wrap_aad(BackupMode::password, "argon2id"), wrap_aad(BackupMode::certificate, "argon2id"));
  // The text "certificate/x" has 13 characters and follows a 17-byte prefix, 30 in all.
  EXPECT_EQ(wrap_aad(BackupMode::certificate, "x").size(), 17u + std::string("certificate/x").size());
}

// The identity as openssl sees it: the subject's one common name, the validity, and the key.
TEST(BundleKeys, TheIdentityReadsWithOpenssl) {
  testsupport::TempDir dir;
  // Labels are trimmed: one of blanks alone gives the plain name, without a dash.
  struct Case {
    std::string label, subject;
  } cases[] = {{"   ", "CN=Brevane bundle"}, {"  nightly  ", "CN=Brevane bundle \u2014 nightly"}};
  for (const auto& c : cases) {
    auto id = generate_identity(c.label);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->public_key.size(), 65u);
    const auto key = dir / "id.bvkey.pem";
    testsupport::write_file(key, text_of(key_file_text("b.bvbundle", *id)));
    const auto out = dir / "x509.txt";
    ASSERT_EQ(run_to("openssl x509 -in " + key.string() +
                         " -noout -nameopt utf8,sep_comma_plus_space -subject -startdate -enddate",
                     out),
              0);
    const std::string x509 = testsupport::read_file(out);
    EXPECT_NE(x509.find("subject=" + c.subject + "\n"), std::string::npos) << x509;
    // The dates are fixed, so they do not depend on the clock at export.
    EXPECT_NE(x509.find("notBefore=Jan  1 00:00:00 1975 GMT"), std::string::npos) << x509;
    EXPECT_NE(x509.find("notAfter=Jan  1 00:00:00 4096 GMT"), std::string::npos) << x509;
    // The private key must be found in the same file, behind the comment lines and the
    // certificate.
    ASSERT_EQ(run("openssl pkey -in " + key.string() + " -check -noout"), 0);
    const std::string text = text_of(key_file_text("b.bvbundle", *id));
    // rfind with position 0 can match only at the start, so this tests the prefix without
    // searching further.
    EXPECT_EQ(
        text.rfind("# Brevane bundle identity \u2014 KEEP THIS FILE SAFE.\n# It is the ONLY way to import "
                   "b.bvbundle.\n# Anyone holding it can read every secret in that bundle.\n"
                   "-----BEGIN CERTIFICATE-----\n",
                   0),
        0u);
    // Reading the file back must give the key pair whose public point went into the identity.
    auto parsed = parse_private_key(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->public_point(), id->public_key);
  }
}

TEST(BundleKeys, KeyFilesAreReadFromTheirKeyBlocks) {
  testsupport::TempDir dir;
  const auto sec1 = dir / "sec1.pem";
  // ecparam writes the older SEC1 form of the key, while generate_identity gives PKCS#8; both must
  // be readable.
  ASSERT_EQ(run("openssl ecparam -name prime256v1 -genkey -noout -out " + sec1.string()), 0);
  const auto rsa = dir / "rsa.pem";
  ASSERT_EQ(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + rsa.string()), 0);
  const std::string sec1_text = testsupport::read_file(sec1);
  auto id = generate_identity("");
  ASSERT_TRUE(id);
  std::string damaged_pkcs8 = text_of(id->key_pem);
  // Swaps one character inside the block for another valid base64 letter, so the markers and the
  // encoding stay intact but the key does not.
  damaged_pkcs8[40] = damaged_pkcs8[40] == 'A' ? 'B' : 'A';
  const std::string missing = "that file does not contain a usable Brevane bundle key";
  // A damaged block does not end the search: the SEC1 key behind it is still used. A certificate
  // alone, an RSA key and an empty text all give the same message.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {sec1_text, true},
      {id->certificate_pem, false},
      {damaged_pkcs8 + sec1_text, true},
      {testsupport::read_file(rsa), false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto k = parse_private_key(c.text);
    EXPECT_EQ(k.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(k.error().message, missing);
    }
  }
}

TEST(BundleKeys, BeginMarkersCountOnlyAtALineStart) {
  const std::string block = "-----BEGIN X-----\nAA==\n-----END X-----";
  EXPECT_EQ(pem_block("junk " + block + "\n", "X"), std::nullopt);
  // The result is the block alone, from its BEGIN to the last dash of its END line, without the
  // newlines around it.
  EXPECT_EQ(pem_block("a\n" + block + "\ntail", "X"), std::string_view(block));
  // A BEGIN directly behind another block's END marker counts too, even with no newline between
  // them.
  EXPECT_EQ(pem_block("-----END Y-----" + block, "X"), std::string_view(block));
  // The first 20 characters reach just past the BEGIN line to "AA", so there is no END marker and
  // nothing is found.
  EXPECT_EQ(pem_block(block.substr(0, 20), "X"), std::nullopt);
}

}  // namespace
