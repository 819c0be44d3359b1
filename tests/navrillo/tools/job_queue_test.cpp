/*
 * Drives a job queue whose operations never finish on their own: each one parks its task in a
 * fixture, and the test ends it by hand with succeed, fail or failCancelled. Submitting,
 * cancelling and ending a job change its record, its result and the use of the two shared slots at
 * different moments, and the tests check these separately. Two jobs fill the slots, so a third
 * shows waiting. What happens after a task ends arrives through the event loop, so tests pump
 * events or wait before looking.
 */
#include "tools/job_queue.hpp"

#include <gtest/gtest.h>

#include <QMap>

#include "foundation/support.hpp"

namespace navrillo {
namespace {

using State = NativeFileJobCenter::StateCase;

// Submits jobs whose operations park their task here, so a test decides when each one ends.
struct Harness {
  NativeFileJobCenter center;
  // An id appears here once its operation has been started, so contains() tells a started job from
  // a waiting one.
  QMap<QUuid, std::shared_ptr<FileJobTask>> tasks;
  // An empty optional means the submitter has not been answered yet; a filled one holds success or
  // an error.
  QMap<QUuid, std::optional<FileJobResult>> results;

  // Both callbacks capture this, so the harness has to stay in place while jobs can still report.
  // Passing an id reuses it, as the replacement test does.
  QUuid submit(std::shared_ptr<FileJobCaller> caller = nullptr, QUuid id = QUuid::createUuid()) {
    // Has to come before perform, which can answer before it returns (a submitter cancelled
    // beforehand is one case); resetting afterwards would wipe that answer.
    results[id].reset();
    center.perform(
        id, QStringLiteral("label"), QStringLiteral("src"), QStringLiteral("dst"),
        NativeFileJobCenter::Kind::download, [this, id](std::shared_ptr<FileJobTask> t) { tasks[id] = t; },
        [this, id](FileJobResult r) { results[id] = r; }, caller);
    return id;
  }
  // Throws for an id without a record, which fails the test instead of inventing a job to compare
  // with.
  const NativeFileJobCenter::Job& job(const QUuid& id) {
    for (const auto& j : center.jobs())
      if (j.id == id) return j;
    throw std::runtime_error("no job");
  }
  // Handles what is pending, for at most 50 ms. That suits checks that something has not happened;
  // where a change must arrive, the tests use waitUntil.
  void settle() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }
  // Cancellation reaches the submitter as an error marked isCancellation. An unanswered job gives
  // false, since its optional is still empty.
  bool cancelledResult(const QUuid& id) {
    return results[id] && !results[id]->has_value() && results[id]->error().isCancellation;
  }
};

TEST(JobQueue, RunsTwoAtATimeInSubmissionOrder) {
  Harness h;
  const QUuid a = h.submit(), b = h.submit(), c = h.submit();
  h.settle();
  EXPECT_EQ(h.job(a).state.label(), "Transferring");
  EXPECT_TRUE(h.job(b).startedAt.has_value());
  EXPECT_EQ(h.job(c).state.label(), "Queued");
  EXPECT_FALSE(h.tasks.contains(c));
  // Leaves the job at 50 of 100, so the 100 expected below shows that success raises the
  // transferred count to the total.
  h.center.updateProgress(a, 50, 100);
  h.tasks[a]->succeed();
  // c starting is the sign that a's end has been handled and its slot passed on.
  ASSERT_TRUE(test::waitUntil([&] { return h.tasks.contains(c); }));
  EXPECT_EQ(h.job(a).state.label(), "Completed");
  EXPECT_EQ(h.job(a).transferred, 100);
  EXPECT_TRUE(h.results[a] && h.results[a]->has_value());
  EXPECT_EQ(h.job(c).state.label(), "Transferring");
  h.tasks[b]->fail(QStringLiteral("disk full"));
  ASSERT_TRUE(test::waitUntil([&] { return h.results[b].has_value(); }));
  EXPECT_EQ(h.job(b).state.label(), "Failed: disk full");
  EXPECT_EQ(h.results[b]->error(), FileJobError::failed(QStringLiteral("disk full")));
  EXPECT_EQ(h.results[b]->error().code, 1);
}

TEST(JobQueue, ActiveIdIsRefusedAndFinishedIdIsReplaced) {
  Harness h;
  const QUuid a = h.submit();
  h.settle();
  std::optional<FileJobResult> second;
  h.center.perform(
      a, "again", "", "", NativeFileJobCenter::Kind::server, [](auto) {},
      [&](FileJobResult r) { second = r; });
  // No events are pumped in between: the refusal comes back before perform returns, and the active
  // job keeps its single record.
  ASSERT_TRUE(second && !second->has_value());
  EXPECT_EQ(second->error().code, 2);
  EXPECT_EQ(second->error().localizedDescription, "This file job is already active.");
  EXPECT_EQ(h.center.jobs().size(), 1);
  const QUuid b = h.submit();
  h.tasks[a]->succeed();
  ASSERT_TRUE(test::waitUntil([&] { return h.results[a].has_value(); }));
  // The finished record of a is dropped and a new one is added at the end, hence the order b, a.
  // With b alone running, a slot is free and the job is transferring as soon as perform returns.
  h.submit(nullptr, a);
  ASSERT_EQ(h.center.jobs().size(), 2);
  EXPECT_EQ(h.center.jobs()[0].id, b);
  EXPECT_EQ(h.center.jobs()[1].id, a);
  EXPECT_EQ(h.center.jobs()[1].state.label(), "Transferring");
}

TEST(JobQueue, CancelledRunningJobKeepsItsSlotUntilItsOperationReturns) {
  Harness h;
  const QUuid a = h.submit(), b = h.submit(), c = h.submit(), d = h.submit();
  h.settle();
  h.center.cancel(c);  // waiting
  // c never started, so there is no operation to wait for: result, final state and finish time are
  // all there at once.
  EXPECT_TRUE(h.cancelledResult(c));
  EXPECT_EQ(h.job(c).state.label(), "Cancelled");
  EXPECT_TRUE(h.job(c).finishedAt.has_value());
  EXPECT_EQ(h.job(a).state.label(), "Transferring");

  h.center.cancel(a);  // running: the submitter resumes at once
  EXPECT_TRUE(h.cancelledResult(a));
  EXPECT_EQ(h.job(a).state.label(), "Stopping");
  EXPECT_TRUE(h.tasks[a]->isCancelled());
  h.settle();
  EXPECT_EQ(h.center.runningCount(), 2);
  EXPECT_FALSE(h.tasks.contains(d));  // at most two, also while a's operation winds down
  h.tasks[a]->succeed();              // returning normally after cancellation counts as cancelled
  ASSERT_TRUE(test::waitUntil([&] { return h.tasks.contains(d); }));
  EXPECT_EQ(h.job(a).state.label(), "Cancelled");
  (void)b;
}

TEST(JobQueue, CancelAllLeavesFinishedRecordsAlone) {
  Harness h;
  const QUuid a = h.submit(), b = h.submit(), c = h.submit();
  h.settle();
  h.tasks[a]->fail(QStringLiteral("boom"));
  ASSERT_TRUE(test::waitUntil([&] { return h.tasks.contains(c); }));
  h.center.cancelAll();
  EXPECT_EQ(h.job(a).state.label(), "Failed: boom");
  EXPECT_EQ(h.job(b).state.label(), "Stopping");
  EXPECT_EQ(h.job(c).state.label(), "Stopping");
  // An error that arrives after the cancel does not turn the job into a failed one; the text
  // "late" is dropped.
  h.tasks[b]->fail(QStringLiteral("late"));
  ASSERT_TRUE(test::waitUntil([&] { return h.job(b).state.isFinished(); }));
  EXPECT_EQ(h.job(b).state.label(), "Cancelled");
  // c is still stopping, which does not count as finished, so its record survives.
  h.center.clearFinished();
  ASSERT_EQ(h.center.jobs().size(), 1);
  EXPECT_EQ(h.center.jobs()[0].id, c);
}

TEST(JobQueue, ResetFencesJobsOfTheOldGeneration) {
  Harness h;
  const QUuid a = h.submit(), b = h.submit(), c = h.submit();
  h.settle();
  // Records vanish at once and all three submitters are answered, the waiting c as well as the
  // running a and b.
  h.center.reset();
  EXPECT_TRUE(h.center.jobs().isEmpty());
  EXPECT_TRUE(h.cancelledResult(a) && h.cancelledResult(b) && h.cancelledResult(c));
  const QUuid d = h.submit(), e = h.submit();
  h.settle();
  // The two old jobs still hold both slots.
  EXPECT_FALSE(h.tasks.contains(d));
  EXPECT_EQ(h.job(d).state.label(), "Queued");
  // Frees one slot, which d takes; b's old operation still holds the other, so e keeps waiting.
  h.tasks[a]->succeed();
  ASSERT_TRUE(test::waitUntil([&] { return h.tasks.contains(d); }));
  EXPECT_EQ(h.center.jobs().size(), 2);  // a does not reappear
  for (const auto& j : h.center.jobs()) EXPECT_NE(j.id, a);
  EXPECT_FALSE(h.tasks.contains(e));
}

TEST(JobQueue, ProgressAndFraction) {
  Harness h;
  const QUuid a = h.submit(), b = h.submit();
  h.settle();
  // Negative counts are raised to 0, and a total of 0 gives the fraction 0 instead of a division
  // by zero.
  h.center.updateProgress(a, -5, -1);
  EXPECT_EQ(h.job(a).transferred, 0);
  EXPECT_EQ(h.job(a).total, 0);
  EXPECT_EQ(h.job(a).fraction(), 0.0);
  h.center.updateProgress(QUuid::createUuid(), 1, 2);
  // 300 of 200 would be 1.5; the fraction is capped at 1.
  h.center.updateProgress(b, 300, 200);
  EXPECT_EQ(h.job(b).fraction(), 1.0);
  h.tasks[a]->succeed();
  ASSERT_TRUE(test::waitUntil([&] { return h.job(a).state.isFinished(); }));
  EXPECT_EQ(h.job(a).fraction(), 1.0);  // completed with unknown total
}

TEST(JobQueue, CancellingTheSubmittersTaskCancelsItsJob) {
  Harness h;
  auto caller = std::make_shared<FileJobCaller>();
  const QUuid a = h.submit(caller);
  h.settle();
  caller->cancel();
  ASSERT_TRUE(test::waitUntil([&] { return h.cancelledResult(a); }));
  // The submitter has its answer, but the parked operation has not ended, so the job is not yet
  // cancelled.
  EXPECT_EQ(h.job(a).state.label(), "Stopping");
  auto early = std::make_shared<FileJobCaller>();
  early->cancel();
  const QUuid b = h.submit(early);
  EXPECT_TRUE(h.cancelledResult(b));
  EXPECT_EQ(h.center.jobs().size(), 1);  // no record for a submitter cancelled before submission
}

// An operation that waits on something else hears of the cancel and can end at once, freeing its
// slot; one that registers after the cancel hears of it straight away.
TEST(JobQueue, CancelHandlersRunWhenTheQueueCancelsARunningJob) {
  Harness h;
  const QUuid a = h.submit(), b = h.submit();
  h.settle();
  int heardA = 0;
  // The handler runs inside cancel(), as the count checked right after it shows, and ends the
  // operation from there.
  h.tasks[a]->onCancel([&] {
    ++heardA;
    h.tasks[a]->failCancelled();
  });
  h.center.cancel(a);
  EXPECT_EQ(heardA, 1);
  h.settle();
  EXPECT_EQ(h.job(a).state.value, State::cancelled);
  EXPECT_EQ(h.center.runningCount(), 1);
  // Removes b's record, yet its task still counts as cancelled, so a handler added afterwards runs
  // during registration.
  h.center.reset();
  int heardB = 0;
  h.tasks[b]->onCancel([&] { ++heardB; });
  EXPECT_EQ(heardB, 1);
  h.center.cancel(a);  // nothing runs under that id any more
  EXPECT_EQ(heardA, 1);
}

TEST(JobQueue, KindsHaveRawTexts) {
  EXPECT_EQ(fileJobKind("download"), NativeFileJobCenter::Kind::download);
  EXPECT_EQ(rawValue(NativeFileJobCenter::Kind::server), "server");
  // The lookup is case-sensitive and gives an empty optional for a text it does not know.
  EXPECT_FALSE(fileJobKind("Download").has_value());
}

}  // namespace
}  // namespace navrillo
