// Bundle file names, typed paths, the owner-only write and the carried keychain keys.
#include "backup/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "support/temp_dir.hpp"

namespace {

using namespace backup;

struct HomeIs {
  std::string old;
  bool had;
  explicit HomeIs(const std::string& v) {
    const char* o = std::getenv("HOME");
    had = o != nullptr;
    if (o) old = o;
    setenv("HOME", v.c_str(), 1);
  }
  ~HomeIs() {
    if (had)
      setenv("HOME", old.c_str(), 1);
    else
      unsetenv("HOME");
  }
};

TEST(BundleFiles, StemsKeepOnlyAsciiLettersAndDigits) {
  struct Case {
    std::optional<std::string> label;
    std::string slug;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"!!! ...", ""},
      {"Nightly  DB--backup/2024", "nightly-db-backup-2024"},
      {"caf\u00e9 na\u00efve x\u00e9\u00e9y", "caf-na-ve-x-y"},
      {"prod, ", "prod"},
  };
  for (const auto& c : cases) {
    const std::string stem = bundle_stem(c.label);
    const std::string prefix = c.slug.empty() ? "brevane-" : "brevane-" + c.slug + "-";
    EXPECT_TRUE(std::regex_match(stem, std::regex(prefix + "[0-9]{8}-[0-9]{6}"))) << stem;
  }
}

TEST(BundleFiles, TildeIsExpandedOnlyBeforeASlash) {
  HomeIs home("/home/ada");
  EXPECT_EQ(expand_tilde("  ~/b/c.bvbundle \n"), "/home/ada/b/c.bvbundle");
  EXPECT_EQ(expand_tilde("~"), "~");
  EXPECT_EQ(expand_tilde("~bob/x"), "~bob/x");
  EXPECT_EQ(expand_tilde("   "), "");
  EXPECT_EQ(expand_tilde("/abs/x"), "/abs/x");
}

TEST(BundleFiles, ExportFolderIsDownloadsWhenThereElseTheDataFolder) {
  testsupport::TempDir dir;
  HomeIs home(dir.path().string());
  EXPECT_EQ(export_dir(dir / "data"), dir / "data");
  std::filesystem::create_directory(dir / "Downloads");
  EXPECT_EQ(export_dir(dir / "data"), dir / "Downloads");
}

TEST(BundleFiles, WritingOverAWiderFileLeavesItOwnerOnly) {
  testsupport::TempDir dir;
  const auto p = dir / "b.bvbundle";
  testsupport::write_file(p, "older and longer content");
  ::chmod(p.c_str(), 0644);
  ASSERT_TRUE(write_private(p, "new"));
  EXPECT_EQ(testsupport::read_file(p), "new");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto in_folder = write_private(dir / "no" / "such", "x");
  ASSERT_FALSE(in_folder);
  EXPECT_EQ(in_folder.error().message, "No such file or directory");
}

TEST(BundleFiles, CarriedKeysAreEachNamedOnceInByteOrder) {
  Store s;
  EXPECT_EQ(vault_keys(s), (std::vector<std::string>{"brevane:member-token", "gdrive:refresh_token"}));
  s.auths.resize(2);
  s.auths[0].id = "auth-b";
  s.auths[1].id = "auth-b";
  s.integrations.resize(1);
  s.integrations[0].id = "int-1";
  s.users.resize(1);
  s.users[0].id = "u1";
  s.support_tokens.resize(1);
  s.support_tokens[0].id = "t1";
  s.install_id = "inst";
  EXPECT_EQ(vault_keys(s),
            (std::vector<std::string>{"auth-b", "brevane:member-token", "gdrive:refresh_token", "int-1",
                                      "organization-cloud.inst", "support:t1", "user:u1"}));
}

}  // namespace
