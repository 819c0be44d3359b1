/*
 * Runs the keyboard shortcuts of files mode from an event filter on the whole application. The
 * filter passes a widget's ShortcutOverride and KeyPress events to handleKeyEquivalent, which
 * checks that the local view is visible and the embedding has the focus, then asks matchShortcut
 * for an action. On the override it only answers whether there is one; on the press
 * performShortcut carries it out, mostly on the active pane or its side. The graph objects are
 * looked up afresh for each key, so none is held between events.
 */
#include "embedding/key_router.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "embedding/graph.hpp"
#include "embedding/nvl_embed.hpp"

namespace navrillo {
namespace {

using A = ShortcutAction;

// False for a null pointer too, since qobject_cast passes null through: no focus widget counts as
// no text input.
bool isTextInput(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

}  // namespace

bool performShortcut(const Shortcut& shortcut, const Graph& graph) {
  AppState* state = &graph.appState;
  LocalizationManager* texts = &graph.localization;
  PaneModel* pane = state->activePane();
  const AppState::PaneSide side = state->activeSide();
  if (!pane) return false;
  // The active side goes along with the name, so a listener can tell which pane is meant.
  auto post = [&](const QString& name) { NotificationCenter::shared().post(name, rawValue(side)); };
  switch (shortcut.action) {
    case A::goUp:
      pane->goUp();
      break;
    case A::selectTab:
      state->selectTab(side, shortcut.tab);
      break;
    case A::focusSearch:
      post(kExplorerFocusSearch);
      break;
    case A::advancedSearch:
      // The pane's search text replaces only the query's text, and the other fields stay. When the
      // pane has none, the last query opens unchanged.
      if (!pane->searchText().isEmpty()) {
        SearchQuery query = graph.search.query();
        query.text = pane->searchText();
        graph.search.setQuery(query);
      }
      graph.search.setOpen(true);
      break;
    case A::newFolder:
      post(kExplorerNewFolder);
      break;
    case A::newTab:
      state->addTab(side);
      break;
    case A::closeTab:
      state->closeTab(side, state->tabIndex(side));
      break;
    case A::open:
      for (const FileItem& item : pane->selectedItems()) state->open(item, *pane);
      break;
    case A::getInfo: {
      const QList<FileItem> items = pane->selectedItems();
      // Only the first selected item becomes the target; with nothing selected the target is
      // cleared.
      state->setInfoTarget(items.isEmpty() ? std::nullopt : std::optional(items.first()));
      break;
    }
    case A::duplicate:
      state->duplicate(pane->selectedItems(), *pane, *texts);
      break;
    case A::cut:
      state->copyToClipboard(pane->selectedItems(), AppState::ClipboardMode::cut);
      break;
    case A::copy:
      state->copyToClipboard(pane->selectedItems(), AppState::ClipboardMode::copy);
      break;
    case A::paste:
      state->paste(*pane, *texts);
      break;
    case A::selectAll:
      pane->selectAll();
      break;
    case A::selectNone:
      pane->setSelection({});
      pane->setAnchor(std::nullopt);
      break;
    case A::nextTab:
    case A::previousTab:
      state->cycleTab(side, shortcut.action == A::nextTab);
      break;
    case A::openTerminal:
      graph.desktop.openTerminal(pane->directory());
      break;
    case A::showNotes:
      state->setShowNotes(true);
      break;
    case A::toggleDualPane:
      state->setDualPane(!state->isDualPane());
      break;
    case A::toggleHidden:
      state->setShowHidden(!state->showHidden());
      break;
    case A::showSettings:
      state->setShowSettings(true);
      break;
    case A::reload:
      pane->reload();
      break;
    case A::goBack:
      pane->goBack();
      break;
    case A::goForward:
      pane->goForward();
      break;
  }
  return true;
}

KeyRouter::KeyRouter(NVLEmbed& embed) : embed_(embed) {
  qApp->installEventFilter(this);
}

KeyRouter::~KeyRouter() {
  // The application object may be gone before the router, and qApp is null then.
  if (qApp) qApp->removeEventFilter(this);
}

// With perform false nothing is carried out and the result is whether a shortcut matches; with
// perform true it is also false when there is no active pane.
bool KeyRouter::handleKeyEquivalent(const QKeyEvent& event, bool perform) {
  const auto& mode = embed_.contentMode();
  if (!mode || mode->kind != ContentMode::Kind::local) return false;
  NVLNativeContentController* view = embed_.contentController();
  if (!view || !view->isVisible() || !view->parentWidget()) return false;
  GraphObjects* objects = embed_.graph();
  if (!objects || !objects->appState || !objects->localization) return false;
  // A dialog, popup or other modal surface with the keyboard keeps every shortcut to itself.
  QWidget* active = QApplication::activeWindow();
  if (!active || qobject_cast<QDialog*>(active) || QApplication::activeModalWidget() ||
      QApplication::activePopupWidget())
    return false;
  if (!embed_.hasFocus()) return false;
  // The keypad flag is dropped so that a key on the number pad matches like the same key on the
  // main block.
  const auto shortcut = matchShortcut(event.key(), event.modifiers() & ~Qt::KeypadModifier,
                                      isTextInput(QApplication::focusWidget()));
  if (!shortcut) return false;
  return !perform || performShortcut(*shortcut, objects->graph());
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Qt hands a key to the window object before the widget; that object is no widget, so the key is
  // left to go on and is handled once, at the widget.
  if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType())
    return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The override claims the key before any window shortcut can; the press that follows performs it.
  if (!handleKeyEquivalent(*key, type == QEvent::KeyPress)) return false;
  // Returning true ends the delivery here, so the watched widget itself sees neither event.
  event->accept();
  return true;
}

}  // namespace navrillo
