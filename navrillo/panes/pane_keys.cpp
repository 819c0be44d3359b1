#include "panes/pane_keys.hpp"

namespace navrillo {

namespace {

constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;
constexpr Qt::KeyboardModifier kOption = Qt::AltModifier;
constexpr Qt::KeyboardModifier kControl = Qt::MetaModifier;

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
  KeyPress p{event.key(), event.modifiers() & ~Qt::KeypadModifier, event.text()};
  // Qt reports Shift-Tab as its own key.
  if (p.key == Qt::Key_Backtab) {
    p.key = Qt::Key_Tab;
    p.modifiers |= Qt::ShiftModifier;
  }
  if (p.key == Qt::Key_Enter) p.key = Qt::Key_Return;
  return p;
}

PaneKeys::PaneKeys(Host host) : host_(std::move(host)) {}

KeyResult PaneKeys::handleKey(const KeyPress& press) {
  if (editingText()) return KeyResult::ignored;
  host_.app->activate(host_.side);
  PaneModel& pane = *host_.pane();
  const Qt::KeyboardModifiers mods = press.modifiers;
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  const bool command = mods.testFlag(kCommand);
  switch (press.key) {
    case Qt::Key_Tab:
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
      if (mods != Qt::NoModifier || pane.selection().size() != 1) return KeyResult::ignored;
      const QList<FileItem> selected = pane.selectedItems();
      if (selected.isEmpty()) return KeyResult::ignored;
      host_.beginRename(selected.first());
      return KeyResult::handled;
    }
    case Qt::Key_Space:
      if (!pane.selectedItems().isEmpty()) host_.app->setShowPreview(!host_.app->showPreview());
      return KeyResult::handled;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      if (!command || pane.selection().isEmpty()) return KeyResult::ignored;
      host_.confirmTrash();
      return KeyResult::handled;
    case Qt::Key_Escape:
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

KeyResult PaneKeys::typeAhead(const KeyPress& press) {
  if (press.modifiers & (kCommand | kControl | kOption)) return KeyResult::ignored;
  if (press.text.isEmpty() || rejectedText(press.text)) return KeyResult::ignored;
  const qint64 now = host_.now();
  if (now - stamp_ > kTypeAheadGapMs) buffer_.clear();
  stamp_ = now;
  buffer_ += press.text.toLower();
  PaneModel& pane = *host_.pane();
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
