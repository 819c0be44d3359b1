// What every later view relies on: the palette handed down the widget tree and kept in step with
// the theme, the manual clock tests drive waits with, and the bundled symbols the foundation names.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "foundation/clock.hpp"
#include "foundation/file_system.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "kit_support.hpp"

namespace navrillo {
namespace {

TEST(EnvironmentPalette, NearestAncestorWinsDarkByDefaultAndTheThemeIsFollowed) {
  QWidget root;
  auto* middle = new QWidget(&root);
  auto* leaf = new QWidget(middle);
  EXPECT_EQ(environmentPalette(leaf), Palette::dark());
  setEnvironmentPalette(&root, Palette::light());
  EXPECT_EQ(environmentPalette(leaf), Palette::light());
  setEnvironmentPalette(middle, Palette::contrast());
  EXPECT_EQ(environmentPalette(leaf), Palette::contrast());
  EXPECT_EQ(environmentPalette(&root), Palette::light());

  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  Defaults defaults(store);
  ThemeManager theme(defaults);
  QWidget shell;
  auto* view = new QWidget(&shell);
  followTheme(&shell, theme);
  EXPECT_EQ(environmentPalette(view), theme.palette());
  theme.setMode(ThemeMode::light);
  theme.setAccent(AccentTheme::red);
  EXPECT_EQ(environmentPalette(view).accent, hexColor(0xA9433E));
  theme.applyHost(QList<quint32>(13, 0x123456), true, false);
  EXPECT_EQ(environmentPalette(view), *theme.hostPalette());
}

TEST(ManualClock, RunsWhatFallsDueInOrderAndSkipsCallbacksWhoseContextIsGone) {
  ManualClock clock;
  QObject keep;
  auto* gone = new QObject;
  QStringList ran;
  clock.after(300, &keep, [&] { ran << "300"; });
  clock.after(100, &keep, [&] {
    ran << "100";
    // Scheduled while time moves: it still runs within the same stretch when it falls due.
    clock.after(50, &keep, [&] { ran << "150"; });
  });
  clock.after(100, &keep, [&] { ran << "100b"; });
  clock.after(200, gone, [&] { ran << "gone"; });
  delete gone;
  clock.advance(299);
  EXPECT_EQ(ran, (QStringList{"100", "100b", "150"}));
  EXPECT_EQ(clock.now(), 299);
  clock.advance(1);
  EXPECT_EQ(ran, (QStringList{"100", "100b", "150", "300"}));
  EXPECT_EQ(clock.pending(), 0);
}

TEST(KitSymbols, TheSymbolsTheFoundationNamesAreBundledAndTakeTheColourGiven) {
  QStringList names;
  for (const auto& s : FileSystemService::favorites()) names << s.symbol;
  for (SidebarEdge e : kSidebarEdges) names << symbol(e);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(hasSymbol(name));
    QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paintSymbol(p, name, QRectF(0, 0, 48, 48), 30, QColor(0x10, 0xA0, 0x60));
    p.end();
    const QList<QColor> ink = test::inkIn(img, QRectF(0, 0, 24, 24));  // the image is at scale 1
    ASSERT_GT(ink.size(), 20);
    for (const QColor& k : ink) ASSERT_TRUE(test::near(k, QColor(0x10, 0xA0, 0x60), 3));
  }
  EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
  EXPECT_FALSE(hasSymbol(QString()));
  QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  paintSymbol(p, QStringLiteral("no.such.symbol"), QRectF(0, 0, 16, 16), 12, Qt::black);
  p.end();
  EXPECT_TRUE(test::inkIn(img, QRectF(0, 0, 8, 8), 1).isEmpty());
}

}  // namespace
}  // namespace navrillo
