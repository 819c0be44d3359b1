// What a key press in a focused pane does: tab cycling, moving and extending the selection, opening,
// starting a rename, the preview toggle, asking to trash the selection, closing peek panels or
// clearing the selection; every other key goes to type-ahead, which selects the first item whose
// name starts with the letters typed in quick succession. No widget: the pane view feeds it key
// presses and carries out the three requests that open its dialogs.
//
// Modifiers on Linux: the Ctrl key stands for Command (open, trash, the window's shortcuts), Alt for
// Option. Tab cycling takes Ctrl-Tab as Linux applications do, and also Meta-Tab.
#pragma once

#include <QKeyEvent>
#include <QString>
#include <functional>
#include <limits>

#include "foundation/app_state.hpp"
#include "tools/peek.hpp"

namespace navrillo {

struct KeyPress {
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  QString text;
  static KeyPress from(const QKeyEvent& event);
};

enum class KeyResult { handled, ignored };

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
