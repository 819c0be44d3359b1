// One pane tab as a grid of icons with their names, as many columns as the width allows at the icon
// scale's cell width. Clicks, opening, right clicks, scroll requests, drags and drops behave as in
// the list (the shared item interaction); the grid has no header, columns, badges or marquee.
#pragma once

#include <QFont>
#include <QHash>
#include <QListView>
#include <memory>
#include <optional>

#include "foundation/theme.hpp"
#include "panes/detail/item_interaction.hpp"
#include "panes/detail/pane_item_view.hpp"

namespace navrillo {

class FileGridView : public PaneItemView<QListView> {
  Q_OBJECT
 public:
  FileGridView(PaneModel& pane, bool isActive, ItemViewCallbacks callbacks, ItemViewEnvironment environment,
               QWidget* parent = nullptr);

  struct Layout {
    int columns = 1;
    double minimumColumnWidth = 0, maximumColumnWidth = 0, columnWidth = 0;
    double cellHeight = 92;
    double iconSize = 0;
    double nameFontSize = 0;
  };
  // The grid for a width (the view's, without its padding) and the two scales.
  static Layout placementFor(double width, double iconScale, double fontScale);
  Layout placement() const;
  struct CellGeometry {
    QRectF cell, icon, name;
    QStringList lines;  // at most two, the second cut with "…" when more would follow
  };
  CellGeometry cellGeometry(int row) const;

  void paintCell(QPainter& painter, int row) const;
  static constexpr double kMinimumColumnWidth = 104, kWidthRange = 1.35, kSpacing = 6, kPadding = 10,
                          kCellHeight = 92, kIconSize = 44, kNameFontSize = 11;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout() override;
  // What the cells of one paint share, measured once for all of them.
  struct Frame {
    Layout layout;
    QFont font;
    double lineHeight = 0;
    Palette palette;
  };
  Frame frame() const;
  CellGeometry cellGeometry(int row, const Frame& frame) const;
  // The name's lines at the font and width, kept per name while both stay: wrapping a name took a
  // full text layout, on every paint of its cell. A rename brings another name, and a new font
  // (scale, theme, system font) or width (icon scale, view width) empties the whole table.
  const QStringList& nameLines(const QString& name, const QFont& font, double width) const;
  static constexpr qsizetype kNameLinesLimit = 4096;

  std::optional<Frame> painting_;  // set while a paint event draws the cells
  struct NameLines {
    QFont font;
    double width = -1;
    QHash<QString, QStringList> byName;
  };
  mutable NameLines names_;
};

}  // namespace navrillo
