// Tooltips through an injected clock (380 ms of resting, never after the pointer left, one shared
// bubble that only its owner hides, placement kept on screen) and right-click catchers driven
// through a real offscreen window, so Qt routes each press to the widget under the pointer.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "foundation/kit/tooltip.hpp"
#include "kit_support.hpp"

namespace navrillo {
namespace {

using test::at;
using test::near;

class TooltipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TooltipPresenter::shared().setPointerSource([this] { return pointer; });
    TooltipPresenter::shared().hide(TooltipPresenter::shared().owner().value_or(QUuid()));
  }
  void TearDown() override {
    TooltipPresenter::shared().setPointerSource([] { return QCursor::pos(); });
  }
  static void enter(QWidget& w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&w, &e);
  }
  static void leave(QWidget& w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &e);
  }
  static bool showing(const Tooltip* t) {
    return TooltipPresenter::shared().isShowing() && TooltipPresenter::shared().owner() == t->token();
  }
  ManualClock clock;
  QPoint pointer{200, 150};
  QWidget window;
};

TEST_F(TooltipTest, ShowsOnlyAfterRestingForTheDelay) {
  auto* view = new QWidget(&window);
  window.show();
  Tooltip* tip = tooltip(view, QStringLiteral("Shows hidden files"), TooltipEdge::bottom, clock);
  enter(*view);
  clock.advance(Tooltip::delayMs - 1);
  EXPECT_FALSE(showing(tip));
  clock.advance(1);
  ASSERT_TRUE(showing(tip));
  EXPECT_EQ(TooltipPresenter::shared().bubble()->text(), QStringLiteral("Shows hidden files"));
  EXPECT_EQ(view->accessibleDescription(), QStringLiteral("Shows hidden files"));
  leave(*view);
  EXPECT_FALSE(TooltipPresenter::shared().isShowing());
  EXPECT_FALSE(TooltipPresenter::shared().owner());
}

TEST_F(TooltipTest, NeverShowsOnceThePointerLeftAndAReturnWaitsAfresh) {
  auto* view = new QWidget(&window);
  window.show();
  Tooltip* tip = tooltip(view, QStringLiteral("Copy"), TooltipEdge::top, clock);
  enter(*view);
  clock.advance(200);
  leave(*view);
  clock.advance(2000);
  EXPECT_FALSE(showing(tip));
  // Out at 100 and back at 300: the wait from the first entry shows nothing at 380; the bubble
  // comes 380 ms after the return.
  enter(*view);
  clock.advance(100);
  leave(*view);
  clock.advance(200);
  enter(*view);
  clock.advance(Tooltip::delayMs - 1);
  EXPECT_FALSE(showing(tip));
  clock.advance(1);
  EXPECT_TRUE(showing(tip));
}

TEST_F(TooltipTest, EmptyTextNeverShowsAndOnlyTheOwnerHidesTheBubble) {
  auto* a = new QWidget(&window);
  auto* b = new QWidget(&window);
  auto* silent = new QWidget(&window);
  window.show();
  Tooltip* ta = tooltip(a, QStringLiteral("First"), TooltipEdge::bottom, clock);
  Tooltip* tb = tooltip(b, QStringLiteral("Second"), TooltipEdge::bottom, clock);
  Tooltip* ts = tooltip(silent, QString(), TooltipEdge::bottom, clock);
  enter(*a);
  clock.advance(400);
  ASSERT_TRUE(showing(ta));
  // b's bubble replaces a's; a's exit then leaves b's bubble alone.
  enter(*b);
  clock.advance(400);
  ASSERT_TRUE(showing(tb));
  leave(*a);
  EXPECT_TRUE(showing(tb));
  // Entering a view without text shows nothing and does not hide another view's bubble.
  enter(*silent);
  clock.advance(1000);
  EXPECT_FALSE(showing(ts));
  EXPECT_TRUE(showing(tb));
  EXPECT_EQ(clock.pending(), 0);
  // A view that leaves the screen while its bubble shows takes the bubble with it.
  b->hide();
  EXPECT_FALSE(TooltipPresenter::shared().isShowing());
  // So does a view that is destroyed, and a wait that outlives its view shows nothing.
  enter(*a);
  clock.advance(400);
  ASSERT_TRUE(showing(ta));
  delete a;
  EXPECT_FALSE(TooltipPresenter::shared().isShowing());
  auto* c = new QWidget(&window);
  c->show();
  tooltip(c, QStringLiteral("Gone"), TooltipEdge::bottom, clock);
  enter(*c);
  delete c;
  clock.advance(400);
  EXPECT_FALSE(TooltipPresenter::shared().isShowing());
}

TEST_F(TooltipTest, BubbleUsesTheViewsPaletteAndKeepsToTwoLines) {
  for (const auto& look : test::looks()) {
    SCOPED_TRACE(look.name);
    auto* view = new QWidget(&window);
    setEnvironmentPalette(&window, look.palette);
    window.show();
    view->show();
    Tooltip* tip = tooltip(view, QStringLiteral("Rename"), TooltipEdge::bottom, clock);
    enter(*view);
    clock.advance(400);
    ASSERT_TRUE(showing(tip));
    TooltipBubble* bubble = TooltipPresenter::shared().bubble();
    bubble->setLayoutDirection(look.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    EXPECT_EQ(bubble->lines(), QStringList{"Rename"});
    EXPECT_EQ(TooltipPresenter::shared().panel()->size(), bubble->sizeHint());
    const QImage img = test::shot(*bubble, QStringLiteral("tooltip-%1").arg(look.name));
    const QRectF card = bubble->cardRect();
    // The card's inner margin: raised surface, and the transparent outer margin for the shadow.
    const QPointF margin(look.rtl ? card.right() - 3 : card.left() + 3, card.center().y());
    EXPECT_TRUE(near(at(img, margin), look.palette.surfaceElevated, 4));
    EXPECT_LT(at(img, {1, 1}).alpha(), 40);
    leave(*view);
    delete view;
  }
  TooltipBubble bubble;
  bubble.setContent(
      QStringLiteral("Moves the selected items to the folder shown in the other pane, keeping "
                     "both copies when a name is taken there already, and tells you what moved"),
      Palette::light());
  const QStringList lines = bubble.lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  bubble.resize(bubble.sizeHint());
  EXPECT_LE(bubble.width(), 260 + 2 * 7 + 2 * 6);
  test::shot(bubble, QStringLiteral("tooltip-two-lines"));
}

TEST(TooltipPlacement, BesideThePointerAndKeptOnScreen) {
  const ScreenArea left{QRect(0, 0, 1000, 800), QRect(0, 30, 1000, 770)};
  const ScreenArea right{QRect(1000, 0, 800, 600), QRect(1000, 0, 800, 600)};
  const QSize size(100, 40);
  struct Case {
    const char* name;
    TooltipEdge edge;
    QPoint pointer;
    QList<ScreenArea> screens;
    std::optional<ScreenArea> fallback;
    QPoint origin;
  };
  const Case cases[] = {
      {"bottom", TooltipEdge::bottom, {500, 400}, {left}, {}, {450, 414}},
      {"top", TooltipEdge::top, {500, 400}, {left}, {}, {450, 346}},
      {"leading", TooltipEdge::leading, {500, 400}, {left}, {}, {386, 380}},
      {"trailing", TooltipEdge::trailing, {500, 400}, {left}, {}, {514, 380}},
      // 5 from the right edge: the bubble ends 4 inside the visible frame.
      {"right edge", TooltipEdge::trailing, {995, 400}, {left}, {}, {1000 - 4 - 100, 380}},
      // Near the top the menu bar's strip is not part of the visible frame.
      {"under the bar", TooltipEdge::top, {500, 40}, {left}, {}, {450, 34}},
      {"second screen", TooltipEdge::bottom, {1790, 590}, {left, right}, {}, {1800 - 104, 600 - 44}},
      {"fallback screen", TooltipEdge::bottom, {-50, 400}, {left}, left, {4, 414}},
      {"no screen", TooltipEdge::bottom, {-50, 400}, {}, {}, {-100, 414}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bubbleOrigin(c.edge, size, c.pointer, c.screens, c.fallback), c.origin) << c.name;
}

// A window with an outer catcher; inside it a button with its own catcher, a plain button and a
// catcher without an action, plus a widget outside any catcher that asks for context menus.
class RightClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(300, 240);
    auto* column = new QVBoxLayout(&window);
    auto* area = new QWidget;
    auto* inside = new QVBoxLayout(area);
    inner = new QPushButton(QStringLiteral("inner"));
    plain = new QPushButton(QStringLiteral("plain"));
    mute = new QPushButton(QStringLiteral("mute"));
    for (QPushButton* b : {inner, plain, mute}) inside->addWidget(b);
    outside = new QPushButton(QStringLiteral("outside"));
    column->addWidget(area);
    column->addWidget(outside);
    onRightClick(area, [this] { ++outerRuns; });
    onRightClick(inner, [this] { ++innerRuns; });
    onRightClick(mute, nullptr);
    for (QWidget* w : {static_cast<QWidget*>(inner), static_cast<QWidget*>(plain),
                       static_cast<QWidget*>(mute), static_cast<QWidget*>(outside)}) {
      w->setContextMenuPolicy(Qt::CustomContextMenu);
      QObject::connect(w, &QWidget::customContextMenuRequested, [this, w] { menus.append(w); });
    }
    QObject::connect(plain, &QPushButton::clicked, [this] { ++plainClicks; });
    QObject::connect(inner, &QPushButton::clicked, [this] { ++innerClicks; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void click(QWidget* target, Qt::MouseButton button, Qt::KeyboardModifiers mods = {}) {
    const QPoint at = target->mapTo(&window, target->rect().center());
    QTest::mouseClick(window.windowHandle(), button, mods, at);
  }
  QWidget window;
  QPushButton *inner = nullptr, *plain = nullptr, *mute = nullptr, *outside = nullptr;
  int outerRuns = 0, innerRuns = 0, plainClicks = 0, innerClicks = 0;
  QList<QWidget*> menus;
};

TEST_F(RightClickTest, TheInnermostCatcherUnderThePointerTakesTheClickAndNoMenuOpens) {
  click(inner, Qt::RightButton);
  EXPECT_EQ(innerRuns, 1);
  EXPECT_EQ(outerRuns, 0);
  click(plain, Qt::RightButton);
  EXPECT_EQ(outerRuns, 1);
  click(mute, Qt::RightButton);  // a catcher without an action swallows the click
  EXPECT_EQ(outerRuns, 1);
  EXPECT_EQ(innerRuns, 1);
  EXPECT_TRUE(menus.isEmpty());
  // Outside every catcher the widget's own context menu still opens: the check above can fail.
  click(outside, Qt::RightButton);
  EXPECT_EQ(menus, QList<QWidget*>{outside});
  EXPECT_EQ(outerRuns + innerRuns, 2);
}

TEST_F(RightClickTest, LeftClicksAndControlClicksReachTheContent) {
  click(plain, Qt::LeftButton);
  EXPECT_EQ(plainClicks, 1);
  // Control with the left button selects on this platform: it is a click, not a right click.
  click(inner, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(innerClicks, 1);
  EXPECT_EQ(innerRuns, 0);
  EXPECT_EQ(outerRuns, 0);
  EXPECT_TRUE(menus.isEmpty());
}

}  // namespace
}  // namespace navrillo
