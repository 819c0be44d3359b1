// What every later view relies on: the palette handed down the widget tree and kept in step with
// the theme, the manual clock tests drive waits with, and the bundled symbols the foundation names.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>

#include "foundation/clock.hpp"
#include "foundation/file_system.hpp"
#include "foundation/kit/arrow_popover.hpp"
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

// A window does not inherit its parent's palette: a popover or message box opened from a dark view
// takes the view's standard-control colours as it shows, and a window of its own palette keeps it.
TEST(EnvironmentPalette, WindowsOpenedFromAThemedViewDrawTheirControlsInItsColours) {
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  ThemeManager theme{Defaults(store)};
  theme.setMode(ThemeMode::dark);
  QWidget shell;
  followTheme(&shell, theme);
  shell.show();
  const Palette dark = theme.palette();
  auto* popup = new QFrame(&shell, Qt::Popup);
  auto* bar = new QScrollBar(Qt::Vertical, popup);
  popup->show();
  EXPECT_EQ(popup->palette().color(QPalette::Window), dark.windowBackground);
  EXPECT_EQ(bar->palette().color(QPalette::Button), dark.surfaceElevated);
  QMessageBox box(&shell);
  box.show();
  EXPECT_EQ(box.palette().color(QPalette::Button), dark.surfaceElevated);
  auto* own = new QFrame(&shell, Qt::Popup);
  QPalette red;
  red.setColor(QPalette::Window, Qt::red);
  own->setPalette(red);
  own->show();
  EXPECT_EQ(own->palette().color(QPalette::Window), QColor(Qt::red));
  popup->close();
  own->close();
}

// The standard controls drawn in a dark palette are dark: no role a style reads (the scroll bar's
// groove, a default button's bevel, a combo box) is left at the light default.
TEST(EnvironmentPalette, StandardControlsDrawDarkInADarkPalette) {
  auto lightness = [](QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    w.render(&image);
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightnessF();
    return sum / (image.width() * image.height());
  };
  QScrollBar bar(Qt::Vertical);
  bar.setRange(0, 100);
  bar.setPageStep(10);
  bar.resize(16, 300);
  QPushButton button(QStringLiteral("OK"));
  button.setDefault(true);
  button.resize(90, 30);
  QComboBox combo;
  combo.addItems({QStringLiteral("One"), QStringLiteral("Two")});
  combo.resize(120, 28);
  for (const QString& key : QStyleFactory::keys()) {
    std::unique_ptr<QStyle> style(QStyleFactory::create(key));
    for (QWidget* w : std::initializer_list<QWidget*>{&bar, &button, &combo}) {
      w->setStyle(style.get());
      w->setPalette(widgetPalette(Palette::dark()));
      EXPECT_LT(lightness(*w), 0.3) << key.toStdString() << " " << w->metaObject()->className();
      w->setStyle(nullptr);
    }
  }
}

// The transparent strip beside a popover's arrow is cut away, so that without a compositing
// manager it does not show as a dark band; the body and the arrow stay.
TEST(ArrowPopovers, TheStripBesideTheArrowIsNotPartOfTheWindow) {
  QWidget owner;
  owner.setGeometry(100, 100, 200, 200);
  owner.show();
  auto* content = new QWidget;
  content->resize(120, 80);
  ArrowPopover* pop = ArrowPopover::open(&owner, QRect(150, 150, 1, 1), content,
                                         ArrowPopover::ArrowEdge::trailing, Qt::LeftToRight);
  ASSERT_TRUE(pop->placement().arrowOnLeft);
  const QRegion mask = pop->mask();
  const int tipY = int(pop->placement().arrowTip.y()) - pop->placement().frame.top();
  EXPECT_FALSE(mask.contains(QPoint(2, 2)));
  EXPECT_FALSE(mask.contains(QPoint(2, pop->height() - 3)));
  EXPECT_TRUE(mask.contains(QPoint(ArrowPopover::kArrow - 1, tipY)));
  EXPECT_TRUE(mask.contains(QPoint(pop->width() / 2, pop->height() / 2)));
  pop->close();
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
