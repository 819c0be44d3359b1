// The file manager's Ctrl shortcuts while it sits over the web view (Command maps to Ctrl on Linux;
// which key is which shortcut is decided with the pane's keys, in panes/pane_keys.hpp): while the keyboard
// focus is inside the shown files-mode view they act on the active pane or the application state and the key
// goes no further, so neither the page nor the window's own shortcuts see it. With the focus in the page
// every key goes to the page. Keys without Ctrl are the panes'.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "panes/pane_keys.hpp"

class QKeyEvent;

namespace navrillo {

class NVLEmbed;
struct Graph;

// Performs a shortcut on the graph's active pane and state; false when it could not act.
bool performShortcut(const Shortcut& shortcut, const Graph& graph);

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
