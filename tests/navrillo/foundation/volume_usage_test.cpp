// A volume's use counted as df counts it: from statvfs block counts with and without reserved
// blocks, and on the real file system beside df itself.
#include "foundation/volume_usage.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <limits>

namespace navrillo {
namespace {

TEST(VolumeUsage, BlockCountsGiveDfsFigures) {
  struct Case {
    const char* name;
    quint64 blocks, freeBlocks, availableBlocks, blockSize;
    qint64 used, available;
    std::optional<int> percent;
  };
  constexpr qint64 max = std::numeric_limits<qint64>::max();
  const Case cases[] = {
      {"ext4 keeping 5% for the superuser", 1000, 600, 550, 4096, 400 * 4096, 550 * 4096, 43},
      {"reserved and unaccounted blocks are not used", 270'000, 250'000, 78'000, 1'000'000, 20'000'000'000,
       78'000'000'000, 21},
      {"no reserve", 1000, 250, 250, 4096, 750 * 4096, 250 * 4096, 75},
      {"an exact half", 200, 100, 100, 512, 100 * 512, 100 * 512, 50},
      {"one used block rounds up to 1%", 1'000'000, 999'999, 999'999, 4096, 4096, 999'999LL * 4096, 1},
      {"empty, with a reserve", 1000, 1000, 950, 4096, 0, 950 * 4096, 0},
      {"only the reserve left", 1000, 50, 0, 4096, 950 * 4096, 0, 100},
      {"nothing to count", 0, 0, 0, 4096, 0, 0, std::nullopt},
      {"fewer free blocks reported than available ones", 1000, 0, 250, 4096, 750 * 4096, 250 * 4096, 75},
      {"counts past the largest byte count saturate", quint64(1) << 62, quint64(1) << 61, quint64(1) << 61,
       4096, 0, max, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VolumeUsage u = VolumeUsage::fromBlocks(c.blocks, c.freeBlocks, c.availableBlocks, c.blockSize);
    EXPECT_EQ(u.used(), c.used);
    EXPECT_EQ(u.available, c.available);
    EXPECT_EQ(u.usedPercent(), c.percent);
    if (c.percent) {
      // The share is the unrounded figure that the percent rounds up.
      EXPECT_LE(u.usedShare() * 100, *c.percent);
      EXPECT_GT(u.usedShare() * 100, *c.percent - 1);
    }
  }
  EXPECT_FALSE(VolumeUsage::of("/no/such/place"));
}

// df of the same folder prints the same used bytes, available bytes and percentage. Other
// processes may write between our reading and df's: an attempt counts when the volume did not
// change around df and df printed our figures exactly. Where the volume never stands still, the
// last attempt must still be within a thousandth of the volume of df's figures, far closer than
// counting the reserved blocks as used would come.
TEST(VolumeUsage, AgreesWithDfOnTheRealFileSystem) {
  for (const QString& path : {QDir::tempPath(), QDir::rootPath()}) {
    SCOPED_TRACE(path.toStdString());
    bool exact = false;
    std::optional<VolumeUsage> ours;
    QStringList printed;
    for (int attempt = 0; attempt < 50 && !exact; ++attempt) {
      ours = VolumeUsage::of(path);
      ASSERT_TRUE(ours);
      QProcess df;
      df.start("df", {"--output=pcent,used,avail", "-B1", path});
      ASSERT_TRUE(df.waitForFinished(30000));
      ASSERT_EQ(df.exitCode(), 0) << df.readAllStandardError().toStdString();
      const QStringList lines = QString::fromUtf8(df.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      ASSERT_EQ(lines.size(), 2);
      printed = lines[1].simplified().split(' ');
      ASSERT_EQ(printed.size(), 3) << lines[1].toStdString();
      const QString percent = ours->usedPercent() ? QString::number(*ours->usedPercent()) + "%" : "-";
      exact = VolumeUsage::of(path) == ours && printed[0] == percent &&
              printed[1].toLongLong() == ours->used() && printed[2].toLongLong() == ours->available;
    }
    if (exact) continue;
    const double slack = double(ours->total) / 1000;
    EXPECT_NEAR(double(printed[1].toLongLong()), double(ours->used()), slack);
    EXPECT_NEAR(double(printed[2].toLongLong()), double(ours->available), slack);
    ASSERT_TRUE(ours->usedPercent());
    EXPECT_NEAR(printed[0].chopped(1).toInt(), *ours->usedPercent(), 1);
  }
}

}  // namespace
}  // namespace navrillo
