// The file manager's shortcuts over the web view: which keys they are, and that they act only while
// the keyboard is inside the native view.
#include "embedding/key_router.hpp"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "embedding/nvl_embed.hpp"
#include "navrillo_abi.h"

namespace navrillo {
namespace {

TEST(KeyRouter, MatchesExactlyTheTablesModifiers) {
  using A = ShortcutAction;
  const auto C = Qt::ControlModifier, S = Qt::ShiftModifier, O = Qt::AltModifier, M = Qt::MetaModifier;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    bool inText;
    std::optional<Shortcut> expected;
  } cases[] = {
      {Qt::Key_W, C, false, Shortcut{A::closeTab}},
      {Qt::Key_BraceRight, C | S, false, Shortcut{A::nextTab}},  // "}" typed with Shift
      {Qt::Key_BracketRight, C, false, Shortcut{A::goForward}},
      {Qt::Key_BraceLeft, C | S, false, Shortcut{A::previousTab}},
      {Qt::Key_Greater, C | S, false, Shortcut{A::toggleHidden}},
      {Qt::Key_R, C | M, false, std::nullopt},  // Control on top of Command matches nothing
      {Qt::Key_0, C, false, std::nullopt},
      {Qt::Key_1, C, false, Shortcut{A::selectTab, 0}},
      {Qt::Key_9, C, false, Shortcut{A::selectTab, 8}},
      {Qt::Key_Up, C, false, Shortcut{A::goUp}},
      {Qt::Key_F, C | O, false, Shortcut{A::advancedSearch}},
      {Qt::Key_A, C | O, false, Shortcut{A::selectNone}},
      {Qt::Key_W, {}, false, std::nullopt},  // no Command: the pane's own keys
      {Qt::Key_C, C, true, std::nullopt},    // a text field keeps its copy
      {Qt::Key_F, C, true, Shortcut{A::focusSearch}},
      {Qt::Key_F, C | O, true, Shortcut{A::advancedSearch}},
  };
  for (const Case& c : cases) EXPECT_EQ(matchShortcut(c.key, c.mods, c.inText), c.expected) << c.key;
}

TEST(KeyRouter, ActsOnlyWithTheFocusInsideTheFileManager) {
  bv_nvl_reset();
  QMainWindow main;
  auto* page = new QLineEdit;
  main.setCentralWidget(page);
  main.resize(1000, 800);
  main.show();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QWidget* inside = nullptr;
  NVLEmbed::shared().setRootViewFactory([&](const Graph&) {
    inside = new QWidget;
    inside->setFocusPolicy(Qt::StrongFocus);
    return inside;
  });
  bv_nvl_attach(&main, 0, 0, 800, 600);
  AppState& state = *NVLEmbed::shared().graph()->appState;
  const qsizetype tabs = state.tabs(AppState::PaneSide::left).size();
  ASSERT_TRUE(inside->hasFocus());
  QTest::keyClick(inside, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(state.tabs(AppState::PaneSide::left).size(), tabs + 1);
  QTest::keyClick(inside, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(state.tabs(AppState::PaneSide::left).size(), tabs);

  // With the page focused the same keys are the page's.
  page->setFocus();
  page->setText("abc");
  page->selectAll();
  QTest::keyClick(page, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(state.tabs(AppState::PaneSide::left).size(), tabs);
  QTest::keyClick(page, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(page->text(), "");  // the page's own cut ran
  EXPECT_FALSE(state.clipboard().has_value());

  bv_nvl_detach();
  EXPECT_TRUE(NVLEmbed::shared().keyRouterInstalled());
  bv_nvl_reset();
  EXPECT_FALSE(NVLEmbed::shared().keyRouterInstalled());
  NVLEmbed::shared().setRootViewFactory({});
}

}  // namespace
}  // namespace navrillo
