/*
 * Runs the store's load and save against real files in a temporary directory and judges them by
 * three things: the flags on the returned store, the files left behind and their exact bytes. Most
 * tests plant a store file, or an obstacle in its place, call load, then compare the directory
 * with what was planted. The rule behind them is that bytes the program cannot use are either
 * copied aside before the file is replaced or left where they are with writes blocked. The later
 * tests turn to save: it goes through a temporary file beside the target, and a process killed
 * between or during saves must leave one whole store.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool has_text(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Sorted because directory iteration has no fixed order, so a listing can be compared with a
// literal vector or with another listing. The iterator throws when the directory does not exist.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a comparison
// with 0600 is exact. A failed stat is reported as a test failure and yields 0, as the struct
// starts zeroed.
mode_t file_mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test gets its own fixture and so its own temporary directory. The data directory is a child
// of it that the fixture does not create: tests that need it empty make it themselves, and put
// leaves that to write_file.
class StoreLoad : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "data"; }
  fs::path file() const { return dir() / "brevane-store.json"; }
  void put(const std::string& bytes) { write_file(file(), bytes); }
  Store load() { return Store::load(dir()); }
  // Names of the corrupt copies now in the data directory.
  std::vector<std::string> corrupt_copies() const {
    // Only the fixed ends of the name are matched, as the part between them is the time of the
    // load.
    std::vector<std::string> out;
    for (const auto& n : names_in(dir()))
      if (n.starts_with("brevane-store.json.corrupt-") && n.ends_with(".bak")) out.push_back(n);
    return out;
  }
  TempDir tmp_{"bv-store"};
};

TEST_F(StoreLoad, MissingFileGivesFreshStoreAndWritesNothing) {
  // Created up front so that the listing below can show that load added nothing to it.
  fs::create_directories(dir());
  Store s = load();
  EXPECT_EQ(s.schema_version, 3u);
  ASSERT_EQ(s.integrations.size(), 7u);
  EXPECT_EQ(s.integrations[0].kind, "pve");
  EXPECT_EQ(s.integrations[6].kind, "sandbox");
  EXPECT_FALSE(s.org.added_at.empty());
  EXPECT_FALSE(s.preserved_unreadable);
  EXPECT_FALSE(s.writes_blocked);
  EXPECT_FALSE(s.block_message);
  // The path is set even though nothing was read, because save later uses it to know where to
  // write.
  EXPECT_EQ(s.path, file());
  EXPECT_TRUE(names_in(dir()).empty());

  // Its first save creates the file with every member, the data directory private.
  fs::remove_all(dir());
  // The directory was removed again, so this save has to create it, and the mode checks below see
  // what save chose.
  ASSERT_TRUE(s.save());
  auto again = load();
  EXPECT_EQ(again.integrations, s.integrations);
  EXPECT_EQ(again.org, s.org);
  EXPECT_EQ(file_mode(dir()), 0700u);
  EXPECT_EQ(file_mode(file()), 0600u);
  EXPECT_FALSE(fs::exists(dir() / "brevane-store.json.tmp"));
  EXPECT_EQ(read_file(file()), rec::to_pretty(s));
}

TEST_F(StoreLoad, StoreFileThatIsADirectoryBlocksWrites) {
  // The entry inside keeps the directory from being empty, so no rename could put a file in its
  // place.
  fs::create_directories(file() / "inside");
  Store s = load();
  EXPECT_TRUE(s.writes_blocked);
  EXPECT_FALSE(s.preserved_unreadable);
  ASSERT_TRUE(s.block_message);
  EXPECT_EQ(
      *s.block_message,
      "The store file could not be read (Is a directory); writes are blocked to protect existing data.");
  auto saved = s.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, *s.block_message);
  // Neither a corrupt copy nor a temporary file appears: a blocked store leaves the directory as
  // it found it.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"brevane-store.json"});
}

TEST_F(StoreLoad, StoreFileWithoutReadPermissionBlocksWrites) {
  // Root reads a file whatever its mode, so the load must run under another user, and only root
  // can switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the load as another user (uid 65534)";
  // The file stays 0600 while both directories above it are opened to 0755. User 65534 can then
  // reach the file but not read it, so the error comes from the file itself and not from the path
  // to it.
  put(R"({"schema_version": 3})");
  ::chmod(file().c_str(), 0600);
  ::chmod(tmp_.path().c_str(), 0755);
  ::chmod(dir().c_str(), 0755);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // The change of user cannot be undone and must not touch the test process, so a child makes it
  // and sends its findings back through the pipe.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    // The same drop as setpriv --reuid=65534 --regid=65534 --clear-groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(3);
    Store s = Store::load(dir());
    // One digit for writes_blocked, one for preserved_unreadable, then the message, so a blocked
    // store whose text was not set aside starts with "10".
    std::string out = (s.writes_blocked ? "1" : "0") + std::string(s.preserved_unreadable ? "1" : "0") +
                      s.block_message.value_or("");
    ssize_t n = ::write(pipefd[1], out.data(), out.size());
    ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[512];
  // Reads until end of file, which comes only once no write end is open. That is why the parent
  // closes its own copy before this loop.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 3 means the change of user failed and 4 that the result was not written whole, so
  // neither is mistaken for a wrong load.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(
      got,
      "10The store file could not be read (Permission denied); writes are blocked to protect existing data.");
  EXPECT_EQ(read_file(file()), R"({"schema_version": 3})");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"brevane-store.json"});
}

TEST_F(StoreLoad, UnreadableTextIsCopiedAsideAndReplaced) {
  // Covers different ways to be unusable: unfinished JSON, JSON that is no object, a member of the
  // wrong type, a version that is not an integer, bytes that are not UTF-8, and an empty file. The
  // versions 4.0 and "4" count as damage, not as a newer schema.
  const std::vector<std::string> bad = {
      "{",          "5", R"({"servers": 5})", R"({"schema_version": 4.0})", R"({"schema_version": "4"})",
      "\xff\xfe{}", ""};
  for (const auto& bytes : bad) {
    // Clears the copy of the round before, so exactly one copy is expected each time.
    fs::remove_all(dir());
    put(bytes);
    Store s = load();
    EXPECT_TRUE(s.preserved_unreadable) << bytes;
    // Writing stays allowed because the original bytes are already in the copy, and the file
    // itself has been replaced by the fresh store.
    EXPECT_FALSE(s.writes_blocked) << bytes;
    EXPECT_FALSE(s.block_message) << bytes;
    auto copies = corrupt_copies();
    ASSERT_EQ(copies.size(), 1u) << bytes;
    EXPECT_EQ(read_file(dir() / copies[0]), bytes);
    EXPECT_EQ(file_mode(dir() / copies[0]), 0600u);
    EXPECT_EQ(read_file(file()), rec::to_pretty(s)) << bytes;
    EXPECT_EQ(s.integrations.size(), 7u);
  }
}

TEST_F(StoreLoad, UnreadableTextWhoseCopyFailsIsProtected) {
  put("{ not json");
  // Occupy every copy name the next seconds can produce.
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The copy's name carries the second in which the load runs, which can be later than now, so 30
  // names in a row are taken. A directory under the name makes writing the copy fail with "Is a
  // directory".
  for (auto t = now; t < now + 30; ++t) fs::create_directories(store::corrupt_copy_path(file(), t));
  Store s = load();
  EXPECT_TRUE(s.writes_blocked);
  EXPECT_FALSE(s.preserved_unreadable);
  ASSERT_TRUE(s.block_message);
  // The parser's own reason stands between the parentheses, so only the text on either side of it
  // is compared.
  EXPECT_TRUE(s.block_message->starts_with("Store JSON is unreadable (")) << *s.block_message;
  EXPECT_TRUE(has_text(*s.block_message,
                       ") and its recovery copy could not be saved (Is a directory). The original file "
                       "is protected from writes."))
      << *s.block_message;
  EXPECT_EQ(read_file(file()), "{ not json");
}

TEST_F(StoreLoad, UnreadableTextWhoseFreshSaveFailsKeepsBothMarks) {
  put("{");
  // The copy is made before the fresh store is saved, so this obstacle hits only the second step.
  // The load therefore reports the text as preserved and the writes as blocked, with the damaged
  // bytes still in the file.
  fs::create_directories(dir() / "brevane-store.json.tmp" / "x");  // the save cannot open its temporary file
  Store s = load();
  EXPECT_TRUE(s.preserved_unreadable);
  EXPECT_TRUE(s.writes_blocked);
  ASSERT_TRUE(s.block_message);
  EXPECT_EQ(*s.block_message, "The recovered store could not be saved (Is a directory); writes are blocked.");
  EXPECT_EQ(read_file(file()), "{");
  EXPECT_EQ(corrupt_copies().size(), 1u);
}

TEST_F(StoreLoad, NewerSchemaOpensReadOnly) {
  for (int v : {4, 17}) {
    // A servers member of 5 would make a version 3 document unreadable. Here it must not matter,
    // which shows that the version is judged before the records are read.
    const std::string bytes = "{\"schema_version\": " + std::to_string(v) + ", \"servers\": 5}";
    put(bytes);
    Store s = load();
    EXPECT_TRUE(s.writes_blocked);
    const std::string message =
        "This store uses schema version " + std::to_string(v) +
        "; this app supports through version 3. It was opened read-only to protect newer data.";
    EXPECT_EQ(s.block_message, message);
    auto saved = s.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, message);
    EXPECT_EQ(read_file(file()), bytes);
    // Both rounds share one directory, so this also shows that the earlier round left no copy
    // behind.
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"brevane-store.json"});
  }
}

TEST_F(StoreLoad, CurrentVersionWithEmptyIntegrationsIsSeededInMemoryOnly) {
  const std::string bytes = R"({"schema_version": 3, "integrations": [], "install_id": "abc"})";
  put(bytes);
  Store s = load();
  EXPECT_FALSE(s.writes_blocked);
  EXPECT_EQ(s.integrations.size(), 7u);
  EXPECT_EQ(s.install_id, "abc");
  // The seven seeded integrations exist only in the returned store; they reach the file with the
  // next save and not by loading.
  EXPECT_EQ(read_file(file()), bytes);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"brevane-store.json"});
}

TEST_F(StoreLoad, RepeatedKeyInTheFileKeepsTheLast) {
  put(R"({"schema_version": 3, "install_id": "first", "install_id": "last"})");
  EXPECT_EQ(load().install_id, "last");
}

TEST_F(StoreLoad, LegacyDateKeyInCurrentVersionIsCopiedAndSaved) {
  // The version is already 3, so only the old key createdAt calls for a rewrite. The copy is named
  // after the version found in the file, hence v3.
  const std::string bytes =
      R"({"schema_version": 3, "org": {"name": "N", "contactEmail": "", "website": "", "phone": "", "address": "", "createdAt": "2020-01-01T00:00:00+00:00"}})";
  put(bytes);
  Store s = load();
  EXPECT_FALSE(s.writes_blocked);
  EXPECT_EQ(s.org.added_at, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(read_file(dir() / "brevane-store.json.v3.bak"), bytes);
  const std::string saved = read_file(file());
  EXPECT_TRUE(has_text(saved, "\"addedAt\": \"2020-01-01T00:00:00+00:00\""));
  EXPECT_FALSE(has_text(saved, "createdAt"));
  // The rewritten file has the new key, so a second load gives an equal store.
  EXPECT_EQ(load(), s);
}

TEST_F(StoreLoad, DocumentWithoutVersionMigratesToThree) {
  nlohmann::json notifications = nlohmann::json::array();
  // 250 notifications go in and the first 200 stay, so the last one kept is n199.
  for (int i = 0; i < 250; ++i) {
    models::Notification n;
    n.id = "n" + std::to_string(i);
    notifications.push_back(rec::to_value(n));
  }
  models::Server host;
  host.id = "h";
  host.source = "pve";
  host.tags = {"lab"};
  // Two of the three access methods are alike, and the migration is expected to leave one for port
  // 22 and one for 2222.
  for (std::uint16_t port : {22, 22, 2222}) {
    models::AccessMethod m;
    m.protocol = "ssh";
    m.port = port;
    host.access.push_back(m);
  }
  // Only the first and fifth seeded integrations are present. Those two keep their order, so mail
  // moves up to index 1, and the missing ones are added after them, starting with vmware at index
  // 2.
  nlohmann::json doc = {
      {"servers", {rec::to_value(host)}},
      {"integrations",
       {rec::to_value(store::seed_integrations()[0]), rec::to_value(store::seed_integrations()[4])}},
      {"notifications", notifications}};
  const std::string bytes = doc.dump();
  put(bytes);
  Store s = load();
  EXPECT_FALSE(s.writes_blocked) << s.block_message.value_or("");
  EXPECT_EQ(s.schema_version, 3u);
  // A document without a version counts as version 0, which gives the copy its name.
  EXPECT_EQ(read_file(dir() / "brevane-store.json.v0.bak"), bytes);
  EXPECT_EQ(s.notifications.size(), 200u);
  EXPECT_EQ(s.notifications[199].id, "n199");
  // The server's source is put in front of the tags it already had.
  EXPECT_EQ(s.servers[0].tags, (std::vector<std::string>{"pve", "lab"}));
  EXPECT_EQ(s.servers[0].access.size(), 2u);
  ASSERT_EQ(s.integrations.size(), 7u);
  EXPECT_EQ(s.integrations[1].kind, "mail");
  EXPECT_EQ(s.integrations[2].kind, "vmware");
  Store again = load();
  EXPECT_EQ(again, s);
  EXPECT_TRUE(has_text(read_file(file()), "\"schema_version\": 3,"));
}

// A store file just written and already read by the writer loads as load would read it: the same
// store, the same files left in the data directory (migration copies and saves included).
TEST_F(StoreLoad, AStoreJustWrittenLoadsAsItsFileWould) {
  Store current;
  current.schema_version = 3;
  current.install_id = "abc";
  current.servers.resize(1);
  current.servers[0].id = "s";
  current.integrations = store::seed_integrations();
  // A fixed organisation: without one, each load gives the store a fresh one of its own time.
  const std::string org =
      R"("org": {"name": "N", "contactEmail": "", "website": "", "phone": "", "address": "", )";
  // The texts take different routes through a load: nothing to do, seeding in memory, migration
  // from version 2 and from none, an old date key, an escaped string, and a newer schema that
  // opens read-only.
  const std::string documents[] = {
      rec::to_pretty(current),
      R"({"schema_version": 3, "integrations": [], )" + org + R"("addedAt": "2020-01-01"}})",
      R"({"schema_version": 2, "install_id": "older", )" + org + R"("addedAt": "2020-01-01"}})",
      R"({"install_id": "no version", )" + org + R"("addedAt": "2020-01-01"}})",
      R"({"schema_version": 3, )" + org + R"("createdAt": "2020-01-01T00:00:00+00:00"}})",
      R"({"schema_version": 3, "install_id": "x\u0041", )" + org + R"("addedAt": "2020-01-01"}})",
      R"({"schema_version": 4, "install_id": "newer"})",
  };
  for (const auto& text : documents) {
    auto read = rec::from_text<Store>(text);
    ASSERT_TRUE(read) << text;
    // Two directories with the same file, one for each way of loading, so the files they leave can
    // be compared name by name and byte by byte.
    TempDir a{"bv-store-a"}, b{"bv-store-b"};
    write_file(a.path() / "brevane-store.json", text);
    write_file(b.path() / "brevane-store.json", text);
    const Store loaded = Store::load(a.path());
    // The record already read is moved in, so it must not be used after this call.
    Store written = Store::load_written(b.path(), text, std::move(*read));
    EXPECT_EQ(written.path, b.path() / "brevane-store.json") << text;
    // The stores live in different directories, so the paths are checked above and then made equal
    // before the whole stores are compared.
    written.path = loaded.path;
    if (loaded.writes_blocked) written.org.added_at = loaded.org.added_at;  // read-only: a fresh store
    EXPECT_EQ(written, loaded) << text;
    EXPECT_EQ(names_in(b.path()), names_in(a.path())) << text;
    for (const auto& name : names_in(a.path()))
      EXPECT_EQ(read_file(b.path() / name), read_file(a.path() / name)) << text << " " << name;
  }
}

TEST_F(StoreLoad, MigrationCopyThatExistsMustMatch) {
  const std::string bytes = R"({"schema_version": 1})";
  put(bytes);
  // A copy with the same bytes may be left from an earlier attempt. It is accepted and the
  // migration goes on.
  write_file(dir() / "brevane-store.json.v1.bak", bytes);
  Store same = load();
  EXPECT_FALSE(same.writes_blocked);
  EXPECT_EQ(same.schema_version, 3u);

  // The first load rewrote the file as version 3, so the old bytes are put back before the second
  // case.
  put(bytes);
  write_file(dir() / "brevane-store.json.v1.bak", R"({"schema_version": 1, "install_id": "older"})");
  Store differs = load();
  EXPECT_TRUE(differs.writes_blocked);
  EXPECT_EQ(
      differs.block_message,
      "The store migration backup could not be saved (existing recovery copy differs from source bytes); "
      "migration and writes are blocked to protect the original data.");
  // The copy does not hold these bytes, so the file is their only home and must stay untouched.
  EXPECT_EQ(read_file(file()), bytes);
}

TEST_F(StoreLoad, MigrationWhoseSaveFailsIsBlocked) {
  const std::string bytes = R"({"schema_version": 2})";
  put(bytes);
  // The migration copy is written before the new file, so blocking the temporary file leaves the
  // old bytes in both places.
  fs::create_directories(dir() / "brevane-store.json.tmp" / "x");
  Store s = load();
  EXPECT_TRUE(s.writes_blocked);
  EXPECT_EQ(s.block_message,
            "The store migration was prepared but could not be saved (Is a directory); writes are blocked to "
            "protect "
            "the original data.");
  EXPECT_EQ(read_file(dir() / "brevane-store.json.v2.bak"), bytes);
  EXPECT_EQ(read_file(file()), bytes);
}

TEST_F(StoreLoad, WriteBackupCreatesOnlyNewCopies) {
  const auto copy = tmp_.path() / "deep" / "er" / "c.bak";
  ASSERT_TRUE(store::write_backup(copy, "abc"));
  EXPECT_EQ(read_file(copy), "abc");
  EXPECT_EQ(file_mode(copy.parent_path()), 0700u);
  // Repeating a copy with equal bytes succeeds, while one differing byte is refused and the first
  // copy stays as it was.
  EXPECT_TRUE(store::write_backup(copy, "abc"));
  auto differs = store::write_backup(copy, "abd");
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().message, "existing recovery copy differs from source bytes");
  EXPECT_EQ(read_file(copy), "abc");
}

TEST_F(StoreLoad, CopyNames) {
  EXPECT_EQ(store::corrupt_copy_path("/d/brevane-store.json", 1700000000),
            "/d/brevane-store.json.corrupt-1700000000.bak");
  // A time before the epoch is raised to 0, so the name never holds a minus sign.
  EXPECT_EQ(store::corrupt_copy_path("/d/brevane-store.json", -5), "/d/brevane-store.json.corrupt-0.bak");
  EXPECT_EQ(store::migration_copy_path("/d/brevane-store.json", 1), "/d/brevane-store.json.v1.bak");
}

// Damaged files of every kind: the load never crashes, and bytes it cannot use are never lost.
TEST_F(StoreLoad, DamagedFilesNeverLoseTheirBytes) {
  Store good = Store::recovery_store(file(), false, false, std::nullopt);
  models::Server srv;
  srv.id = "srv-1";
  srv.name = "n";
  good.servers.push_back(srv);
  const std::string text = rec::to_pretty(good);
  // A fixed seed repeats the same damage from run to run, so a round number in a failure can be
  // looked at again.
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    std::string bytes = text;
    int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng);
      // The round picks the kind of damage: overwrite one byte, cut off everything from a position
      // on, or insert one character.
      switch (round % 3) {
        case 0:
          bytes[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
          break;
        case 1:
          bytes.erase(at);
          break;
        default:
          // The literal holds nine characters, and the position picks one: position 13 gives index
          // 4, a double quote.
          bytes.insert(at, 1, "{}[]\",:0\x01"[at % 9]);
          break;
      }
    }
    fs::remove_all(dir());
    put(bytes);
    Store s = load();
    // Each outcome names the place where the exact bytes must be: in the corrupt copy, in the
    // blocked file, or in the migration copy. If the file is unchanged, there is nothing left to
    // check.
    if (s.preserved_unreadable) {
      auto copies = corrupt_copies();
      ASSERT_EQ(copies.size(), 1u) << round;
      ASSERT_EQ(read_file(dir() / copies[0]), bytes) << round;
    } else if (s.writes_blocked) {
      ASSERT_EQ(read_file(file()), bytes) << round;
    } else if (read_file(file()) != bytes) {
      // Rewritten only after a migration copy of the exact bytes.
      ASSERT_EQ(read_file(dir() /
                          ("brevane-store.json.v" +
                           std::to_string(rec::from_text<nlohmann::json>(bytes)->value("schema_version", 0)) +
                           ".bak")),
                bytes)
          << round;
    }
  }
}

// ---- save ---------------------------------------------------------------------------------

TEST_F(StoreLoad, SaveRecreatesADeletedDataDirectory) {
  Store s = Store::recovery_store(file(), false, false, std::nullopt);
  ASSERT_TRUE(s.save());
  fs::remove_all(tmp_.path() / "data");
  s.install_id = "after";
  ASSERT_TRUE(s.save());
  EXPECT_EQ(load().install_id, "after");
}

TEST_F(StoreLoad, SaveOfBlockedStoreWithoutMessage) {
  Store s = Store::recovery_store(file(), false, true, std::nullopt);
  auto saved = s.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "store writes are blocked for recovery");
  // The refusal comes before any work on disk, so not even the data directory is made.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(StoreLoad, LeftoverTemporaryFileIsReusedAndGone) {
  // A long file with a wider mode stands in for an interrupted save. Neither its old bytes nor its
  // mode may carry over into the saved store.
  write_file(dir() / "brevane-store.json.tmp", std::string(100000, 'x'));
  ::chmod((dir() / "brevane-store.json.tmp").c_str(), 0644);
  Store s = Store::recovery_store(file(), false, false, std::nullopt);
  ASSERT_TRUE(s.save());
  EXPECT_FALSE(fs::exists(dir() / "brevane-store.json.tmp"));
  EXPECT_EQ(read_file(file()), rec::to_pretty(s));
  EXPECT_EQ(file_mode(file()), 0600u);
}

TEST_F(StoreLoad, FailedRenameLeavesTargetAndKeepsTemporaryText) {
  // A file cannot be renamed over a directory, so the save gets as far as its last step and fails
  // there.
  fs::create_directories(file() / "occupied");
  Store s = Store::recovery_store(file(), false, false, std::nullopt);
  auto saved = s.save();
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().message.empty());
  EXPECT_TRUE(fs::is_directory(file() / "occupied"));
  // The temporary file keeps the complete text, so what the failed save meant to write can still
  // be found on disk.
  EXPECT_EQ(read_file(dir() / "brevane-store.json.tmp"), rec::to_pretty(s));
}

// A child process saves two different stores in turn and is killed at a random moment, many
// times over; every load afterwards must find one of the two whole stores. The larger one reaches
// the file in several pieces.
TEST_F(StoreLoad, KilledMidSaveAlwaysLeavesALoadableStore) {
  Store a = Store::recovery_store(file(), false, false, std::nullopt);
  a.install_id = "store-a";
  Store b = a;
  b.install_id = "store-b";
  for (int i = 0; i < 3000; ++i) {
    models::Notification n;
    n.id = "n" + std::to_string(i);
    n.body = std::string(640, 'b');
    b.notifications.push_back(n);
  }
  // The bodies alone come to 3000 times 640, or 1,920,000 bytes. This makes sure that the whole
  // text passes 2 MiB, which the case needs to be written in pieces.
  ASSERT_GT(rec::to_pretty(b).size(), std::size_t{2} << 20);
  // Saved before the first child starts, so a kill that comes before any child's save still finds
  // a store.
  ASSERT_TRUE(a.save());
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot return into the test framework; only the
      // kill ends it.
      for (;;) {
        (void)b.save();
        (void)a.save();
      }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(200, 20000)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Store loaded = load();
    ASSERT_FALSE(loaded.preserved_unreadable) << "round " << round;
    ASSERT_FALSE(loaded.writes_blocked) << "round " << round;
    ASSERT_TRUE(loaded.install_id == "store-a" || loaded.install_id == "store-b") << "round " << round;
    // The count must fit the id, which rules out a file mixed from both stores.
    EXPECT_EQ(loaded.notifications.size(), loaded.install_id == "store-a" ? 0u : 3000u);
    ASSERT_TRUE(corrupt_copies().empty());
  }
}

}  // namespace
