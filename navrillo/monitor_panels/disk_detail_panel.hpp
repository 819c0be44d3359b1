// The disk tile's detail panel: how full the home folder's volume is (used, purgeable and available
// space from the disk inventory) and the disk's activity (read and write rates on one scale, and the
// processes writing to the disk, with quit actions through the ribbon). The footer reports the last
// move to the Trash or a running scan; a running scan can be cancelled from the header.
#pragma once

#include <QList>

#include "monitor_panels/metric_tile.hpp"

namespace navrillo {

class DetailPanelShell;
class PanelActionButton;
class PanelLabel;
class RankedProcessList;
class SegmentBar;
class Sparkline;
class DiskInventory;
struct VolumeFacts;

class DiskDetailPanel : public MetricDetailPanel {
  Q_OBJECT
 public:
  // The clean-up tabs (folders, largest files) are not offered by this panel yet.
  enum class Tab { overview, activity };
  static constexpr int kContentHeight = 320;

  DiskDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent = nullptr);
  void setFigures(const PanelFigures& figures) override;

  // The used share: used over total when the volume reports a size, else the metric's fraction.
  static double usedShare(const VolumeFacts& facts, double fallback);
  QString footerText() const;

  DetailPanelShell* shell() const { return shell_; }
  SegmentBar* capacityBar() const { return capacity_; }
  PanelLabel* capacitySummary() const { return summary_; }
  QWidget* purgeableRow() const { return purgeableRow_; }
  PanelLabel* factValue(int row) const { return facts_.value(row); }
  PanelActionButton* actionButton() const;
  // The activity tab.
  PanelLabel* readRate() const { return readRate_; }
  PanelLabel* writeRate() const { return writeRate_; }
  Sparkline* readLine() const { return readLine_; }
  Sparkline* writeLine() const { return writeLine_; }
  PanelLabel* scaleCaption() const { return scale_; }
  RankedProcessList* writers() const { return writers_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* buildOverview();
  QWidget* buildActivity();
  void refreshInventory();
  void refreshActivity();

  PanelGraph graph_;
  QuitRequest onRequestQuit_;
  DiskInventory* inventory_;
  PanelFigures figures_;
  bool wasScanning_ = false;
  QString actionKey_;
  DetailPanelShell* shell_;
  SegmentBar* capacity_ = nullptr;
  PanelLabel* summary_ = nullptr;
  QList<PanelLabel*> facts_;
  QWidget* purgeableRow_ = nullptr;
  PanelLabel* readRate_ = nullptr;
  PanelLabel* writeRate_ = nullptr;
  Sparkline* readLine_ = nullptr;
  Sparkline* writeLine_ = nullptr;
  PanelLabel* scale_ = nullptr;
  RankedProcessList* writers_ = nullptr;
};

}  // namespace navrillo
