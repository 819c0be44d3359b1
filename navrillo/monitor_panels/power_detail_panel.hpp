// The power tile's detail panel: the battery's charge as a bar, the power source and charge cycles
// of the last battery reading, the current draw beside its trend line, and (where the system can
// attribute energy to processes) the processes using the most of it.
#pragma once

#include "monitor_panels/metric_tile.hpp"

namespace navrillo {

class DetailPanelShell;
class PanelActionButton;
class PanelLabel;
class RankedProcessList;
class SegmentBar;
class Sparkline;
class SymbolView;

class PowerDetailPanel : public MetricDetailPanel {
  Q_OBJECT
 public:
  enum class Tab { battery, draw, consumers };
  static constexpr int kContentHeight = 300;
  // The consumers tab needs the full process table and per-process energy figures; Linux keeps no
  // energy account per process, so it is not offered there.
  static QList<Tab> available(const PanelCapabilities& capabilities);

  PowerDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent = nullptr);
  void setFigures(const PanelFigures& figures) override;

  // The charge bar's fill for a bar `width` wide, and its colour role (danger below 0.2).
  static double chargeWidth(double fraction, double width);
  static bool chargeIsLow(double fraction);

  DetailPanelShell* shell() const { return shell_; }
  QList<Tab> tabs() const { return tabs_; }
  SegmentBar* chargeBar() const { return charge_; }
  QWidget* sourceRow() const { return sourceRow_; }
  QWidget* cyclesRow() const { return cyclesRow_; }
  SymbolView* sourceSymbol() const;
  QString sourceText() const;
  QString cyclesText() const;
  PanelLabel* batteryDetail() const { return batteryDetail_; }
  Sparkline* drawLine() const { return draw_; }
  QString wattsText() const;
  RankedProcessList* consumers() const { return consumers_; }
  PanelActionButton* actionButton() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PanelGraph graph_;
  QuitRequest onRequestQuit_;
  QList<Tab> tabs_;
  PanelFigures figures_;
  QString actionKey_;
  DetailPanelShell* shell_;
  SegmentBar* charge_;
  QWidget* sourceRow_;
  QWidget* cyclesRow_;
  PanelLabel* batteryDetail_;
  Sparkline* draw_;
  QWidget* wattsRow_;
  RankedProcessList* consumers_ = nullptr;
};

}  // namespace navrillo
