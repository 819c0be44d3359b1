// The overlay a file pane lays over its content area: one PeekPanelView per panel of the pane's
// PeekController, stacked in the controller's order (the front panel last, on top) and placed at
// each panel's origin from the layer's top-leading corner. Only the panels take the pointer: beside
// them clicks, scrolling and drops reach the pane below, and with no panel open the layer takes
// nothing at all. The panels' shadows are drawn by a companion beneath the layer that takes no
// pointer either, so the shadow around a panel never swallows a click meant for the list.
//
// The panels' drags (moving by the title bar, resizing by the grip) are measured in the layer's own
// coordinates, the space every origin and the layer's bounds are given in.
#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>

#include "inspectors/peek_panel_view.hpp"

namespace navrillo {

class PeekLayer : public QWidget {
  Q_OBJECT
 public:
  struct Shadow {
    QRectF frame;  // the panel's frame the shadow falls from
    double opacity = 0, radius = 0, yOffset = 0;
  };

  // `onNavigate` receives a folder (or file) a panel asks the pane to show. `parent` is the widget
  // the layer covers; the layer follows its size.
  PeekLayer(PeekController& controller, PeekEnvironment env, std::function<void(const QString&)> onNavigate,
            QWidget* parent);
  ~PeekLayer() override;

  PeekController& controller() const { return *controller_; }
  const PeekEnvironment& environment() const { return env_; }
  // The size panels are placed and kept within: the layer's own.
  QSizeF bounds() const { return QSizeF(size()); }
  void navigate(const QString& url) const;

  // The panels' views in drawing order (the front one last).
  QList<PeekPanelView*> panelViews() const;
  PeekPanelView* panelView(const QUuid& id) const;
  // Where a panel is drawn in the layer: its origin read from the leading edge.
  QRectF frameOf(const PeekController::Panel& panel) const;
  QList<Shadow> shadows() const;
  bool takesPointer() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
  QWidget* shadowView() const { return shadows_; }

  void setInspectorFactory(PeekPanelView::InspectorFactory factory) { inspector_ = std::move(factory); }
  const PeekPanelView::InspectorFactory& inspectorFactory() const { return inspector_; }
  void setDragRunner(PeekRowList::DragRunner runner);
  const PeekRowList::DragRunner& dragRunner() const { return dragRunner_; }

  // Puts the shadows and then the layer above the rest of the covered widget's children.
  void raiseAbove();
  void setVisible(bool visible) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void sync();

  QPointer<PeekController> controller_;
  PeekEnvironment env_;
  std::function<void(const QString&)> onNavigate_;
  QHash<QUuid, PeekPanelView*> views_;
  QPointer<QWidget> shadows_;
  PeekPanelView::InspectorFactory inspector_;
  PeekRowList::DragRunner dragRunner_;
};

}  // namespace navrillo
