// The browser layout of the module: the content row of the sidebar (or the narrow rail that stands
// for it while it is collapsed), one or two file panes and the handles between them, with the
// sidebar at the leading edge, at the trailing edge or between two panes. It hands the theme's
// palette and the layout direction down to everything inside it and shows the module's alert.
// The panes are built by the owner's factory (the pane views), so the layout knows them only as
// widgets; the layout itself is one const function of its inputs.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/app_state.hpp"
#include "shell/sidebar_view.hpp"

namespace navrillo {

class CloudAccountStore;
class LocalizationManager;
class ThemeManager;
class ResizeHandle;
class SplitHandle;

class ContentView : public QWidget {
  Q_OBJECT
 public:
  using PaneFactory = std::function<QWidget*(PaneModel& pane, AppState::PaneSide side)>;
  static constexpr double kRailWidth = 24, kSplitWidth = 6, kHandleWidth = 5;

  ContentView(AppState& app, LocalizationManager& texts, ThemeManager& theme, CloudAccountStore& cloud,
              Defaults defaults, PaneFactory panes,
              SidebarView::Places places = SidebarView::Places::system(), QWidget* parent = nullptr);
  ~ContentView() override;

  struct Inputs {
    double width = 0, height = 0;
    SidebarEdge edge = SidebarEdge::leading;
    bool dualPane = false, collapsed = false, rtl = false;
    double sidebarWidth = 236, splitFraction = 0.5;
  };
  struct Geometry {
    SidebarEdge effectiveEdge = SidebarEdge::leading;
    std::optional<QRectF> sidebar, sidebarHandle, rail;
    QRectF left;
    std::optional<QRectF> split, right;
    double splitTotal = 0;  // the width the split handle divides
  };
  // `center` counts as `leading` while one pane is shown.
  static SidebarEdge effectiveEdge(SidebarEdge edge, bool dualPane);
  // The sidebar's width in a row `total` wide: the chosen width, less where the panes need the room
  // (486 points for two, 320 for one), never below 150.
  static double barWidth(double total, bool dualPane, double sidebarWidth);
  static Geometry layout(const Inputs& in);
  Geometry geometry() const;

  double sidebarWidth() const { return sidebarWidth_; }
  double splitFraction() const { return splitFraction_; }
  SidebarView* sidebar() const { return sidebar_; }
  QWidget* rail() const { return rail_; }
  QWidget* railButton() const { return railButton_; }
  ResizeHandle* sidebarHandle() const { return sidebarHandle_; }
  SplitHandle* splitHandle() const { return split_; }
  QWidget* pane(AppState::PaneSide side) const;
  QMessageBox* alertBox() const { return alertBox_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void sync();
  void place();
  void showAlert();

  AppState& app_;
  LocalizationManager& texts_;
  ThemeManager& theme_;
  CloudAccountStore& cloud_;
  Defaults defaults_;
  PaneFactory factory_;
  SidebarView::Places places_;
  double sidebarWidth_;
  double splitFraction_ = 0.5;
  QPointer<SidebarView> sidebar_;
  QWidget* rail_;
  QWidget* railButton_;
  ResizeHandle* sidebarHandle_;
  SplitHandle* split_;
  QPointer<QWidget> left_, right_;
  QString leftId_, rightId_;
  QPointer<QMessageBox> alertBox_;
  std::optional<QUuid> shownAlert_;
};

}  // namespace navrillo
