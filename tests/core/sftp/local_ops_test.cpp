// Local file operations and the member workspace on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "sftp/generation.hpp"
#include "sftp/local.hpp"
#include "sftp/member_paths.hpp"
#include "sftp/sftp.hpp"
#include "support/sftp_peer.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace mp = sftp::member_paths;
using testsupport::run_task;

namespace {

// Uses lstat, so a link reports its own mode rather than its target's. The 07777 mask drops the
// file type bits, which lets the result compare directly with a value such as 0700u.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class Workspace : public ::testing::Test {
 protected:
  Workspace() : data_("files-ws") {}
  // Goes through the real lookup on every call, so calling it again repeats the create-or-check
  // step on the same folder. It uses EXPECT because the fatal ASSERT macros only compile in
  // functions returning void.
  fs::path ws() {
    auto w = mp::workspace(data_.path(), "m-1");
    EXPECT_TRUE(w) << w.error().message;
    return *w;
  }
  testsupport::TempDir data_;
};

TEST_F(Workspace, CreatedOnFirstUseWith0700AndReprotected) {
  auto w = ws();
  // The workspace comes back with links resolved, so the expected path has to be canonical too;
  // the temp folder may itself sit behind a link.
  EXPECT_EQ(w, fs::canonical(data_.path()) / "member-files" / "m-1");
  EXPECT_EQ(mode_of(data_.path() / "member-files"), 0700u);
  EXPECT_EQ(mode_of(w), 0700u);
  ::chmod(w.c_str(), 0755);
  // Called only for its side effect: a second lookup must tighten the loosened 0755 back to 0700.
  ws();
  EXPECT_EQ(mode_of(w), 0700u);
}

TEST_F(Workspace, UnsafeIdsAndOddFoldersAreRefused) {
  for (std::string id : {"", "a.b", "a/b", "a b", "ä", ".."}) {
    auto r = mp::workspace(data_.path(), id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, "signed-in account id is not a safe workspace name");
  }
  // A bad id has to be refused before anything touches the disk, so not even the shared parent
  // folder may appear.
  EXPECT_FALSE(fs::exists(data_.path() / "member-files"));

  testsupport::TempDir elsewhere("files-else");
  // The link points to a real, usable folder, so the refusal can only come from it being a link.
  fs::create_directory_symlink(elsewhere.path(), data_.path() / "member-files");
  auto link = mp::workspace(data_.path(), "m");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "member workspace cannot be a symbolic link");
  // fs::remove deletes the link and not its target, freeing the name for the plain file below.
  fs::remove(data_.path() / "member-files");
  testsupport::write_file(data_.path() / "member-files", "x");
  auto file = mp::workspace(data_.path(), "m");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "member workspace path is not a directory");

  auto missing = mp::workspace(data_.path() / "nope", "m");
  ASSERT_FALSE(missing);
  // rfind with position 0 can only match at the very start, so a result of 0 means "starts with".
  // The rest of the message is left open because it depends on the system error.
  EXPECT_EQ(missing.error().message.rfind("could not resolve the application data directory: ", 0), 0u);
}

TEST_F(Workspace, PathRules) {
  auto w = ws();
  fs::create_directory(w / "x");
  testsupport::write_file(w / "x" / "f", "1");
  testsupport::TempDir outside("files-out");
  // Three kinds of link inside the workspace: one leading out, one staying inside, one with no
  // target. The alias made afterwards is the reverse, an outside path that leads in.
  fs::create_directory_symlink(outside.path(), w / "esc");
  fs::create_directory_symlink(w / "x", w / "inner-link");
  fs::create_symlink(w / "gone", w / "dangling");
  fs::create_directory_symlink(w, data_.path() / "alias");

  // With dest set, the last component may be missing but its parent must exist: "x/new" passes and
  // "nope/new" fails. The root itself is valid as an existing path but not as a destination. A
  // ".." is refused even where the path would end up inside, as in "a/../x".
  struct Case {
    std::string path;
    bool dest;
    std::string want;  // error prefix; empty = success
  } cases[] = {
      {"docs/a.txt", false, "file path is outside the member workspace"},
      {(data_.path() / "alias" / "x").string(), false, "file path is outside the member workspace"},
      {(w / "a" / ".." / "x").string(), false, "file path contains an unsafe component"},
      {(w / "esc" / "f").string(), false, "symbolic links are not available in member workspaces"},
      {(w / "inner-link").string(), false, "symbolic links are not available in member workspaces"},
      {(w / "dangling").string(), true, "symbolic links are not available in member workspaces"},
      {(w / "missing").string(), false, "could not inspect member file path: "},
      {(w / "nope" / "new").string(), true, "could not inspect member file path: "},
      {w.string(), true, "destination is outside the member workspace"},
      {w.string(), false, ""},
      {(w / "x" / "new").string(), true, ""},
      {w.string() + "//x/./f/", false, ""},
  };
  for (auto& c : cases) {
    auto r = c.dest ? mp::destination(w, c.path) : mp::existing(w, c.path);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message.rfind(c.want, 0), 0u) << c.path << ": " << r.error().message;
    }
  }
  // The table only proves that these paths are accepted. Here the returned value is checked too:
  // the doubled slash, the "." and the trailing slash are gone, leaving w/x/f.
  EXPECT_EQ(*mp::existing(w, w.string() + "//x/./f/"), w / "x" / "f");
  EXPECT_EQ(*mp::destination(w, (w / "x" / "new").string()), w / "x" / "new");
}

// A link swapped in after the path checks cannot redirect the change outside the workspace.
TEST_F(Workspace, SwappedLinkCannotRedirectChanges) {
  auto w = ws();
  testsupport::TempDir outside("files-victim");
  // The outside file has the same name as the one in "sub", so an operation that followed the
  // swapped link would hit a real file and be noticed.
  testsupport::write_file(outside / "victim" / "keep.txt", "precious");
  fs::create_directory(w / "sub");
  testsupport::write_file(w / "sub" / "keep.txt", "mine");

  // Both paths must be checked before the swap; checked afterwards, they would be refused here and
  // the later operations would never be exercised.
  auto checked = mp::existing(w, (w / "sub" / "keep.txt").string());
  ASSERT_TRUE(checked);
  auto dest = mp::destination(w, (w / "sub" / "newdir").string());
  ASSERT_TRUE(dest);
  // The attacker replaces "sub" with a link to a folder outside.
  fs::rename(w / "sub", w / "sub-real");
  fs::create_directory_symlink(outside / "victim", w / "sub");

  // The checked path still reads sub/keep.txt, but "sub" is now a link. The removal must therefore
  // inspect the components again when it acts, not rely on the earlier result.
  auto rm = sftp::remove_entry(w, *checked, false);
  ASSERT_FALSE(rm);
  EXPECT_NE(rm.error().message.find("symbolic links are not available in member workspaces"), std::string::npos);
  EXPECT_EQ(testsupport::read_file(outside / "victim" / "keep.txt"), "precious");

  EXPECT_FALSE(sftp::make_folder(w, *dest));
  EXPECT_FALSE(fs::exists(outside / "victim" / "newdir"));
  // The target folder is a real one inside the workspace, so only the source side passes through
  // the link.
  EXPECT_FALSE(sftp::rename_entry(w, *checked, w / "sub-real" / "stolen"));
  EXPECT_FALSE(sftp::list_folder(w, w / "sub"));
  EXPECT_TRUE(fs::exists(outside / "victim" / "keep.txt"));
}

TEST(LocalFolder, ListsFileFolderLinksAsThemselves) {
  testsupport::TempDir d("files-list");
  testsupport::write_file(d / "file", "12345");
  fs::create_directory(d / "folder");
  fs::create_directory_symlink(d / "folder", d / "to-folder");
  fs::create_symlink(d / "missing", d / "dangling");
  // Passing nullopt as the root means no workspace confinement, so links are listed here instead
  // of being refused.
  auto rows = sftp::list_folder(std::nullopt, d.path());
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 4u);
  // Rows are matched by name because no listing order is assumed.
  for (auto& r : *rows) {
    EXPECT_EQ(r.path, (d / r.name).string());
    if (r.name == "file") {
      EXPECT_EQ(r.size, 5u);
    } else if (r.name == "folder") {
      EXPECT_TRUE(r.is_dir && !r.is_symlink && r.size == 0);
    } else {
      // Covers both links: the one to a folder must not count as a directory, and the dangling one
      // must still get a row.
      EXPECT_TRUE(!r.is_dir && r.is_symlink) << r.name;
    }
    EXPECT_GT(r.modified, 0u);
  }
  auto of_file = sftp::list_folder(std::nullopt, d / "file");
  ASSERT_FALSE(of_file);
  EXPECT_EQ(of_file.error().message, "could not read " + (d / "file").string() + ": Not a directory");
}

TEST(LocalFolder, RemoveAndRenameRules) {
  testsupport::TempDir d("files-rm");
  testsupport::write_file(d / "tree" / "a" / "b", "x");
  testsupport::TempDir outside("files-rm-out");
  testsupport::write_file(outside / "keep", "k");
  fs::create_directory_symlink(outside.path(), d / "tree" / "link-out");

  // Without the recursive flag a folder that still has content must survive whole, as the check on
  // the nested file confirms.
  auto flat = sftp::remove_entry(std::nullopt, d / "tree", false);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().message.rfind("could not delete " + (d / "tree").string() + ": ", 0), 0u);
  EXPECT_TRUE(fs::exists(d / "tree" / "a" / "b"));
  ASSERT_TRUE(sftp::remove_entry(std::nullopt, d / "tree", true));
  EXPECT_FALSE(fs::exists(d / "tree"));
  EXPECT_TRUE(fs::exists(outside / "keep"));  // links inside are removed, never followed

  fs::create_directory_symlink(outside.path(), d / "lnk");
  // Here the link itself is the target of a recursive delete, which must not descend into the
  // folder behind it.
  ASSERT_TRUE(sftp::remove_entry(std::nullopt, d / "lnk", true));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  testsupport::write_file(d / "from", "F");
  testsupport::write_file(d / "taken", "T");
  fs::create_directory(d / "taken-dir");
  fs::create_symlink(d / "nowhere", d / "taken-link");
  // The dangling link is the subtle case: an existence check that follows links would call that
  // name free.
  for (std::string to : {"taken", "taken-dir", "taken-link"}) {
    auto r = sftp::rename_entry(std::nullopt, d / "from", d / to);
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error().message, "The destination already exists; choose a new name.");
  }
  // A plain POSIX rename silently replaces an existing file, so the old content is checked as well
  // as the error.
  EXPECT_EQ(testsupport::read_file(d / "taken"), "T");
  ASSERT_TRUE(sftp::rename_entry(std::nullopt, d / "from", d / "free"));
  EXPECT_EQ(testsupport::read_file(d / "free"), "F");

  auto twice = sftp::make_folder(std::nullopt, d / "taken-dir");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "could not prepare " + (d / "taken-dir").string() + ": File exists");
}

TEST(LocalFolder, SafeLeafNames) {
  // The explicit length 3 keeps the embedded null; without it the string would end at "a", which
  // is a valid name.
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) EXPECT_FALSE(sftp::safe_leaf_name(bad));
  for (std::string ok : {"a", ".hidden", "with space", "Grüße", "..."}) EXPECT_TRUE(sftp::safe_leaf_name(ok));
}

// host_ is built from data_.path(), so data_ must stay declared first. Members are destroyed in
// reverse order, which stops the runtime before the host and the folder go away.
class LocalCommands : public ::testing::Test {
 protected:
  LocalCommands() : data_("files-cmd"), host_(data_.path()) {
    host_.roles["adm"] = "admin";
    host_.roles["mem"] = "member";
    host_.roles["odd"] = "Admin";
  }
  testsupport::TempDir data_;
  testsupport::MemoryFileHost host_;
  util::Runtime rt_{2};
};

TEST_F(LocalCommands, HomeForAdminAndMembers) {
  host_.signed_in = "adm";
  const char* old = std::getenv("HOME");
  // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer from
  // getenv.
  std::string saved = old ? old : "";
  ::setenv("HOME", "/some/home", 1);
  EXPECT_EQ(*run_task(rt_, sftp::local_home(host_)), "/some/home");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(*run_task(rt_, sftp::local_home(host_)), "/profile");
  ::unsetenv("USERPROFILE");
  // With both variables unset the admin home falls back to "/", the last step after HOME and then
  // USERPROFILE.
  EXPECT_EQ(*run_task(rt_, sftp::local_home(host_)), "/");
  if (old) ::setenv("HOME", saved.c_str(), 1);

  // The role "Admin" differs from "admin" only in case and still gets a confined member workspace,
  // so an unrecognised role never widens access.
  for (std::string m : {"mem", "odd"}) {
    host_.signed_in = m;
    auto h = run_task(rt_, sftp::local_home(host_));
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (fs::canonical(data_.path()) / "member-files" / m).string());
  }
  host_.signed_in.reset();
  EXPECT_EQ(run_task(rt_, sftp::local_home(host_)).error().message, "sign in to continue");
}

TEST_F(LocalCommands, MemberIsConfinedAndRootStays) {
  host_.signed_in = "mem";
  auto home = *run_task(rt_, sftp::local_home(host_));
  ASSERT_TRUE(run_task(rt_, sftp::local_mkdir(host_, home + "/docs")));
  testsupport::write_file(fs::path(home) / "docs" / "a.txt", "a");
  auto rows = run_task(rt_, sftp::local_list(host_, home + "/docs"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Rows carry full paths, in the same form the other commands take as arguments.
  EXPECT_EQ((*rows)[0].path, home + "/docs/a.txt");

  ASSERT_TRUE(run_task(rt_, sftp::local_rename(host_, home + "/docs/a.txt", home + "/b.txt")));
  EXPECT_EQ(run_task(rt_, sftp::local_remove(host_, home, true)).error().message,
            "the member workspace root cannot be removed");
  EXPECT_EQ(run_task(rt_, sftp::local_list(host_, "/etc")).error().message,
            "file path is outside the member workspace");
  // The text begins with the workspace path, so a prefix comparison alone would let it through;
  // the ".." is what gets it refused.
  EXPECT_EQ(run_task(rt_, sftp::local_mkdir(host_, home + "/../escape")).error().message,
            "file path contains an unsafe component");
  ASSERT_TRUE(run_task(rt_, sftp::local_remove(host_, home + "/docs", true)));
  EXPECT_FALSE(fs::exists(fs::path(home) / "docs"));
}

// An account change between the start of a change and its commit voids it.
class SwitchingHost : public testsupport::MemoryFileHost {
 public:
  using MemoryFileHost::MemoryFileHost;
  // Bumping the generation during the role lookup places the account change after the command has
  // started but before it touches the disk.
  util::Task<std::optional<std::string>> user_role(std::string id) override {
    sftp::bump_generation();  // sign-out and sign-in while the paths were checked
    co_return co_await MemoryFileHost::user_role(id);
  }
};

TEST(LocalActor, SessionEndedBeforeTheChange) {
  testsupport::TempDir data("files-actor");
  SwitchingHost host(data.path());
  host.roles["adm"] = "admin";
  host.signed_in = "adm";
  util::Runtime rt(2);
  auto r = run_task(rt, sftp::local_mkdir(host, (data / "newdir").string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The file session ended.");
  // The error alone would not show that the change was held back, so the disk is checked too.
  EXPECT_FALSE(fs::exists(data / "newdir"));
  host.signed_in.reset();
  // Having nobody signed in is reported differently from a session that ended midway.
  EXPECT_EQ(run_task(rt, sftp::local_mkdir(host, (data / "x").string())).error().message, "Sign in to use files.");
}

}  // namespace
