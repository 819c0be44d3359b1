// Detached work: an exception thrown on the pool thread is logged there and ends nothing; the pool
// goes on running the work that follows and its answer reaches the main thread.
#include "foundation/background.hpp"

#include <gtest/gtest.h>

#include <QMutex>
#include <QStringList>
#include <QTest>
#include <stdexcept>

namespace navrillo {
namespace {

QMutex loggedLock;
QStringList logged;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  QMutexLocker lock(&loggedLock);
  logged.append(message);
}

bool wasLogged(const QString& part) {
  QMutexLocker lock(&loggedLock);
  for (const QString& m : logged)
    if (m.contains(part)) return true;
  return false;
}

TEST(Background, WorkThatThrowsIsLoggedAndTheNextWorkStillAnswers) {
  const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
  bool answeredThrown = false;
  detached([]() -> int { throw std::runtime_error("the disk went away"); },
           [&](int) { answeredThrown = true; });
  detached([]() -> int { throw 3; }, [&](int) { answeredThrown = true; });
  EXPECT_TRUE(
      QTest::qWaitFor([] { return wasLogged("the disk went away") && wasLogged("unknown type"); }, 10000));
  int answer = 0;
  detached([] { return 42; }, [&](int value) { answer = value; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer == 42; }, 10000));
  EXPECT_FALSE(answeredThrown);
  qInstallMessageHandler(previous);
}

}  // namespace
}  // namespace navrillo
