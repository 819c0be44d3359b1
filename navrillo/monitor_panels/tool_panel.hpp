// The ribbon across the top of the browser window, 48 points high: the system group's button (its
// popover holds the live metric tiles), a separator and the tools group's buttons, in a row that
// scrolls sideways when the window is narrower. The ribbon owns the one expanded metric and tells the
// engine of every change of it and of whether it is on screen, and it holds the quit request the
// panels raise until the user confirms or cancels it.
#pragma once

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/metric_tile.hpp"
#include "monitor_panels/panel_graph.hpp"
#include "monitor_panels/pending_quit.hpp"

class QHBoxLayout;
class QWindow;

class QScrollArea;
class QVBoxLayout;

namespace navrillo {

class ActivityMirror;
class SystemBarButton;
class ToolBarButton;

struct ToolEntry {
  QString id;
  QString symbol;
  QString title;
  std::optional<PaletteColor> tint;
  int badge = 0;
  bool isActive = false;
  std::function<void()> action;
  // Why the tool cannot run here (its button is then disabled); empty while it can.
  QString unavailable = {};
};

class ToolPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 48;

  explicit ToolPanel(PanelGraph graph, bool horizontal = true, QWidget* parent = nullptr);
  ~ToolPanel() override;
  const PanelGraph& graph() const { return graph_; }
  bool horizontal() const { return horizontal_; }

  // The expanded metric: at most one; every change goes to the engine.
  std::optional<MetricKind> expandedKind() const { return expandedKind_; }
  void setExpandedKind(std::optional<MetricKind> kind);

  // The system group.
  bool systemOpen() const { return systemOpen_; }
  void toggleSystem();
  QString systemSummary() const;
  SystemBarButton* systemButton() const { return systemButton_; }
  Popover* systemPopover() const { return systemPopover_; }
  QList<MetricTile*> tiles() const { return tiles_; }
  MetricTile* tile(MetricKind kind) const;
  // Where the detail panels come from (the standard ones unless a test replaces them).
  void setDetailPanelFactory(DetailPanelFactory factory);

  // The quit request and its confirmation.
  const std::optional<PendingQuit>& pendingQuit() const { return pendingQuit_; }
  void requestQuit(const ProcessUsage& process, bool force);
  QMessageBox* quitDialog() const { return quitDialog_; }
  void execute(const PendingQuit& request);

  // The tools group.
  QList<ToolEntry> toolEntries() const;
  ToolBarButton* toolButton(const QString& id) const { return toolButtons_.value(id); }
  Popover* toolPopover(const QString& id) const { return toolPopovers_.value(id); }
  // The window a tool's popover shows; a tool without one only sets its flag.
  void setToolContent(const QString& id, std::function<QWidget*()> make);
  ActivityMirror* activityMirror() const { return mirror_; }

  // The bar's row of buttons, in its scroll area.
  QScrollArea* bar() const { return scroll_; }
  QWidget* barRow() const { return row_; }

  // Whether a user can see the ribbon now: shown (the host page shows the native view), in a window
  // that is not minimized and that the window system has exposed.
  bool isOnScreen() const;

 Q_SIGNALS:
  void expandedKindChanged(std::optional<navrillo::MetricKind> kind);
  void pendingQuitChanged();

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells the engine whether the ribbon is on screen, and follows the window it is in.
  void reportPresence();
  void watchWindow();
  void buildTools();
  void refreshTools();
  void followToolFlag(const QString& id, bool shown);
  void setSystemOpen(bool open, bool store);
  void presentSystem();
  void rebuildTiles();
  void refreshTiles();
  void refreshSummary();
  PanelFigures figuresFor(MetricKind kind) const;

  PanelGraph graph_;
  bool horizontal_;
  std::optional<MetricKind> expandedKind_;
  bool systemOpen_ = false;
  std::optional<PendingQuit> pendingQuit_;
  QPointer<QMessageBox> quitDialog_;
  DetailPanelFactory factory_;

  QScrollArea* scroll_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
  QWidget* bottomLine_;
  SystemBarButton* systemButton_;
  QPointer<Popover> systemPopover_;
  QWidget* tileStack_ = nullptr;
  QVBoxLayout* tileLayout_ = nullptr;
  QList<MetricTile*> tiles_;
  QHash<QString, ToolBarButton*> toolButtons_;
  QHash<QString, QPointer<Popover>> toolPopovers_;
  QHash<QString, std::function<QWidget*()>> toolContent_;
  ActivityMirror* mirror_ = nullptr;
  bool shownOnce_ = false;
  // The top-level widget and its native window whose state changes and exposures are followed.
  QPointer<QWidget> watchedWindow_;
  QPointer<QWindow> watchedHandle_;
};

}  // namespace navrillo
