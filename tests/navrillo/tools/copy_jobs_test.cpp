// Copies and moves of the application state as rows of the real file job queue: the row appears
// with the bytes done of all, follows the copy, ends as the copy did, and its Cancel stops the copy
// and leaves no target.
#include <gtest/gtest.h>

#include "foundation/app_state.hpp"
#include "foundation/localization.hpp"
#include "held_copy.hpp"
#include "recording_desktop.hpp"
#include "support.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {
namespace {

using Job = NativeFileJobCenter::Job;
using StateCase = NativeFileJobCenter::StateCase;
// The shift is done in 64 bits, so a product such as 40 * kMiB (41,943,040) is a qint64 like the
// byte counts it is compared with.
constexpr qint64 kMiB = qint64(1) << 20;

// Members are built in the order they stand: `dir` comes first because the settings file lies in
// it, then the settings, then the texts that read them. `state` is last, so it is destroyed first,
// while the desktop, the job center and the settings it was given still exist.
class CopyJobsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  test::RecordingDesktop desktop;
  NativeFileJobCenter center;
  ActivityCenter activity;
  std::unique_ptr<AppState> state;
  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }
  void SetUp() override {
    QDir().mkpath(p("home"));
    QDir().mkpath(p("dst"));
    // The source must be larger than the 8 MiB piece after which a held copy waits. Otherwise
    // there would be no half-done state to look at or cancel.
    test::writeFile(p("src/big.bin"), QByteArray(40 * kMiB, 'b'));
    state = std::make_unique<AppState>(defaults, p("home"), desktop);
    // The state holds only a pointer to the center, and it has to be set before the first
    // transferFiles, or no row would appear in `center`.
    state->jobs = &center;
  }
  // Looks at row 0 alone and is false while there is no row, so it can be polled from the moment a
  // transfer is asked for. A test with several transfers must empty the list between them.
  bool ended() const { return !center.jobs().isEmpty() && center.jobs()[0].state.isFinished(); }
};

TEST_F(CopyJobsTest, ALongCopyShowsItsBytesAndEndsCompleted) {
  test::HeldCopy held;
  state->transferFiles({p("src/big.bin")}, p("dst"), false, &activity, texts);
  ASSERT_TRUE(test::waitUntil([&] { return held.reached() && !center.jobs().isEmpty(); }));
  // The row can be there before its first byte count, so this is a second wait and not a plain
  // check.
  ASSERT_TRUE(test::waitUntil([&] { return center.jobs()[0].transferred > 0; }));
  // A copy of the row, so that the checks below all read one moment of it.
  const Job running = center.jobs()[0];
  EXPECT_EQ(running.state.value, StateCase::running);
  EXPECT_EQ(running.kind, NativeFileJobCenter::Kind::transfer);
  EXPECT_EQ(running.label, "big.bin");
  EXPECT_EQ(running.source, p("src/big.bin"));
  EXPECT_EQ(running.target, p("dst"));
  EXPECT_EQ(running.total, 40 * kMiB);
  EXPECT_EQ(running.transferred, 8 * kMiB) << "the first piece is done and the copy waits";
  EXPECT_TRUE(running.startedAt);
  EXPECT_EQ(center.localCount(), 1);
  EXPECT_TRUE(activity.isBusy()) << "the activity row runs beside it";

  held.release();
  ASSERT_TRUE(test::waitUntil([&] { return ended(); }));
  EXPECT_EQ(center.jobs()[0].state.label(), "Completed");
  EXPECT_EQ(center.jobs()[0].transferred, 40 * kMiB);
  EXPECT_EQ(center.localCount(), 0);
  EXPECT_EQ(test::readFile(p("dst/big.bin")).size(), 40 * kMiB);
  EXPECT_FALSE(state->alert());
}

// The cancel is sent while the copy is held, so it meets a copy with 8 MiB done and not one that
// has already ended. The second case cancels inside a folder, with another source still to come.
TEST_F(CopyJobsTest, CancelStopsTheCopyAndLeavesNoTarget) {
  test::writeFile(p("src/tree/a.txt"), "a");
  test::writeFile(p("src/tree/big.bin"), QByteArray(20 * kMiB, 't'));
  const struct {
    const char* name;
    QList<QString> sources;
  } cases[] = {{"one file", {p("src/big.bin")}},
               {"a folder, then a file", {p("src/tree"), p("src/big.bin")}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks read row 0. A finished row left by the case before would make ended() true at
    // once.
    center.reset();
    {
      test::HeldCopy held;
      state->transferFiles(c.sources, p("dst"), false, &activity, texts);
      ASSERT_TRUE(test::waitUntil([&] { return held.reached() && !center.jobs().isEmpty(); }));
      center.cancel(center.jobs()[0].id);
      // Cancel is only a request: the row stays at "Stopping" until the copy itself gives up,
      // which it can't do before it is released.
      EXPECT_EQ(center.jobs()[0].state.label(), "Stopping");
      held.release();
      ASSERT_TRUE(test::waitUntil([&] { return ended(); }));
    }
    EXPECT_EQ(center.jobs()[0].state.label(), "Cancelled");
    // For the folder case this also means that `tree` itself is gone, with anything already copied
    // into it.
    EXPECT_TRUE(QDir(p("dst")).isEmpty()) << "a partial target stayed";
    for (const QString& s : c.sources) EXPECT_TRUE(QFileInfo::exists(s));
    EXPECT_FALSE(state->alert()) << "a cancelled copy is no failure";
    // `activity` is shared by the cases, so its row has to end before the next transfer starts.
    ASSERT_TRUE(test::waitUntil([&] { return !activity.isBusy(); }));
  }
}

TEST_F(CopyJobsTest, ASourceThatFailsFailsTheRowAfterTheOthersWereCopied) {
  {
    test::HeldCopy held;
    state->transferFiles({p("src/big.bin"), p("src/missing")}, p("dst"), false, &activity, texts);
    ASSERT_TRUE(test::waitUntil([&] { return held.reached() && !center.jobs().isEmpty(); }));
    EXPECT_EQ(center.jobs()[0].label, "dst") << "several sources are named by the destination";
    // Both sources lie in `src`, and the row shows that folder in place of a single file's path.
    EXPECT_EQ(center.jobs()[0].source, p("src"));
  }
  // No release() is called here: the copy goes on when `held` leaves its block, so this wait has
  // to stand after the block.
  ASSERT_TRUE(test::waitUntil([&] { return ended(); }));
  // The missing source doesn't stop the others. One of two failed, the row and the alert give the
  // same count, and big.bin arrives whole.
  EXPECT_EQ(center.jobs()[0].state.label(), "Failed: 1 of 2 files could not be transferred");
  ASSERT_TRUE(state->alert());
  EXPECT_EQ(state->alert()->title, "1 of 2 files could not be transferred");
  EXPECT_EQ(test::readFile(p("dst/big.bin")).size(), 40 * kMiB);
}

// No rate is given for 0 bytes, nor for 1000 bytes after only half a second. A running job is
// measured up to the time passed in: 10 MiB in 2 s is 5 MiB/s. A finished one is measured up to
// its end, so 10 MiB asked for at 9 s but finished at 4 s is 2.5 MiB/s.
TEST(CopyJobRate, BytesPerSecondSinceTheStart) {
  const QDateTime start = QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC);
  const struct {
    qint64 transferred;
    qint64 afterMs;
    std::optional<QDateTime> finished;
    std::optional<double> rate;
  } cases[] = {{0, 5000, {}, std::nullopt},
               {1000, 500, {}, std::nullopt},
               {10 * kMiB, 2000, {}, 5.0 * double(kMiB)},
               {10 * kMiB, 9000, start.addMSecs(4000), 2.5 * double(kMiB)}};
  for (const auto& c : cases) {
    Job job;
    job.startedAt = start;
    job.finishedAt = c.finished;
    job.transferred = c.transferred;
    EXPECT_EQ(job.rate(start.addMSecs(c.afterMs)), c.rate) << c.transferred << " after " << c.afterMs;
  }
}

}  // namespace
}  // namespace navrillo
