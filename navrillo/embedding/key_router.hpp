// The file manager's Ctrl shortcuts while it sits over the web view (Command maps to Ctrl on Linux):
// while the keyboard focus is inside the shown files-mode view they act on the active pane or the
// application state and the key goes no further, so neither the page nor the window's own shortcuts
// see it. With the focus in the page every key goes to the page. Keys without Ctrl are the panes'.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

class QKeyEvent;

namespace navrillo {

class NVLEmbed;
struct Graph;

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

// Performs a shortcut on the graph's active pane and state; false when it could not act.
bool performShortcut(const Shortcut& shortcut, Graph& graph);

class KeyRouter : public QObject {
  Q_OBJECT
 public:
  explicit KeyRouter(NVLEmbed& embed);
  ~KeyRouter() override;
  // True when the key was taken and must go no further.
  bool handleKeyEquivalent(const QKeyEvent& event, bool perform);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NVLEmbed& embed_;
};

}  // namespace navrillo
