// Bundle file names, typed paths, the owner-only write and the carried keychain keys.
#include "backup/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "support/temp_dir.hpp"

namespace {

using namespace backup;

// Points HOME at a folder for one scope and puts it back in the destructor, so an early return
// from a failed ASSERT also restores it. The flag had keeps an unset HOME apart from an empty one:
// unset is put back with unsetenv, not as an empty value.
struct HomeIs {
  std::string old;
  bool had;
  explicit HomeIs(const std::string& v) {
    const char* o = std::getenv("HOME");
    had = o != nullptr;
    // Copied before setenv, because the pointer from getenv may no longer hold the old value once
    // the variable changes.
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
  // Each run of other bytes becomes one dash and letters are lowered: the two spaces in "Nightly
  // DB" give one dash, and the two UTF-8 bytes of an accented letter plus the space after it give
  // one as well. Dashes at either end are dropped, so "prod, " becomes "prod".
  for (const auto& c : cases) {
    const std::string stem = bundle_stem(c.label);
    // An empty slug brings no dash of its own. regex_match has to cover the whole stem, so a
    // doubled dash or any text after the time would fail.
    const std::string prefix = c.slug.empty() ? "brevane-" : "brevane-" + c.slug + "-";
    EXPECT_TRUE(std::regex_match(stem, std::regex(prefix + "[0-9]{8}-[0-9]{6}"))) << stem;
  }
}

TEST(BundleFiles, TildeIsExpandedOnlyBeforeASlash) {
  HomeIs home("/home/ada");
  // The surrounding blanks go first; otherwise the tilde would not be the first character and
  // would stay.
  EXPECT_EQ(expand_tilde("  ~/b/c.bvbundle \n"), "/home/ada/b/c.bvbundle");
  EXPECT_EQ(expand_tilde("~"), "~");
  EXPECT_EQ(expand_tilde("~bob/x"), "~bob/x");
  EXPECT_EQ(expand_tilde("   "), "");
  EXPECT_EQ(expand_tilde("/abs/x"), "/abs/x");
}

// The export's folder: the desktop's download folder, else ~/Downloads, else home; never the data
// folder or a folder inside it, which a restore that starts by wiping the data folder would take
// with it.
TEST(BundleFiles, ExportFolderIsTheDownloadFolderAndNeverInsideTheDataFolder) {
  struct Case {
    const char* what;
    const char* user_dirs;  // user-dirs.dirs, or nullptr for none
    std::vector<const char*> folders;
    const char* home;  // relative to the temporary folder
    const char* data;
    const char* want;  // relative to the temporary folder; nullptr: refused
  } cases[] = {
      {"no Downloads: home, not the data folder", nullptr, {"h/.local/share/bv"}, "h", "h/.local/share/bv", "h"},
      {"~/Downloads", nullptr, {"h/Downloads"}, "h", "h/data", "h/Downloads"},
      {"the desktop's download folder", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", {"h/Téléchargements", "h/Downloads"},
       "h", "h/data", "h/Téléchargements"},
      {"an absolute download folder", "# comment\nXDG_DOWNLOAD_DIR=\"@/elsewhere\"\n", {"elsewhere"}, "h", "h/data",
       "elsewhere"},
      {"a download folder that is missing", "XDG_DOWNLOAD_DIR=\"$HOME/gone\"\n", {"h/Downloads"}, "h", "h/data",
       "h/Downloads"},
      {"a download folder inside the data folder", "XDG_DOWNLOAD_DIR=\"$HOME/data/dl\"\n", {"h/data/dl"}, "h", "h/data",
       "h"},
      {"Downloads as a link into the data folder", nullptr, {"h/data/dl"}, "h", "h/data", "h"},
      {"home inside the data folder", nullptr, {"d/home"}, "d/home", "d", nullptr},
  };
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> config_before = before ? std::optional<std::string>(before) : std::nullopt;
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    // The case "a download folder that is missing" relies on h/gone not being made here, which
    // sends the choice on to h/Downloads.
    for (const char* f : c.folders) std::filesystem::create_directories(dir / f);
    // The link's own path lies outside h/data and only its target lies inside, so comparing the
    // paths as written would accept it.
    if (std::string(c.what) == "Downloads as a link into the data folder")
      std::filesystem::create_directory_symlink(dir / "h/data/dl", dir / "h/Downloads");
    HomeIs home((dir / c.home).string());
    const std::string config = (dir / "config").string();
    // Set in every case, even without a user-dirs.dirs, so the settings of the person running the
    // tests are not read.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (c.user_dirs) {
      std::string text = c.user_dirs;
      // The @ stands for the temporary folder, whose path is known only at run time.
      if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, dir.path().string());
      std::filesystem::create_directories(dir / "config");
      testsupport::write_file(dir / "config" / "user-dirs.dirs", text);
    }
    auto got = export_dir(dir / c.data);
    // Here home is d/home and the data folder is d, so even the last choice lies inside it and an
    // error is the only answer.
    if (!c.want) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(*got, dir / c.want) << c.what;
  }
  if (config_before)
    setenv("XDG_CONFIG_HOME", config_before->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(BundleFiles, WritingOverAWiderFileLeavesItOwnerOnly) {
  testsupport::TempDir dir;
  const auto p = dir / "b.bvbundle";
  testsupport::write_file(p, "older and longer content");
  ::chmod(p.c_str(), 0644);
  // The old file is longer and has mode 0644. Leftover bytes would show up after "new", and a mode
  // passed to open applies only to files it creates, so the existing file needs its mode narrowed
  // as well.
  ASSERT_TRUE(write_private(p, "new"));
  EXPECT_EQ(testsupport::read_file(p), "new");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Missing parent folders are not created; the system's own error text is passed on.
  auto in_folder = write_private(dir / "no" / "such", "x");
  ASSERT_FALSE(in_folder);
  EXPECT_EQ(in_folder.error().message, "No such file or directory");
}

TEST(BundleFiles, CarriedKeysAreEachNamedOnceInByteOrder) {
  Store s;
  // An empty store still names the two fixed entries, and without an install_id there is no
  // organization-cloud key.
  EXPECT_EQ(vault_keys(s), (std::vector<std::string>{"brevane:member-token", "gdrive:refresh_token"}));
  s.auths.resize(2);
  s.auths[0].id = "auth-b";
  // The same id as the first auth on purpose: the list below must hold "auth-b" once.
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
