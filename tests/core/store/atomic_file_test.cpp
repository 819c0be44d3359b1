#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplaceCreatesPrivateFoldersAndFile) {
  TempDir tmp;
  const auto target = tmp.path() / "a" / "b" / "f.json";
  ASSERT_TRUE(util::atomic_replace(target, "one"));
  ASSERT_TRUE(util::atomic_replace(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(mode_of(tmp.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

TEST(AtomicFile, OptionsChooseModesAndTemporaryName) {
  TempDir tmp;
  const auto target = tmp.path() / "cfg.json";
  util::AtomicWriteOptions options;
  options.file_mode = 0640;
  options.temp_suffix = ".partial";
  write_file(target.string() + ".partial", "stale");
  ASSERT_TRUE(util::atomic_replace(target, "x", options));
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_FALSE(fs::exists(target.string() + ".partial"));
}

TEST(AtomicFile, FileInTheWayOfAFolderIsTheOsError) {
  TempDir tmp;
  write_file(tmp.path() / "plain", "");
  auto r = util::atomic_replace(tmp.path() / "plain" / "f.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a directory");
}

// Bytes written in pieces replace the target only at the commit; a writer dropped before it leaves
// the target as it was.
TEST(AtomicFile, PiecesReplaceTheTargetOnlyAtTheCommit) {
  TempDir tmp;
  const auto target = tmp.path() / "store.json";
  write_file(target, "old");
  {
    auto w = util::AtomicFileWriter::open(target);
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE(w->append("never "));
    ASSERT_TRUE(w->append("committed"));
  }
  EXPECT_EQ(read_file(target), "old");
  auto w = util::AtomicFileWriter::open(target);
  ASSERT_TRUE(w);
  for (const char* piece : {"one ", "", "two ", "three"}) ASSERT_TRUE(w->append(piece));
  EXPECT_EQ(read_file(target), "old");
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(read_file(target), "one two three");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  EXPECT_EQ(w->append("late").error().message, "Bad file descriptor");
}

// Pieces handed over reach the file in order. A short first piece (a small text) is written on the
// caller's thread and the caller keeps its buffer; from a piece of half the piece size on (or of the
// size the appender is given), a thread writes them and takes each piece's buffer as it is: the
// caller gets back a new buffer or one it handed over before, never a copy.
TEST(AtomicFile, HandedOverPiecesReachTheFileInOrderInTheirOwnBuffers) {
  struct Case {
    std::vector<std::size_t> sizes;
    bool threaded;
    std::size_t alone_below = 0;  // the default: half a piece
  };
  const Case cases[] = {{{}, false},
                        {{10}, false},
                        {{31, 5}, false},
                        {{32}, true},
                        {{64, 64, 64, 10}, true},
                        {{200, 64, 0, 64, 1}, true},
                        {{55, 20}, false, 56},
                        {{56, 20}, true, 56}};
  for (const auto& c : cases) {
    TempDir tmp;
    const auto target = tmp.path() / "f.json";
    auto w = util::AtomicFileWriter::open(target);
    ASSERT_TRUE(w) << w.error().message;
    std::string expected, buffer;
    std::vector<const char*> handed;
    {
      util::PieceAppender appender(*w, 64, {}, c.alone_below);
      for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        buffer.assign(c.sizes[i], static_cast<char>('a' + i));
        expected += buffer;
        const char* at = buffer.data();
        handed.push_back(at);
        appender.hand_over(buffer);
        if (!c.threaded) {
          EXPECT_EQ(buffer.data(), at) << i;
          continue;
        }
        EXPECT_NE(buffer.data(), at) << "piece " << i << " was not taken over";
        const bool earlier = std::find(handed.begin(), handed.end() - 1, buffer.data()) != handed.end() - 1;
        EXPECT_TRUE(earlier || buffer.empty()) << "piece " << i << " of " << c.sizes.size();
      }
      ASSERT_TRUE(appender.finish());
    }
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(read_file(target), expected) << c.sizes.size() << " pieces";
  }
}

// Room reserved ahead of the pieces holds whatever they come to, and what they did not use is given
// back at the commit: the file keeps no blocks beyond its end.
TEST(AtomicFile, ReservedRoomBeyondTheTextIsGivenBackAtTheCommit) {
  struct Case {
    std::uint64_t reserve;
    std::size_t bytes;
  };
  const Case cases[] = {
      {std::uint64_t{8} << 20, 10}, {std::uint64_t{8} << 20, 300000}, {100, 300000}, {0, 5000}};
  for (const auto& c : cases) {
    TempDir tmp;
    const auto target = tmp.path() / "f.json";
    auto w = util::AtomicFileWriter::open(target);
    ASSERT_TRUE(w) << w.error().message;
    w->reserve(c.reserve);
    const std::string text(c.bytes, 'r');
    ASSERT_TRUE(w->append(text.substr(0, c.bytes / 2)));
    ASSERT_TRUE(w->append(text.substr(c.bytes / 2)));
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(read_file(target), text) << c.reserve << " reserved";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The text's own blocks and at most one more (a file system's metadata or rounding).
    const auto held = static_cast<std::uint64_t>(st.st_blocks) * 512;
    EXPECT_LE(held, (c.bytes + 4095) / 4096 * 4096 + 4096)
        << c.reserve << " reserved, " << c.bytes << " bytes";
  }
}

TEST(AtomicFile, NewFileNeverReplaces) {
  TempDir tmp;
  const auto p = tmp.path() / "copy.bak";
  ASSERT_TRUE(util::write_new_file(p, "first"));
  int err = 0;
  auto again = util::write_new_file(p, "second", 0600, &err);
  ASSERT_FALSE(again);
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(again.error().message, "File exists");
  EXPECT_EQ(read_file(p), "first");
}

TEST(AtomicFile, ReadWholeFileReportsErrno) {
  TempDir tmp;
  int err = 0;
  EXPECT_FALSE(util::read_whole_file(tmp.path() / "none", &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(util::read_whole_file(tmp.path(), &err));
  EXPECT_EQ(err, EISDIR);
  std::string big(300000, 'q');
  write_file(tmp.path() / "big", big);
  EXPECT_EQ(util::read_whole_file(tmp.path() / "big"), big);
}

TEST(AtomicFile, ReadIntoABufferGivesExactlyTheFile) {
  // The buffer is reused: what it held before never shows, whether the file is shorter, empty,
  // longer than its room, or a file whose size the folder entry does not tell (/proc).
  TempDir tmp;
  const std::string longer(200000, 'L');
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {{"short", "abc"}, {"empty", ""}, {"long", longer}, {"again", "xyz\n"}};
  std::string buffer(100000, '#');
  for (const auto& c : cases) {
    write_file(tmp.path() / c.name, c.bytes);
    ASSERT_TRUE(util::read_whole_file_into(tmp.path() / c.name, buffer)) << c.name;
    EXPECT_EQ(buffer, c.bytes) << c.name;
  }
  ASSERT_TRUE(util::read_whole_file_into("/proc/self/status", buffer));
  EXPECT_GT(buffer.size(), 100u);
  EXPECT_NE(buffer.find("Name:"), std::string::npos);

  int err = 0;
  EXPECT_FALSE(util::read_whole_file_into(tmp.path(), buffer, &err));
  EXPECT_EQ(err, EISDIR);
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
