// The disk tile's detail panel: how full the home folder's volume is (used, purgeable and available
// space from the disk inventory) and the disk's activity (read and write rates on one scale, and the
// processes writing to the disk, with quit actions through the ribbon). The footer reports the last
// move to the Trash or a running scan; a running scan can be cancelled from the header.
#pragma once

#include <QList>
#include <QSet>

#include "monitor_panels/metric_tile.hpp"

class QListView;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace navrillo {

class DetailPanelShell;
class PanelActionButton;
class PanelFileRowDelegate;
class PanelLabel;
class RankedProcessList;
class SegmentBar;
class Sparkline;
class DiskEntryModel;
class DiskInventory;
struct VolumeFacts;

class DiskDetailPanel : public MetricDetailPanel {
  Q_OBJECT
 public:
  enum class Tab { overview, activity, folders, largest, trash };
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
  // The clean-up tabs.
  struct CleanupTab {
    QStackedWidget* stack = nullptr;  // the prompt (0) or the list (1)
    PanelLabel* prompt = nullptr;
    QPushButton* scan = nullptr;
    PanelLabel* scanning = nullptr;
    QPushButton* cancel = nullptr;
    QListView* list = nullptr;
    DiskEntryModel* model = nullptr;
    bool showsList() const;
  };
  const CleanupTab& folders() const { return folders_; }
  const CleanupTab& largest() const { return largest_; }
  const QSet<QString>& selection() const { return selection_; }
  void toggle(const QString& url);
  qint64 selectedSize() const;
  QWidget* trashBar() const { return trashBar_; }
  PanelLabel* trashBarText() const { return trashBarText_; }
  QPushButton* trashBarCancel() const { return trashBarCancel_; }
  PanelActionButton* moveToTrashButton() const { return moveToTrash_; }
  QMessageBox* trashConfirmation() const;
  void trashSelection();
  // The trash tab: its items as last listed, and emptying them for good after a confirmation.
  const CleanupTab& trashTab() const { return trashTab_; }
  PanelLabel* trashTabSummary() const { return trashSummary_; }
  PanelActionButton* emptyTrashButton() const { return emptyTrash_; }
  QMessageBox* emptyConfirmation() const;
  void emptyTrash();
  PanelLabel* trashCount() const { return trashCount_; }
  PanelLabel* trashSize() const { return trashSize_; }
  QPushButton* openTrash() const { return openTrash_; }
  QPushButton* trashTabOpen() const { return trashTabOpen_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* buildOverview();
  QWidget* buildActivity();
  // A tab's two pages: the prompt (its text over the progress text) and the list of entries.
  struct EntryPages {
    QVBoxLayout* prompt;
    QVBoxLayout* list;
    PanelFileRowDelegate* delegate;
  };
  EntryPages buildEntryPages(CleanupTab& tab, const QString& prompt, bool files);
  QWidget* buildCleanup(CleanupTab& tab, bool files);
  QWidget* buildTrashRow(QWidget* parent);
  QWidget* buildTrashTab();
  void refreshTrashTab();
  void confirmEmpty();
  void openTrashFolder();
  void refreshCleanup();
  void setSelection(QSet<QString> selection);
  void confirmTrash();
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
  CleanupTab folders_, largest_, trashTab_;
  PanelLabel* trashSummary_ = nullptr;
  PanelActionButton* emptyTrash_ = nullptr;
  QWidget* emptyConfirmation_ = nullptr;
  QSet<QString> selection_;
  QWidget* trashBar_ = nullptr;
  PanelLabel* trashBarText_ = nullptr;
  QPushButton* trashBarCancel_ = nullptr;
  PanelActionButton* moveToTrash_ = nullptr;
  QWidget* confirmation_ = nullptr;
  PanelLabel* trashCount_ = nullptr;
  PanelLabel* trashSize_ = nullptr;
  QPushButton* openTrash_ = nullptr;
  QPushButton* trashTabOpen_ = nullptr;
};

}  // namespace navrillo
