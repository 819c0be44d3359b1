/*
 * Checks how the data directory is chosen, created and kept private, how the instance lock shuts
 * out a second holder, and how picked paths are granted and used up. Tests that touch the disk
 * work in a temporary folder. Environment changes go through a guard object whose destructor
 * undoes them, so one case cannot leak into the next. The lock test also forks, to see the lock
 * from a second process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/data_dir.hpp"
#include "platform/instance_lock.hpp"
#include "platform/picked_paths.hpp"
#include "support/temp_dir.hpp"

namespace {

// Sets or clears environment variables for one test and restores them after.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // The old value is copied before the change, since setenv or unsetenv may invalidate the
    // pointer from getenv. A nullopt records that the variable was unset, which is not the same as
    // empty.
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    // Newest first, so a variable set twice ends with the value it had before the first call.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DataDir, ResolutionOrder) {
  struct Case {
    std::optional<std::string> override_dir, xdg, home;
    std::string expected;
  };
  // An absolute override wins and is normalised: "/srv/bv/../bv2/" gives "/srv/bv2/", trailing
  // slash kept. An empty variable counts as unset, and a relative XDG_DATA_HOME is passed over in
  // favour of HOME.
  const Case cases[] = {
      {"/srv/bv", "/x", "/h", "/srv/bv"},
      {"/srv/bv/../bv2/", "/x", "/h", "/srv/bv2/"},
      {std::nullopt, "/xdg/data", "/h", "/xdg/data/com.morvenly.brevane"},
      {"", "/xdg/data", "/h", "/xdg/data/com.morvenly.brevane"},
      {std::nullopt, "relative/data", "/h", "/h/.local/share/com.morvenly.brevane"},
      {std::nullopt, std::nullopt, "/home/ann", "/home/ann/.local/share/com.morvenly.brevane"},
      {std::nullopt, "", "/home/ann", "/home/ann/.local/share/com.morvenly.brevane"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("BREVANE_DATA_DIR", c.override_dir);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto p = platform::data_dir_path();
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->string(), c.expected);
  }
}

TEST(DataDir, CreatedPrivateAndTightened) {
  testsupport::TempDir tmp("bv-dd");
  EnvGuard env;
  env.set("BREVANE_DATA_DIR", (tmp / "nested/data").string());
  auto dir = platform::ensure_data_dir();
  ASSERT_TRUE(dir) << dir.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Loosened by hand, to show that a directory which already exists is brought back to 0700 too.
  ASSERT_EQ(::chmod(dir->c_str(), 0755), 0);
  ASSERT_TRUE(platform::ensure_private_dir(*dir));
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(DataDir, FileInTheWayIsRefused) {
  testsupport::TempDir tmp("bv-dd");
  testsupport::write_file(tmp / "data", "x");
  auto r = platform::ensure_private_dir(tmp / "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the data directory " + (tmp / "data").string() + " is not a folder");
  // Here the parent is a regular file, so the directory cannot be created below it.
  testsupport::write_file(tmp / "blocker", "x");
  EXPECT_FALSE(platform::ensure_private_dir(tmp / "blocker" / "data"));
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstGoes) {
  testsupport::TempDir tmp("bv-lock");
  auto first = platform::InstanceLock::acquire(tmp.path());
  ASSERT_TRUE(first) << first.error().message;

  // flock is per open file description: a second process (fork) sees the lock held.
  auto try_in_child = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto again = platform::InstanceLock::acquire(tmp.path());
      // Exit codes carry the result to the parent: 0 acquired, 1 refused with the expected
      // message, 2 refused with another. _exit skips the destructors of the inherited tmp and
      // first.
      if (again) ::_exit(0);
      bool says_so = again.error().message == "Brevane is already running with the data directory " + tmp.path().string();
      ::_exit(says_so ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(try_in_child(), 1);
  // In the same process a second open also conflicts.
  EXPECT_FALSE(platform::InstanceLock::acquire(tmp.path()));

  { auto released = std::move(*first); }
  // The moved-out lock died with its block, so the child gets it. The child has exited by the time
  // waitpid returns, which leaves the lock free for the parent.
  EXPECT_EQ(try_in_child(), 0);
  auto again = platform::InstanceLock::acquire(tmp.path());
  EXPECT_TRUE(again);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / platform::kInstanceLockName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLock, UnwritableFolderGivesASentence) {
  testsupport::TempDir tmp("bv-lock");
  auto r = platform::InstanceLock::acquire(tmp / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("cannot open the instance lock ", 0), 0u) << r.error().message;
}

TEST(PickedPaths, EachPickIsGrantedOnce) {
  platform::PickedPaths set;
  // Paths are compared in normalised form: the second entry is taken below as
  // "/home/u/export.csv". The relative entry is never granted.
  set.grant({"/home/u/key.pem", "/home/u/./b/../export.csv", "relative.txt", ""});
  EXPECT_FALSE(set.take("/home/u/other.pem"));
  EXPECT_FALSE(set.take("relative.txt"));
  EXPECT_TRUE(set.take("/home/u/export.csv"));
  EXPECT_FALSE(set.take("/home/u/export.csv"));
  EXPECT_TRUE(set.take("/home/u//key.pem"));
  // Grants are counted: two for the same path allow two takes, and the third fails.
  set.grant({"/a", "/a"});
  EXPECT_TRUE(set.take("/a"));
  EXPECT_TRUE(set.take("/a"));
  EXPECT_FALSE(set.take("/a"));
  set.grant({"/b"});
  set.clear();
  EXPECT_FALSE(set.take("/b"));
}

}  // namespace
