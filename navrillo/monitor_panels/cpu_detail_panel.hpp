// The CPU tile's detail panel: an overview of the processor, its core classes (with a bar of their
// shares), the graphics and the memory, read once from the machine's description, and the busiest
// processes from the engine's ranking, each with quit and force quit through the ribbon.
#pragma once

#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/metric_tile.hpp"

namespace navrillo {

class DetailPanelShell;
class PanelActionButton;
class RankedProcessList;
class SegmentBar;

class CPUDetailPanel : public MetricDetailPanel {
  Q_OBJECT
 public:
  enum class Tab { overview, processes };
  static constexpr int kContentHeight = 300;

  CPUDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent = nullptr);
  void setFigures(const PanelFigures& figures) override;

  struct Row {
    QString symbol, label, value;
    QColor Palette::*color;
  };
  // The overview's rows for a machine.
  static QList<Row> overviewRows(const SystemInfo& info, const LocalizationManager& texts);
  static QString coresText(const SystemInfo& info);
  // The core bar's segment widths for a bar `width` points wide.
  static QList<double> coreSegments(const SystemInfo& info, double width);

  DetailPanelShell* shell() const { return shell_; }
  RankedProcessList* processes() const { return list_; }
  SegmentBar* coreBar() const { return coreBar_; }
  PanelActionButton* actionButton() const;

 private:
  void refreshAction();

  PanelGraph graph_;
  QuitRequest onRequestQuit_;
  MetricState state_;
  DetailPanelShell* shell_;
  RankedProcessList* list_;
  SegmentBar* coreBar_ = nullptr;
  QString actionKey_;
};

// One overview row: symbol, label, flexible space, value cut in the middle.
QWidget* panelFactRow(const QString& symbol, const QString& label, const QString& value,
                      PaletteColor symbolColor, QWidget* parent);

}  // namespace navrillo
