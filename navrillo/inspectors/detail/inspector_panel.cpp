/*
 * Keeps a fixed-width column of sections in step with the objects it shows. Change signals from
 * the statistics, language and app state all lead to the subclass's refresh(), which showing the
 * panel also runs. A measurement starts on request and is cancelled when the panel is hidden,
 * forgets it or is destroyed.
 */
#include "inspectors/detail/inspector_panel.hpp"

namespace navrillo {

InspectorPanel::InspectorPanel(InspectorObjects objects, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), o_(objects), onClose_(std::move(onClose)) {
  setFixedWidth(kWidth);
  setLayoutDirection(o_.localization.layoutDirection());
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->setSizeConstraint(QLayout::SetFixedSize);
  // Only connects: refresh() is pure virtual here, so the first drawing waits for showEvent, once
  // the subclass exists.
  bind();
}

void InspectorPanel::bind() {
  const auto redraw = [this] { refresh(); };
  connect(&stats_, &SelectionStats::summaryChanged, this, redraw);
  connect(&o_.localization, &LocalizationManager::languageChanged, this, redraw);
  // The pin and paste tiles, and the move and copy destinations: the other pane's folder and the
  // pinned folders.
  connect(&o_.appState, &AppState::pinnedFoldersChanged, this, redraw);
  connect(&o_.appState, &AppState::clipboardChanged, this, redraw);
  connect(&o_.appState, &AppState::tabsChanged, this, redraw);
  connect(&o_.appState, &AppState::activeSideChanged, this, redraw);
  connect(&o_.appState, &AppState::dualPaneChanged, this, redraw);
}

InspectorPanel::~InspectorPanel() {
  stats_.cancel();
}

void InspectorPanel::measure(const QList<QString>& urls) {
  // Set before the start, so a refresh triggered by summaryChanged during the call already sees
  // measured() as true.
  measured_ = true;
  stats_.measure(urls);
  refresh();
}

void InspectorPanel::forgetMeasurement() {
  stats_.cancel();
  measured_ = false;
}

void InspectorPanel::dismiss() {
  if (onClose_) onClose_();
}

void InspectorPanel::openPrompt(PaneDialog* dialog, std::function<void(PaneDialog&)> onAccept) {
  // Rejecting emits no accepted(), so the replaced prompt's onAccept does not run; prompt_ is a
  // QPointer and reads null once its dialog is deleted.
  if (prompt_) prompt_->reject();
  prompt_ = dialog;
  connect(dialog, &QDialog::accepted, this, [dialog, onAccept = std::move(onAccept)] { onAccept(*dialog); });
  dialog->openOver(this);
}

PanelDivider* InspectorPanel::addRule() {
  auto* rule = new PanelDivider(this);
  column_->addWidget(rule);
  return rule;
}

void InspectorPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  refresh();
}

void InspectorPanel::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  stats_.cancel();
}

}  // namespace navrillo
