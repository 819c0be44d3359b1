// Setting a damaged SSH pin file aside, through a started core's dispatcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/core_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// The "*.corrupt-*" copies beside the pin file.
std::vector<fs::path> copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("known-hosts.json.corrupt-", 0) == 0) out.push_back(e.path());
  return out;
}

TEST(ResetKnownHosts, SetsOnlyADamagedFileAsideForAnAdministrator) {
  core_test::Core c;
  c.register_admin();
  const fs::path pins = c.dir.path() / "known-hosts.json";
  EXPECT_EQ(c.err("reset_known_hosts"), "there is no host-key pin file to set aside");

  // A sound file is never moved: that would drop every pin at once.
  const std::string sound =
      R"([{"host":"h","port":22,"algorithm":"ssh-ed25519","fingerprint":"SHA256:A","addedAt":"2026-01-01T00:00:00Z"}])";
  testsupport::write_file(pins, sound);
  ASSERT_EQ(c.ok("list_known_hosts").size(), 1u);
  EXPECT_EQ(c.err("reset_known_hosts"), "the host-key pin file is not damaged; nothing was set aside");
  EXPECT_EQ(testsupport::read_file(pins), sound);

  // Damaged: every check refuses, and the refusal says what the way back does.
  const std::string damaged = R"([{"host":"h","port":"22"}])";
  testsupport::write_file(pins, damaged);
  const std::string refusal = c.err("list_known_hosts");
  // The page shows its button for a refusal that names a damaged pin file.
  EXPECT_NE(refusal.find("host-key pin file"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("is damaged"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Set aside damaged file"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(".corrupt-"), std::string::npos) << refusal;

  // Members may not do it.
  c.add_user("mia", "member pass 1", "member");
  c.login("mia", "member pass 1");
  EXPECT_EQ(c.err("reset_known_hosts"), "administrator permission required");
  EXPECT_EQ(testsupport::read_file(pins), damaged);
  c.login("admin", core_test::kAdminPassword);

  auto answer = c.ok("reset_known_hosts");
  ASSERT_TRUE(answer.contains("copy")) << answer.dump();
  const fs::path copy = answer["copy"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), c.dir.path());
  EXPECT_EQ(copies(c.dir.path()), std::vector<fs::path>{copy});
  EXPECT_EQ(testsupport::read_file(copy), damaged);
  EXPECT_FALSE(fs::exists(pins));
  EXPECT_EQ(c.ok("list_known_hosts"), core_test::json::array());
  EXPECT_TRUE(c.log_has("Damaged SSH host-key pin file set aside"));
  EXPECT_EQ(c.err("reset_known_hosts"), "there is no host-key pin file to set aside");
}

}  // namespace
