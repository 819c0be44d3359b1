/*
 * Lays a pane's items out as a wrapping grid and paints the cells itself. relayout() turns the
 * viewport's width and the two scales into a grid size, which QListView uses to place the items;
 * the delegate sends each cell's painting back to paintCell(), which draws what cellGeometry()
 * measured. Both rest on the shared measures of a Frame: paintEvent() keeps one in painting_ while
 * the cells are drawn, and at other times frame() measures anew. Wrapped names stay in names_ from
 * one paint to the next.
 */
#include "panes/file_grid_view.hpp"

#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <cmath>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "panes/detail/item_look.hpp"

namespace navrillo {

namespace {

constexpr double kCellPadV = 8, kCellPadH = 4, kStackSpacing = 5, kCornerRadius = 7;

class CellDelegate : public QStyledItemDelegate {
 public:
  explicit CellDelegate(FileGridView& view) : QStyledItemDelegate(&view), view_(view) {}
  void paint(QPainter* painter, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    view_.paintCell(*painter, index.row());
  }
  // Each item claims its whole grid cell, so visualRect() gives cellGeometry() the full cell to
  // inset.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return view_.gridSize(); }

 private:
  FileGridView& view_;
};

// Up to two lines of `text` wrapped at `width`, the second cut at its tail when text is left over.
QStringList twoLines(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList out;
  while (out.size() < 2) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The second line is created just to learn where it starts. All the remaining text then goes
    // through elidedText(), so the ellipsis appears only when that rest is wider than `width`.
    if (out.size() == 1) {
      out.append(QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    out.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return out;
}

}  // namespace

FileGridView::FileGridView(PaneModel& pane, bool isActive, ItemViewCallbacks callbacks,
                           ItemViewEnvironment environment, QWidget* parent)
    : PaneItemView(pane, isActive, std::move(callbacks), environment, parent) {
  setItemDelegate(new CellDelegate(*this));
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  // A static grid turns drops on its viewport off; cells take drops of their own.
  viewport()->setAcceptDrops(true);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setUniformItemSizes(true);
  setSpacing(0);
  // Half of the spacing lies inside each grid cell, the rest of the padding around the viewport.
  const int margin = int(kPadding - kSpacing / 2);
  setViewportMargins(margin, margin, margin, margin);
  bind();
  relayout();
}

FileGridView::Layout FileGridView::placementFor(double width, double iconScale, double fontScale) {
  Layout l;
  l.minimumColumnWidth = kMinimumColumnWidth * iconScale;
  l.maximumColumnWidth = l.minimumColumnWidth * kWidthRange;
  const double room = std::max(0.0, width - 2 * kPadding);
  // The last column has no gap after it, hence the added kSpacing. A viewport 600 wide gives a
  // width of 613 and a room of 593: at scale 1 that is floor(599 / 110) = 5 columns, each (593 -
  // 24) / 5 = 113.8 wide, inside the limits of 104 and 140.4.
  l.columns = std::max(1, int(std::floor((room + kSpacing) / (l.minimumColumnWidth + kSpacing))));
  l.columnWidth =
      std::clamp((room - kSpacing * (l.columns - 1)) / l.columns, l.minimumColumnWidth, l.maximumColumnWidth);
  l.nameFontSize = kNameFontSize * fontScale;
  // The cell keeps its height at every scale: a large icon gives way to the two name lines.
  const double lines = 2 * QFontMetricsF(kitFont(l.nameFontSize)).height();
  l.iconSize = std::min(kIconSize * iconScale, kCellHeight - 2 * kCellPadV - kStackSpacing - lines);
  return l;
}

FileGridView::Layout FileGridView::placement() const {
  // The list view wraps a row whose cells would reach the viewport's last pixel: one pixel less.
  return placementFor(viewport()->width() - 1 + 2 * (kPadding - kSpacing / 2), env_.app->iconScale(),
                      env_.app->fontScale());
}

void FileGridView::relayout() {
  const Layout l = placement();
  // Rounding down keeps a full row inside the viewport: 113.8 + 6 becomes 119, and five cells take
  // 595 of 600. A new grid size makes the view lay its items out again, so an unchanged one is not
  // set.
  const QSize grid(int(std::floor(l.columnWidth + kSpacing)), int(kCellHeight + kSpacing));
  if (grid != gridSize()) setGridSize(grid);
  viewport()->update();
}

void FileGridView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  relayout();
}

FileGridView::Frame FileGridView::frame() const {
  if (painting_) return *painting_;
  Frame f;
  f.layout = placement();
  f.font = kitFont(f.layout.nameFontSize);
  f.lineHeight = QFontMetricsF(f.font).height();
  f.palette = environmentPalette(this);
  return f;
}

const QStringList& FileGridView::nameLines(const QString& name, const QFont& font, double width) const {
  // The returned reference holds only until the next call, which may empty or grow the table;
  // cellGeometry() copies the lines at once. The limit empties the table as a whole, even when the
  // wanted name is in it.
  if (width != names_.width || font != names_.font || names_.byName.size() >= kNameLinesLimit) {
    names_.byName.clear();
    names_.font = font;
    names_.width = width;
  }
  auto it = names_.byName.find(name);
  if (it == names_.byName.end())
    it = names_.byName.insert(name, twoLines(Formatters::shownName(name), font, width));
  return *it;
}

FileGridView::CellGeometry FileGridView::cellGeometry(int row) const {
  return cellGeometry(row, frame());
}

FileGridView::CellGeometry FileGridView::cellGeometry(int row, const Frame& f) const {
  CellGeometry g;
  const Layout& l = f.layout;
  const QRectF grid = visualRect(model_->index(row));
  g.cell = QRectF(grid.left() + kSpacing / 2, grid.top() + kSpacing / 2, l.columnWidth, kCellHeight);
  const double textW = g.cell.width() - 2 * kCellPadH;
  g.lines = nameLines(model_->item(row).name, f.font, textW);
  const double lineH = f.lineHeight;
  const double contentH = l.iconSize + kStackSpacing + lineH * g.lines.size();
  // Spare height is split above and below the content: an icon of 41 with one line of 15 makes 61
  // and starts 15.5 down, with two lines it makes 76 and starts 8 down. kCellPadV is the least.
  const double top = g.cell.top() + std::max(kCellPadV, (kCellHeight - contentH) / 2);
  g.icon = QRectF(g.cell.center().x() - l.iconSize / 2, top, l.iconSize, l.iconSize);
  g.name = QRectF(g.cell.left() + kCellPadH, g.icon.bottom() + kStackSpacing, textW, lineH * g.lines.size());
  return g;
}

void FileGridView::paintCell(QPainter& p, int row) const {
  if (row < 0 || row >= model_->rowCount()) return;
  const FileItem& item = model_->item(row);
  const Frame f = frame();
  const CellGeometry g = cellGeometry(row, f);
  const Palette& palette = f.palette;
  const ItemLook look = beginItem(p, item);
  // Read after beginItem(), so that the fading of a hidden item's icon multiplies the opacity in
  // force instead of replacing it.
  const double base = p.opacity();
  if (const auto fill = look.fill(palette)) p.fillPath(roundedRect(g.cell, kCornerRadius), *fill);
  if (interaction_->dropTarget() == item.url) DropHighlight::paint(p, g.cell, true, kCornerRadius, palette);
  if (env_.icons) {
    p.setOpacity(base * (item.isHidden ? ItemLook::kHiddenIconOpacity : 1.0));
    const int pixels = int(std::ceil(g.icon.width() * devicePixelRatioF()));
    const QImage icon = env_.icons->icon(item, pixels, palette.textTertiary);
    iconStamps_.draw(p, aspectFitted(g.icon, icon.size()), icon);
  }
  p.setOpacity(base);
  p.setFont(f.font);
  p.setPen(look.text(palette));
  // A name without lines has no height to share out; the test avoids dividing by zero.
  const double lineH = g.lines.isEmpty() ? 0 : g.name.height() / g.lines.size();
  for (qsizetype i = 0; i < g.lines.size(); ++i)
    p.drawText(QRectF(g.name.left(), g.name.top() + i * lineH, g.name.width(), lineH),
               Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, g.lines[i]);
  p.restore();
}

bool FileGridView::event(QEvent* event) {
  // The padding around the viewport is the grid's too.
  if (event->type() == QEvent::Paint) {
    // This is the widget's own paint event; the viewport's goes to paintEvent(). The fill comes
    // first, or it would cover what the base class draws.
    QPainter p(this);
    p.fillRect(rect(), environmentPalette(this).windowBackground);
  }
  return QListView::event(event);
}

void FileGridView::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before QListView opens its own, since a widget takes one
    // active painter at a time.
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), environmentPalette(this).windowBackground);
  }
  // painting_ is empty here, so frame() measures afresh. It must be emptied again afterwards, or
  // later geometry calls would go on using the measures of this paint after a resize or a change
  // of scale.
  painting_ = frame();
  QListView::paintEvent(event);
  painting_.reset();
}

}  // namespace navrillo
