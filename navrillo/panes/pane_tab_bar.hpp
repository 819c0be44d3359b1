// The strip of tabs of one side: one tab per PaneModel of the side with its folder's name, the current
// one marked, a close button on each while the side has two or more tabs, and a new-tab button at the
// trailing end outside the scrolling row. The strip keeps no state of its own: it draws AppState's
// tab list and calls its tab operations.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/localization.hpp"

class QMenu;

namespace navrillo {

class ScrollStrip;
class SymbolButton;

class PaneTabBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kHeight = 28, kTabHeight = 21, kMinTabWidth = 70, kMaxTabWidth = 170;

  PaneTabBar(AppState& app, LocalizationManager& texts, AppState::PaneSide side, QWidget* parent = nullptr);
  AppState::PaneSide side() const { return side_; }

  // The folder's last path component; the full path when that is empty or the root's "/".
  static QString title(const PaneModel& pane);

  struct TabGeometry {
    QString id;
    QString path;
    QString shownTitle;  // cut in the middle when it does not fit
    bool isCurrent = false;
    QRectF frame;  // in the row's content, x from the leading edge
    QRectF title;  // in the tab, left to right
    std::optional<QRectF> close;
  };
  struct Layout {
    QRectF strip;   // the scrolling row, in the bar
    QRectF newTab;  // in the bar
    double contentWidth = 0;
    QList<TabGeometry> tabs;
  };
  Layout placement() const;

  ScrollStrip* strip() const { return strip_; }
  SymbolButton* newTabButton() const { return newTab_; }
  // The tab widgets in order, and the close button of each (none while the side has one tab).
  QAbstractButton* tabButton(qsizetype index) const;
  SymbolButton* closeButton(qsizetype index) const;
  // The context menu of a tab, built when asked for ("tab.new", and "tab.close" with two or more tabs).
  QMenu* makeContextMenu(qsizetype index, QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  class Tab;
  void bind();
  void refresh();
  void place();

  AppState& app_;
  LocalizationManager& texts_;
  AppState::PaneSide side_;
  ScrollStrip* strip_;
  SymbolButton* newTab_;
  QList<Tab*> tabs_;
  // What the strip last drew: the tabs' ids and folders and the current index.
  QStringList drawn_;
};

}  // namespace navrillo
