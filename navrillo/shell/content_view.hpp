// The browser layout of the module: the monitor's ribbon across the top, and below it the content
// row of the sidebar (or the narrow rail that stands for it while it is collapsed), one or two file
// panes (a pane view over the current tab of each shown side) and the handles between them, with the
// sidebar at the leading edge, at the trailing edge or between two panes, and the preview of the
// active pane's item beside a single pane or below two, with its resize handle. It hands the theme's
// palette and the layout direction down to everything inside it and shows the module's alert, the
// compare, advanced search and share sheets while their stores say they are open, the get-info
// sheet while the application state names an item, and the first-run folder-access welcome. The
// ribbon's Settings and Scheduled Tasks tools open the settings panel and the schedule window. The
// layout itself is one const function of its inputs.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/graph.hpp"
#include "inspectors/preview_pane.hpp"
#include "monitor_panels/panel_graph.hpp"
#include "panes/info_sheet.hpp"
#include "panes/pane_view.hpp"
#include "shell/sidebar_view.hpp"
#include "windows/advanced_search_window.hpp"
#include "windows/compare_window.hpp"

namespace navrillo {

class ResizeHandle;
class SplitHandle;
class ToolPanel;
class VerticalResizeHandle;
struct Binding;

// What the layout takes besides the graph: the sidebar's places and the seams its parts' tests set.
struct ContentOptions {
  SidebarView::Places places = SidebarView::Places::system();
  PaneSeams panes;
  PanelOptions ribbon;
};

class ContentView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRailWidth = 24, kSplitWidth = 6, kHandleWidth = 5, kPreviewHandleHeight = 7;

  ContentView(const Graph& graph, ContentOptions options, QWidget* parent = nullptr);
  explicit ContentView(const Graph& graph, QWidget* parent = nullptr);
  ~ContentView() override;

  struct Inputs {
    double width = 0, height = 0;
    double ribbonHeight = 0;  // the content row starts below it
    SidebarEdge edge = SidebarEdge::leading;
    bool dualPane = false, collapsed = false, rtl = false;
    double sidebarWidth = 236, splitFraction = 0.5;
    // The preview shown, and its side width and bottom height.
    bool preview = false;
    double previewWidth = 320, previewHeight = 260;
  };
  struct Geometry {
    SidebarEdge effectiveEdge = SidebarEdge::leading;
    QRectF ribbon;
    std::optional<QRectF> sidebar, sidebarHandle, rail;
    QRectF left;
    std::optional<QRectF> split, right;
    double splitTotal = 0;  // the width the split handle divides
    // The preview and its handle: beside a single pane, or below two.
    std::optional<QRectF> previewHandle, preview;
  };
  // `center` counts as `leading` while one pane is shown.
  static SidebarEdge effectiveEdge(SidebarEdge edge, bool dualPane);
  // The sidebar's width in a row `total` wide: the chosen width, less where the panes need the room
  // (486 points for two, 320 for one), never below 150.
  static double barWidth(double total, bool dualPane, double sidebarWidth);
  static Geometry placementFor(const Inputs& in);
  Geometry placement() const;

  double sidebarWidth() const { return sidebarWidth_; }
  double splitFraction() const { return splitFraction_; }
  SidebarView* sidebar() const { return sidebar_; }
  QWidget* rail() const { return rail_; }
  QWidget* railButton() const { return railButton_; }
  ResizeHandle* sidebarHandle() const { return sidebarHandle_; }
  SplitHandle* splitHandle() const { return split_; }
  PaneView* pane(AppState::PaneSide side) const;
  ToolPanel* ribbon() const { return ribbon_; }
  QMessageBox* alertBox() const { return alertBox_; }
  // The sheets while they are shown.
  CompareWindow* compareSheet() const { return compareSheet_; }
  AdvancedSearchWindow* searchSheet() const { return searchSheet_; }
  InfoSheet* infoSheet() const { return infoSheet_; }

  // The item the preview shows for a pane: the last selected item in display order, else the first
  // visible item, else none.
  static std::optional<FileItem> previewItem(const PaneModel* pane);
  // The preview while it is shown, and the handles of its width (beside one pane) and height
  // (below two).
  PreviewPane* preview() const { return preview_; }
  ResizeHandle* previewWidthHandle() const { return previewWidthHandle_; }
  VerticalResizeHandle* previewHeightHandle() const { return previewHeightHandle_; }
  double previewWidth() const { return previewWidth_; }
  double previewHeight() const { return previewHeight_; }
  // The share sheet while the share server is open, and the first-run welcome while it shows.
  QDialog* shareSheet() const { return shareSheet_; }
  QDialog* welcomeSheet() const { return welcomeSheet_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  // The links to the state, its active pane and the sheets' stores, made once.
  void bind();
  void sync();
  // The preview follows the selection and listing of the active pane.
  void followActivePane();
  // The keyboard to the active side's pane, or the left one.
  void focusActivePane();
  void place();
  void showAlert();
  // Each sheet is shown while its store's flag is set, and made anew at each showing.
  void syncCompareSheet();
  void syncSearchSheet();
  void decorate(QDialog* sheet);
  // A size the layout keeps: every change is stored at once and lays the row out again.
  Binding storedSize(double& value, void (Defaults::*store)(double));
  void buildPreview();
  void syncPreview();
  void placePreview(const Geometry& g);
  // Takes the preview's room out of the panes' (or, with the sidebar between two panes, the
  // whole row's) rectangles `x`..`x + w` wide.
  static void layoutPreview(const Inputs& in, Geometry& g, double x, double w);
  static double sidePreviewRoom(const Inputs& in);
  // The sheets and the ribbon's tool windows (content_sheets.cpp).
  void hostSheets();
  void followShare();
  void followWelcome();
  void syncInfoSheet();
  void hostTools();

  const Graph graph_;
  const ContentOptions options_;
  AppState& app_;
  LocalizationManager& texts_;
  Defaults defaults_;
  ToolPanel* ribbon_;
  double sidebarWidth_;
  double splitFraction_ = 0.5;
  QPointer<SidebarView> sidebar_;
  QWidget* rail_;
  QWidget* railButton_;
  ResizeHandle* sidebarHandle_;
  SplitHandle* split_;
  QPointer<PaneView> left_, right_;
  QString leftId_, rightId_;
  QPointer<QMessageBox> alertBox_;
  double previewWidth_, previewHeight_;
  QPointer<PreviewPane> preview_;
  ResizeHandle* previewWidthHandle_;
  VerticalResizeHandle* previewHeightHandle_;
  QPointer<QDialog> shareSheet_;
  QPointer<QDialog> welcomeSheet_;
  std::optional<QUuid> shownAlert_;
  QPointer<CompareWindow> compareSheet_;
  QPointer<AdvancedSearchWindow> searchSheet_;
  QPointer<InfoSheet> infoSheet_;
  QPointer<PaneModel> previewSource_;
  QList<QMetaObject::Connection> previewLinks_;
};

}  // namespace navrillo
