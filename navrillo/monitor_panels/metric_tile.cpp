/*
 * Keeps a metric's tile and its optional detail popover in step with the latest figures. A click
 * does not expand anything here: it calls the toggle callback, and the owner answers through
 * setExpanded, which redraws the tile and opens or closes the popover. New figures are stored,
 * drawn on the tile if its own state changed, and passed on to an open panel.
 */
#include "monitor_panels/metric_tile.hpp"

#include <QVBoxLayout>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "monitor_panels/detail/popover.hpp"

namespace navrillo {

namespace {
// Two missing snapshots are equal, and a missing one differs from a present one. Present ones are
// compared field by field, so a change in a field not listed here does not count as new figures.
bool sameBattery(const std::optional<BatterySnapshot>& a, const std::optional<BatterySnapshot>& b) {
  if (a.has_value() != b.has_value()) return false;
  // The line above has shown that both are present or both missing, so testing one is enough
  // before reading them.
  if (!a) return true;
  return a->percent == b->percent && a->isCharging == b->isCharging && a->onACPower == b->onACPower &&
         a->watts == b->watts && a->batteryWatts == b->batteryWatts && a->healthPercent == b->healthPercent &&
         a->isDischarging == b->isDischarging && a->minutesRemaining == b->minutesRemaining &&
         a->cycleCount == b->cycleCount;
}
}  // namespace

// Decides whether setFigures does any work, so a new member of PanelFigures must be compared here
// or its changes never reach the panel.
bool PanelFigures::operator==(const PanelFigures& o) const {
  return state == o.state && connections == o.connections && memory == o.memory && battery == o.battery &&
         sameBattery(batterySnapshot, o.batterySnapshot) && diskIO == o.diskIO;
}

MetricTile::MetricTile(MetricKind kind, const PanelGraph& graph, std::function<void(MetricKind)> toggle,
                       DetailPanelFactory factory, QuitRequest onRequestQuit, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      graph_(graph),
      toggle_(std::move(toggle)),
      factory_(std::move(factory)),
      onRequestQuit_(std::move(onRequestQuit)) {
  const LocalizationManager& t = graph_.localization;
  // Shared by the button, the tile's primary action and its accessory action. It leaves expanded_
  // alone; that changes when setExpanded is called.
  auto flip = [this] {
    if (toggle_) toggle_(kind_);
  };
  button_ = new TileExpandButton(false, t.t(QStringLiteral("cloud.expandBox")), flip);
  PanelTile::Config config;
  config.symbol = MetricKinds::symbol(kind);
  config.title = t.t(MetricKinds::titleKey(kind));
  config.primaryAction = flip;
  config.accessoryActionName = t.t(QStringLiteral("cloud.expandBox"));
  config.accessoryAction = flip;
  tile_ = new PanelTile(config, button_, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tile_);
  // Needs both tile_ and button_, so it runs after they are made.
  refreshTile();
}

MetricTile::~MetricTile() {
  // The popover is created with the window, not with this tile, so it must be removed here. The
  // QPointer is null if it has already gone, and deleting null does nothing.
  delete popover_;
}

void MetricTile::refreshTile() {
  // Starts from the current configuration so that the symbol, title and actions set in the
  // constructor are kept.
  PanelTile::Config config = tile_->config();
  const MetricState& s = figures_.state;
  config.subtitle = s.detail.isEmpty() ? std::nullopt : std::optional(s.detail);
  config.value = s.headline;
  config.tint = metricColor(environmentPalette(this), kind_);
  config.trendLine = s.history;
  config.isActive = expanded_;
  tile_->setConfig(config);
  button_->setExpanded(expanded_);
  button_->setToolTip(graph_.localization.t(expanded_ ? QStringLiteral("cloud.collapseBox")
                                                      : QStringLiteral("cloud.expandBox")));
}

void MetricTile::setFigures(const PanelFigures& figures) {
  if (figures == figures_) return;
  // Compared before figures_ is overwritten. If just the connections changed, the tile is left as
  // it is but an open panel still gets the figures.
  const bool tileChanged = !(figures.state == figures_.state);
  figures_ = figures;
  if (tileChanged) refreshTile();
  if (panel_) panel_->setFigures(figures_);
}

void MetricTile::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  // Set before refreshTile(), which reads it for the active look and the tooltip.
  expanded_ = expanded;
  refreshTile();
  if (expanded_)
    openDetail();
  else
    closeDetail();
}

// Kinds without a wide panel, a missing factory or a factory that returns null end here without a
// popover; the tile still looks expanded.
void MetricTile::openDetail() {
  if (!MetricKinds::usesWidePanel(kind_) || !factory_) return;
  MetricDetailPanel* panel = factory_(kind_, graph_, onRequestQuit_);
  if (!panel) return;
  panel_ = panel;
  // The panel is filled before it is presented, so it does not first appear with default figures.
  panel_->setFigures(figures_);
  popover_ = new Popover(panel_, window());
  // Dismissal is just reported. expanded_ stays true until the owner calls setExpanded(false).
  connect(popover_, &Popover::dismissed, this, [this] { Q_EMIT detailDismissed(kind_); });
  popover_->present(this, Popover::Edge::leading, graph_.localization.layoutDirection());
}

void MetricTile::closeDetail() {
  if (!popover_) return;
  Popover* popover = popover_;
  // Both pointers are cleared before dismiss(), so a call that comes back here while dismissing
  // finds no popover and returns. deleteLater() is used because this may run inside one of the
  // popover's own signals.
  popover_ = nullptr;
  panel_ = nullptr;
  popover->dismiss();
  popover->deleteLater();
}

}  // namespace navrillo
