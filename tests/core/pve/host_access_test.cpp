// Reaching a Proxmox VE host: the SSH target built from an integration's settings, the stored
// origin of an imported guest, node names and the inventory check.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pve/pve.hpp"
#include "pve_management/pve_management.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

using Config = std::map<std::string, std::string>;

// Key logins take their secret from a real file on disk, so the expected secret is that file's
// exact text, trailing newline included.
TEST(PveTarget, SettingsGiveHostPortUserAndLogin) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "id_key", "KEY TEXT\n");
  const std::string key = (dir / "id_key").string();
  struct Case {
    Config config;
    // A port that does not parse or fit 16 bits falls back to 22 instead of failing: "70000" is
    // above 65535, and "abc" and "" hold no number. A leading plus is accepted, so "+2222" gives
    // 2222.
    std::uint16_t port;
    std::string user;
    std::string kind;
  } cases[] = {
      {{{"host", "h"}, {"keyPath", key}}, 22, "root", "ssh-key"},
      {{{"host", "h"}, {"keyPath", key}, {"port", "2222"}, {"user", "ops"}}, 2222, "ops", "ssh-key"},
      {{{"host", "h"}, {"keyPath", key}, {"port", "+2222"}}, 2222, "root", "ssh-key"},
      {{{"host", "h"}, {"keyPath", key}, {"port", "70000"}}, 22, "root", "ssh-key"},
      {{{"host", "h"}, {"keyPath", key}, {"port", "abc"}}, 22, "root", "ssh-key"},
      {{{"host", "h"}, {"keyPath", key}, {"port", ""}}, 22, "root", "ssh-key"},
      // Only the exact word selects a password login.
      {{{"host", "h"}, {"keyPath", key}, {"authMethod", "Password"}}, 22, "root", "ssh-key"},
  };
  for (const auto& c : cases) {
    // The last argument carries a password typed by the user; with none given, these rows must
    // succeed from the settings and the key file.
    auto t = pve::pve_target(c.config, "int-x", std::nullopt);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->host, "h");
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->user, c.user);
    EXPECT_EQ(t->kind, c.kind);
    EXPECT_EQ(t->secret, "KEY TEXT\n");
    EXPECT_FALSE(t->jump);
  }
}

// The first row lacks both host and key path and gets the host message, so the host is checked
// first. The rest covers where a password comes from: the typed one, then the vault entry under
// the integration id.
TEST(PveTarget, RefusalsAndThePasswordSource) {
  testsupport::TempDir dir;
  // The length is explicit: bytes 0xff and 0xfe, which cannot occur in UTF-8, then a space and
  // "key", six bytes in all.
  testsupport::write_file(dir / "bad_key", std::string("\xff\xfe key", 6));
  const std::string bad = (dir / "bad_key").string();
  const std::string missing = (dir / "none").string();
  struct Case {
    Config config;
    std::string want;
  } cases[] = {
      {{}, "PVE host not configured"},
      {{{"host", "h"}}, "PVE SSH key path not configured"},
      {{{"host", "h"}, {"keyPath", bad}}, "read key " + bad + ": stream did not contain valid UTF-8"},
      {{{"host", "h"}, {"keyPath", missing}}, "read key " + missing + ": No such file or directory"},
      {{{"host", "h"}, {"authMethod", "password"}}, "PVE password not set — reconnect the integration"},
  };
  (void)vault::delete_secret("int-pve-target-test");
  // The password row is refused because the vault holds nothing under this id. An entry left by an
  // aborted run would make it succeed, hence the delete before the loop.
  for (const auto& c : cases) {
    auto t = pve::pve_target(c.config, "int-pve-target-test", std::nullopt);
    ASSERT_FALSE(t) << c.want;
    EXPECT_EQ(t.error().message, c.want);
  }
  const Config pw = {{"host", "h"}, {"authMethod", "password"}};
  // The vault is still empty here, so a typed password has to be enough without a stored one.
  auto over = pve::pve_target(pw, "int-pve-target-test", std::string("typed"));
  ASSERT_TRUE(over) << over.error().message;
  EXPECT_EQ(over->kind, "password");
  EXPECT_EQ(over->secret, "typed");
  ASSERT_TRUE(vault::set_secret("int-pve-target-test", "stored"));
  // Without a typed password the same settings now succeed, with the secret read from the vault.
  auto stored = pve::pve_target(pw, "int-pve-target-test", std::nullopt);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->secret, "stored");
  (void)vault::delete_secret("int-pve-target-test");
}

// This test changes the environment of the whole process, so tests that depend on HOME must not
// run beside it in other threads.
TEST(PveTarget, HomeFolderExpansion) {
  testsupport::TempDir home;
  testsupport::write_file(home / "k", "HOME KEY");
  const char* saved = std::getenv("HOME");
  // The value is copied because the pointer from getenv may become invalid once setenv changes the
  // variable.
  const std::string keep = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto t = pve::pve_target({{"host", "h"}, {"keyPath", "~/k"}}, "i", std::nullopt);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->secret, "HOME KEY");
  // A lone "~" is a literal path.
  auto lone = pve::pve_target({{"host", "h"}, {"keyPath", "~"}}, "i", std::nullopt);
  ASSERT_FALSE(lone);
  EXPECT_TRUE(lone.error().message.starts_with("read key ~: ")) << lone.error().message;
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  // With neither HOME nor USERPROFILE set, "~/k" cannot be expanded and the error names HOME.
  // Setting USERPROFILE alone is enough to make it work again.
  auto none = pve::pve_target({{"host", "h"}, {"keyPath", "~/k"}}, "i", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "HOME not set");
  ::setenv("USERPROFILE", home.path().c_str(), 1);
  EXPECT_TRUE(pve::pve_target({{"host", "h"}, {"keyPath", "~/k"}}, "i", std::nullopt));
  ::unsetenv("USERPROFILE");
  // HOME is unset at this point, so it is put back only if it existed before the test.
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

// The fields are filled in one at a time to show the order of the checks: integration id first,
// then VMID.
TEST(PveSource, NeedsBothOriginFields) {
  models::Server s;
  EXPECT_EQ(pve::pve_source(s).error().message, "not a PVE-managed server — no source integration recorded");
  s.source_integration_id = "int-a";
  EXPECT_EQ(pve::pve_source(s).error().message, "not a PVE-managed server — no source VMID recorded");
  s.source_vmid = 101;
  EXPECT_EQ(pve::pve_source(s).value(), std::make_pair(std::string("int-a"), std::uint32_t{101}));
}

TEST(PveManagement, NodeNames) {
  // The longest accepted name has 64 characters; the list below refuses 65. A dot is fine inside a
  // name, but "." and ".." alone are refused.
  for (const std::string& ok : std::vector<std::string>{"pve-1.lab_a", "a", std::string(64, 'n')})
    EXPECT_TRUE(pve_management::valid_node(ok)) << ok;
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a b", std::string(65, 'n'), "ä", "a;b", "$(x)"})
    EXPECT_FALSE(pve_management::valid_node(bad)) << bad;
}

TEST(PveManagement, InventoryOutputCheck) {
  struct Case {
    std::string output;
    // An empty value means that no exit status was reported, which counts as a failure just like a
    // non-zero one.
    std::optional<std::uint32_t> exit_status;
    std::optional<std::string> want_error;
  } cases[] = {
      {"[]", 0, {}},
      {" [ {\"type\":\"node\"} ] ", 0, {}},
      {"{}", 0, "pvesh cluster resources returned invalid JSON"},
      {"nope", 0, "pvesh cluster resources returned invalid JSON"},
      {"[]", 1, "pvesh cluster resources exited unsuccessfully"},
      {"[]", std::nullopt, "pvesh cluster resources exited unsuccessfully"},
  };
  for (const auto& c : cases) {
    // Both parts must hold: "[]" with status 1 fails despite good output, and "{}" with status 0
    // fails because the top level must be an array.
    auto r = pve_management::validate_inventory_output(c.output, c.exit_status);
    // A row that wrongly succeeds yields an empty string here, so it shows as a mismatch and
    // error() is not called on a success.
    if (c.want_error)
      EXPECT_EQ(r ? std::string() : r.error().message, *c.want_error) << c.output;
    else
      EXPECT_TRUE(r) << c.output;
  }
}

TEST(PveManagement, TargetIdentityFingerprintsTheConnectionFieldsOnly) {
  const auto base = pve_management::target_identity({{"host", "192.0.2.10"}});
  // SHA-256 gives 32 bytes, written as two hex digits each, hence 64 characters.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  // SHA-256 of the canonical object, as `printf '%s' TEXT | sha256sum` gives it.
  EXPECT_EQ(base, "ff20bb62c45b7011da3de68388f1612420adb47b92cfb6335041bcc75f9c4290");
  // A missing port counts as the default, so writing "22" out gives the same fingerprint.
  EXPECT_EQ(pve_management::target_identity({{"host", "192.0.2.10"}, {"port", "22"}}), base);
  EXPECT_EQ(pve_management::target_identity({{"host", "192.0.2.10"}, {"name", "Lab"}, {"password", "x"}}),
            base);
  // Fields are compared as text: "0022" differs from "22" although both mean port 22, and an empty
  // keyPath differs from an absent one.
  for (const Config& other :
       {Config{{"host", "192.0.2.10"}, {"port", "0022"}}, Config{{"host", "192.0.2.10"}, {"keyPath", ""}},
        Config{{"host", "192.0.2.11"}}, Config{{"host", "192.0.2.10"}, {"user", "ops"}},
        Config{{"host", "192.0.2.10"}, {"authMethod", "password"}}, Config{}})
    EXPECT_NE(pve_management::target_identity(other), base);
}
