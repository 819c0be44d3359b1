/*
 * Turns key presses into actions along two paths. matchShortcut() only names a window shortcut and
 * leaves carrying it out to the caller; PaneKeys::handleKey() acts at once on the pane's model,
 * the app state or the host's callbacks, and passes what it has no case for to typeAhead(). Both
 * paths ask clipboardAction() before their own keys, so copy, cut and paste mean the same in each.
 * KeyPress::from() evens out Qt's variants of a key first, because the comparisons here are
 * against exact modifiers. The only state kept between presses is the type-ahead word and the time
 * of its last letter.
 */
#include "panes/pane_keys.hpp"

#include <QKeySequence>

namespace navrillo {

namespace {

using A = ShortcutAction;
// These are compared as whole sets: Ctrl+Shift+F equals neither kCmd nor kCmdOpt and so finds no
// row.
constexpr Qt::KeyboardModifiers kCmd = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kCmdShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCmdOpt = Qt::ControlModifier | Qt::AltModifier;

// The key is written as shortcutKeyText() returns it, lower case and unshifted; a row with "F" or
// "}" would never match.
struct Row {
  const char* key;
  Qt::KeyboardModifiers modifiers;
  ShortcutAction action;
};

// In the order they are tried, after the clipboard's keys; the first row with the key and exactly its
// modifiers wins.
constexpr Row kRows[] = {
    {"f", kCmd, A::focusSearch},
    {"f", kCmdOpt, A::advancedSearch},
    {"n", kCmdShift, A::newFolder},
    {"t", kCmd, A::newTab},
    {"w", kCmd, A::closeTab},
    {"o", kCmd, A::open},
    {"i", kCmd, A::getInfo},
    {"d", kCmd, A::duplicate},
    {"a", kCmd, A::selectAll},
    {"a", kCmdOpt, A::selectNone},
    {"]", kCmdShift, A::nextTab},
    {"[", kCmdShift, A::previousTab},
    {"j", kCmd, A::openTerminal},
    {"n", kCmdOpt, A::showNotes},
    {"d", kCmdOpt, A::toggleDualPane},
    {".", kCmdShift, A::toggleHidden},
    {",", kCmd, A::showSettings},
    {"r", kCmd, A::reload},
    {"[", kCmd, A::goBack},
    {"]", kCmd, A::goForward},
};

// Single flags for testing whether a modifier is among those held, unlike the whole sets above.
constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;
constexpr Qt::KeyboardModifier kOption = Qt::AltModifier;
constexpr Qt::KeyboardModifier kControl = Qt::MetaModifier;

// One control, format or function-key character rejects the whole text, which keeps Escape or Tab
// out of the type-ahead word. Empty text passes, so the caller checks for that itself.
bool rejectedText(const QString& text) {
  for (const QChar c : text) {
    const QChar::Category cat = c.category();
    if (cat == QChar::Other_Control || cat == QChar::Other_Format) return true;
    // Where function keys report themselves (arrows, page keys, F-keys) on some systems.
    if (c.unicode() >= 0xF700 && c.unicode() <= 0xF8FF) return true;
  }
  return false;
}

}  // namespace

KeyPress KeyPress::from(const QKeyEvent& event) {
  // The keypad flag is dropped because later checks want exact modifiers: with it, the keypad's
  // Enter would not count as unmodified and could not start a rename.
  KeyPress p{event.key(), event.modifiers() & ~Qt::KeypadModifier, event.text()};
  // Qt reports Shift-Tab as its own key.
  if (p.key == Qt::Key_Backtab) {
    p.key = Qt::Key_Tab;
    // Shift is put back so that handleKey() sees the backward direction when cycling tabs.
    p.modifiers |= Qt::ShiftModifier;
  }
  if (p.key == Qt::Key_Enter) p.key = Qt::Key_Return;
  return p;
}

std::optional<ShortcutAction> clipboardAction(int key, Qt::KeyboardModifiers modifiers) {
  const QKeySequence pressed(QKeyCombination(modifiers, Qt::Key(key)));
  const std::pair<QKeySequence::StandardKey, ShortcutAction> standard[] = {
      {QKeySequence::Copy, A::copy}, {QKeySequence::Cut, A::cut}, {QKeySequence::Paste, A::paste}};
  // The desktop may bind several keys to one action, so the press is looked up in the full list of
  // each; modifiers are part of the comparison.
  for (const auto& [binding, action] : standard)
    if (QKeySequence::keyBindings(binding).contains(pressed)) return action;
  return std::nullopt;
}

QString shortcutKeyText(int key) {
  switch (key) {
    case Qt::Key_BraceRight:
      return QStringLiteral("]");
    case Qt::Key_BraceLeft:
      return QStringLiteral("[");
    case Qt::Key_Greater:
      return QStringLiteral(".");
    case Qt::Key_Less:
      return QStringLiteral(",");
    default:
      break;
  }
  // Qt's codes for printable ASCII keys are the characters themselves, letters in upper case:
  // Key_F is 0x46 and gives "f". Arrows, F-keys and the like give an empty text, which equals no
  // table row.
  if (key >= 0x20 && key < 0x7f) return QString(QChar(key)).toLower();
  return {};
}

// Tries the fixed keys, then the clipboard, then the table. For example, Ctrl+Shift+] arrives as
// the brace key, reads as "]" and matches nextTab, while Ctrl+] without Shift reaches goForward.
std::optional<Shortcut> matchShortcut(int key, Qt::KeyboardModifiers modifiers, bool inTextField) {
  const Qt::KeyboardModifiers set =
      modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  // Clipboard keys without Ctrl therefore give no window shortcut; they are recognised only in
  // handleKey().
  if (!(set & Qt::ControlModifier)) return std::nullopt;
  const QString text = shortcutKeyText(key);
  // Leaves Ctrl+C, Ctrl+A and the rest to the text field's own editing.
  if (inTextField && !(text == QLatin1String("f") && (set == kCmd || set == kCmdOpt))) return std::nullopt;
  if (key == Qt::Key_Up && set == kCmd) return Shortcut{A::goUp};
  // The digit keys have consecutive codes, so Ctrl+3 gives tab 2.
  if (set == kCmd && key >= Qt::Key_1 && key <= Qt::Key_9) return Shortcut{A::selectTab, key - Qt::Key_1};
  if (const auto clipboard = clipboardAction(key, set)) return Shortcut{*clipboard};
  for (const Row& row : kRows)
    if (text == QLatin1String(row.key) && set == row.modifiers) return Shortcut{row.action};
  return std::nullopt;
}

PaneKeys::PaneKeys(Host host) : host_(std::move(host)) {}

// Needs host_.app and host_.pane to be set; peek, texts and isEditingText may be missing. A press
// answered with ignored is left for others to handle, but unless a text is being edited the side
// has become active by then.
KeyResult PaneKeys::handleKey(const KeyPress& press) {
  if (editingText()) return KeyResult::ignored;
  host_.app->activate(host_.side);
  PaneModel& pane = *host_.pane();
  // Copy, cut and paste of files through the desktop's clipboard, where other file managers meet.
  if (const auto clipboard = clipboardAction(press.key, press.modifiers)) {
    if (*clipboard == A::paste) {
      if (!host_.texts) return KeyResult::ignored;
      host_.app->paste(pane, *host_.texts);
      return KeyResult::handled;
    }
    const QList<FileItem> items = pane.selectedItems();
    if (items.isEmpty()) return KeyResult::ignored;
    host_.app->copyToClipboard(
        items, *clipboard == A::cut ? AppState::ClipboardMode::cut : AppState::ClipboardMode::copy);
    return KeyResult::handled;
  }
  const Qt::KeyboardModifiers mods = press.modifiers;
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  const bool command = mods.testFlag(kCommand);
  switch (press.key) {
    case Qt::Key_Tab:
      // A plain Tab goes on to typeAhead(), which refuses its control character, so the press ends
      // as ignored.
      if (!mods.testFlag(kCommand) && !mods.testFlag(kControl)) break;
      host_.app->cycleTab(host_.side, !shift);
      return KeyResult::handled;
    case Qt::Key_Up:
      if (command) return KeyResult::ignored;  // the window's key router goes up a folder
      pane.moveSelection(-1, shift);
      return KeyResult::handled;
    case Qt::Key_Down:
      if (command) {
        const QList<FileItem> selected = pane.selectedItems();
        if (selected.isEmpty()) return KeyResult::ignored;
        host_.open(selected.first());
        return KeyResult::handled;
      }
      pane.moveSelection(1, shift);
      return KeyResult::handled;
    case Qt::Key_Return: {
      // Renaming needs exactly one selected item and no modifier at all; the emptiness check after
      // it guards first().
      if (mods != Qt::NoModifier || pane.selection().size() != 1) return KeyResult::ignored;
      const QList<FileItem> selected = pane.selectedItems();
      if (selected.isEmpty()) return KeyResult::ignored;
      host_.beginRename(selected.first());
      return KeyResult::handled;
    }
    case Qt::Key_Space:
      // Reported as handled even with nothing selected, so a space pressed here does not join the
      // type-ahead word.
      if (!pane.selectedItems().isEmpty()) host_.app->setShowPreview(!host_.app->showPreview());
      return KeyResult::handled;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      // Without Ctrl the key is ignored; Backspace does not shorten the type-ahead word either.
      if (!command || pane.selection().isEmpty()) return KeyResult::ignored;
      host_.confirmTrash();
      return KeyResult::handled;
    case Qt::Key_Escape:
      // One step per press: with peek panels open and items selected, the first Escape closes the
      // panels, the second clears the selection, and a third is ignored.
      if (host_.peek && !host_.peek->isEmpty()) {
        host_.peek->closeAll();
        return KeyResult::handled;
      }
      if (pane.selection().isEmpty()) return KeyResult::ignored;
      pane.setSelection({});
      pane.setAnchor(std::nullopt);
      return KeyResult::handled;
    default:
      break;
  }
  return typeAhead(press);
}

// Looks first for a name starting with the word, then for the first visible one that sorts at or
// after it: with "alpha", "delta" and "zeta", typing "c" selects "delta". If neither exists, as
// for "zz", the selection stays, yet the press is handled and the letters remain in the word.
KeyResult PaneKeys::typeAhead(const KeyPress& press) {
  if (press.modifiers & (kCommand | kControl | kOption)) return KeyResult::ignored;
  if (press.text.isEmpty() || rejectedText(press.text)) return KeyResult::ignored;
  const qint64 now = host_.now();
  // A gap of exactly 1000 ms still continues the word. The starting stamp lies so far back that
  // the first letter begins a new one, and it is half the minimum so that the subtraction cannot
  // overflow.
  if (now - stamp_ > kTypeAheadGapMs) buffer_.clear();
  stamp_ = now;
  buffer_ += press.text.toLower();
  PaneModel& pane = *host_.pane();
  // Kept in a local because found points into it until the end.
  const QList<FileItem> visible = pane.visibleItems();
  const FileItem* found = nullptr;
  for (const FileItem& i : visible)
    if (i.name.toLower().startsWith(buffer_)) {
      found = &i;
      break;
    }
  if (!found)
    for (const FileItem& i : visible)
      if (QString::compare(i.name.toLower(), buffer_) >= 0) {
        found = &i;
        break;
      }
  if (found) {
    pane.setSelection({found->url});
    pane.setAnchor(found->url);
    pane.requestScroll(found->url);
  }
  return KeyResult::handled;
}

}  // namespace navrillo
