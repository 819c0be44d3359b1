// What the file and folder inspectors have in common: the shared objects, the host's onClose, the
// statistics measured on request (cancelled when the panel leaves the screen or its input changes),
// the prompt showing over the panel, and the column of sections the panel is built as.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "foundation/kit/pane_dialog.hpp"
#include "inspectors/detail/inspector_controls.hpp"
#include "inspectors/inspector_objects.hpp"
#include "tools/selection_stats.hpp"

namespace navrillo {

class InspectorPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 620;

  SelectionStats& stats() { return stats_; }
  const SelectionStats& stats() const { return stats_; }
  // The user asked for the size of what the panel shows.
  bool measured() const { return measured_; }
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // The confirmation, name prompt or alert showing over the panel, if any.
  PaneDialog* prompt() const { return prompt_; }

 protected:
  InspectorPanel(InspectorObjects objects, std::function<void()> onClose, QWidget* parent);
  ~InspectorPanel() override;

  // Redraws from the inputs and the shared objects; runs on their changes and when shown.
  virtual void refresh() = 0;
  // Starts measuring `urls`; the figures follow the statistics from now on.
  void measure(const QList<QString>& urls);
  // Stops a measurement and forgets that one was asked for (other inputs).
  void forgetMeasurement();
  void dismiss();
  // Shows `dialog` over the panel in place of any prompt there; `onAccept` runs when accepted.
  void openPrompt(PaneDialog* dialog, std::function<void(PaneDialog&)> onAccept);
  // The column the sections stack in, and a separator line appended to it.
  QVBoxLayout* column() const { return column_; }
  PanelDivider* addRule();

  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

  InspectorObjects o_;

 private:
  void bind();
  std::function<void()> onClose_;
  SelectionStats stats_;
  bool measured_ = false;
  QPointer<PaneDialog> prompt_;
  QVBoxLayout* column_;
};

}  // namespace navrillo
