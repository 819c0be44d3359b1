// Copies of large and sparse files through the file-system service: holes stay holes, the data is
// the same, the bytes done are told as they go, and a copy stopped half-way leaves nothing behind.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <functional>

#include "foundation/file_system.hpp"
#include "sparse.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::Extent;

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;
// Three written regions of a 1 GiB file, the last well before its end.
const QList<Extent> kExtents = {{0, 64 * 1024}, {300 * kMiB, 3 * kMiB}, {700 * kMiB + 4096, 20 * 1024}};

class SparseCopyTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString p(const QString& rel) const { return dir.filePath(rel); }
  void TearDown() override { FileSystemService::setChunkHook({}); }
};

TEST_F(SparseCopyTest, EachWayOfCopyingKeepsTheHolesAndTheData) {
  ASSERT_TRUE(test::makeSparse(p("src/disk.img"), kGiB, kExtents));
  QDir().mkpath(p("dst"));
  const auto source = test::dataHash(p("src/disk.img"), kExtents);
  ASSERT_EQ(source.second, kGiB);
  const qint64 sourceRoom = test::allocated(p("src/disk.img"));
  ASSERT_LT(sourceRoom, 16 * kMiB) << "the file system here keeps no holes";

  struct Case {
    const char* name;
    std::function<FsResult<void>()> copy;
    QString made;
  };
  const QList<Case> cases = {
      {"copy", [&] { return FileSystemService::copy({p("src/disk.img")}, p("dst")); }, p("dst/disk.img")},
      {"copy of its folder", [&] { return FileSystemService::copy({p("src")}, p("dst")); },
       p("dst/src/disk.img")},
      {"copyEach",
       [&] {
         FsResult<void> out;
         FileSystemService::copyEach({p("src/disk.img")}, p("dst/each"),
                                     [&](const FsResult<void>& r) { out = r; });
         return out;
       },
       p("dst/each/disk.img")},
      {"duplicate", [&] { return FileSystemService::duplicate({p("src/disk.img")}); },
       p("src/disk copy.img")},
  };
  QDir().mkpath(p("dst/each"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.copy();
    ASSERT_TRUE(r) << r.error().localizedDescription().toStdString();
    EXPECT_EQ(test::dataHash(c.made, kExtents), source);
    EXPECT_LE(test::allocated(c.made), sourceRoom + 4 * kMiB) << "the holes were filled";
  }
}

TEST_F(SparseCopyTest, TheBytesDoneAddUpToTheFileAndAStoppedCopyLeavesNoTarget) {
  ASSERT_TRUE(test::makeSparse(p("src/big.bin"), 64 * kMiB, {{0, 40 * kMiB}}));
  test::writeFile(p("src/tree/a.txt"), "aaa");
  ASSERT_TRUE(test::makeSparse(p("src/tree/big.bin"), 64 * kMiB, {{0, 40 * kMiB}}));
  QDir().mkpath(p("dst"));

  // Told as it goes, holes counted as done: the sum is the file's length.
  qint64 told = 0;
  CopyControl counting{{}, [&](qint64 bytes) { told += bytes; }};
  ASSERT_TRUE(FileSystemService::copy({p("src/big.bin")}, p("dst"), &counting));
  EXPECT_EQ(told, 64 * kMiB);
  EXPECT_EQ(FileSystemService::dataSize({p("src/big.bin"), p("src/tree")}), 128 * kMiB + 3);

  // Stopped once the first piece is written: whatever way the copy went, nothing of it stays, and
  // the source of a move is where it was.
  struct Case {
    const char* name;
    QString source;
    std::function<FsResult<void>(const CopyControl*)> copy;
  };
  QDir().mkpath(p("each"));
  const QList<Case> cases = {
      {"file", p("src/big.bin"),
       [&](const CopyControl* c) { return FileSystemService::copy({p("src/big.bin")}, p("stopped"), c); }},
      {"tree", p("src/tree"),
       [&](const CopyControl* c) { return FileSystemService::copy({p("src/tree")}, p("stopped"), c); }},
      {"copyEach", p("src/big.bin"),
       [&](const CopyControl* c) {
         FsResult<void> out;
         FileSystemService::copyEach(
             {p("src/big.bin")}, p("stopped"), [&](const FsResult<void>& r) { out = r; }, c);
         return out;
       }},
  };
  QDir().mkpath(p("stopped"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    FileSystemService::setChunkHook([&] { stop = true; });
    const CopyControl control{[&] { return stop.load(); }, {}};
    const auto r = c.copy(&control);
    FileSystemService::setChunkHook({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ECANCELED);
    EXPECT_TRUE(QDir(p("stopped")).isEmpty()) << "a partial target stayed";
    EXPECT_TRUE(QFileInfo::exists(c.source));
  }
}

}  // namespace
}  // namespace navrillo
