// The host's TLS identity and invite minting, on a store in a temporary folder with an in-memory
// keychain whose failures the tests choose.
#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.hpp"
#include "team_peer.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/host.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace {

using teamtest::user;

// These tests drive teamnet::ensure_cert and teamnet::mint_invite against a Store whose path lies
// in a temporary folder and a keychain held in a map. Each test changes the store or the map
// between calls to set up the next case. It then checks the returned value, the store in memory
// and, where saving matters, a fresh Store::load of the same folder. The lambdas from vault()
// capture the Keychain by pointer, so the Keychain must outlive every vault made from it.
struct Keychain {
  std::map<std::string, std::string> items;
  std::optional<std::string> read_failure, write_failure;
  int writes = 0;
  teamnet::KeyVault vault() {
    // An absent key and a failing keychain are both errors here. Only the exact message "missing"
    // satisfies the predicate further down, so a read_failure with any other text counts as a real
    // failure.
    return {[this](std::string_view k) -> util::Result<std::string> {
              if (read_failure) return util::fail(*read_failure);
              auto it = items.find(std::string(k));
              if (it == items.end()) return util::fail("missing");
              return it->second;
            },
            [this](std::string_view k, std::string_view v) -> util::Result<void> {
              // Counted before the failure check, so a refused write counts too and an unchanged
              // count means that no write was even tried.
              ++writes;
              if (write_failure) return util::fail(*write_failure);
              items[std::string(k)] = std::string(v);
              return {};
            },
            [](const util::Error& e) { return e.message == "missing"; },
            [this](std::string_view k) -> util::Result<void> {
              items.erase(std::string(k));
              return {};
            }};
  }
};

struct Fixture {
  testsupport::TempDir dir;
  Store store;
  Keychain keys;
  // Starts with one device but no certificate, so a test can see that making the first identity
  // removes devices that were already there.
  Fixture() {
    store.path = dir.path() / "brevane-store.json";
    store.member_devices.push_back(
        models::MemberDevice{"dev-1", "u1", "laptop", "t", std::nullopt, "h", false});
  }
};

TEST(TeamCert, FirstStartMakesAnIdentityAndLaterStartsReuseIt) {
  Fixture f;
  auto first = teamnet::ensure_cert(f.store, f.keys.vault()).value();
  EXPECT_TRUE(std::regex_match(f.store.brevane.cert_fingerprint, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(first.fingerprint, f.store.brevane.cert_fingerprint);
  EXPECT_TRUE(f.store.member_devices.empty());
  // Loaded from disk, which shows that ensure_cert saved the store itself.
  EXPECT_EQ(Store::load(f.dir.path()).brevane.cert_fingerprint, first.fingerprint);
  EXPECT_EQ(util::base64_decode<teamnet::Bytes>(f.keys.items.at("brevane:tls-key")).value(), first.key_der);

  // Added after the identity exists, so it must survive the next call, unlike dev-1.
  f.store.member_devices.push_back(models::MemberDevice{"dev-2", "u1", "pc", "t", std::nullopt, "h", false});
  auto again = teamnet::ensure_cert(f.store, f.keys.vault()).value();
  EXPECT_EQ(again.fingerprint, first.fingerprint);
  EXPECT_EQ(again.cert_der, first.cert_der);
  EXPECT_EQ(f.store.member_devices.size(), 1u);
  EXPECT_EQ(f.keys.writes, 1);

  // The key deleted from the keychain: a new identity, and every device goes.
  f.keys.items.clear();
  auto renewed = teamnet::ensure_cert(f.store, f.keys.vault()).value();
  EXPECT_NE(renewed.fingerprint, first.fingerprint);
  EXPECT_TRUE(f.store.member_devices.empty());
}

// The swapped key decodes well but belongs to another pair, so this ends in a renewal and not in
// an error.
TEST(TeamCert, AKeyThatIsNotTheCertificatesMakesANewPair) {
  Fixture f;
  auto first = teamnet::ensure_cert(f.store, f.keys.vault()).value();
  auto stranger = teamnet::generate_identity().value();
  f.keys.items["brevane:tls-key"] = util::base64_encode(stranger.key_der.data(), stranger.key_der.size());
  auto fixed = teamnet::ensure_cert(f.store, f.keys.vault()).value();
  EXPECT_NE(fixed.fingerprint, first.fingerprint);
  EXPECT_TRUE(teamnet::key_matches_cert(fixed.cert_der, fixed.key_der));
  EXPECT_TRUE(teamnet::acceptor_from_der(fixed.cert_der, fixed.key_der));
}

TEST(TeamCert, NewKeyReachesTheKeychainOnlyWithItsCertificateSaved) {
  Fixture f;
  auto first = teamnet::ensure_cert(f.store, f.keys.vault()).value();
  f.store.member_devices.push_back(models::MemberDevice{"dev-2", "u1", "pc", "t", std::nullopt, "h", false});
  f.keys.items.clear();  // forces a renewal
  const Store before = f.store;

  // The save fails: the keychain is not written and nothing changes.
  f.store.writes_blocked = true;
  f.store.block_message = "store writes are blocked for recovery";
  EXPECT_EQ(teamnet::ensure_cert(f.store, f.keys.vault()).error().message,
            "store writes are blocked for recovery");
  // The one write is from the first ensure_cert, so the blocked save stopped the renewal before it
  // reached the keychain.
  EXPECT_EQ(f.keys.writes, 1);
  EXPECT_TRUE(f.keys.items.empty());
  f.store.writes_blocked = false;
  f.store.block_message.reset();
  EXPECT_EQ(f.store, before);

  // The keychain refuses: the old certificate and devices come back, in memory and on disk.
  f.keys.write_failure = "the keychain is locked";
  EXPECT_EQ(teamnet::ensure_cert(f.store, f.keys.vault()).error().message, "the keychain is locked");
  EXPECT_EQ(f.store, before);
  const Store disk = Store::load(f.dir.path());
  EXPECT_EQ(disk.brevane.cert_fingerprint, first.fingerprint);
  // dev-2 was only ever added in memory, so finding it on disk shows that the rollback was saved
  // as well.
  EXPECT_EQ(disk.member_devices.size(), 1u);
}

// None of these failures may pass for a missing key, because a renewal would remove every device.
TEST(TeamCert, ReportsUnreadableParts) {
  Fixture f;
  (void)teamnet::ensure_cert(f.store, f.keys.vault()).value();
  f.keys.read_failure = "the keychain is locked";
  EXPECT_EQ(teamnet::ensure_cert(f.store, f.keys.vault()).error().message,
            "the team server key could not be read from the keychain: the keychain is locked");
  f.keys.read_failure.reset();
  // Kept so that the certificate is readable again when the key is damaged, which lets the last
  // check reach the key's own error.
  const std::string pem = f.store.brevane.cert_pem;
  f.store.brevane.cert_pem = "***";
  EXPECT_EQ(teamnet::ensure_cert(f.store, f.keys.vault()).error().message,
            "stored certificate is unreadable");
  f.store.brevane.cert_pem = pem;
  f.keys.items["brevane:tls-key"] = "***";
  EXPECT_EQ(teamnet::ensure_cert(f.store, f.keys.vault()).error().message,
            "stored certificate key is unreadable");
}

TEST(TeamInvite, MintsOneOpenInvitePerUser) {
  Fixture f;
  f.store.users.push_back(user("u1", "ada"));
  // This invite carries a device id and survives u1's new mints, while u1's first minted code is
  // replaced by the second. That leaves two seeded invites plus one, three in all.
  f.store.invites.push_back(models::Invite{"USED-USED-USED", "u1", "a", "b", "c", "dev-1", 0});
  f.store.invites.push_back(models::Invite{"OTHR-OTHR-OTHR", "u2", "a", "b", {}, {}, 0});
  // A fixed midnight makes both timestamps exact: 1 March plus seven days gives 8 March.
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
  auto first = teamnet::mint_invite(f.store, "u1", at).value();
  auto second = teamnet::mint_invite(f.store, "u1", at).value();
  EXPECT_TRUE(
      std::regex_match(second.code, std::regex("[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}")));
  EXPECT_EQ(second.added_at, "2026-03-01T00:00:00+00:00");
  EXPECT_EQ(second.expires_at, "2026-03-08T00:00:00+00:00");
  const Store disk = Store::load(f.dir.path());
  ASSERT_EQ(disk.invites.size(), 3u);
  EXPECT_EQ(disk.invites[0].code, "USED-USED-USED");
  EXPECT_EQ(disk.invites[1].code, "OTHR-OTHR-OTHR");
  EXPECT_EQ(disk.invites[2].code, second.code);
  EXPECT_NE(first.code, second.code);

  // Copied to show that a refused mint leaves the list as it was.
  const auto invites = f.store.invites;
  EXPECT_EQ(teamnet::mint_invite(f.store, "nobody").error().message, "no such user");
  EXPECT_EQ(f.store.invites, invites);
}

TEST(TeamInvite, CodesUseTheWholeAlphabet) {
  Fixture f;
  f.store.users.push_back(user("u1", "ada"));
  std::set<char> seen;
  // Sixty codes of 12 symbols give 720 draws from 31 symbols, so with even draws a symbol is left
  // out by chance only about twice in a billion runs.
  for (int i = 0; i < 60; ++i) {
    const std::string code = teamnet::mint_invite(f.store, "u1").value().code;
    for (char c : code)
      if (c != '-') seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 31u);
  for (char c : std::string("ILO01")) EXPECT_FALSE(seen.count(c));
}

}  // namespace
