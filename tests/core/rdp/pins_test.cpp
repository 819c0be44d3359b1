/*
 * Exercises the RDP certificate pin store from a first contact to trusting, refusing and resetting
 * a pin. check_pin compares a presented fingerprint with the pin file and parks an unknown one in
 * an in-memory pending list; trust_pin accepts only what is parked there and moves it into the
 * file, and reset_pin takes a pin out again. File and pending list are separate state shared by
 * the whole process, so the fixture clears both before each of its tests. Several tests rewrite
 * the file between two calls to stand for a change made elsewhere.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "rdp/pins.hpp"
#include "support/temp_dir.hpp"

namespace {

// A SHA-256 digest is 32 bytes, which unpadded base64 writes as 43 characters, so both constants
// have the shape of a real fingerprint.
const std::string kFp1 = "SHA256:" + std::string(43, 'A');
const std::string kFp2 = "SHA256:" + std::string(43, 'B');

// The pin path is process-wide and set once: every test works inside one folder and removes files.
class RdpPins : public ::testing::Test {
 protected:
  static testsupport::TempDir& dir() {
    static testsupport::TempDir d("rdp-pins");
    return d;
  }
  // Removing the file does not touch the pending list, which lives in memory, so both are reset
  // here. remove_all accepts a path that does not exist yet.
  void SetUp() override {
    rdp::set_pin_path(dir() / "rdp-known-hosts.json");
    std::filesystem::remove_all(rdp::pin_path());
    rdp::clear_pending_for_tests();
  }
  std::string file() { return testsupport::read_file(rdp::pin_path()); }
};

}  // namespace

TEST(RdpFingerprint, Sha256OfDerUnpadded) {
  // SHA-256 of the empty input.
  EXPECT_EQ(rdp::fingerprint_of_der(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(rdp::fingerprint_of_der("abc").size(), 7u + 43u);
}

TEST_F(RdpPins, FirstContactIsPendingThenTrustWritesTheFile) {
  // With no pin file at all the host counts as unknown, not as an error, and asking creates no
  // file.
  auto v = rdp::check_pin("host-a", 3389, kFp1);
  EXPECT_EQ(v.kind, rdp::PinVerdict::Kind::Required);
  EXPECT_EQ(rdp::list_pending(), (std::vector<rdp::PendingPin>{{"host-a", 3389, kFp1}}));
  EXPECT_FALSE(std::filesystem::exists(rdp::pin_path()));

  // Only the last character differs, so the whole fingerprint has to match the pending one.
  auto bad = rdp::trust_pin("host-a", 3389, kFp1.substr(0, kFp1.size() - 1) + "B");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "RDP trust request is no longer pending or its fingerprint changed");
  EXPECT_FALSE(std::filesystem::exists(rdp::pin_path()));

  ASSERT_TRUE(rdp::trust_pin("host-a", 3389, kFp1));
  EXPECT_TRUE(rdp::list_pending().empty());
  auto pins = rec::from_text<std::vector<rdp::RdpKnownHost>>(file());
  ASSERT_TRUE(pins);
  ASSERT_EQ(pins->size(), 1u);
  EXPECT_EQ((*pins)[0].host, "host-a");
  EXPECT_EQ((*pins)[0].fingerprint, kFp1);
  EXPECT_NE((*pins)[0].added_at.find("+00:00"), std::string::npos);
  EXPECT_EQ(file().rfind("[\n  {\n    \"host\": \"host-a\",\n    \"port\": 3389,", 0), 0u);
  EXPECT_NE(file().back(), '\n');
  EXPECT_FALSE(std::filesystem::exists(rdp::pin_path().string() + ".tmp"));

  EXPECT_EQ(rdp::check_pin("host-a", 3389, kFp1).kind, rdp::PinVerdict::Kind::Trusted);
  auto changed = rdp::check_pin("host-a", 3389, kFp2);
  EXPECT_EQ(changed.kind, rdp::PinVerdict::Kind::Mismatch);
  EXPECT_EQ(changed.expected, kFp1);
  EXPECT_TRUE(rdp::list_pending().empty());  // a changed certificate is never pending
  // Other port and other letter case are other pins.
  EXPECT_EQ(rdp::check_pin("host-a", 3390, kFp1).kind, rdp::PinVerdict::Kind::Required);
  EXPECT_EQ(rdp::check_pin("HOST-A", 3389, kFp1).kind, rdp::PinVerdict::Kind::Required);
  // The two are host-a:3390 and HOST-A:3389; host-a:3389 left the list when it was trusted.
  EXPECT_EQ(rdp::list_pending().size(), 2u);
}

TEST_F(RdpPins, TrustAgainstExistingPins) {
  testsupport::write_file(rdp::pin_path(),
                          R"([{"host":"h","port":1,"fingerprint":")" + kFp1 + R"(","addedAt":"2026-01-01T00:00:00+00:00"}])");
  auto before = file();
  // Same fingerprint already pinned: success, nothing written, pending cleared.
  rdp::check_pin("h", 1, kFp2);  // mismatch does not park it
  EXPECT_FALSE(rdp::trust_pin("h", 1, kFp2));
  rdp::clear_pending_for_tests();
  // The file is emptied so that check_pin parks the fingerprint, then the pin is put back, as if
  // another writer had stored it between the question and the answer.
  testsupport::write_file(rdp::pin_path(), "[]");
  rdp::check_pin("h", 1, kFp1);
  testsupport::write_file(rdp::pin_path(), before);
  ASSERT_TRUE(rdp::trust_pin("h", 1, kFp1));
  // The prepared text is compact and has a fixed addedAt, so any rewrite would show up as a
  // difference.
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(rdp::list_pending().empty());
  // A different pin for the pair refuses and keeps the pending entry.
  testsupport::write_file(rdp::pin_path(), "[]");
  rdp::check_pin("h", 1, kFp2);
  testsupport::write_file(rdp::pin_path(), before);
  auto r = rdp::trust_pin("h", 1, kFp2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not save RDP trust pin: RDP certificate fingerprint changed");
  EXPECT_EQ(rdp::list_pending().size(), 1u);
  EXPECT_EQ(file(), before);
}

TEST_F(RdpPins, InvalidFileIsReportedAndLeftAlone) {
  struct Case {
    std::string text;
  } cases[] = {{"{}"}, {"[{\"host\":\"h\",\"port\":1}]"}, {"not json"}, {"[{\"host\":\"h\",\"port\":70000,\"fingerprint\":\"x\",\"addedAt\":\"t\"}]"}};
  // In turn: an object instead of an array, an entry with fields missing, text that is no JSON,
  // and a port above the 16-bit limit of 65535.
  for (const auto& c : cases) {
    rdp::clear_pending_for_tests();
    testsupport::write_file(rdp::pin_path(), c.text);
    auto v = rdp::check_pin("h", 1, kFp1);
    EXPECT_EQ(v.kind, rdp::PinVerdict::Kind::Error) << c.text;
    EXPECT_FALSE(v.error.empty());
    auto reset = rdp::reset_pin("h", 1, kFp1);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().message.rfind("RDP pin file is invalid: ", 0), 0u) << reset.error().message;
    EXPECT_EQ(file(), c.text);
  }
  // Pending made while the file was valid; trust then meets the broken file.
  testsupport::write_file(rdp::pin_path(), "[]");
  rdp::check_pin("h", 1, kFp1);
  testsupport::write_file(rdp::pin_path(), "[1]");
  auto t = rdp::trust_pin("h", 1, kFp1);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message.rfind("could not save RDP trust pin: ", 0), 0u);
  EXPECT_EQ(file(), "[1]");
}

TEST_F(RdpPins, ResetRules) {
  // Unlike check_pin, a reset treats a missing file as an error.
  auto missing = rdp::reset_pin("h", 1, kFp1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not read RDP pins: No such file or directory");

  testsupport::write_file(rdp::pin_path(), "[]");
  EXPECT_EQ(rdp::reset_pin("h", 1, kFp1).error().message, "no RDP certificate pin for h:1");

  rdp::check_pin("h", 1, kFp1);
  ASSERT_TRUE(rdp::trust_pin("h", 1, kFp1));
  rdp::check_pin("h", 2, kFp2);
  ASSERT_TRUE(rdp::trust_pin("h", 2, kFp2));
  auto before = file();
  // The caller passes the fingerprint it was shown; h:1 holds kFp1, so kFp2 counts as outdated and
  // nothing is removed.
  EXPECT_EQ(rdp::reset_pin("h", 1, kFp2).error().message,
            "RDP pin changed since the confirmation was shown; reload before resetting.");
  EXPECT_EQ(file(), before);
  rdp::check_pin("h", 3, kFp1);  // pending elsewhere stays
  ASSERT_TRUE(rdp::reset_pin("h", 1, kFp1));
  auto pins = rec::from_text<std::vector<rdp::RdpKnownHost>>(file());
  ASSERT_TRUE(pins);
  ASSERT_EQ(pins->size(), 1u);
  EXPECT_EQ((*pins)[0].port, 2);
  ASSERT_TRUE(rdp::reset_pin("h", 2, kFp2));
  // Removing the last pin leaves an empty array, not a missing file.
  EXPECT_EQ(file(), "[]");
  EXPECT_EQ(rdp::list_pending().size(), 1u);
  EXPECT_EQ(rdp::check_pin("h", 1, kFp1).kind, rdp::PinVerdict::Kind::Required);
}

TEST_F(RdpPins, FailedWriteKeepsTheOldFile) {
  testsupport::write_file(rdp::pin_path(), "[]");
  // A folder where the temporary file must go makes the write fail.
  std::filesystem::path tmp = rdp::pin_path();
  // Gives rdp-known-hosts.json.tmp, the pin path with .tmp appended.
  tmp.replace_extension("json.tmp");
  std::filesystem::create_directories(tmp);
  rdp::check_pin("h", 1, kFp1);
  auto r = rdp::trust_pin("h", 1, kFp1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("could not save RDP trust pin: ", 0), 0u);
  EXPECT_EQ(file(), "[]");
  EXPECT_EQ(rdp::list_pending().size(), 1u);
  // SetUp removes only the pin file, so a folder left here would make later writes in this process
  // fail too.
  std::filesystem::remove_all(tmp);
}
