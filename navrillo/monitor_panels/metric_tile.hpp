// One live metric of the ribbon's system group: a panel tile with the metric's symbol, title,
// current value, one-line detail and trend, and an expand button. The ribbon owns which tile is
// expanded; an expanded tile presents its metric's detail panel in a popover beside it, and closing
// that popover from outside tells the ribbon through `detailDismissed`.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "monitor/connections.hpp"
#include "monitor/metrics.hpp"
#include "monitor/probes.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/panel_graph.hpp"

namespace navrillo {

class PanelTile;
class TileExpandButton;

// The figures a tile carries for its detail panel.
struct PanelFigures {
  MetricState state;
  QList<NetworkConnection> connections;
  MemorySnapshot memory;
  MetricState battery;
  std::optional<BatterySnapshot> batterySnapshot;
  DiskIOSnapshot diskIO;
  bool operator==(const PanelFigures& o) const;
};

// A detail panel as the tile drives it: built when the tile expands, handed each new set of figures
// while it is open (the panel updates its existing children), destroyed when it closes.
class MetricDetailPanel : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void setFigures(const PanelFigures& figures) = 0;
};

// Builds the panel of a kind, or nothing for a kind without a panel here.
using DetailPanelFactory = std::function<MetricDetailPanel*(MetricKind, const PanelGraph&, QuitRequest)>;
// The CPU, memory, network, disk and power panels.
MetricDetailPanel* standardDetailPanel(MetricKind kind, const PanelGraph& graph, QuitRequest onRequestQuit);

class MetricTile : public QWidget {
  Q_OBJECT
 public:
  MetricTile(MetricKind kind, const PanelGraph& graph, std::function<void(MetricKind)> toggle,
             DetailPanelFactory factory, QuitRequest onRequestQuit, QWidget* parent = nullptr);
  ~MetricTile() override;

  MetricKind kind() const { return kind_; }
  void setFigures(const PanelFigures& figures);
  const PanelFigures& figures() const { return figures_; }
  bool isExpanded() const { return expanded_; }
  // Draws the tile active and opens (or closes) its detail popover.
  void setExpanded(bool expanded);

  PanelTile* tile() const { return tile_; }
  TileExpandButton* expandButton() const { return button_; }
  Popover* detailPopover() const { return popover_; }
  MetricDetailPanel* panel() const { return panel_; }

 Q_SIGNALS:
  void detailDismissed(navrillo::MetricKind kind);

 private:
  void refreshTile();
  void openDetail();
  void closeDetail();

  MetricKind kind_;
  PanelGraph graph_;
  std::function<void(MetricKind)> toggle_;
  DetailPanelFactory factory_;
  QuitRequest onRequestQuit_;
  PanelFigures figures_;
  bool expanded_ = false;
  PanelTile* tile_;
  TileExpandButton* button_;
  QPointer<Popover> popover_;
  QPointer<MetricDetailPanel> panel_;
};

}  // namespace navrillo
