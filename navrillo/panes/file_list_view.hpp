// One pane tab as a column list: a header with the name and the optional columns that fit (a click
// sorts, the sorted column shows its direction, a right click opens the column menu), then a row per
// visible item with its icon, name, badges and cells. Clicks, drags and drops go through the shared
// item interaction; a drag that starts on the background draws a marquee that selects the rows it
// touches (with Shift or Ctrl held, on top of the selection it started with).
#pragma once

#include <QMenu>
#include <QTreeView>
#include <memory>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/localization.hpp"
#include "foundation/pane_icons.hpp"
#include "panes/column_fitting.hpp"
#include "panes/detail/item_interaction.hpp"
#include "panes/detail/pane_item_model.hpp"
#include "panes/detail/pane_item_view.hpp"
#include "tools/drag_drop.hpp"
#include "tools/folder_notes.hpp"

namespace navrillo {

class FileListView : public PaneItemView<QTreeView> {
  Q_OBJECT
 public:
  FileListView(PaneModel& pane, bool isActive, ItemViewCallbacks callbacks, ItemViewEnvironment environment,
               QWidget* parent = nullptr);

  struct HeaderCell {
    std::optional<FileColumn> column;  // none: the name
    QString title;
    std::optional<SortKey> sortKey;
    QRectF rect;
    QRectF titleRect;
    std::optional<QRectF> chevron;
    QString chevronSymbol;
    bool sorted = false;
    bool titleElided = false;
  };
  struct Layout {
    QList<FileColumn> columns;
    double headerHeight = 0;
    QList<HeaderCell> header;
    double rowHeight = 0;
    double iconSize = 0;
    double nameFontSize = 0;
  };
  // The header and the row measures for the view's current width, scales and sort.
  Layout placement() const;
  struct RowGeometry {
    QRectF row, icon, name;
    QString shownName;  // elided in the middle to fit
    std::optional<QRectF> noteBadge, linkBadge;
    QList<std::pair<FileColumn, QRectF>> cells;
  };
  // Where row `row` draws its parts, in viewport coordinates.
  RowGeometry rowGeometry(int row) const;
  QString cellText(FileColumn column, const FileItem& item) const;
  // The marquee being drawn, in viewport coordinates.
  std::optional<QRectF> marqueeRect() const;
  // The header's context menu: a title line, then one toggle per optional column.
  std::unique_ptr<QMenu> makeColumnMenu(QWidget* parent = nullptr) const;

  void paintRow(QPainter& painter, int row, const QRect& rect) const;
  static constexpr double kIconSize = 17, kNameFontSize = 12.5, kCellFontSize = 11, kHeaderFontSize = 10.5;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void relayout() override;
  void bindPane() override;
  QRectF mirroredIn(const QRectF& rect, const QRectF& bounds) const;

  Layout measurePlacement() const;

  double rowHeight_ = 0;
  // The layout while one paint of the rows runs: every row, and each of its parts, asks for it,
  // and nothing it depends on changes within a paint.
  mutable std::optional<Layout> paintLayout_;
  // The marquee in content coordinates (the viewport's scrolled by the vertical offset).
  std::optional<QPointF> marqueeStart_;
  std::optional<QRectF> marqueeRect_;
  QSet<QString> marqueeBase_;
};

}  // namespace navrillo
