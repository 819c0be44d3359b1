/*
 * Copies the transfer and download lists into the activity list, driven by their change signals
 * and by the ribbon's show and hide events. The signals stay connected throughout; observing_
 * decides whether a change is acted on.
 */
#include "monitor_panels/activity_mirror.hpp"

#include <QEvent>
#include <QWidget>

#include "cloud/activity_mirror.hpp"
#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "monitor/metrics_engine.hpp"

namespace navrillo {

ActivityMirror::ActivityMirror(const PanelGraph& graph, QWidget* ribbon, bool collapsed)
    : QObject(ribbon), graph_(graph), collapsed_(collapsed) {
  ribbon->installEventFilter(this);
  connect(&graph_.transfers, &TransferManager::transfersChanged, this, [this] {
    if (observing_) mirror();
  });
  connect(&graph_.downloads, &DownloadManager::jobsChanged, this, [this] {
    if (observing_) mirror();
  });
}

void ActivityMirror::mirror() {
  ++mirrors_;
  mirrorActivities(graph_.activity, graph_.transfers.transfers(), graph_.downloads.jobs());
}

// Returns false so that the ribbon still handles its own events.
bool ActivityMirror::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    if (event->type() == QEvent::Show) {
      graph_.metrics.setBrevaneVisible(!collapsed_);
      observing_ = true;
      // Catches up on changes that were ignored while the ribbon was hidden.
      mirror();
    } else if (event->type() == QEvent::Hide) {
      observing_ = false;
    }
  }
  return false;
}

}  // namespace navrillo
