// The pane's key table over a real folder and application state, one row per case, and type-ahead
// with the clock moved by hand.
#include "panes/pane_keys.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace navrillo {
namespace {

using S = AppState::PaneSide;

// Feeds key presses to one PaneKeys and checks the returned KeyResult, the pane's selection and
// anchor, and what was asked of the host. The host's callbacks write opens, renames and trashing
// into requests as text instead of doing them. The callbacks for editing and clock read the
// members at each call, so a test assigns a member and the next key sees the new value. The files
// and the application must exist before keys is built, because the host takes the application's
// pointer.
class PaneKeysTest : public test::PaneFixture {
 protected:
  // Declared before keys, which holds its address: members are destroyed in reverse order, so keys
  // goes first.
  PeekController peek;
  // Milliseconds, moved by the type-ahead test, so no case has to wait for real time to pass.
  qint64 clock = 0;
  bool editing = false;
  QStringList requests;
  std::unique_ptr<PaneKeys> keys;

  void SetUp() override {
    // With folders mixed in by name the rows run alpha, Desktop, Documents, Downloads, mango,
    // orange, peeks, zebra; the expected neighbours below follow from this order.
    defaults.setFoldersFirst(false);
    make({"alpha", "Desktop", "Documents", "Downloads", "mango", "orange", "zebra", "peeks/"});
    startApp();
    // The pane is given as a callback, so the handler asks for the side's current tab instead of
    // holding on to one that a tab change would leave behind.
    keys = std::make_unique<PaneKeys>(PaneKeys::Host{
        app.get(), &peek, S::left, [this] { return app->left(); },
        [this](const FileItem& i) { requests.append("open " + i.name); },
        [this](const FileItem& i) { requests.append("rename " + i.name); },
        [this] { requests.append("trash"); }, [this] { return editing; }, [this] { return clock; }, &texts});
  }
  // Takes bare names and turns them into paths. The anchor is always assigned, so one left by the
  // previous case is replaced, or removed by nullopt.
  void select(const QStringList& names, const std::optional<QString>& anchor) {
    QSet<QString> s = urls(names);
    pane().setSelection(s);
    pane().setAnchor(anchor ? std::optional<QString>(p(*anchor)) : std::nullopt);
  }
  // Names come in the order of selectedItems, which is folder order and not the order of
  // selecting: zebra and alpha read back as alpha, zebra.
  QStringList selectedNames() const {
    QStringList out;
    for (const FileItem& i : pane().selectedItems()) out.append(i.name);
    return out;
  }
  // Goes through a real QKeyEvent and KeyPress::from, so the conversion is exercised too; the
  // later tests hand a ready KeyPress to handleKey.
  KeyResult press(int key, Qt::KeyboardModifiers mods = {}, const QString& text = {}) {
    return keys->handleKey(KeyPress::from(QKeyEvent(QEvent::KeyPress, key, mods, text)));
  }
};

TEST_F(PaneKeysTest, TheKeyTable) {
  // One key press with the state before and after it. A missing anchorAfter means that no anchor
  // may remain, and requested must match exactly, so an unexpected request fails as well as a
  // missing one.
  struct Case {
    const char* what;
    QStringList selected;
    std::optional<QString> anchor;
    int key;
    Qt::KeyboardModifiers mods;
    KeyResult result;
    QStringList selectedAfter;
    std::optional<QString> anchorAfter;
    QStringList requested;
    bool previewToggled = false;
  };
  const auto H = KeyResult::handled, I = KeyResult::ignored;
  // Qt reports the Command key as ControlModifier on macOS and the Ctrl key elsewhere, hence
  // "command" in the case names.
  const auto cmd = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
  const Case cases[] = {
      {"up moves to the row above", {"mango"}, "mango", Qt::Key_Up, {}, H, {"Downloads"}, "Downloads", {}},
      {"option-up moves like up", {"mango"}, "mango", Qt::Key_Up, alt, H, {"Downloads"}, "Downloads", {}},
      {"command-up is the window's", {"mango"}, "mango", Qt::Key_Up, cmd, I, {"mango"}, "mango", {}},
      {"up without an anchor goes to the last row", {}, {}, Qt::Key_Up, {}, H, {"zebra"}, "zebra", {}},
      {"shift-down extends and moves the anchor",
       {"mango"},
       "mango",
       Qt::Key_Down,
       shift,
       H,
       {"mango", "orange"},
       "orange",
       {}},
      {"command-down opens the first selected in folder order",
       {"zebra", "alpha"},
       "zebra",
       Qt::Key_Down,
       cmd,
       H,
       {"alpha", "zebra"},
       "zebra",
       {"open alpha"}},
      {"command-down with nothing selected", {}, {}, Qt::Key_Down, cmd, I, {}, {}, {}},
      {"return renames the one selected item",
       {"mango"},
       "mango",
       Qt::Key_Return,
       {},
       H,
       {"mango"},
       "mango",
       {"rename mango"}},
      {"keypad enter is return",
       {"mango"},
       "mango",
       Qt::Key_Enter,
       Qt::KeypadModifier,
       H,
       {"mango"},
       "mango",
       {"rename mango"}},
      {"return with two selected",
       {"mango", "zebra"},
       "mango",
       Qt::Key_Return,
       {},
       I,
       {"mango", "zebra"},
       "mango",
       {}},
      {"return with a modifier", {"mango"}, "mango", Qt::Key_Return, shift, I, {"mango"}, "mango", {}},
      {"space with a selection toggles the preview",
       {"mango"},
       "mango",
       Qt::Key_Space,
       {},
       H,
       {"mango"},
       "mango",
       {},
       true},
      {"space with nothing selected is still taken", {}, {}, Qt::Key_Space, {}, H, {}, {}, {}},
      {"command-backspace asks to trash",
       {"mango"},
       "mango",
       Qt::Key_Backspace,
       cmd,
       H,
       {"mango"},
       "mango",
       {"trash"}},
      {"backspace alone", {"mango"}, "mango", Qt::Key_Backspace, {}, I, {"mango"}, "mango", {}},
      {"command-backspace with nothing selected", {}, {}, Qt::Key_Backspace, cmd, I, {}, {}, {}},
      {"escape clears selection and anchor", {"mango"}, "mango", Qt::Key_Escape, {}, H, {}, {}, {}},
      {"escape with nothing to clear", {}, {}, Qt::Key_Escape, {}, I, {}, {}, {}},
      {"left arrow is a function key", {"mango"}, "mango", Qt::Key_Left, {}, I, {"mango"}, "mango", {}},
      {"plain tab reaches type-ahead, which ignores it",
       {"mango"},
       "mango",
       Qt::Key_Tab,
       {},
       I,
       {"mango"},
       "mango",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.selected, c.anchor);
    requests.clear();
    // The preview stays toggled after the space row, so each row compares with the value just
    // before its own press.
    const bool preview = app->showPreview();
    // Space and tab events carry their character as text, and with it they could reach type-ahead;
    // the other keys are sent without text.
    const QString text = c.key == Qt::Key_Space ? " " : c.key == Qt::Key_Tab ? "\t" : "";
    EXPECT_EQ(press(c.key, c.mods, text), c.result);
    EXPECT_EQ(selectedNames(), c.selectedAfter);
    EXPECT_EQ(pane().anchor(), c.anchorAfter ? std::optional<QString>(p(*c.anchorAfter)) : std::nullopt);
    EXPECT_EQ(requests, c.requested);
    EXPECT_EQ(app->showPreview() != preview, c.previewToggled);
    // None of these keys may leave a character behind, or the next typed letter would continue a
    // word nobody began.
    EXPECT_TRUE(keys->typeAheadBuffer().isEmpty());
  }
}

// Every standard key of copy, cut and paste takes files, in the pane as in the window's shortcuts.
TEST_F(PaneKeysTest, TheDesktopsClipboardKeysCarryTheSelectedFiles) {
  using Mode = AppState::ClipboardMode;
  const auto cmd = Qt::ControlModifier, shift = Qt::ShiftModifier;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QStringList selected;
    KeyResult result;
    std::optional<Mode> mode;  // what the clipboard holds afterwards; none: as it was
  } cases[] = {
      {Qt::Key_C, cmd, {"mango"}, KeyResult::handled, Mode::copy},
      {Qt::Key_Insert, cmd, {"mango"}, KeyResult::handled, Mode::copy},
      {Qt::Key_X, cmd, {"mango"}, KeyResult::handled, Mode::cut},
      {Qt::Key_Delete, shift, {"mango"}, KeyResult::handled, Mode::cut},
      {Qt::Key_C, cmd, {}, KeyResult::ignored, std::nullopt},  // nothing selected, nothing copied
      {Qt::Key_X, cmd | shift, {"mango"}, KeyResult::ignored, std::nullopt},  // no cut with Shift
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The clipboard carries over from row to row: at the ignored rows it still holds mango as cut
    // by Shift+Delete, and has to stay equal to that.
    const auto before = app->clipboard();
    select(c.selected, std::nullopt);
    EXPECT_EQ(press(c.key, c.mods), c.result);
    if (c.mode) {
      ASSERT_TRUE(app->clipboard());
      EXPECT_EQ(app->clipboard()->mode, *c.mode);
      EXPECT_EQ(app->clipboard()->urls, QList<QString>{p("mango")});
    } else {
      EXPECT_EQ(app->clipboard(), before);
    }
  }
  // Paste takes every paste key, and the window's table the same ones with Ctrl.
  for (const auto& [key, mods] : {std::pair{Qt::Key_V, cmd}, std::pair{Qt::Key_Insert, shift}})
    EXPECT_EQ(clipboardAction(key, mods), ShortcutAction::paste) << key;
  EXPECT_EQ(matchShortcut(Qt::Key_V, cmd, false), Shortcut{ShortcutAction::paste});
  // Insert has two meanings, copy with Ctrl and paste with Shift, and the window's table answers
  // only to the first.
  EXPECT_EQ(matchShortcut(Qt::Key_Insert, cmd, false), Shortcut{ShortcutAction::copy});
  EXPECT_EQ(matchShortcut(Qt::Key_Insert, shift, false), std::nullopt);  // no Ctrl: the pane's alone
}

TEST_F(PaneKeysTest, ControlTabCyclesTheSideAndEscapeClosesPeeksFirst) {
  EXPECT_EQ(press(Qt::Key_Tab, Qt::ControlModifier), KeyResult::handled);  // one tab: nothing to cycle
  app->addTab(S::left);
  app->addTab(S::left);
  // Starts from the first of three tabs, so that stepping back has to wrap around to index 2 and
  // the step forward after it wraps to 0.
  app->selectTab(S::left, 0);
  EXPECT_EQ(press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier), KeyResult::handled);
  EXPECT_EQ(app->tabIndex(S::left), 2);
  // Cycling also answers to Meta, which is the Control key on macOS, and an extra Alt does not
  // stop it.
  EXPECT_EQ(press(Qt::Key_Tab, Qt::MetaModifier | Qt::AltModifier), KeyResult::handled);
  EXPECT_EQ(app->tabIndex(S::left), 0);

  app->selectTab(S::left, 0);
  reload(pane());
  select({"mango"}, "mango");
  peek.open(item("peeks"), {90, 40}, std::nullopt, {900, 600});
  ASSERT_FALSE(peek.isEmpty());
  // Escape undoes one layer per press: the first closes the peeks and must leave mango selected,
  // the second clears the selection.
  EXPECT_EQ(press(Qt::Key_Escape), KeyResult::handled);
  EXPECT_TRUE(peek.isEmpty());
  EXPECT_EQ(selectedNames(), QStringList{"mango"});
  EXPECT_EQ(press(Qt::Key_Escape), KeyResult::handled);
  EXPECT_TRUE(pane().selection().isEmpty());
}

TEST_F(PaneKeysTest, AnEditedTextFieldTakesEveryKeyAndTheSideStaysInactive) {
  app->setDualPane(true);
  // Open, rename and trash are left empty here, so only keys that reach none of them may be sent
  // through this handler.
  PaneKeys right(PaneKeys::Host{app.get(),
                                &peek,
                                S::right,
                                [this] { return app->right(); },
                                {},
                                {},
                                {},
                                [this] { return editing; },
                                [this] { return clock; }});
  // While a field is edited the handler gives up before it does anything, so neither an arrow nor
  // a letter makes the right side active.
  editing = true;
  EXPECT_EQ(right.handleKey({Qt::Key_Down, {}, {}}), KeyResult::ignored);
  EXPECT_EQ(right.handleKey({Qt::Key_D, {}, "d"}), KeyResult::ignored);
  EXPECT_EQ(app->activeSide(), S::left);
  editing = false;
  EXPECT_EQ(right.handleKey({Qt::Key_Escape, {}, {}}), KeyResult::ignored);  // ignored, yet it activates
  EXPECT_EQ(app->activeSide(), S::right);
}

TEST_F(PaneKeysTest, TypeAheadFollowsTheClock) {
  // Builds the key code from the upper-case letter, since Qt's codes for A to Z equal those
  // characters: "d" gives Qt::Key_D. The clock is set first because the handler reads it during
  // the call.
  auto type = [&](qint64 at, const QString& text, Qt::KeyboardModifiers mods = {}) {
    clock = at;
    return keys->handleKey({text.isEmpty() ? 0 : int(text[0].toUpper().unicode()), mods, text});
  };
  // Times count from the start of the case, not from the previous step.
  struct Step {
    qint64 at;
    QString text;
    Qt::KeyboardModifiers mods;
    KeyResult result;
    QString selected;  // empty: as before
  };
  const auto H = KeyResult::handled, I = KeyResult::ignored;
  // The typed word selects the first name not before it: "do" passes Desktop and stops at
  // Documents, while "o" alone finds orange. A word goes on for up to 1000 ms after its last
  // accepted key. In the Alt case a rejected x at 900 must not renew that time, or the o at 1500
  // would come only 600 later and give Documents.
  struct Case {
    const char* what;
    QList<Step> steps;
  } cases[] = {
      {"quick d o", {{0, "d", {}, H, "Desktop"}, {300, "o", {}, H, "Documents"}}},
      {"a pause starts a new word", {{0, "d", {}, H, "Desktop"}, {1001, "o", {}, H, "orange"}}},
      {"exactly one second still continues", {{0, "d", {}, H, "Desktop"}, {1000, "o", {}, H, "Documents"}}},
      {"shifted capitals match",
       {{0, "D", Qt::ShiftModifier, H, "Desktop"}, {10, "O", Qt::ShiftModifier, H, "Documents"}}},
      {"a rejected key neither continues nor restarts the word",
       {{0, "d", {}, H, "Desktop"}, {900, "x", Qt::AltModifier, I, ""}, {1500, "o", {}, H, "orange"}}},
      {"q selects the first name not before it", {{0, "q", {}, H, "zebra"}}},
      {"zz finds nothing and keeps what z chose", {{0, "z", {}, H, "zebra"}, {10, "z", {}, H, "zebra"}}},
      {"a control character", {{0, "\x7f", {}, I, ""}}},
      {"a key of the function-key range", {{0, QString(QChar(0xF702)), {}, I, ""}}},
  };
  qint64 base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base += 100000;  // each case starts a word of its own
    // Starts on peeks, which no step expects, so a key that selects nothing cannot pass by
    // accident.
    select({"peeks"}, "peeks");
    for (const Step& s : c.steps) {
      const QString before = selectedNames().value(0);
      EXPECT_EQ(type(base + s.at, s.text, s.mods), s.result) << s.text.toStdString();
      EXPECT_EQ(selectedNames().value(0), s.selected.isEmpty() ? before : s.selected) << s.text.toStdString();
    }
  }
  // Type-ahead also asks the list to scroll to its choice. The last choice was zebra, and the two
  // rejected keys after it leave that request standing.
  ASSERT_TRUE(pane().scrollRequest().has_value());
  EXPECT_EQ(pane().scrollRequest()->url, p("zebra"));
}

}  // namespace
}  // namespace navrillo
