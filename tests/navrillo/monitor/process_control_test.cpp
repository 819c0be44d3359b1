// Quitting and force-quitting a child process of the test through a pidfd, refusing a process whose
// start time is not the sampled one, the failure texts, and the bundle root of a revealed path.
#include "monitor/process_control.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <cerrno>

#include "foundation/localization.hpp"
#include "foundation/support.hpp"
#include "monitor/process_sampler.hpp"

namespace navrillo {
namespace {

using Kind = ProcessControl::Failure::Kind;

TEST(ProcessControl, SignalsReachTheSampledChildOnly) {
  for (bool force : {false, true}) {
    QProcess child;
    child.start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted(5000));
    const qint32 pid = qint32(child.processId());
    const auto started = ProcessSampler::startTime(pid, SystemRoot::live());
    ASSERT_TRUE(started);

    // A start time that is not this process's: it is not the process that was sampled.
    const auto stale =
        force ? ProcessControl::forceQuit(pid, *started + 1) : ProcessControl::quit(pid, *started + 1);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, Kind::noSuchProcess);
    EXPECT_FALSE(child.waitForFinished(200)) << "still running";

    ProcessUsage usage{pid, "sleep", {}, {}, 0, false, *started};
    EXPECT_TRUE(force ? ProcessControl::forceQuit(usage) : ProcessControl::quit(usage));
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.error(), QProcess::Crashed);

    const auto gone = ProcessControl::quit(pid);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, Kind::noSuchProcess);
  }
  for (qint32 pid : {0, -1}) {
    EXPECT_EQ(ProcessControl::quit(pid).error().kind, Kind::noSuchProcess);
    EXPECT_EQ(ProcessControl::forceQuit(pid).error().kind, Kind::noSuchProcess);
  }
}

TEST(ProcessControl, FailureTexts) {
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  LocalizationManager texts(Defaults(store), AppLanguage::en);
  EXPECT_EQ(ProcessControl::failureFor(EPERM).message(texts),
            "Permission denied. The process may belong to another user or to the system.");
  EXPECT_EQ(ProcessControl::failureFor(ESRCH).message(texts), "Could not terminate the process: ESRCH");
  const auto other = ProcessControl::failureFor(EINVAL);
  EXPECT_EQ(other.kind, Kind::other);
  EXPECT_EQ(other.message(texts), "Could not terminate the process: Invalid argument");
}

TEST(ProcessControl, BundleRootIsTheNearestAppFolder) {
  const struct {
    const char* path;
    std::optional<QString> root;
  } cases[] = {
      {"/opt/Tool.app/Contents/MacOS/helpers/tool", "/opt/Tool.app"},
      {"/usr/bin/tool", std::nullopt},
      {"/opt/Tool.APP/tool", std::nullopt},
      {"/", std::nullopt},
      {"/Only.app", "/Only.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessControl::bundleRoot(c.path), c.root) << c.path;
}

}  // namespace
}  // namespace navrillo
