// The quit confirmation over real child processes: its texts follow the force flag, cancel ends
// nothing, confirm signals the sampled process, and a process that ended or whose id now belongs to
// another start is never signalled and reads as "no such process".
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "monitor_panels/tool_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

class QuitTest : public test::PanelsFixture {
 protected:
  std::optional<PanelGraph> g;
  std::unique_ptr<ToolPanel> r;
  QProcess child;
  void SetUp() override {
    PanelsFixture::SetUp();
    machine(1, false);
    makeEngine();
    g.emplace(graph());
    r = std::make_unique<ToolPanel>(*g);
    r->show();
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    f.put(QStringLiteral("proc/%1/stat").arg(child.processId()),
          test::statLine(qint32(child.processId()), "sleep", 0, 1, 9));
  }
  void TearDown() override {
    child.kill();
    child.waitForFinished();
  }
  ProcessUsage sampled() const {
    ProcessUsage u;
    u.pid = qint32(child.processId());
    u.name = QStringLiteral("sleep");
    u.startTime = 9;
    return u;
  }
  QPushButton* button(const QString& text) const {
    for (QAbstractButton* b : r->quitDialog()->buttons())
      if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
  }
};

TEST_F(QuitTest, DialogTextsFollowTheForceFlagAndTheLastRequestWins) {
  ProcessUsage safari;
  safari.pid = 4242;
  safari.name = QStringLiteral("Safari");
  r->requestQuit(safari, false);
  r->requestQuit(safari, true);
  ASSERT_TRUE(r->quitDialog());
  ASSERT_TRUE(r->pendingQuit());
  EXPECT_TRUE(r->pendingQuit()->force) << "the second request replaced the first";
  EXPECT_EQ(r->quitDialog()->text(), "Force quit “Safari”?");
  EXPECT_EQ(r->quitDialog()->informativeText(),
            "The process is terminated immediately. All unsaved changes are lost.");
  EXPECT_TRUE(button("Force Quit"));
  EXPECT_TRUE(button("Cancel"));
  EXPECT_EQ(r->quitDialog()->buttonRole(button("Force Quit")), QMessageBox::DestructiveRole);
  int shown = 0;
  for (QMessageBox* box : r->findChildren<QMessageBox*>()) shown += box->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 1) << "one dialog at a time";

  const QuitConfirmation quit = QuitConfirmation::of(PendingQuit::make(safari, false), texts);
  EXPECT_EQ(quit.title, "Quit “Safari”?");
  EXPECT_EQ(quit.message, "A quit request will be sent to the app. It may ask you about unsaved changes.");
  EXPECT_EQ(quit.confirm, "Quit");
}

// A process may name itself anything: the dialog shows the name as written, never as markup
// (which would load the image a tag names, or hang on a named pipe).
TEST_F(QuitTest, TheProcessNameIsShownAsPlainText) {
  // (An image tag in the name is the hazard; a bold one shows the same fault harmlessly.)
  const QString name = QStringLiteral("<b>bold</b> &amp; <i>x</i>");
  ProcessUsage hostile;
  hostile.pid = 4242;
  hostile.name = name;
  r->requestQuit(hostile, false);
  ASSERT_TRUE(r->quitDialog());
  EXPECT_EQ(r->quitDialog()->textFormat(), Qt::PlainText);
  auto* label = r->quitDialog()->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), QStringLiteral("Quit “") + name + QStringLiteral("”?"));
}

TEST_F(QuitTest, CancelEndsNothing) {
  r->requestQuit(sampled(), true);
  button("Cancel")->click();
  EXPECT_FALSE(r->pendingQuit());
  EXPECT_FALSE(child.waitForFinished(100));
  EXPECT_FALSE(app->alert());
}

TEST_F(QuitTest, ConfirmSignalsOnlyTheSampledProcess) {
  struct Case {
    const char* name;
    bool force;
    // What happens between the sample and the confirmation.
    enum { nothing, exited, reused, noId } between;
    bool ends;
  };
  const Case cases[] = {
      {"quit", false, Case::nothing, true},
      {"force quit", true, Case::nothing, true},
      {"exited in between", true, Case::exited, false},
      {"id reused by a later start", false, Case::reused, false},
      {"id 0", true, Case::noId, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (child.state() != QProcess::Running) {
      child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
      ASSERT_TRUE(child.waitForStarted());
      f.put(QStringLiteral("proc/%1/stat").arg(child.processId()),
            test::statLine(qint32(child.processId()), "sleep", 0, 1, 9));
    }
    app->setAlert(std::nullopt);
    ProcessUsage usage = sampled();
    r->requestQuit(usage, c.force);
    if (c.between == Case::exited) {
      child.kill();
      child.waitForFinished();
    }
    if (c.between == Case::reused)
      f.put(QStringLiteral("proc/%1/stat").arg(usage.pid), test::statLine(usage.pid, "other", 0, 1, 5000));
    if (c.between == Case::noId) {
      usage.pid = 0;
      r->requestQuit(usage, c.force);
    }
    button(c.force ? QStringLiteral("Force Quit") : QStringLiteral("Quit"))->click();
    EXPECT_FALSE(r->pendingQuit());
    if (c.ends) {
      EXPECT_TRUE(child.waitForFinished(5000));
      EXPECT_FALSE(app->alert());
    } else {
      ASSERT_TRUE(app->alert());
      EXPECT_EQ(app->alert()->title, "Error");
      EXPECT_EQ(app->alert()->message, "Could not terminate the process: ESRCH");
      if (c.between != Case::exited) {
        EXPECT_EQ(child.state(), QProcess::Running) << "never signalled";
      }
    }
  }
}

}  // namespace
}  // namespace navrillo
