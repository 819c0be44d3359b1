// Keeps the activity list in step with the backup queue and the downloads while the ribbon is on
// screen: each time the ribbon comes on screen it reports the ribbon visible to the engine (unless
// collapsed) and mirrors both lists; after that every change of either list mirrors both again.
#pragma once

#include <QObject>

#include "monitor_panels/panel_graph.hpp"

namespace navrillo {

class ActivityMirror : public QObject {
  Q_OBJECT
 public:
  // Watches `ribbon` (its parent) for coming on screen and going off it.
  ActivityMirror(const PanelGraph& graph, QWidget* ribbon, bool collapsed = false);
  bool collapsed() const { return collapsed_; }
  bool isObserving() const { return observing_; }
  int mirrorCount() const { return mirrors_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void mirror();

  PanelGraph graph_;
  bool collapsed_;
  bool observing_ = false;
  int mirrors_ = 0;
};

}  // namespace navrillo
