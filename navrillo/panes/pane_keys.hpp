// What a key press in a focused pane does: tab cycling, moving and extending the selection, opening,
// starting a rename, the preview toggle, asking to trash the selection, closing peek panels or
// clearing the selection; every other key goes to type-ahead, which selects the first item whose
// name starts with the letters typed in quick succession. No widget: the pane view feeds it key
// presses and carries out the three requests that open its dialogs.
//
// Modifiers on Linux: the Ctrl key stands for Command (open, trash, the window's shortcuts), Alt for
// Option. Tab cycling takes Ctrl-Tab as Linux applications do, and also Meta-Tab. Copy, cut and paste
// of files are the desktop's standard keys for them, in the pane and in the window's shortcuts alike.
// Every key of the file manager is decided here: the window's shortcut table below, and the pane's.
#pragma once

#include <QKeyEvent>
#include <QString>
#include <functional>
#include <limits>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/localization.hpp"
#include "tools/peek.hpp"

namespace navrillo {

struct KeyPress {
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  QString text;
  static KeyPress from(const QKeyEvent& event);
};

enum class KeyResult { handled, ignored };

// The window's shortcuts, which the key router performs while the file manager has the keyboard.
enum class ShortcutAction {
  goUp,
  selectTab,
  focusSearch,
  advancedSearch,
  newFolder,
  newTab,
  closeTab,
  open,
  getInfo,
  duplicate,
  cut,
  copy,
  paste,
  selectAll,
  selectNone,
  nextTab,
  previousTab,
  openTerminal,
  showNotes,
  toggleDualPane,
  toggleHidden,
  showSettings,
  reload,
  goBack,
  goForward
};

struct Shortcut {
  ShortcutAction action;
  int tab = 0;  // selectTab: 0 for Ctrl+1 ... 8 for Ctrl+9
  bool operator==(const Shortcut&) const = default;
};

// The key's text as the shortcut table reads it: the key without modifiers, lower case, with the
// shifted "}", "{", ">", "<" read as "]", "[", ".", ",".
QString shortcutKeyText(int key);

// The shortcut of a key with exactly these modifiers (Ctrl standing for Command, Alt for Option, Meta
// for Control; keypad and other flags ignored), or none. `inTextField`: only the find shortcuts.
std::optional<Shortcut> matchShortcut(int key, Qt::KeyboardModifiers modifiers, bool inTextField);

// Copy, cut or paste when the key with exactly these modifiers is one of the desktop's standard keys
// for it (Ctrl+C and Ctrl+Insert copy, for one).
std::optional<ShortcutAction> clipboardAction(int key, Qt::KeyboardModifiers modifiers);

class PaneKeys {
 public:
  struct Host {
    AppState* app = nullptr;
    PeekController* peek = nullptr;
    AppState::PaneSide side = AppState::PaneSide::left;
    // The tab shown now (the side's current tab changes under the pane).
    std::function<PaneModel*()> pane;
    std::function<void(const FileItem&)> open;
    // Opens the rename dialog prefilled with the item's name.
    std::function<void(const FileItem&)> beginRename;
    std::function<void()> confirmTrash;
    // A text field or editor has the keyboard somewhere in the window.
    std::function<bool()> isEditingText;
    // Milliseconds of a monotonic clock.
    std::function<qint64()> now;
    // The texts a paste's messages are written in; without them the pane leaves paste alone.
    LocalizationManager* texts = nullptr;
  };
  // Keys typed more than this apart start a new type-ahead word.
  static constexpr qint64 kTypeAheadGapMs = 1000;

  explicit PaneKeys(Host host);
  KeyResult handleKey(const KeyPress& press);
  KeyResult typeAhead(const KeyPress& press);
  const QString& typeAheadBuffer() const { return buffer_; }
  bool editingText() const { return host_.isEditingText && host_.isEditingText(); }

 private:
  Host host_;
  QString buffer_;
  qint64 stamp_ = std::numeric_limits<qint64>::min() / 2;
};

}  // namespace navrillo
