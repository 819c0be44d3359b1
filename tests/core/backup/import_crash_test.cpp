// An import killed anywhere along its way: the next start leaves the store and every keychain entry
// the bundle carries either all as they were or all as the bundle has them, and says which.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "backup/interrupted.hpp"
#include "platform/keychain.hpp"
#include "support/core_fixture.hpp"
#include "support/local_installation.hpp"
#include "support/paths.hpp"

namespace import_crash {

using core_test::secret;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kCrashPw = "crash test password";
// Enough credentials that the keychain writes take a while, so kills a few milliseconds into them
// land between two of the writes.
constexpr int kCredentials = 40;

// The same id names a credential in the store and its entry in the keychain, so write_state and
// state_of can match the two by index.
std::string key(int i) {
  return "auth-crash-" + std::to_string(i);
}
const std::string kOnlyNew = "auth-crash-new";

// Gives the store in dir and the keychain one matching state: entry i holds org + "-" + i, so
// entry 7 is "old-7" or "new-7". A failed ASSERT leaves only this function, not the calling test.
void write_state(const fs::path& dir, const std::string& org, bool with_new) {
  Store s = Store::load(dir);
  s.org.name = org;
  s.auths.clear();
  for (int i = 0; i < kCredentials; ++i) s.auths.emplace_back().id = key(i);
  if (with_new) s.auths.emplace_back().id = kOnlyNew;
  ASSERT_TRUE(s.save());
  // All strings are in place before entries is built from them, so no growing vector moves them
  // afterwards.
  std::vector<std::string> keys, values;
  std::vector<vault::KeyValue> entries;
  for (int i = 0; i < kCredentials; ++i)
    keys.push_back(key(i)), values.push_back(org + "-" + std::to_string(i));
  for (int i = 0; i < kCredentials; ++i) entries.push_back({keys[i], values[i]});
  if (with_new) entries.push_back({kOnlyNew, "only in the bundle"});
  for (const auto& r : vault::set_secrets(entries)) ASSERT_TRUE(r) << r.error().message;
  // The keychain is not tied to dir: the entry written for the bundle's source, or left by a
  // finished import, would otherwise still count as present in the old state.
  if (!with_new) {
    ASSERT_TRUE(vault::delete_secret(kOnlyNew));
  }
}

// "old", "new", or what the mixture is.
std::string state_of(const fs::path& dir) {
  // The file is parsed directly rather than through Store::load, so the verdict rests on what is
  // on disk.
  const std::string org = json::parse(testsupport::read_file(dir / "brevane-store.json"))["org"]["name"];
  std::vector<std::string> keys;
  for (int i = 0; i < kCredentials; ++i) keys.push_back(key(i));
  keys.push_back(kOnlyNew);
  const auto read = vault::get_secrets_within(keys, platform::keychain::kReadServiceBudget);
  if (!read) return "an unreadable keychain: " + read.error().message;
  const auto& values = *read;
  int old_values = 0, new_values = 0;
  // A missing or foreign value counts as neither old nor new, so either total reaches 40 only when
  // every entry matches. With 12 entries replaced, the result reports 28 old and 12 new.
  for (int i = 0; i < kCredentials; ++i) {
    if (values[i] && *values[i] == "old-" + std::to_string(i)) ++old_values;
    if (values[i] && *values[i] == "new-" + std::to_string(i)) ++new_values;
  }
  const bool extra = values.back().has_value();
  if (org == "old" && old_values == kCredentials && !extra) return "old";
  if (org == "new" && new_values == kCredentials && extra) return "new";
  return "store " + org + " with " + std::to_string(old_values) + " old and " + std::to_string(new_values) +
         " new entries" + (extra ? " and the bundle's extra one" : "");
}

// The peer gets both fields as arguments: the step to die at and how many milliseconds to wait
// after reaching it.
struct KillPoint {
  std::string step;
  int delay_ms;
};

TEST(BackupImportCrash, AKillAnywhereLeavesTheStoreAndKeychainAllOldOrAllNew) {
  // The bundle: the "new" installation, exported from a folder of its own.
  testsupport::TempDir source;
  // This must come before the loop, since the "old" state later overwrites the same keychain
  // entries; from then on the new values exist only in the bundle.
  write_state(source.path(), "new", true);
  fs::path bundle;
  {
    testsupport::LocalInstallation local(source.path());
    auto out = util::run_sync(
        local.rt, backup::export_backup(local.inst, {backup::BackupMode::password, "crash", kCrashPw}));
    ASSERT_TRUE(out) << out.error().message;
    bundle = out->bundle_path;
  }

  // With no delay the kill must hit the named step. The growing delays after "keychain writing"
  // spread the kills over the writes, whose speed differs between machines.
  const std::vector<KillPoint> points = {
      {"opened", 0},
      {"copy written", 0},
      {"marked", 0},
      {"store replaced", 0},
      {"store loaded", 0},
      {"rollback read", 0},
      {"rollback written", 0},
      {"journal written", 0},
      {"keychain writing", 0},
      {"keychain writing", 2},
      {"keychain writing", 5},
      {"keychain writing", 10},
      {"keychain writing", 20},
      {"keychain writing", 40},
      {"keychain writing", 80},
      {"keychain written", 0},
      {"module restored", 0},
      {"pins written", 0},
      {"signed out", 0},
      {"done", 0},
  };
  const std::string peer = testsupport::binary_dir() + "/tests/import_crash_peer";
  core_test::Core c;
  std::set<std::string> outcomes;
  for (const auto& p : points) {
    const std::string where = p.step + " +" + std::to_string(p.delay_ms) + " ms";
    SCOPED_TRACE(where);
    // The core of the previous round is settled and destroyed before its folder is emptied, so it
    // cannot write into the state prepared next.
    c.settle();
    c.core.reset();
    for (const auto& e : fs::directory_iterator(c.dir.path())) fs::remove_all(e.path());
    write_state(c.dir.path(), "old", false);
    // Also catches a write_state that stopped halfway.
    ASSERT_EQ(state_of(c.dir.path()), "old");

    // The import runs in a process of its own, so SIGKILL ends it without cleanup while the test
    // lives on. If exec fails, the child exits with 127, which the check on status rejects.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(peer.c_str(), peer.c_str(), c.dir.path().c_str(), bundle.c_str(), kCrashPw.c_str(),
              p.step.c_str(), std::to_string(p.delay_ms).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A kill some milliseconds after a step may come after the import's end.
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (p.delay_ms > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << where << ": the import was meant to die there, status " << status;
    // Taken before the core starts, because the start removes the marker.
    const bool marked = fs::exists(c.dir.path() / backup::kImportMarker);

    c.start();
    const std::string state = state_of(c.dir.path());
    EXPECT_TRUE(state == "old" || state == "new") << where << ": " << state;
    const json auth = c.ok("auth_state");
    // A recovery is reported exactly when the marker was there; a kill before marking or after the
    // end must start silently.
    EXPECT_EQ(auth.contains("importRecovery"), marked) << where << ": " << auth.dump();
    EXPECT_FALSE(fs::exists(c.dir.path() / backup::kImportMarker)) << where;
    EXPECT_FALSE(fs::exists(c.dir.path() / backup::kImportJournal)) << where;
    EXPECT_FALSE(secret(std::string(backup::kJournalKeyEntry)))
        << where << ": the journal's key stays behind";
    // Without a marker there is no outcome to compare, and the state was already found to be
    // whole.
    if (!marked) continue;
    const std::string outcome = auth["importRecovery"]["outcome"];
    outcomes.insert(outcome);
    EXPECT_EQ(outcome, state == "old" ? "rolled back" : "finished") << where;
    EXPECT_TRUE(c.log_has("Interrupted backup import " + outcome)) << where;
    if (outcome == "finished") {
      EXPECT_NE(auth["importRecovery"]["message"].get<std::string>().find("pre-import"), std::string::npos)
          << "the message names the rollback copies: " << auth["importRecovery"]["message"];
    }
  }
  // Both directions must have occurred, or the kill points no longer cover both sides of the step
  // where recovery turns from undoing to completing.
  EXPECT_EQ(outcomes, (std::set<std::string>{"finished", "rolled back"}));
  // Keychain entries outlive the temporary folders. Results are ignored, as an entry may already
  // be gone.
  for (int i = 0; i < kCredentials; ++i) (void)vault::delete_secret(key(i));
  (void)vault::delete_secret(kOnlyNew);
}

}  // namespace import_crash
