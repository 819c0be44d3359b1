// Thumbnails read only regular files: a pipe named like a picture takes no worker, so the pictures
// beside it still get theirs.
#include "foundation/pane_icons.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "foundation/support.hpp"

namespace navrillo {
namespace {

TEST(PaneIcons, APipeNamedLikeAPictureLeavesTheWorkersFree) {
  QTemporaryDir dir;
  QImage picture(64, 32, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(dir.filePath("red.png")));
  PaneIcons icons;
  // More pipes than workers: each one a worker waited on would be a worker lost. They go before the
  // cache, freeing any worker still waiting, so the cache's end does not wait on them.
  std::vector<std::unique_ptr<test::Fifo>> pipes;
  for (int i = 0; i < 3; ++i) {
    pipes.push_back(std::make_unique<test::Fifo>(dir.filePath(QStringLiteral("pipe%1.png").arg(i))));
    ASSERT_TRUE(pipes.back()->made);
    icons.icon(FileSystemService::makeItem(pipes.back()->path), 40, Qt::black);
  }
  const FileItem red = FileSystemService::makeItem(dir.filePath("red.png"));
  icons.icon(red, 40, Qt::black);
  const bool arrived = test::waitUntil([&] { return icons.isLoaded(red, 40); });
  EXPECT_TRUE(arrived);
  if (arrived) {
    EXPECT_EQ(icons.icon(red, 40, Qt::black).pixelColor(20, 10), QColor(Qt::red));
  }
  // The pipes' requests went first and run at a lower priority than the picture's: they end beside it
  // or just after it, each without reading the pipe.
  for (const auto& pipe : pipes)
    EXPECT_TRUE(test::waitUntil([&] { return icons.isLoaded(FileSystemService::makeItem(pipe->path), 40); }));
}

}  // namespace
}  // namespace navrillo
