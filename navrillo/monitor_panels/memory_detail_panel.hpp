// The memory tile's detail panel: how physical memory is split up (apps, kernel, compressed, file
// cache and free, as a bar and a legend), the processes using the most memory with quit actions
// through the ribbon, and how much swap is in use. Every figure is the engine's memory snapshot and
// metric state; the panel keeps only its selected tab.
#pragma once

#include <QList>

#include "monitor/probes.hpp"
#include "monitor_panels/metric_tile.hpp"

namespace navrillo {

class DetailPanelShell;
class PanelActionButton;
class PanelLabel;
class RankedProcessList;
class SegmentBar;

class MemoryDetailPanel : public MetricDetailPanel {
  Q_OBJECT
 public:
  enum class Tab { breakdown, consumers, swap };
  static constexpr int kContentHeight = 300;

  MemoryDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent = nullptr);
  void setFigures(const PanelFigures& figures) override;

  // The gauge's text: the share in use (100 minus the free share), in the percent form of the
  // language, written as the tile's figure is.
  static QString headline(const MemorySnapshot& snapshot, AppLanguage language);
  // The bar's segment widths (apps, wired, compressed, file cache) on a bar `width` points wide:
  // each its share of the total, never negative, none at all without a total; not normalised.
  static QList<double> segments(const MemorySnapshot& snapshot, double width);
  QString detailText() const;

  DetailPanelShell* shell() const { return shell_; }
  SegmentBar* bar() const { return bar_; }
  // The legend's values: apps, wired, compressed, file cache, free.
  PanelLabel* legendValue(int row) const { return legend_.value(row); }
  RankedProcessList* consumers() const { return consumers_; }
  QWidget* swapRows() const { return swapRows_; }
  PanelLabel* swapUsed() const { return swapUsed_; }
  PanelLabel* swapTotal() const { return swapTotal_; }
  PanelLabel* swapNone() const { return swapNone_; }
  PanelActionButton* actionButton() const;

 private:
  QWidget* buildBreakdown();
  QWidget* buildSwap();

  PanelGraph graph_;
  QuitRequest onRequestQuit_;
  MemorySnapshot snapshot_;
  DetailPanelShell* shell_;
  SegmentBar* bar_ = nullptr;
  QList<PanelLabel*> legend_;
  RankedProcessList* consumers_ = nullptr;
  QWidget* swapRows_ = nullptr;
  PanelLabel* swapUsed_ = nullptr;
  PanelLabel* swapTotal_ = nullptr;
  PanelLabel* swapNone_ = nullptr;
  QString actionKey_;
};

}  // namespace navrillo
