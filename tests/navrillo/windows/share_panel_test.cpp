// The share sheet over the real share server on 127.0.0.1: what it shows as the server stops,
// runs and fails, its controls, and a copied link fetched by curl in another process.
#include "windows/share_panel.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "foundation/kit/sheet_controls.hpp"
#include "foundation/support.hpp"
#include "foundation/user_defaults.hpp"
#include "looks.hpp"

namespace navrillo {
namespace {

struct Sharing {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  LocalShareServer server;
  explicit Sharing(std::optional<QString> address = QStringLiteral("127.0.0.1")) {
    server.setListenAddress(QHostAddress::LocalHost);
    server.setPreferredPort(0);
    server.setAddressProvider([address] { return address; });
  }
  QString file(const QString& name, const QByteArray& bytes) {
    test::writeFile(dir.filePath(name), bytes);
    return dir.filePath(name);
  }
  bool startAndWait() {
    server.start();
    return test::waitUntil([&] { return server.isRunning(); });
  }
};

void click(QAbstractButton* b) {
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isEnabled());
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

TEST(SharePanel, ShowsWhatTheServerHoldsWhetherStoppedRunningOrWithoutAnAddress) {
  Sharing s(std::nullopt);
  SharePanel panel(s.server, s.texts);
  panel.show();
  EXPECT_TRUE(panel.showsEmptyState());
  EXPECT_EQ(panel.stateText(), "Off");
  EXPECT_FALSE(panel.startStopButton()->isEnabled());
  EXPECT_EQ(panel.footerCount(), "Shared items · 0");
  EXPECT_EQ(
      panel.notices(),
      (QStringList{"Sharing is read-only; nobody can change your files.",
                   "Anyone with the link can access the selected items while sharing is on. HTTP is "
                   "unencrypted; share only on networks you trust.",
                   "Computers on the same network can open this link in a browser. Windows works too."}));
  test::viewShots(panel, "share-panel-empty");

  // Shared while stopped: the folder that holds the item instead of a link, no copy button.
  const QString a = s.file("docs/report.pdf", "pdf");
  s.server.share({a});
  s.server.stop();
  ASSERT_EQ(panel.rows().size(), 1);
  SharePanel::RowState row = panel.rows().first();
  EXPECT_EQ(row.name, "report.pdf");
  EXPECT_EQ(row.detail, s.dir.filePath("docs"));
  EXPECT_FALSE(row.isLink);
  EXPECT_EQ(row.copyTitle, std::nullopt);
  EXPECT_EQ(panel.stateText(), "Off");
  EXPECT_EQ(panel.footerAddress(), std::nullopt);
  EXPECT_EQ(panel.startStopButton()->text(), "Start sharing");

  // Running, but no address on the network: live, yet still no links and no address.
  click(panel.startStopButton());
  ASSERT_TRUE(test::waitUntil([&] { return s.server.isRunning(); }));
  EXPECT_EQ(panel.stateText(), "Live");
  EXPECT_EQ(panel.startStopButton()->text(), "Stop sharing");
  EXPECT_FALSE(panel.rows().first().isLink);
  EXPECT_EQ(panel.rows().first().copyTitle, std::nullopt);
  EXPECT_EQ(panel.footerAddress(), std::nullopt);
  EXPECT_EQ(panel.footerCount(), "Shared items · 1");
  click(panel.startStopButton());
  EXPECT_FALSE(s.server.isRunning());
}

// The user's path: the sheet shows the address and the links; a copied link is on the clipboard
// and another process downloads the file's bytes with it; the download is counted; copying a
// second row moves the mark; removing every item stops the server and empties the sheet.
TEST(SharePanel, ACopiedLinkDownloadsTheFileFromAnotherProcess) {
  const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  if (curl.isEmpty()) GTEST_SKIP() << "curl is not installed";
  Sharing s;
  const QByteArray bytes = QByteArray("quarterly figures\n").repeated(4000);
  const QString first = s.file("report.txt", bytes), second = s.file("photo.jpg", "jpeg");
  s.server.share({first, second});
  ASSERT_TRUE(test::waitUntil([&] { return s.server.isRunning(); }));
  SharePanel panel(s.server, s.texts);
  panel.resize(SharePanel::kSize);
  panel.show();

  const QString address = QStringLiteral("127.0.0.1:%1").arg(s.server.port());
  EXPECT_EQ(panel.footerAddress(), address);
  const QList<SharePanel::RowState> rows = panel.rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].detail, "http://" + address + "/" + rows[0].id + "/");
  EXPECT_TRUE(rows[0].isLink);
  EXPECT_EQ(rows[0].copyTitle, "Copy link");

  click(panel.copyButton(rows[0].id));
  const QString link = QGuiApplication::clipboard()->text();
  EXPECT_EQ(link, rows[0].detail);
  EXPECT_EQ(panel.rows()[0].copyTitle, "Copied");
  EXPECT_EQ(panel.rows()[1].copyTitle, "Copy link");

  QProcess fetch;
  fetch.start(curl, {"--silent", "--show-error", "--fail", "--max-time", "30", link});
  ASSERT_TRUE(fetch.waitForStarted(10000));
  // The server answers on this thread: the loop runs while curl waits.
  ASSERT_TRUE(test::waitUntil([&] { return fetch.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(fetch.exitCode(), 0) << fetch.readAllStandardError().toStdString();
  EXPECT_EQ(fetch.readAllStandardOutput(), bytes);
  ASSERT_TRUE(test::waitUntil([&] { return panel.rows()[0].downloads.has_value(); }));
  EXPECT_EQ(panel.rows()[0].downloads, "1 downloads");
  test::viewShots(panel, "share-panel-live");

  click(panel.copyButton(rows[1].id));
  EXPECT_EQ(panel.rows()[0].copyTitle, "Copy link");
  EXPECT_EQ(panel.rows()[1].copyTitle, "Copied");

  click(panel.removeButton(rows[1].id));
  ASSERT_EQ(panel.rows().size(), 1);
  EXPECT_TRUE(s.server.isRunning());
  click(panel.removeButton(rows[0].id));
  EXPECT_FALSE(s.server.isRunning());
  EXPECT_TRUE(panel.showsEmptyState());
  EXPECT_EQ(panel.stateText(), "Off");
  EXPECT_FALSE(panel.startStopButton()->isEnabled());

  // Closing hands the flag back; the server and its items are the server's business.
  s.server.setOpen(true);
  click(panel.closeButton());
  EXPECT_FALSE(s.server.isOpen());
}

TEST(SharePanel, SaysWhySharingCouldNotStart) {
  {
    Sharing s;
    s.server.setRandomSource([](unsigned char*, size_t) { return false; });
    SharePanel panel(s.server, s.texts);
    s.server.share({s.file("a.txt", "a")});
    EXPECT_EQ(panel.errorText(), "Could not generate a secure sharing link. Please try again.");
    EXPECT_TRUE(panel.showsEmptyState());
    s.server.stop();
  }
  {
    // An address this machine does not have: no listener on any port.
    Sharing s;
    s.server.setListenAddress(QHostAddress(QStringLiteral("192.0.2.1")));
    SharePanel panel(s.server, s.texts);
    s.server.share({s.file("a.txt", "a")});
    ASSERT_TRUE(test::waitUntil([&] { return s.server.lastError().has_value(); }));
    ASSERT_TRUE(panel.errorText().has_value());
    EXPECT_TRUE(panel.errorText()->startsWith("Could not start sharing: "))
        << panel.errorText()->toStdString();
    EXPECT_GT(panel.errorText()->size(), QStringLiteral("Could not start sharing: ").size());
    panel.resize(SharePanel::kSize);
    test::viewShots(panel, "share-panel-error");
  }
}

}  // namespace
}  // namespace navrillo
