// The kit's glass surface, switch, tool button, tile buttons and section header, rendered offscreen
// in both palettes and both layout directions: sizes, hit areas, states and mirroring, checked
// against geometry and the colours the palette predicts.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/glass.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "kit_support.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::at;
using test::distance;
using test::fit;
using test::inkIn;
using test::kScale;
using test::near;
using test::over;
using test::shot;

// Puts a widget in or out of the hovered state without the real cursor. The events go straight to
// the widget and sendEvent returns once they are handled, so a picture taken on the next line
// already shows the new state; it takes no ownership, so events on the stack are fine.
void hover(QWidget& w, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&w, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &leave);
  }
}

TEST(GlassSurface, FillRadiusAndTintFollowTheGlassSetting) {
  struct Case {
    const char* name;
    bool glass;
    // Empty leaves the radius to the palette's cornerRadius; 0.0 is a value of its own and asks
    // for square corners.
    std::optional<double> radius;
    bool tinted;
  };
  const Case cases[] = {{"glass", true, {}, false},   {"glass-tint", true, {}, true},
                        {"plain", false, {}, false},  {"plain-tint", false, {}, true},
                        {"square", true, 0.0, false}, {"radius-20", false, 20.0, false}};
  // Unequal channels make this background easy to tell from a fill, both through the translucent
  // glass and outside the rounded corners.
  const QColor bg = QColor(0x40, 0x80, 0x40);
  const QColor tint = QColor(0xFF, 0x00, 0x00);
  for (const auto& look : test::looks())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      const Palette palette = test::withGlass(look.palette, c.glass);
      GlassSurface surface(GlassMaterial::sidebar, c.radius,
                           c.tinted ? std::optional<QColor>(tint) : std::nullopt);
      fit(surface, {look.name, palette, look.rtl}, QSize(120, 60));
      const QImage img = shot(surface, QStringLiteral("glass-surface-%1-%2").arg(look.name, c.name), bg);
      // With the glass on, the surface colour at 45 % opacity lies over the background; with it
      // off, the background has no part in the result.
      const QColor base = c.glass ? over(withOpacity(palette.surface, 0.45), bg) : palette.surface;
      // The middle shows the fill: with the glass off it is the opaque surface and no tint ever shows.
      if (c.tinted && c.glass) {
        // The wash is strongest at the top-leading corner and fades toward the bottom-trailing one.
        const QPointF leadingTop = look.rtl ? QPointF(110, 8) : QPointF(10, 8);
        const QPointF trailingBottom = look.rtl ? QPointF(10, 52) : QPointF(110, 52);
        // The base red stands on both sides and cancels out, so this asks that the leading corner
        // be redder than the trailing one by more than 10 levels. The exact strength of the wash
        // is left open.
        EXPECT_GT(at(img, leadingTop).red() - base.red(), at(img, trailingBottom).red() - base.red() + 10);
      } else {
        // Also reached by "plain-tint", which proves that a tint passed with the glass off leaves
        // the plain surface.
        EXPECT_TRUE(near(at(img, {60, 30}), base));
      }
      // The corner: outside the curve the background shows, unless the radius is 0.
      const double radius = c.radius.value_or(palette.cornerRadius);
      // A rounded corner of radius r leaves about 0.29 r free on each axis along the diagonal:
      // with 20 that is some 5.9 units, so a point a quarter unit in lies well outside the curve.
      // With radius 0 the same point is covered.
      const QColor corner = at(img, {0.25, 0.25});
      if (radius > 0)
        EXPECT_TRUE(near(corner, bg));
      else
        EXPECT_FALSE(near(corner, bg, 2));
      // The border lies along the inside of the edge, in the palette's border colour.
      if (!c.tinted) {
        // The sample is at the middle of the top edge, clear of the corners. The border is blended
        // over the fill, not over the bare background, so tinted cases are left out: a wash would
        // change the colour beneath it.
        EXPECT_TRUE(near(at(img, {60, 0.25}), over(palette.border, base), 8));
      }
    }
}

TEST(GlassToggle, SwitchSidesSizesAndMirroring) {
  struct Case {
    bool on;
    bool rtl;
    // True exactly when `on` and `rtl` differ: an on knob sits at the trailing end, which is the
    // left one in a mirrored layout.
    bool knobAtRight;
  };
  const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "on " << c.on << " rtl " << c.rtl);
    GlassToggle toggle(QStringLiteral("Hidden files"), QStringLiteral("eye"));
    // The placement is read below without waiting, which relies on setOn moving the knob at once;
    // only a click animates it.
    toggle.setOn(c.on);
    fit(toggle, {"dark", Palette::dark(), c.rtl});
    const auto g = toggle.placement();
    EXPECT_EQ(g.track.size(), QSizeF(26, 15));
    // An 11 unit knob in a 15 unit track leaves 2 on each side. Along the 26 unit track its left
    // edge therefore goes from 2 (left end) to 26 - 2 - 11 = 13 (right end).
    EXPECT_EQ(g.knob.size(), QSizeF(11, 11));
    EXPECT_DOUBLE_EQ(g.knob.center().y(), g.track.center().y());
    if (c.knobAtRight)
      EXPECT_DOUBLE_EQ(g.knob.right(), g.track.right() - 2);
    else
      EXPECT_DOUBLE_EQ(g.knob.left(), g.track.left() + 2);
    // 9 units of room on the sides: the track is at the trailing end, the label before it.
    if (c.rtl) {
      EXPECT_DOUBLE_EQ(g.track.left(), 9);
      EXPECT_GT(g.label.left(), g.track.right());
    } else {
      EXPECT_DOUBLE_EQ(g.track.right(), toggle.width() - 9);
      EXPECT_GT(g.track.left(), g.label.right());
    }
    // A lower bound only: the track's 15 units and at least 10 more, while a taller font may make
    // the toggle higher.
    EXPECT_GE(toggle.height(), 15 + 10);
  }
}

// A toggle given less width than its label needs (a long translated label in a fixed-width panel)
// shortens the label and keeps the switch whole, in either direction.
TEST(GlassToggle, ANarrowToggleCutsItsLabelNotItsSwitch) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl);
    GlassToggle toggle(QStringLiteral("Open folders from peek panels in the pane"));
    toggle.setOn(true);
    fit(toggle, {"dark", Palette::dark(), rtl});
    // The preferred width, at which the label fits uncut; both widths tested below are taken from
    // it, so the test does not depend on the font's metrics.
    const int full = toggle.sizeHint().width();
    toggle.resize(full - 80, toggle.height());
    const auto g = toggle.placement();
    EXPECT_TRUE(QRectF(toggle.rect()).contains(g.track));
    EXPECT_EQ(g.track.size(), QSizeF(26, 15));
    // The label gets what the fixed parts leave: 9 of padding, 6 between label and track, 26 of
    // track and 9 of padding make 50, so here it is full - 130 wide.
    EXPECT_DOUBLE_EQ(g.label.width(), full - 80 - (9 + 6 + 26 + 9));
    EXPECT_FALSE(g.label.intersects(g.track));
    // Widening the same toggle again shows that the placement follows the present size and keeps
    // nothing of the shortened state.
    toggle.resize(full, toggle.height());
    EXPECT_DOUBLE_EQ(toggle.placement().track.width(), 26);
    EXPECT_DOUBLE_EQ(toggle.placement().label.width() + 9 + 6 + 26 + 9, full);
  }
}

TEST(GlassToggle, ChipDimsUntilHoveredOrOnAndAClickFlipsTheCallersValue) {
  for (const auto& look : test::predictedLooks()) {
    SCOPED_TRACE(look.name);
    const QColor bg = look.palette.windowBackground;
    GlassToggle toggle(QStringLiteral("Preview"));
    fit(toggle, look);
    // A point of the chip's own padding, clear of the border, label and switch.
    const QPointF pad(look.rtl ? toggle.width() - 4.5 : 4.5, toggle.height() / 2.0);
    // The chip's fill when hovered. At rest the whole fill is dimmed to 75 %, an effective opacity
    // of 0.45 * 0.75 = 0.3375.
    const QColor glass = withOpacity(look.palette.surface, 0.45);
    const QImage rest = shot(toggle, QStringLiteral("glass-toggle-%1-off").arg(look.name), bg);
    EXPECT_TRUE(near(at(rest, pad), over(withOpacity(glass, 0.75), bg)));
    hover(toggle, true);
    EXPECT_TRUE(toggle.isHovering());
    const QImage hovered = shot(toggle, QStringLiteral("glass-toggle-%1-hover").arg(look.name), bg);
    EXPECT_TRUE(near(at(hovered, pad), over(glass, bg)));
    // Ends the hover, so that what the later picture shows comes from the toggle being on.
    hover(toggle, false);

    bool seen = false;
    QObject::connect(&toggle, &QAbstractButton::toggled, [&](bool v) { seen = v; });
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    EXPECT_TRUE(toggle.isOn());
    EXPECT_TRUE(seen);
    EXPECT_TRUE(toggle.isAnimating());
    // The knob is still sliding after the click. Both the picture and the placement read next must
    // wait for its end, or the sampled points would not match what was drawn.
    ASSERT_TRUE(test::waitUntil([&] { return !toggle.isAnimating(); }));
    const QImage on = shot(toggle, QStringLiteral("glass-toggle-%1-on").arg(look.name), bg);
    const auto g = toggle.placement();
    // On: the track takes the accent, the knob the text-on-accent colour.
    EXPECT_TRUE(near(at(on, g.knob.center()), look.palette.textOnAccent, 10));
    // A point 3 units in from the track's leading end. At rest the knob covers it, as it starts 2
    // units in; once on, the knob is at the other end and the point shows bare track.
    const QPointF trackSpot(look.rtl ? g.track.right() - 3 : g.track.left() + 3, g.track.center().y());
    EXPECT_GT(distance(at(on, trackSpot), at(rest, trackSpot)), 20);
    // A value set by the caller shows at once.
    toggle.setOn(false);
    // A value set from code skips the slide that a click starts, so the placement is final right
    // after the call.
    EXPECT_FALSE(toggle.isAnimating());
    // The off position again: 2 units from the leading end. Mirrored, the left edge is the track's
    // right less the 2 unit margin and the knob's 11 units.
    EXPECT_DOUBLE_EQ(toggle.placement().knob.left(), look.rtl ? toggle.placement().track.right() - 2 - 11
                                                              : toggle.placement().track.left() + 2);
  }
}

TEST(GlassToggle, KnobShadowOnlyWithTheGlassAndDisabledIgnoresClicks) {
  // Returns the colour just under the knob for a toggle with the glass on or off. All else is
  // equal between the two calls, so a difference comes from the glass setting.
  auto below = [](bool glass) {
    GlassToggle toggle(QStringLiteral("Glass"));
    fit(toggle, {"dark", test::withGlass(Palette::dark(), glass), false});
    const QImage img =
        shot(toggle, glass ? QStringLiteral("glass-toggle-shadow") : QStringLiteral("glass-toggle-flat"),
             Palette::dark().windowBackground);
    const auto k = toggle.placement().knob;
    // 0.75 below the knob is still inside the track, which goes on for 2 units there, so both
    // samples have the track behind them.
    return at(img, QPointF(k.center().x(), k.bottom() + 0.75));
  };
  const QColor withShadow = below(true), without = below(false);
  // The margin of 3 levels keeps a rounding difference from passing as a shadow.
  EXPECT_LT(withShadow.lightness() + 3, without.lightness()) << "the knob casts a shadow only on glass";

  GlassToggle toggle(QStringLiteral("Locked"));
  fit(toggle, {"light", Palette::light(), false});
  toggle.setEnabled(false);
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
  EXPECT_FALSE(toggle.isOn());
}

TEST(ToolButton, BadgeTexts) {
  // The edges of each range: zero and negative counts give no badge at all, not an empty text; 99
  // is the last count written out and 100 the first to become "99+".
  const std::pair<int, std::optional<QString>> cases[] = {
      {-3, std::nullopt}, {0, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"}, {1000, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(ToolButton::badgeText(count), text) << count;
}

TEST(ToolButton, FrameBadgeAndHitAreaMirrorWithTheLayout) {
  for (const auto& look : test::looks()) {
    SCOPED_TRACE(look.name);
    int runs = 0;
    ToolButton button(QStringLiteral("magnifyingglass"), QStringLiteral("Search"), false, 7, [&] { ++runs; });
    fit(button, look);
    // The 28 x 22 icon frame plus the badge's overhang, 4 units to the side and 3 above.
    EXPECT_EQ(button.size(), QSize(32, 25));
    // The frame keeps its size and moves right by 4 in a mirrored layout, because the overhang is
    // then on the left.
    EXPECT_EQ(button.iconFrame(), QRectF(look.rtl ? 4 : 0, 3, 28, 22));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Search"));
    const auto badge = button.badgeRect();
    ASSERT_TRUE(badge);
    // 4 units past the trailing side and 3 above the icon, inside the widget's own bounds.
    EXPECT_DOUBLE_EQ(badge->top(), 0);
    if (look.rtl)
      EXPECT_DOUBLE_EQ(badge->left(), 0);
    else
      EXPECT_DOUBLE_EQ(badge->right(), 32);
    const QImage img = shot(button, QStringLiteral("tool-button-%1-badge").arg(look.name));
    // Near the trailing end at half height, where the capsule is filled but the digit in its
    // middle does not reach.
    const QPointF capsuleEdge(look.rtl ? badge->left() + 1.5 : badge->right() - 1.5, badge->center().y());
    EXPECT_TRUE(near(at(img, capsuleEdge), look.palette.danger, 12));
    // The badge's overhang takes no clicks; the icon frame does.
    const QPoint overhang = look.rtl ? QPoint(1, 1) : QPoint(31, 1);
    // The point is outside the icon frame on both axes: y 1 is above its top at 3, and x is 31
    // past its right edge at 28, or 1 before its left edge at 4 when mirrored.
    QTest::mouseClick(&button, Qt::LeftButton, {}, overhang);
    EXPECT_EQ(runs, 0);
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.iconFrame().center().toPoint());
    EXPECT_EQ(runs, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.iconFrame().center().toPoint());
    // Still 1 from the click before: the disabled button did not run its action.
    EXPECT_EQ(runs, 1);
  }
}

TEST(ToolButton, BackgroundByState) {
  struct Case {
    const char* name;
    bool active, hovered, pressed;
  };
  const Case cases[] = {{"plain", false, false, false},
                        {"hover", false, true, false},
                        {"active", true, false, false},
                        {"active-hover", true, true, false},
                        {"active-pressed", true, false, true}};
  for (const auto& look : test::predictedLooks())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      const QColor bg = look.palette.windowBackground;
      ToolButton button(QStringLiteral("gearshape"), QStringLiteral("Settings"), c.active);
      fit(button, look);
      if (c.hovered) hover(button, true);
      // Sets the pressed look directly, with no mouse press that would have to be released and
      // would count as a click.
      button.setDown(c.pressed);
      const QImage img = shot(button, QStringLiteral("tool-button-%1-%2").arg(look.name, c.name), bg);
      const QRectF f = button.iconFrame();
      const QPointF inside(f.left() + 3, f.top() + 3);  // clear of the symbol and the corner curve
      // The active state is tested first, so "active-hover" expects the full accent and no trace
      // of the hover colour. Pressing an active button lowers the accent to 75 %; a plain button
      // shows just the background.
      QColor expected = bg;
      if (c.active)
        expected = over(withOpacity(look.palette.accent, c.pressed ? 0.75 : 1.0), bg);
      else if (c.hovered)
        expected = over(look.palette.surfaceHover, bg);
      EXPECT_TRUE(near(at(img, inside), expected));
      // The symbol is drawn in text-on-accent while active, else in the secondary text colour.
      const QList<QColor> ink = inkIn(img, f.adjusted(6, 4, -6, -4));
      // For the pressed state only the background is predicted, not the symbol's colour.
      if (!c.pressed) {
        ASSERT_FALSE(ink.isEmpty());
        const QColor symbolColor = c.active ? look.palette.textOnAccent : look.palette.textSecondary;
        // The area also holds background and blended edge pixels, so one sample close to the pure
        // colour is enough.
        EXPECT_TRUE(
            std::any_of(ink.begin(), ink.end(), [&](const QColor& k) { return near(k, symbolColor, 10); }));
      }
    }
}

TEST(TileButtons, SymbolColourFrameAndSilenceForAssistiveTechnologies) {
  struct Case {
    const char* name;
    // Builds the button around the given action and hands it over as a raw pointer; the caller
    // owns it.
    std::function<TileIconButton*(std::function<void()>)> make;
    QString symbol;
    bool accent;
    QSize frame;
  };
  const Case cases[] = {
      {"expand-open",
       [](auto a) { return new TileExpandButton(true, "Close", a); },
       "minus.square.fill",
       true,
       {20, 20}},
      {"expand",
       [](auto a) { return new TileExpandButton(false, "Details", a); },
       "square.grid.2x2",
       false,
       {20, 20}},
      {"tree-open", [](auto a) { return new TileTreeButton(true, "Hide", a); }, "chevron.up", true, {18, 20}},
      {"tree", [](auto a) { return new TileTreeButton(false, "Show", a); }, "chevron.down", false, {18, 20}},
      {"side-left",
       [](auto a) { return new TileSideButton(TileSideButton::Direction::left, "Left pane", a); },
       "arrow.left.to.line",
       false,
       {16, 20}},
      {"side-right",
       [](auto a) { return new TileSideButton(TileSideButton::Direction::right, "Right pane", a); },
       "arrow.right.to.line",
       false,
       {16, 20}},
  };
  for (const auto& look : test::predictedLooks())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      int runs = 0;
      // Takes ownership of the new button and deletes it at the end of each round. The counter its
      // action refers to is declared earlier and so outlives it.
      std::unique_ptr<TileIconButton> button(c.make([&] { ++runs; }));
      fit(*button, look);
      EXPECT_EQ(button->symbol(), c.symbol);
      // Separate from the name check above: a button may report the expected name while the kit
      // has no symbol under it.
      EXPECT_TRUE(hasSymbol(c.symbol));
      EXPECT_EQ(button->size(), c.frame);
      const QImage img = shot(*button, QStringLiteral("tile-button-%1-%2").arg(look.name, c.name));
      const QList<QColor> ink = inkIn(img, QRectF(button->rect()));
      // Without this, a button that draws nothing would pass the loop below, which then has no
      // pixel to check.
      ASSERT_GT(ink.size(), 4);
      const QColor expected = c.accent ? look.palette.accent : look.palette.textSecondary;
      // Unlike the tool button there is no fill behind the symbol, so each inked pixel must have
      // the expected colour. ASSERT stops at the first wrong one instead of reporting them all.
      for (const QColor& k : ink) ASSERT_TRUE(near(k, expected, 10));
      QTest::mouseClick(button.get(), Qt::LeftButton, {}, QPoint(1, 1));  // the whole frame takes clicks
      EXPECT_EQ(runs, 1);
      // Qt keeps and frees this interface together with the widget; it must not be deleted here.
      QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(button.get());
      ASSERT_TRUE(a11y);
      EXPECT_TRUE(a11y->state().invisible);
      EXPECT_EQ(a11y->role(), QAccessible::NoRole);
    }
}

TEST(BusyRing, TurnsWhileShownUnlessMotionIsReducedForTheProcessOrItsView) {
  struct Case {
    bool processReduced, viewReduced, turns;
  };
  for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false},
                       Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << "process " << c.processReduced << ", view " << c.viewReduced);
    // The setting belongs to the whole process and would leak into other tests, so it is saved
    // here and put back at the end of the round. The checks in between must stay EXPECT: a failing
    // ASSERT would return before the restore.
    const bool before = Motion::reduced();
    Motion::setReduced(c.processReduced);
    BusyRing ring(16, role(&Palette::textSecondary), c.viewReduced);
    EXPECT_FALSE(ring.isTurning()) << "not before it is shown";
    ring.show();
    // Either setting alone is enough to keep the ring still; neither can override the other.
    EXPECT_EQ(ring.isTurning(), c.turns);
    ring.hide();
    EXPECT_FALSE(ring.isTurning());
    Motion::setReduced(before);
  }
}

TEST(PanelSectionHeader, CapitalsInTheInterfaceLanguageAndTheLeadingEdge) {
  for (const auto& look : test::predictedLooks()) {
    SCOPED_TRACE(look.name);
    PanelSectionHeader bare(QStringLiteral("Pinned folders"));
    // The fixed width of 240 gives the edges checked below: with 10 units of padding the title
    // starts at 10, or ends at 230 when mirrored.
    fit(bare, look, QSize(240, bare.sizeHint().height()));
    EXPECT_EQ(bare.shownTitle(), QStringLiteral("PINNED FOLDERS"));
    const QRectF t = bare.titleRect();
    if (look.rtl)
      EXPECT_DOUBLE_EQ(t.right(), 230);
    else
      EXPECT_DOUBLE_EQ(t.left(), 10);
    // The 17 is 12 units of room above and 5 below; the title is centred in the height that
    // remains between them.
    EXPECT_DOUBLE_EQ(t.top(), 12 + (bare.height() - 17 - t.height()) / 2);
    const QImage img = shot(bare, QStringLiteral("section-header-%1").arg(look.name));
    const QList<QColor> ink = inkIn(img, t, 200);
    ASSERT_FALSE(ink.isEmpty());
    for (const QColor& k : ink) ASSERT_TRUE(near(k, look.palette.textTertiary, 12));

    auto* trailing = new QLabel(QStringLiteral("3"));
    PanelSectionHeader header(QStringLiteral("volumes"), trailing);
    fit(header, look, QSize(240, header.sizeHint().height()));
    // Drawn for its picture only; the checks that follow use geometry.
    shot(header, QStringLiteral("section-header-%1-trailing").arg(look.name));
    const QRect r = trailing->geometry();
    if (look.rtl) {
      EXPECT_EQ(r.left(), 10);
      EXPECT_GT(header.titleRect().left(), r.right());
    } else {
      // QRect::right() is the last pixel column inside, left + width - 1, so 1 is added to get the
      // true edge at 240 - 10.
      EXPECT_EQ(r.right() + 1, 230);
      EXPECT_LT(header.titleRect().right(), r.left());
    }
  }
  QAccessibleInterface* heading =
      QAccessible::queryAccessibleInterface(new PanelSectionHeader("Volumes", nullptr));
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->role(), QAccessible::Heading);
  // The accessible name keeps the title as it was given; the capitals are only for display.
  EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Volumes"));
  // The header has no parent and is reachable only through its interface. Deleting it ends the
  // interface too, so `heading` must not be used after this.
  delete heading->object();
  PanelSectionHeader turkish(QStringLiteral("sık kullanılanlar"));
  // The locale is set after construction, so the shown title has to follow the widget's present
  // locale, not the one it was made with.
  turkish.setLocale(QLocale(QLocale::Turkish));
  EXPECT_EQ(turkish.shownTitle(), QStringLiteral("SIK KULLANILANLAR"));
  // The case that tells the languages apart: Turkish capitalises the dotted i as İ, where other
  // rules would give "DIZINLER".
  PanelSectionHeader dotted(QStringLiteral("dizinler"));
  dotted.setLocale(QLocale(QLocale::Turkish));
  EXPECT_EQ(dotted.shownTitle(), QStringLiteral("DİZİNLER"));
}

}  // namespace
}  // namespace navrillo
