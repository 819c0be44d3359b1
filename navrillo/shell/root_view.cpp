#include "shell/root_view.hpp"

#include <QVBoxLayout>

#include "backup/schedule_store.hpp"
#include "cloud/accounts.hpp"
#include "foundation/app_state.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/localization.hpp"
#include "monitor/metrics_engine.hpp"
#include "shell/content_view.hpp"
#include "shell/detail/folder_reads.hpp"

namespace navrillo {

RootView::RootView(const Graph& graph, QWidget* parent) : QWidget(parent), graph_(graph) {
  setObjectName(QStringLiteral("navrillo-root"));
  content_ = new ContentView(graph_, this);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(content_);
  setFocusProxy(content_);
  repaintOnlyUncoveredOnResize(this);
  graph_.appState.jobs = &graph_.jobs;
  // The text store that code outside the views reads follows the interface language.
  LocalizedStrings::shared().setLanguage(graph_.localization.language());
  connect(&graph_.localization, &LocalizationManager::languageChanged, this,
          [this] { LocalizedStrings::shared().setLanguage(graph_.localization.language()); });
}

RootView::~RootView() = default;

void RootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hiding the view and showing it again must not restart what runs in the background.
  if (!started_) {
    started_ = true;
    graph_.appState.start();
    // The engine samples while the ribbon reports itself on screen; the ribbon tells it so itself.
    graph_.metrics.start();
    graph_.schedule.start();
    refreshMountsOffTheMainThread(graph_.cloud);
    PendingOpen::drain(&graph_.appState);
  }
  graph_.appState.activity = &graph_.activity;
}

}  // namespace navrillo
