// Panel tiles offscreen in both palettes and directions: density measures, the subtitle and trend
// line rules, the fill bar, hover and active looks, the outline without glass, where clicks go, and
// what assistive technologies read.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <functional>

#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "kit_support.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::at;
using test::fit;
using test::near;
using test::over;
using test::shot;

// Sets just a symbol and a title, so whatever else a tile shows in a test was added by that test
// to its own copy. No action is set either, and a tile made from this unchanged takes part as a
// grouping rather than a button.
PanelTile::Config config(const QString& title = QStringLiteral("Downloads")) {
  PanelTile::Config c;
  c.symbol = QStringLiteral("arrow.down.circle");
  c.title = title;
  return c;
}

// Each case is laid out at a fixed width of 220 and at the height the tile itself asks for, so the
// height check below is really a check of `sizeHint()`. The placement is then compared with the
// case's expectations, mirrored for right-to-left looks.
TEST(PanelTile, DensitySubtitleAndTrendLineShapeTheTile) {
  struct Case {
    const char* name;
    PanelTile::Density density;
    // No value means no trend was given. A list with one sample is given but still expected to
    // show no line, since a line needs two points; hence the separate `trendShown`.
    std::optional<QList<double>> trend;
    double iconBox;
    bool subtitleShown, trendShown;
  };
  const Case cases[] = {
      {"standard", PanelTile::Density::standard, std::nullopt, 30, true, false},
      {"standard-trend", PanelTile::Density::standard, QList<double>{0.2, 0.7, 0.4}, 30, true, true},
      {"standard-one-sample", PanelTile::Density::standard, QList<double>{0.5}, 30, true, false},
      {"compact", PanelTile::Density::compact, std::nullopt, 22, false, false},
      {"compact-trend", PanelTile::Density::compact, QList<double>{0.1, 0.9}, 22, false, true},
  };
  for (const auto& look : test::looks())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      auto cfg = config();
      // Given in every case, also the compact ones, so that a missing subtitle there is the doing
      // of the density and not of an empty configuration.
      cfg.subtitle = QStringLiteral("12 items");
      cfg.density = c.density;
      cfg.trendLine = c.trend;
      PanelTile tile(cfg);
      fit(tile, look, QSize(220, tile.sizeHint().height()));
      shot(tile, QStringLiteral("panel-tile-%1-%2").arg(look.name, c.name), look.palette.windowBackground);
      const auto m = PanelTile::metrics(c.density);
      const auto g = tile.placement();
      EXPECT_EQ(g.iconBox.size(), QSizeF(c.iconBox, c.iconBox));
      EXPECT_EQ(g.subtitle.has_value(), c.subtitleShown);
      EXPECT_EQ(g.trend.has_value(), c.trendShown);
      // Without a trend line the tile is its main row and the vertical room; a trend line adds 3 + 12.
      const double row =
          std::max(c.iconBox, g.subtitle ? g.subtitle->bottom() - g.title.top() : g.title.height());
      // The text part of the row comes from the tile's own placement because font heights differ
      // between machines. The sum is rounded up because widget heights are whole units: with a 30
      // unit icon taller than the text, a trend tile is 2 * inset + 30 + 15, rounded up.
      EXPECT_EQ(tile.height(), int(std::ceil(2 * m.verticalInset + row + (c.trendShown ? 15 : 0))));
      if (look.rtl)
        EXPECT_DOUBLE_EQ(g.iconBox.right(), 220 - 8);
      else
        EXPECT_DOUBLE_EQ(g.iconBox.left(), 8);
      if (g.trend) {
        // The trend spans the tile between the 8 unit insets at both sides, so 220 gives 204,
        // whatever the icon or the direction.
        EXPECT_EQ(g.trend->size(), QSizeF(220 - 16, 12));
      }
    }
}

TEST(PanelTile, FillBarFollowsTheClampedFraction) {
  // Pairs of the fraction given and the fraction expected to be drawn. NaN needs its own case: it
  // compares false with both bounds, so a plain clamp would hand it on into the bar's width
  // instead of giving 0.
  const std::pair<double, double> cases[] = {{0.5, 0.5}, {-1, 0}, {2, 1}, {0, 0}, {std::nan(""), 0}};
  for (const auto& look : test::looks())
    for (const auto& [fraction, filled] : cases) {
      SCOPED_TRACE(testing::Message() << look.name << " bar " << fraction);
      auto cfg = config();
      cfg.backdrop = PanelTile::Backdrop::fill(fraction);
      PanelTile tile(cfg);
      fit(tile, look, QSize(200, tile.sizeHint().height()));
      const QImage img = shot(tile, QStringLiteral("panel-tile-%1-bar-%2").arg(look.name).arg(fraction),
                              look.palette.windowBackground);
      const auto g = tile.placement();
      ASSERT_TRUE(g.bar && g.barFill);
      EXPECT_EQ(g.bar->height(), 3);
      EXPECT_DOUBLE_EQ(g.bar->bottom(), tile.height() - 1);
      // The bar leaves one unit free at each side and below, hence 198 of 200. A fraction of 0.5
      // then fills 99 units, and both -1 and NaN fill none.
      EXPECT_DOUBLE_EQ(g.bar->width(), 198);
      EXPECT_DOUBLE_EQ(g.barFill->width(), 198 * filled);
      // The fill starts at the leading end: sample a quarter in from each end of the bar.
      const double y = g.bar->center().y();
      // At 0.5 the fill reaches from 1 to 100 left-to-right and from 100 to 199 right-to-left. The
      // leading sample, 50 or 150, is therefore filled and the trailing one is not, which a fill
      // growing from the wrong end would fail.
      const QPointF leadingQuarter(look.rtl ? 150 : 50, y), trailingQuarter(look.rtl ? 50 : 150, y);
      // Both bar colours are translucent, so predicting them needs the colour underneath. It is
      // read from the picture just above the bar rather than taken from the palette, because the
      // tile's own surface may already be blended with other colours there.
      const QColor surface = at(img, {100, g.bar->top() - 1.5});
      const QColor full = over(withOpacity(look.palette.accent, 0.85), surface);
      const QColor empty = over(withOpacity(look.palette.accent, 0.18), surface);
      EXPECT_TRUE(near(at(img, leadingQuarter), filled >= 0.25 ? full : empty, 8));
      EXPECT_TRUE(near(at(img, trailingQuarter), filled >= 0.75 ? full : empty, 8));
    }
}

TEST(PanelTile, HoverTintsTheSurfaceAndTheOutlineFollowsActiveAndGlass) {
  struct Case {
    const char* name;
    bool glass, active;
    // The expected stroke width, or no value where no outline may exist at all: an inactive tile
    // with glass has none, while without glass there is one even at rest, and being active widens
    // it from 2 to 2.5.
    std::optional<double> outlineWidth;
  };
  const Case cases[] = {{"glass", true, false, std::nullopt},
                        {"glass-active", true, true, 1.5},
                        {"flat", false, false, 2.0},
                        {"flat-active", false, true, 2.5}};
  const QColor tint(0xE0, 0x30, 0x30);
  for (const auto& look : test::looks())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      // Glass is forced on or off in each look instead of using the look's own setting, so all
      // four cases run with every palette and direction.
      const Palette palette = test::withGlass(look.palette, c.glass);
      auto cfg = config();
      cfg.tint = tint;
      cfg.isActive = c.active;
      PanelTile tile(cfg);
      fit(tile, {look.name, palette, look.rtl}, QSize(200, tile.sizeHint().height()));
      const QColor bg = palette.windowBackground;
      const QImage rest = shot(tile, QStringLiteral("panel-tile-%1-%2").arg(look.name, c.name), bg);
      const auto outline = tile.outline();
      ASSERT_EQ(outline.has_value(), c.outlineWidth.has_value());
      if (outline) {
        EXPECT_DOUBLE_EQ(outline->second, *c.outlineWidth);
        // Being active changes the colour as well as the width: the outline takes the tile's tint
        // at 0.6, where an inactive one uses the palette's border.
        EXPECT_EQ(outline->first, c.active ? withOpacity(tint, 0.6) : palette.border);
      }
      // The middle of the top edge, inside any outline: the outline lies over the surface's border.
      const QColor surface = c.glass ? over(withOpacity(palette.surface, 0.45), bg) : palette.surface;
      // Shots are drawn at twice the layout scale, so y = 0.25 falls at 0.5 and picks the topmost
      // pixel row, where the border is.
      const QColor edge = at(rest, {100, 0.25});
      if (!c.active) {
        const QColor border = over(palette.border, surface);
        // Without glass the border colour is composited twice, once as the surface's border and
        // once as the outline over it. With glass there is no outline on an inactive tile, so once
        // is enough. Active tiles are left out because their outline is in the tint.
        EXPECT_TRUE(near(edge, c.glass ? border : over(palette.border, border), 10));
      }
      // A spot of bare surface near the trailing bottom corner, where the tint's wash is faint.
      const QPointF bare(look.rtl ? 20 : 180, tile.height() - 6);
      if (!c.active) {
        EXPECT_TRUE(near(at(rest, bare), surface, 6));
      }
      // The event is sent straight to the tile, so the test needs neither a shown window nor a
      // real pointer, and the hover state can be checked as soon as `sendEvent` returns.
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QCoreApplication::sendEvent(&tile, &enter);
      EXPECT_TRUE(tile.isHovering());
      const QImage hovered = shot(tile, QStringLiteral("panel-tile-%1-%2-hover").arg(look.name, c.name), bg);
      // The tint's wash is strongest at the top-leading corner; hovering adds it only with glass.
      const QPointF leadingTop(look.rtl ? 192 : 8, 4);
      if (c.glass && !c.active) {
        // Hovering must bring the corner closer to the tint by more than 8 in the channel that
        // differs most: from a distance of 60 at rest, 51 passes and 52 does not. The margin keeps
        // a mere rounding difference from counting as a tint.
        EXPECT_LT(test::distance(at(hovered, leadingTop), tint) + 8,
                  test::distance(at(rest, leadingTop), tint));
      } else {
        EXPECT_TRUE(near(at(hovered, leadingTop), at(rest, leadingTop), 2))
            << "already tinted, or no glass to tint";
      }
    }
}

// Collects the regions a widget is asked to paint.
class PaintedRegion : public QObject {
 public:
  // Watching starts here, so paints delivered earlier are not in the region. Create it once the
  // tile has settled, and after the tile in the same scope, so that it is destroyed first.
  explicit PaintedRegion(QWidget* w) { w->installEventFilter(this); }
  QRegion region;
  // Adds up the regions of all paint events and never clears them, so several partial paints count
  // together. Returning false lets the event go on to the widget; returning true would keep the
  // tile from drawing.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
};

// Shows `tile` as a window and waits for it to be exposed. The platform's pointer may rest over the
// new window; the comparisons start without hover.
bool showUnhovered(PanelTile& tile) {
  tile.show();
  if (!QTest::qWaitForWindowExposed(&tile)) return false;
  // Processing events after the leave delivers any repaint it asked for. Left pending, that
  // repaint would reach a region spy installed by the caller and be taken for part of the refresh
  // under test.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&tile, &leave);
  QCoreApplication::processEvents();
  return true;
}

// A live tile (a reading and a trend) keeps its finished surface between refreshes: a change of
// the reading, subtitle or trend draws only that part again, anything the surface depends on draws
// the whole tile, and either way the tile then looks exactly as one made with the new figures.
TEST(PanelTile, ARefreshDrawsOnlyWhatChangedAndLooksAsAFreshTile) {
  using Change = std::function<void(PanelTile::Config&, Palette&)>;
  struct Case {
    const char* name;
    Change change;
    // True where the change affects the kept surface, so the paint must cover the full tile; false
    // where the icon's area must stay untouched.
    bool whole;
  };
  const Case cases[] = {
      {"reading", [](auto& c, auto&) { c.value = QStringLiteral("87%"); }, false},
      {"subtitle", [](auto& c, auto&) { c.subtitle = QStringLiteral("8 cores"); }, false},
      {"trend",
       [](auto& c, auto&) {
         c.trendLine = QList<double>{0.9, 0.1, 0.5, 0.3};
       },
       false},
      {"nothing", [](auto&, auto&) {}, false},
      {"active", [](auto& c, auto&) { c.isActive = true; }, true},
      {"tint", [](auto& c, auto&) { c.tint = QColor(0xE0, 0x30, 0x30); }, true},
      {"title", [](auto& c, auto&) { c.title = QStringLiteral("Processor"); }, true},
      {"symbol", [](auto& c, auto&) { c.symbol = QStringLiteral("memorychip"); }, true},
      {"bar", [](auto& c, auto&) { c.backdrop = PanelTile::Backdrop::fill(0.4); }, true},
      {"palette", [](auto&, auto& p) { p = test::withGlass(p, !p.usesGlassEffect); }, true},
  };
  for (const auto& look : test::looks())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      auto base = config(QStringLiteral("CPU"));
      base.symbol = QStringLiteral("cpu");
      base.value = QStringLiteral("12%");
      base.subtitle = QStringLiteral("4 cores");
      base.trendLine = QList<double>{0.1, 0.4, 0.2, 0.6};
      base.tint = look.palette.cpu;
      PanelTile tile(base);
      fit(tile, look, QSize(260, tile.sizeHint().height()));
      ASSERT_TRUE(showUnhovered(tile));
      PaintedRegion spy(&tile);
      const QRegion& painted = spy.region;
      auto cfg = base;
      Palette palette = look.palette;
      c.change(cfg, palette);
      tile.setConfig(cfg);
      // Set only if the case changed it, so that in the other cases whatever is painted comes from
      // `setConfig` alone.
      if (!(palette == look.palette)) setEnvironmentPalette(&tile, palette);
      // Updates are delivered through the event loop, so the spy's region is filled only once
      // pending events are processed.
      QCoreApplication::processEvents();
      const auto g = tile.placement();
      // Widens the rectangle outwards to whole pixels and takes away what was painted; nothing
      // left means full cover. Painting more than the rectangle is accepted here, and the icon
      // check limits it.
      auto covers = [&](const QRectF& r) { return (QRegion(r.toAlignedRect()) - painted).isEmpty(); };
      if (c.whole) {
        EXPECT_TRUE(covers(tile.rect())) << "the whole tile";
      } else {
        EXPECT_FALSE(painted.intersects(g.iconBox.toAlignedRect())) << "the icon is left as it was";
      }
      if (QString(c.name) == "reading") {
        EXPECT_TRUE(covers(*g.value));
      }
      if (QString(c.name) == "subtitle") {
        EXPECT_TRUE(covers(*g.subtitle));
      }
      if (QString(c.name) == "trend") {
        EXPECT_TRUE(covers(*g.trend));
      }
      if (QString(c.name) == "nothing") {
        // Setting an equal configuration must not ask for any paint, not even of the reading or
        // the trend.
        EXPECT_TRUE(painted.isEmpty());
      }

      PanelTile fresh(cfg);
      fit(fresh, {look.name, palette, look.rtl}, tile.size());
      // The pictures must match exactly, without tolerance. That is possible because both tiles
      // are drawn on the same machine with the same fonts, size and look.
      EXPECT_EQ(shot(tile, QStringLiteral("panel-tile-refresh-%1-%2").arg(look.name, c.name)),
                shot(fresh, QStringLiteral("panel-tile-fresh-%1-%2").arg(look.name, c.name)));
      // Hovering draws the tinted surface.
      for (PanelTile* t : {&tile, &fresh}) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(t, &enter);
      }
      EXPECT_EQ(shot(tile, "panel-tile-refresh-hover"), shot(fresh, "panel-tile-fresh-hover"));
    }
}

// The ribbon's live tiles get one new sample a second, the trend moving left by a sample each time:
// what the window then holds after a run of such refreshes, each drawing only the parts that changed
// over the kept surface, is what a tile made with the last figures draws at once. Steep and flat
// runs, a trend full (sixty samples) and one still growing, both directions.
TEST(PanelTile, TrendsMovingSampleBySampleLeaveTheWindowAsAFreshTileDrawsIt) {
  struct Case {
    const char* name;
    // The fixed length of the trend, or 0 for one that grows by a sample with each step.
    int samples;
    std::function<double(int)> value;
  };
  // The steep series jumps between tenths, such as 0.4, 0.8, 0.1 for 100, 101, 102. The flat one
  // holds 0.3 for ten samples and then 1.0 for ten. The growing one swings between 0.05 and 0.95.
  const Case cases[] = {
      {"steep", 60, [](int i) { return (i * 37 % 11) / 10.0; }},
      {"flat-then-full", 60, [](int i) { return i % 20 < 10 ? 0.3 : 1.0; }},
      {"growing", 0, [](int i) { return 0.5 + 0.45 * std::sin(i * 0.9); }},
  };
  // Looks are picked by position, so the list needs at least four entries, and reordering it
  // changes what is covered here.
  for (const auto& look : {test::looks()[1], test::looks()[3]})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      auto series = [&](int newest) {
        QList<double> v;
        // A growing trend always starts at sample -1, so it has 2 samples at first and 14 after
        // step 12, nothing dropping off. A full one slides: for newest 5 it covers -54 to 5.
        // Adding 100 keeps the argument positive, as `%` on a negative number would give negative
        // values.
        const int n = c.samples > 0 ? c.samples : newest + 2;
        for (int i = newest - n + 1; i <= newest; ++i) v.append(c.value(i + 100));
        return v;
      };
      auto cfg = config(QStringLiteral("CPU"));
      cfg.symbol = QStringLiteral("cpu");
      cfg.value = QStringLiteral("12%");
      cfg.subtitle = QStringLiteral("4 cores");
      cfg.tint = look.palette.cpu;
      cfg.trendLine = series(0);
      PanelTile tile(cfg);
      // As wide as a tile of the ribbon's group.
      fit(tile, look, QSize(266, tile.sizeHint().height()));
      ASSERT_TRUE(showUnhovered(tile));
      for (int step = 1; step <= 12; ++step) {
        cfg.trendLine = series(step);
        cfg.value = QStringLiteral("%1%").arg(10 + step);
        tile.setConfig(cfg);
        // Inside the loop on purpose: each step is painted by itself over the result of the one
        // before. Processed once at the end, the twelve updates could merge into a single paint
        // and errors that build up would not appear.
        QCoreApplication::processEvents();
      }
      // Grabs what the window holds after the partial paints. Rendering the tile instead would
      // draw it anew and hide anything a refresh had left behind. The format is the one used for
      // the fresh picture, so pixels can be compared directly.
      const QImage window = tile.screen()
                                ->grabWindow(tile.winId())
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
      PanelTile fresh(cfg);
      fit(fresh, look, tile.size());
      QImage once(window.size(), QImage::Format_ARGB32_Premultiplied);
      // Makes the fresh tile render at the window's own pixel density; otherwise it would fill
      // only part of the image on a scaled display.
      once.setDevicePixelRatio(window.devicePixelRatio());
      fresh.render(&once);
      const QString dir = navrillo_test_output() + QStringLiteral("/kit-shots/");
      QDir().mkpath(dir);
      // Both pictures are saved before the comparison, so a failing run leaves them to look at.
      window.save(dir + QStringLiteral("panel-tile-moving-%1-%2-window.png").arg(look.name, c.name));
      once.save(dir + QStringLiteral("panel-tile-moving-%1-%2-fresh.png").arg(look.name, c.name));
      // Stops the test on different sizes, since the loop below reads both images at the same
      // coordinates.
      ASSERT_EQ(window.size(), once.size());
      int differing = 0;
      for (int y = 0; y < once.height(); ++y)
        for (int x = 0; x < once.width(); ++x) differing += window.pixel(x, y) != once.pixel(x, y);
      EXPECT_EQ(differing, 0) << "pixels the refreshes left otherwise than a fresh tile draws them";
    }
}

TEST(PanelTile, WithoutTintTheAccentDrawsEverything) {
  for (const auto& look : test::predictedLooks()) {
    SCOPED_TRACE(look.name);
    auto cfg = config();
    // A full bar, so the sample at its middle is filled in either direction.
    cfg.backdrop = PanelTile::Backdrop::fill(1);
    cfg.trendLine = QList<double>{0.0, 1.0};
    cfg.isActive = true;
    PanelTile tile(cfg);
    fit(tile, look, QSize(200, tile.sizeHint().height()));
    EXPECT_EQ(tile.color(), look.palette.accent);
    // Dereferenced without a check because the tile is active, which gives it an outline with or
    // without glass.
    EXPECT_EQ(tile.outline()->first, withOpacity(look.palette.accent, 0.6));
    const QImage img =
        shot(tile, QStringLiteral("panel-tile-%1-accent").arg(look.name), look.palette.windowBackground);
    const auto g = tile.placement();
    const QColor surface = at(img, {100, g.bar->top() - 1.5});
    EXPECT_TRUE(
        near(at(img, {100, g.bar->center().y()}), over(withOpacity(look.palette.accent, 0.85), surface), 8));
    const QColor box = at(img, g.iconBox.topLeft() + QPointF(3, 3));
    EXPECT_LT(test::distance(box, over(withOpacity(look.palette.accent, 0.18), box)), 40);
  }
}

TEST(PanelTile, ClicksOnTheIconAndTitleRunThePrimaryActionAndTheAccessoryKeepsItsOwn) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    int primary = 0, expand = 0;
    auto cfg = config();
    cfg.primaryAction = [&] { ++primary; };
    auto* accessory = new TileExpandButton(false, QStringLiteral("Details"), [&] { ++expand; });
    PanelTile tile(cfg, accessory);
    fit(tile, {"dark", Palette::dark(), rtl}, QSize(220, tile.sizeHint().height()));
    shot(tile, QStringLiteral("panel-tile-accessory-%1").arg(rtl ? "rtl" : "ltr"));
    const auto g = tile.placement();
    // The button's real geometry must agree with the placement the tile reports, rounded to whole
    // units, in both directions.
    EXPECT_EQ(accessory->geometry(), g.accessory.toRect());
    if (rtl)
      EXPECT_DOUBLE_EQ(g.accessory.left(), 8);
    else
      EXPECT_DOUBLE_EQ(g.accessory.right(), 212);
    QTest::mouseClick(accessory, Qt::LeftButton, {}, accessory->rect().center());
    EXPECT_EQ(expand, 1);
    // A click on the accessory must stop there; reaching the tile as well would run both actions.
    EXPECT_EQ(primary, 0);
    QTest::mouseClick(&tile, Qt::LeftButton, {}, g.iconBox.center().toPoint());
    QTest::mouseClick(&tile, Qt::LeftButton, {},
                      QPoint(int(g.title.center().x()), int(g.title.center().y())));
    // One click on the icon and one on the title, each counted once.
    EXPECT_EQ(primary, 2);
    // The inner room at the very edge is not part of the icon-and-title area.
    QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(rtl ? 218 : 2, tile.height() / 2));
    EXPECT_EQ(primary, 2);
  }
  auto cfg = config();
  PanelTile plain(cfg);
  fit(plain, test::looks()[0], QSize(200, plain.sizeHint().height()));
  // Without a primary action the tile is no button: clicking its icon is harmless, and it is
  // announced as a grouping.
  EXPECT_FALSE(plain.isButton());
  QTest::mouseClick(&plain, Qt::LeftButton, {}, plain.placement().iconBox.center().toPoint());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain)->role(), QAccessible::Grouping);
}

TEST(PanelTile, ALongReadingKeepsItsWidthAndCutsTheTitle) {
  for (const auto& look : test::looks()) {
    SCOPED_TRACE(look.name);
    auto cfg = config(QStringLiteral("A rather long destination title that cannot fit"));
    cfg.value = QStringLiteral("1,234.5 MB/s");
    PanelTile tile(cfg);
    fit(tile, look, QSize(200, tile.sizeHint().height()));
    shot(tile, QStringLiteral("panel-tile-%1-long-value").arg(look.name), look.palette.windowBackground);
    const auto g = tile.placement();
    ASSERT_TRUE(g.value);
    // Measured with the font at hand rather than written as a number, since fonts differ between
    // machines, and rounded up so the last glyph is not cut.
    const double natural =
        std::ceil(QFontMetricsF(kitFont(12, QFont::DemiBold)).horizontalAdvance(*cfg.value));
    EXPECT_DOUBLE_EQ(g.value->width(), natural);
    // Narrower than its full text, so it is the title that gave way to the reading. The order
    // checks below also make sure that the two do not overlap.
    EXPECT_LT(g.title.width(), QFontMetricsF(kitFont(12, QFont::Medium)).horizontalAdvance(cfg.title));
    if (look.rtl) {
      EXPECT_DOUBLE_EQ(g.value->left(), 8);
      EXPECT_LT(g.value->right(), g.title.left());
      EXPECT_LT(g.title.right(), g.iconBox.left());
    } else {
      EXPECT_DOUBLE_EQ(g.value->right(), 192);
      EXPECT_GT(g.value->left(), g.title.right());
    }
  }
}

TEST(PanelTile, AssistiveTechnologiesReadTitleAndSubtitleAndTheAccessoryAction) {
  struct Case {
    PanelTile::Density density;
    std::optional<QString> subtitle;
    std::optional<QString> value;
    // The name read aloud. The reading is never part of it, and a compact tile still speaks its
    // subtitle although it does not show it.
    QString label;
  };
  const Case cases[] = {
      {PanelTile::Density::standard, std::nullopt, QStringLiteral("40%"), "Downloads"},
      {PanelTile::Density::standard, QStringLiteral("3 files"), std::nullopt, "Downloads, 3 files"},
      {PanelTile::Density::compact, QStringLiteral("3 files"), QStringLiteral("9 GB"), "Downloads, 3 files"}};
  for (const Case& c : cases) {
    int opened = 0, primary = 0;
    auto cfg = config();
    cfg.density = c.density;
    cfg.subtitle = c.subtitle;
    cfg.value = c.value;
    cfg.primaryAction = [&] { ++primary; };
    cfg.accessoryActionName = QStringLiteral("Open in left pane");
    cfg.accessoryAction = [&] { ++opened; };
    PanelTile tile(cfg);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&tile);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->text(QAccessible::Name), c.label);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    ASSERT_TRUE(a11y->actionInterface());
    // The order matters to the comparison: the primary action comes first as "Press", then the
    // accessory action under its configured name.
    EXPECT_EQ(a11y->actionInterface()->actionNames(), (QStringList{"Press", "Open in left pane"}));
    // Actions are chosen by name, so this must run the accessory action alone and leave the
    // primary count at 0.
    a11y->actionInterface()->doAction(QStringLiteral("Open in left pane"));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(primary, 0);
  }
}

}  // namespace
}  // namespace navrillo
