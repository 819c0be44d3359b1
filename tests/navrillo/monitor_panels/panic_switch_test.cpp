// The network panel's panic switch against a stand-in nmcli on PATH that records its arguments
// and keeps a radio state: cutting asks first and leaves a note, restoring does not ask, a failed
// cut says so, and a missing, stopped or failing tool shows the switch unavailable, in the tool's
// own words where it gave any. The stand-in never sees a shell's command line: each argument
// arrives as it was given.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include "foundation/background.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/detail/network_controls.hpp"
#include "monitor_panels/network_detail_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

class PanicSwitchTest : public test::PanelsFixture {
 protected:
  QTemporaryDir bin;
  QByteArray oldPath = qgetenv("PATH");

  void SetUp() override {
    PanelsFixture::SetUp();
    machine(1, false);
    makeEngine();
    const QByteArray d = QFile::encodeName(bin.path());
    test::writeFile(
        bin.filePath("nmcli"),
        "#!/bin/sh\n"
        "d='" +
            d +
            "'\n"
            "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> \"$d/calls\"\n"
            "[ -e \"$d/freeze\" ] && kill -STOP $$\n"
            "if [ -e \"$d/down\" ]; then echo 'Error: NetworkManager is not running.' >&2; exit 8; fi\n"
            "case \"$*\" in\n"
            "  '-t -f DEVICE,TYPE device') cat \"$d/devices\" ;;\n"
            "  'radio wifi') cat \"$d/radio\" ;;\n"
            "  'radio wifi on'|'radio wifi off')\n"
            "    [ -e \"$d/fail-set\" ] && exit 1\n"
            "    [ \"$3\" = on ] && echo enabled > \"$d/radio\" || echo disabled > \"$d/radio\" ;;\n"
            "  *) exit 2 ;;\n"
            "esac\n");
    QFile::setPermissions(bin.filePath("nmcli"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::writeFile(bin.filePath("devices"), "eth0:ethernet\nwlan0:wifi\n");
    test::writeFile(bin.filePath("radio"), "enabled\n");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
  }
  void TearDown() override { qputenv("PATH", oldPath); }
  QString calls() const { return QString::fromUtf8(test::readFile(bin.filePath("calls"))); }
  void flag(const char* name, bool on) {
    if (on)
      test::writeFile(bin.filePath(name));
    else
      QFile::remove(bin.filePath(name));
  }
  // A run that works ends far within the limit on any machine; the stopped tool needs a short one.
  PanelGraph panicGraph(int timeoutMs = 20000) {
    PanelGraph g = graph();
    g.wifiTimeoutMs = timeoutMs;
    return g;
  }
  std::unique_ptr<NetworkDetailPanel> open(const PanelGraph& g) {
    auto p = std::make_unique<NetworkDetailPanel>(g, [](const ProcessUsage&, bool) {});
    setEnvironmentPalette(p.get(), Palette::light());
    p->show();
    return p;
  }
  // Waits for the next read of the Wi-Fi power after `reads` reads.
  static bool readAfter(NetworkDetailPanel& p, int reads) {
    return test::waitUntil([&] { return p.wifiReads() > reads; }, 30000);
  }
  static void press(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
      if (b->text() == title) return b->click();
    ADD_FAILURE() << "no button " << title.toStdString();
  }
};

TEST_F(PanicSwitchTest, CutAsksFirstRestoreDoesNot) {
  auto p = open(panicGraph());
  EXPECT_TRUE(p->wifiOn()) << "before the first read: the cutting form";
  ASSERT_TRUE(readAfter(*p, 0));
  EXPECT_EQ(calls(), "argc=4\n[-t]\n[-f]\n[DEVICE,TYPE]\n[device]\nargc=2\n[radio]\n[wifi]\n");
  EXPECT_TRUE(p->wifiOn());
  EXPECT_EQ(p->panicButton()->text(), "Panic Mode");
  EXPECT_EQ(p->panicButton()->symbol(), "bolt.slash.fill");
  EXPECT_EQ(p->panicButton()->fillColor(), Palette::light().danger);
  EXPECT_FALSE(p->panicLabel()->isVisible());

  // Panic Mode, then Cancel: nothing is switched.
  QTest::mouseClick(p->panicButton(), Qt::LeftButton);
  ASSERT_TRUE(p->panicConfirmation());
  EXPECT_EQ(p->panicConfirmation()->text(), "Cut the internet connection?");
  press(p->panicConfirmation(), "Cancel");
  QCoreApplication::processEvents();
  EXPECT_FALSE(calls().contains("[off]"));
  EXPECT_TRUE(p->wifiOn());
  EXPECT_FALSE(p->panicNote());

  // Confirmed: the radio goes off with one run of three arguments, and the note replaces "Wi-Fi is off".
  QTest::mouseClick(p->panicButton(), Qt::LeftButton);
  int reads = p->wifiReads();
  press(p->panicConfirmation(), "Cut Internet");
  ASSERT_TRUE(readAfter(*p, reads));
  EXPECT_TRUE(calls().contains("argc=3\n[radio]\n[wifi]\n[off]\n"));
  EXPECT_FALSE(p->wifiOn());
  EXPECT_EQ(p->panicButton()->text(), "Restore Connection");
  EXPECT_EQ(p->panicButton()->fillColor(), Palette::light().network);
  EXPECT_EQ(p->panicText(),
            "Wired connections were left untouched because they need an administrator password.");
  EXPECT_EQ(p->panicLabel()->color(), Palette::light().textTertiary);
  EXPECT_EQ(p->panicLabel()->width(), 220);
  EXPECT_GT(p->panicLabel()->lineCount(220), 1) << "the long note wraps within 220 points";
  for (const test::Look& look : test::looks()) {
    test::dress(*p, look);
    QCoreApplication::processEvents();
    test::screenshot(*p, QStringLiteral("network-panic-cut-%1").arg(look.name));
  }

  // Restore: no question, the note goes.
  reads = p->wifiReads();
  QTest::mouseClick(p->panicButton(), Qt::LeftButton);
  EXPECT_FALSE(p->panicConfirmation());
  ASSERT_TRUE(readAfter(*p, reads));
  EXPECT_TRUE(calls().contains("[on]\n"));
  EXPECT_TRUE(p->wifiOn());
  EXPECT_FALSE(p->panicNote());
  EXPECT_EQ(p->panicButton()->text(), "Panic Mode");
  EXPECT_FALSE(p->panicLabel()->isVisible());
}

TEST_F(PanicSwitchTest, AFailedCutAndWiFiAlreadyOff) {
  flag("fail-set", true);
  auto p = open(panicGraph());
  ASSERT_TRUE(readAfter(*p, 0));
  const int reads = p->wifiReads();
  p->cutInternet();
  ASSERT_TRUE(readAfter(*p, reads));
  EXPECT_EQ(p->panicText(), "Could not turn off Wi-Fi.");
  EXPECT_TRUE(p->wifiOn()) << "still on: the cut is offered again";

  // A panel opened while the radio is off: the restoring form and "Wi-Fi is off" in the danger colour.
  test::writeFile(bin.filePath("radio"), "disabled\n");
  auto q = open(panicGraph());
  ASSERT_TRUE(readAfter(*q, 0));
  EXPECT_EQ(q->panicButton()->text(), "Restore Connection");
  EXPECT_EQ(q->panicText(), "Wi-Fi is off");
  EXPECT_EQ(q->panicLabel()->color(), Palette::light().danger);
  EXPECT_FALSE(q->panicNote());
}

TEST_F(PanicSwitchTest, UnavailableWhereNmcliCannotSwitch) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int timeoutMs;
    QString text;
  };
  const Case cases[] = {
      {"NetworkManager is not running", [&] { flag("down", true); }, 20000,
       "Error: NetworkManager is not running."},
      {"no nmcli", [&] { qputenv("PATH", QFile::encodeName(bin.filePath("none"))); }, 20000,
       "Wi-Fi cannot be switched here: NetworkManager’s nmcli is not installed."},
      {"nmcli stops and never answers", [&] { flag("freeze", true); }, 1500,
       "nmcli did not answer within 2 seconds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    QElapsedTimer t;
    t.start();
    auto p = open(panicGraph(c.timeoutMs));
    ASSERT_TRUE(readAfter(*p, 0));
    EXPECT_LT(t.elapsed(), 25000) << "the time-out bounds the read";
    EXPECT_FALSE(p->wifiState().available());
    EXPECT_EQ(p->panicText(), c.text);
    EXPECT_FALSE(p->panicButton()->isEnabled());
    EXPECT_TRUE(p->panicLabel()->isVisible());
    if (c.text.startsWith("Error")) test::screenshot(*p, "network-panic-unavailable");
    flag("down", false);
    flag("freeze", false);
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
  }
}

TEST_F(PanicSwitchTest, ASandboxedProcessHasNoSwitchAndReadsNothing) {
  PanelGraph g = panicGraph();
  g.capabilities.wifiKillSwitch = false;
  auto p = open(g);
  EXPECT_FALSE(p->panicButton());
  p->refreshWiFiState();
  // Whatever was started on the pool has finished and posted its result by now.
  workPool().waitForDone(10000);
  QCoreApplication::processEvents();
  EXPECT_EQ(p->wifiReads(), 0);
  EXPECT_EQ(calls(), QString());
}

}  // namespace
}  // namespace navrillo
