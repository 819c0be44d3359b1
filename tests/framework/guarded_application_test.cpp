// The application object the window runs on (this suite runs on the same one): a slot that throws,
// whether it runs for a click, a timer or a queued call, is reported with its receiver's class and
// the process goes on answering events.
#include "guarded_application.hpp"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

namespace {

using framework::GuardedApplication;

struct ThrowCase {
  const char* name;
  // Arms one throw that reaches `host` (or a child of it) once events are processed.
  std::function<void(QWidget& host)> arm;
  const char* receiverClass;
  const char* what;
};

TEST(GuardedApplication, AThrowingSlotIsReportedWithItsReceiverAndTheProcessGoesOn) {
  auto* app = dynamic_cast<GuardedApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr) << "the suite runs on the window's application object";
  const ThrowCase cases[] = {
      {"a click",
       [](QWidget& host) {
         auto* b = new QPushButton(QStringLiteral("press"), &host);
         b->setObjectName(QStringLiteral("thrower"));
         b->show();
         QObject::connect(b, &QPushButton::clicked, b, [] { throw std::runtime_error("the click failed"); });
         QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
       },
       "QPushButton \"thrower\"", "the click failed"},
      {"a timer",
       [](QWidget& host) {
         auto* t = new QTimer(&host);
         t->setSingleShot(true);
         QObject::connect(t, &QTimer::timeout, &host, [] { throw std::logic_error("the timer failed"); });
         t->start(1);
       },
       "QTimer", "the timer failed"},
      {"a queued call of a type that is no std::exception",
       [](QWidget& host) {
         QMetaObject::invokeMethod(
             &host, [] { throw 7; }, Qt::QueuedConnection);
       },
       "QWidget \"host\"", "unknown type"},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget host;
    host.setObjectName(QStringLiteral("host"));
    host.show();
    const int before = app->caught();
    c.arm(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->caught() > before; }, 10000));
    EXPECT_EQ(app->caught(), before + 1);
    EXPECT_TRUE(app->lastReport().contains(QString::fromLatin1(c.receiverClass)))
        << app->lastReport().toStdString();
    EXPECT_TRUE(app->lastReport().contains(QString::fromLatin1(c.what))) << app->lastReport().toStdString();
    // The loop still delivers what comes after.
    bool later = false;
    QMetaObject::invokeMethod(
        &host, [&later] { later = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return later; }, 10000));
  }
}

}  // namespace
