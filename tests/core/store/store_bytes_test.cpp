// The store file's bytes are a format other versions read: a store holding every record type, with
// every field set somewhere and left out somewhere else, must keep writing exactly the bytes kept in
// data/ (pretty as saved, and compact). A change to the writers that moves one byte fails here; the bytes
// actually written are left in the build folder to compare.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "store/store.hpp"
#include "support/paths.hpp"
#include "support/record_filler.hpp"
#include "support/temp_dir.hpp"
#include "util/records_buffer.hpp"

namespace {

namespace fs = std::filesystem;

// Three entries in every list of the store (so each record type appears with its optional members
// both set and left out), every other member filled once.
Store representative_store(std::uint32_t seed = 0) {
  Store s;
  std::uint32_t index = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& fd) {
              auto& member = s.*(fd.member);
              using M = std::decay_t<decltype(member)>;
              const std::uint32_t base = seed + 3 * index++;
              if constexpr (rec::is_vector<M>::value) {
                member.resize(3);
                for (std::uint32_t i = 0; i < 3; ++i) testsupport::fill(member[i], base + i);
              } else {
                testsupport::fill(member, base);
              }
            }(f),
            ...);
      },
      rec::Describe<Store>::fields);
  s.schema_version = store::kSchemaVersion;  // read as it is, no migration
  return s;
}

fs::path kept(const std::string& name) {
  return fs::path(testsupport::source_dir()) / "tests/core/store/data" / name;
}

// Compares with the kept bytes; on a difference leaves the written bytes in the build folder.
void expect_kept_bytes(const std::string& name, const std::string& written) {
  const std::string want = testsupport::read_file(kept(name));
  if (written == want) return;
  const fs::path actual = fs::path(testsupport::binary_dir()) / ("written-" + name);
  testsupport::write_file(actual, written);
  std::size_t at = 0;
  while (at < want.size() && at < written.size() && want[at] == written[at]) ++at;
  ADD_FAILURE() << name << " differs from the kept bytes from byte " << at << " on; written bytes in "
                << actual.string();
}

TEST(StoreBytes, EveryRecordTypeWritesTheKeptBytes) {
  testsupport::TempDir tmp{"bv-store-bytes"};
  Store s = representative_store();
  s.path = tmp.path() / store::kStoreFileName;
  ASSERT_TRUE(s.save());
  const std::string saved = testsupport::read_file(s.path);
  expect_kept_bytes("representative-store.json", saved);
  EXPECT_EQ(rec::to_pretty(s), saved);

  // The compact form, with text the escaper must work on: every control character, a quote and a
  // backslash at each offset of an 8-byte step, and bytes that are not UTF-8 (written as U+FFFD).
  Store awkward = representative_store(7);
  for (int c = 0; c < 0x20; ++c) awkward.install_id.push_back(static_cast<char>(c));
  for (std::size_t n = 0; n < 9; ++n)
    awkward.install_id += std::string(n, 'x') + "\"" + std::string(n, 'y') + "\\";
  awkward.install_id += "cut \xE2\x84 bad \xFF end \x7F";
  expect_kept_bytes("awkward-store.compact.json", rec::to_compact(awkward));

  // And the same bytes read back to the same store, by the load and by the general road.
  Store loaded = Store::load(tmp.path());
  EXPECT_FALSE(loaded.writes_blocked);
  EXPECT_TRUE(loaded == s);
  auto tree = rec::parse_value(saved);
  ASSERT_TRUE(tree) << tree.error().message;
  auto general = rec::from_value<Store>(*tree);
  ASSERT_TRUE(general) << general.error().message;
  general->path = s.path;
  EXPECT_TRUE(*general == s);
}

TEST(StoreBytes, SavesAndLoadsOnManyThreadsKeepTheirOwnText) {
  // Saves and loads share one kept buffer when they can: stores of different sizes saved and loaded
  // at the same time on several threads must each write and read exactly their own text.
  constexpr int kThreads = 6, kRounds = 8;
  testsupport::TempDir tmp{"bv-store-threads"};
  std::vector<Store> stores;
  for (int t = 0; t < kThreads; ++t) {
    Store s = representative_store(static_cast<std::uint32_t>(t * 100));
    s.servers.resize(static_cast<std::size_t>(1 + t * 40), s.servers.front());
    fs::create_directories(tmp.path() / std::to_string(t));
    s.path = tmp.path() / std::to_string(t) / store::kStoreFileName;
    stores.push_back(std::move(s));
  }
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Store& mine = stores[static_cast<std::size_t>(t)];
      const std::string want = rec::to_pretty(mine);
      for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
        if (auto saved = mine.save(); !saved)
          faults[t] = saved.error().message;
        else if (testsupport::read_file(mine.path) != want)
          faults[t] = "saved other bytes";
        else if (!(Store::load(mine.path.parent_path()) == mine))
          faults[t] = "loaded another store";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

TEST(StoreBytes, ALoadThatSavesKeepsTheBytesItRead) {
  // A load that saves while it still holds what it read (an older document migrated, an unreadable
  // one replaced) keeps the original bytes in its copy and writes the new document in full.
  testsupport::TempDir tmp{"bv-store-nested"};
  Store old = representative_store();
  old.schema_version = 2;
  const std::string old_text = rec::to_pretty(old);
  testsupport::write_file(tmp.path() / store::kStoreFileName, old_text);
  Store migrated = Store::load(tmp.path());
  ASSERT_FALSE(migrated.writes_blocked) << migrated.block_message.value_or("");
  EXPECT_EQ(testsupport::read_file(tmp.path() / "brevane-store.json.v2.bak"), old_text);
  EXPECT_EQ(testsupport::read_file(tmp.path() / store::kStoreFileName), rec::to_pretty(migrated));

  const std::string damaged = old_text.substr(0, old_text.size() / 2);
  testsupport::write_file(tmp.path() / store::kStoreFileName, damaged);
  Store fresh = Store::load(tmp.path());
  ASSERT_TRUE(fresh.preserved_unreadable);
  EXPECT_EQ(testsupport::read_file(fresh.recovery_copy), damaged);
  EXPECT_EQ(testsupport::read_file(tmp.path() / store::kStoreFileName), rec::to_pretty(fresh));
}

TEST(StoreBytes, ALargeSaveWritesTheWholeTextAndFailsWhole) {
  // A store of several megabytes reaches the file in many pieces: the file holds exactly the text
  // written whole, a smaller store saved over it leaves nothing of the larger one behind, and a
  // write that fails part of the way (the file size limit) fails the save and leaves the file as
  // it was.
  testsupport::TempDir tmp{"bv-store-large"};
  Store big = representative_store();
  big.path = tmp.path() / store::kStoreFileName;
  const models::Server pattern = big.servers.front();
  big.servers.resize(20000, pattern);
  for (std::size_t i = 0; i < big.servers.size(); ++i) big.servers[i].id = "srv-" + std::to_string(i);
  const std::string big_text = rec::to_pretty(big);
  ASSERT_GT(big_text.size(), std::size_t{8} << 20);
  ASSERT_TRUE(big.save());
  EXPECT_TRUE(testsupport::read_file(big.path) == big_text);

  Store small = representative_store(5);
  small.path = big.path;
  ASSERT_TRUE(small.save());
  EXPECT_TRUE(testsupport::read_file(small.path) == rec::to_pretty(small));
  ASSERT_TRUE(big.save());

  // In a child, so the limit stays there; past it a write fails with EFBIG instead of a signal.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t cap = rlim_t{3} << 20;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    Store changed = big;
    changed.install_id = "changed";
    ::_exit(changed.save() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save past the size limit did not fail (2: no limit set)";
  EXPECT_TRUE(testsupport::read_file(big.path) == big_text);
  ASSERT_TRUE(big.save());
  EXPECT_TRUE(testsupport::read_file(big.path) == big_text);
}

}  // namespace
