/*
 * Shows a pane's items as rows under a header it draws itself, and selects rows by a dragged
 * rectangle. measurePlacement() works out the columns, header cells and row height from the
 * viewport's width, the scales and the sort state; rowGeometry() derives one row's rectangles from
 * that. Painting, header clicks and tooltips read the same results, so what is drawn and what is
 * hit agree. While rows are painted, paintLayout_ holds one layout that placement() hands out
 * instead of measuring again. The marquee is kept in content coordinates and becomes viewport
 * coordinates in marqueeRect().
 */
#include "panes/file_list_view.hpp"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <cmath>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"
#include "panes/detail/item_look.hpp"

namespace navrillo {

namespace {

constexpr double kPadH = 10, kRowPadV = 4, kHeaderPadV = 5, kNameSpacing = 7, kMinTail = 8;
constexpr double kChevronSize = 7, kNoteBadgeSize = 8.5, kLinkBadgeSize = 8, kBadgeGap = 4;

class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(FileListView& view) : QStyledItemDelegate(&view), view_(view) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    view_.paintRow(*painter, index.row(), option.rect);
  }
  // The view uses uniform row heights, so this answer for one row stands for all of them; it must
  // not depend on the index.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(view_.viewport()->width(), int(std::ceil(view_.placement().rowHeight)));
  }

 private:
  FileListView& view_;
};

// The header row, drawn from the list's layout; a click sorts, a right click offers the columns.
class ListHeader : public QHeaderView {
 public:
  explicit ListHeader(FileListView& view) : QHeaderView(Qt::Horizontal, &view), view_(view) {
    // Sorting is done by the mouse handlers below, from the rectangles of the layout, not from
    // QHeaderView's own sections.
    setSectionsClickable(false);
    setStretchLastSection(true);
  }
  QSize sizeHint() const override {
    return QSize(QHeaderView::sizeHint().width(), int(std::ceil(view_.placement().headerHeight)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const Palette palette = environmentPalette(&view_);
    p.fillRect(rect(), palette.windowBackground);
    for (const FileListView::HeaderCell& c : view_.placement().header) {
      p.setFont(kitFont(FileListView::kHeaderFontSize, QFont::Medium));
      p.setPen(c.sorted ? palette.textPrimary : palette.textSecondary);
      p.drawText(c.titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextDontClip,
                 c.titleElided
                     ? QFontMetricsF(p.font()).elidedText(c.title, Qt::ElideRight, c.titleRect.width())
                     : c.title);
      if (c.chevron) paintSymbol(p, c.chevronSymbol, *c.chevron, kChevronSize, palette.accent);
    }
  }
  // The base class is not called, so a press starts none of QHeaderView's own section handling,
  // such as resizing.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // The place of the release decides, wherever the press was. A cell without a sort key takes
    // the click and does nothing.
    for (const FileListView::HeaderCell& c : view_.placement().header)
      if (c.rect.contains(e->position())) {
        if (c.sortKey) view_.pane().setSort(*c.sortKey);
        break;
      }
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void contextMenuEvent(QContextMenuEvent* e) override {
    // popup() returns at once, so the menu has to outlive this function: release() gives up the
    // unique_ptr's ownership, and WA_DeleteOnClose deletes the menu when it closes.
    QMenu* menu = view_.makeColumnMenu(this).release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
  }

 private:
  FileListView& view_;
};

}  // namespace

FileListView::FileListView(PaneModel& pane, bool isActive, ItemViewCallbacks callbacks,
                           ItemViewEnvironment environment, QWidget* parent)
    : PaneItemView(pane, isActive, std::move(callbacks), environment, parent) {
  // The header is put in place before relayout() runs below, because that updates the header's
  // geometry and its viewport.
  setHeader(new ListHeader(*this));
  setItemDelegate(new RowDelegate(*this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  interaction_->setMarquee({
      [this](QPoint start, Qt::KeyboardModifiers mods) {
        // Adding the scroll offset ties the start to the content, so the rectangle stays with its
        // rows when the list scrolls during the drag.
        marqueeStart_ = QPointF(start) + QPointF(0, verticalOffset());
        // With Shift or Ctrl the drag adds to the selection it began with; otherwise it starts
        // from nothing.
        marqueeBase_ =
            mods & (Qt::ShiftModifier | Qt::ControlModifier) ? pane_->selection() : QSet<QString>{};
        if (interaction_->callbacks().onActivate) interaction_->callbacks().onActivate();
      },
      [this](QPoint at) {
        const QPointF now = QPointF(at) + QPointF(0, verticalOffset());
        marqueeRect_ = QRectF(std::min(marqueeStart_->x(), now.x()), std::min(marqueeStart_->y(), now.y()),
                              std::abs(now.x() - marqueeStart_->x()), std::abs(now.y() - marqueeStart_->y()));
        // Each move starts again from the base selection, so rows that the shrinking rectangle
        // leaves are dropped, while those selected before a Shift or Ctrl drag stay.
        QSet<QString> hit = marqueeBase_;
        const int n = model_->rowCount();
        const double h = placement().rowHeight;
        // The test for h guards the divisions below. Only the vertical extent counts: a row is hit
        // across its whole width, and rows scrolled out of sight are hit as well.
        if (n > 0 && h > 0 && marqueeRect_->top() < n * h && marqueeRect_->bottom() >= 0) {
          const int first = std::max(0, int(std::floor(marqueeRect_->top() / h)));
          const int last = std::min(n - 1, int(std::floor(marqueeRect_->bottom() / h)));
          for (int r = first; r <= last; ++r) hit.insert(model_->item(r).url);
        }
        pane_->setSelection(hit);
        viewport()->update();
      },
      [this] {
        // The selection made by the last move stays; just the drag's own state is cleared.
        marqueeStart_.reset();
        marqueeRect_.reset();
        marqueeBase_.clear();
        viewport()->update();
      },
  });
  bind();
  relayout();
}

void FileListView::bindPane() {
  // The sort key and direction shown in the header come from the pane, so a change there has to
  // repaint it.
  paneLinks_ << connect(pane_, &PaneModel::changed, header(), [this] { header()->viewport()->update(); });
}

void FileListView::relayout() {
  const double h = placement().rowHeight;
  // A new item layout is needed only when the height differs, since the tree view keeps the
  // uniform height it asked for earlier. Changes of columns or texts need no more than the
  // repaints below.
  if (h != rowHeight_) {
    rowHeight_ = h;
    scheduleDelayedItemsLayout();
  }
  header()->updateGeometry();
  header()->viewport()->update();
  viewport()->update();
}

void FileListView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  // The columns that fit and the width of the name column follow from the viewport's width, so the
  // header is redrawn with each resize.
  header()->viewport()->update();
}

QRectF FileListView::mirroredIn(const QRectF& rect, const QRectF& bounds) const {
  return mirrored(rect, bounds, layoutDirection() == Qt::RightToLeft);
}

FileListView::Layout FileListView::placement() const {
  if (paintLayout_) return *paintLayout_;
  return measurePlacement();
}

FileListView::Layout FileListView::measurePlacement() const {
  Layout out;
  const double width = viewport()->width();
  // The columns in use are the ones fitting() returns for this width, which can be fewer than the
  // user has switched on.
  out.columns = fitting(width, env_.app->visibleColumns());
  out.iconSize = kIconSize * env_.app->iconScale();
  out.nameFontSize = kNameFontSize * env_.app->fontScale();
  // The taller of icon and text sets the height: an icon of 18 beside text 16 high gives 18 + 2 *
  // 4 = 26.
  out.rowHeight = std::max(out.iconSize, QFontMetricsF(kitFont(out.nameFontSize)).height()) + 2 * kRowPadV;
  const QFontMetricsF hm(kitFont(kHeaderFontSize, QFont::Medium));
  out.headerHeight = std::ceil(hm.height() + 2 * kHeaderPadV);
  const QRectF bounds(0, 0, width, out.headerHeight);
  double columnsWidth = 0;
  for (FileColumn c : out.columns) columnsWidth += columnSpec(c).width + columnSpec(c).spacing;
  const double inner = out.headerHeight - 2 * kHeaderPadV;
  auto cell = [&](std::optional<FileColumn> column, const QString& title, std::optional<SortKey> key,
                  double x, double w, bool trailing) {
    HeaderCell c{column, title, key, QRectF(x, 0, w, out.headerHeight), {}, {}, {}, false};
    c.sorted = key && *key == pane_->sortKey();
    const double fullW = hm.horizontalAdvance(title);
    // A sorted column gives up 10 of its width to the chevron, 7 for the symbol and 3 for the gap,
    // and the title is elided if the rest is too narrow for it.
    const double textW = std::min(fullW, w - (c.sorted ? kChevronSize + 3 : 0));
    c.titleElided = textW < fullW;
    const double chevronW = c.sorted ? kChevronSize + 3 : 0;
    // In a trailing column title and chevron together end at the right edge. For x = 390, w = 70
    // and a title 30 wide, the sorted title starts at 420 and its chevron spans 453 to 460.
    const double start = trailing ? x + w - textW - chevronW : x;
    c.titleRect = QRectF(start, kHeaderPadV, std::max(0.0, textW), inner);
    if (c.sorted) {
      c.chevron = QRectF(start + textW + 3, kHeaderPadV, kChevronSize, inner);
      c.chevronSymbol =
          pane_->sortAscending() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
    }
    // Mirroring comes last, because the steps above derive each rectangle from left-to-right
    // positions.
    c.rect = mirroredIn(c.rect, bounds);
    c.titleRect = mirroredIn(c.titleRect, bounds);
    if (c.chevron) c.chevron = mirroredIn(*c.chevron, bounds);
    out.header.append(c);
  };
  // The name takes what the other columns leave. At a width of 600 with columns of 70 and 120,
  // each with a spacing of 10, it gets 600 - 20 - 210 = 370 and ends at 380; the columns then span
  // 390 to 460 and 470 to 590, leaving the padding of 10 at the right.
  const double nameW = std::max(0.0, width - 2 * kPadH - columnsWidth);
  cell(std::nullopt, env_.texts->t(QStringLiteral("column.name")), SortKey::name, kPadH, nameW, false);
  double x = kPadH + nameW;
  for (FileColumn c : out.columns) {
    const FileColumnSpec& s = columnSpec(c);
    cell(c, env_.texts->t(labelKey(c)), s.sortKey, x + s.spacing, s.width, s.trailing);
    x += s.spacing + s.width;
  }
  return out;
}

FileListView::RowGeometry FileListView::rowGeometry(int row) const {
  RowGeometry g;
  const Layout l = placement();
  const QRect vr = visualRect(model_->index(row));
  const double width = viewport()->width();
  g.row = QRectF(0, vr.top(), width, l.rowHeight);
  const FileItem& item = model_->item(row);
  double columnsWidth = 0;
  for (FileColumn c : l.columns) columnsWidth += columnSpec(c).width + columnSpec(c).spacing;
  // This equals the end of the name column in measurePlacement(), and the loop over the columns
  // below steps as the one there does. Change both together, or the cells no longer stand under
  // their titles.
  const double nameEnd = std::max(kPadH, width - kPadH - columnsWidth);
  const double midY = g.row.center().y();
  g.icon = QRectF(kPadH, midY - l.iconSize / 2, l.iconSize, l.iconSize);
  const double textX = g.icon.right() + kNameSpacing;
  const bool note = item.isDirectory && env_.notes && env_.notes->firstNote(item.url).has_value();
  const bool link = item.isSymbolicLink;
  const double badges = (note ? kNoteBadgeSize + kBadgeGap : 0) + (link ? kLinkBadgeSize + kBadgeGap : 0);
  // The badges get their room before the name is elided, so a long name cannot push them into the
  // next column. With nameEnd at 380, an icon of 18 and both badges, textX is 35 and the room is
  // 380 - 8 - 24.5 - 35 = 312.5.
  const double room = std::max(0.0, nameEnd - kMinTail - badges - textX);
  const QFontMetricsF fm(kitFont(l.nameFontSize));
  g.shownName = fm.elidedText(Formatters::shownName(item.name), Qt::ElideMiddle, room);
  // The rectangle is as wide as the shown text, not as the room, so the badges follow the name
  // directly.
  const double textW = std::min(room, fm.horizontalAdvance(g.shownName));
  g.name = QRectF(textX, g.row.top() + kRowPadV, textW, l.rowHeight - 2 * kRowPadV);
  double bx = g.name.right() + kBadgeGap;
  if (note) {
    g.noteBadge = QRectF(bx, midY - kNoteBadgeSize / 2, kNoteBadgeSize, kNoteBadgeSize);
    bx += kNoteBadgeSize + kBadgeGap;
  }
  if (link) g.linkBadge = QRectF(bx, midY - kLinkBadgeSize / 2, kLinkBadgeSize, kLinkBadgeSize);
  double x = nameEnd;
  for (FileColumn c : l.columns) {
    const FileColumnSpec& s = columnSpec(c);
    g.cells.append({c, QRectF(x + s.spacing, g.row.top() + kRowPadV, s.width, l.rowHeight - 2 * kRowPadV)});
    x += s.spacing + s.width;
  }
  const QRectF bounds(0, g.row.top(), width, l.rowHeight);
  g.icon = mirroredIn(g.icon, bounds);
  g.name = mirroredIn(g.name, bounds);
  if (g.noteBadge) g.noteBadge = mirroredIn(*g.noteBadge, bounds);
  if (g.linkBadge) g.linkBadge = mirroredIn(*g.linkBadge, bounds);
  for (auto& [c, r] : g.cells) r = mirroredIn(r, bounds);
  return g;
}

QString FileListView::cellText(FileColumn column, const FileItem& item) const {
  const QLocale locale = env_.texts->locale();
  switch (column) {
    case FileColumn::size:
      if (item.isDirectory) {
        // This only reads a size; paintRow() is what requests it. A folder without a known size
        // shows a dash.
        const std::optional<qint64> size = env_.folderSizes ? env_.folderSizes->size(item) : std::nullopt;
        return size ? Formatters::bytes(*size) : QStringLiteral("—");
      }
      return Formatters::bytes(item.size);
    case FileColumn::modified:
      return Formatters::date(item.modified, locale);
    case FileColumn::firstSaved:
      return Formatters::date(item.addedOn, locale);
    case FileColumn::kind:
      return item.kindDescription(*env_.texts);
  }
  return {};
}

// The rectangle handed over by the delegate is not used; rowGeometry() supplies it, as it does for
// the tooltip's hit test.
void FileListView::paintRow(QPainter& p, int row, const QRect&) const {
  if (row < 0 || row >= model_->rowCount()) return;
  const FileItem& item = model_->item(row);
  const RowGeometry g = rowGeometry(row);
  const Palette palette = environmentPalette(this);
  // The restore() at the end has its matching save() outside this function, so a return added in
  // between would leave the painter's state unbalanced.
  const ItemLook look = beginItem(p, item);
  const double base = p.opacity();
  if (const auto fill = look.fill(palette)) p.fillRect(g.row, *fill);
  if (interaction_->dropTarget() == item.url) DropHighlight::paint(p, g.row, true, 5, palette);
  // Icons are asked for in device pixels and rounded up: a width of 18 at a ratio of 1.25 asks for
  // 23.
  const int pixels = int(std::ceil(g.icon.width() * devicePixelRatioF()));
  if (env_.icons) {
    p.setOpacity(base * (item.isHidden ? ItemLook::kHiddenIconOpacity : 1.0));
    const QImage icon = env_.icons->icon(item, pixels, palette.textTertiary);
    iconStamps_.draw(p, aspectFitted(g.icon, icon.size()), icon);
  }
  p.setOpacity(base * (item.isHidden ? ItemLook::kHiddenNameOpacity : 1.0));
  p.setFont(kitFont(placement().nameFontSize));
  p.setPen(look.text(palette));
  p.drawText(g.name, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, g.shownName);
  p.setOpacity(base);
  if (g.noteBadge) paintSymbol(p, QStringLiteral("note.text"), *g.noteBadge, kNoteBadgeSize, palette.disk);
  const QColor secondary = look.secondary(palette);
  if (g.linkBadge)
    paintSymbol(p, QStringLiteral("arrow.turn.up.right"), *g.linkBadge, kLinkBadgeSize, secondary);
  // The font is set before the loop because p.fontMetrics() measures with it when the cell texts
  // are elided.
  p.setFont(kitFont(kCellFontSize));
  p.setPen(secondary);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  for (const auto& [c, r] : g.cells) {
    // A folder's size is measured once its cell is on screen.
    if (c == FileColumn::size && item.isDirectory && env_.folderSizes) env_.folderSizes->request(item);
    const bool trailing = columnSpec(c).trailing;
    const Qt::Alignment align = (trailing != rtl) ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(r, align | Qt::AlignVCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(cellText(c, item), Qt::ElideRight, int(r.width())));
  }
  p.restore();
}

std::optional<QRectF> FileListView::marqueeRect() const {
  if (!marqueeRect_) return std::nullopt;
  // Taking the scroll offset off again turns the content rectangle into one the viewport can
  // paint.
  return marqueeRect_->translated(0, -verticalOffset());
}

void FileListView::paintEvent(QPaintEvent* event) {
  {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), environmentPalette(this).windowBackground);
  }
  // Without this layout, each row would measure all columns and header titles again, more than
  // once. It is dropped right after the rows, so that clicks and tooltips measure the current
  // width.
  paintLayout_ = measurePlacement();
  QTreeView::paintEvent(event);
  paintLayout_.reset();
  if (const auto r = marqueeRect()) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const Palette palette = environmentPalette(this);
    // A drag straight down or across has no width or no height; the minimum of 1 keeps it visible
    // as a line.
    const QRectF box(r->topLeft(), QSizeF(std::max(1.0, r->width()), std::max(1.0, r->height())));
    p.fillPath(roundedRect(box, 2), withOpacity(palette.accent, 0.13));
    strokeInside(p, box, 2, withOpacity(palette.accent, 0.55), 1);
  }
}

bool FileListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && env_.notes) {
    auto* e = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(e->pos());
    if (index.isValid()) {
      const RowGeometry g = rowGeometry(index.row());
      // Both positions are in viewport coordinates, already mirrored for right-to-left, so they
      // compare directly.
      if (g.noteBadge && g.noteBadge->contains(e->pos())) {
        QToolTip::showText(e->globalPos(),
                           plainTip(env_.notes->firstNote(model_->item(index.row()).url).value_or(QString())),
                           viewport());
        return true;
      }
    }
    // Away from a note badge an open tip is hidden and the event ends here, so the base class
    // shows no tip of its own while notes are available.
    QToolTip::hideText();
    return true;
  }
  return QTreeView::viewportEvent(event);
}

std::unique_ptr<QMenu> FileListView::makeColumnMenu(QWidget* parent) const {
  auto menu = std::make_unique<QMenu>(parent);
  menu->addAction(env_.texts->t(QStringLiteral("columns.menuTitle")))->setEnabled(false);
  // These are the columns that fit now, as against those switched on. One that is on but does not
  // fit stays checked and has the reason added to its label.
  const QList<FileColumn> shown = placement().columns;
  for (FileColumn c : kFileColumns) {
    const bool on = env_.app->visibleColumns().contains(c);
    QString label = env_.texts->t(labelKey(c));
    if (on && !shown.contains(c))
      label += QStringLiteral(" — ") + env_.texts->t(QStringLiteral("column.tooNarrow"));
    QAction* a = menu->addAction(label);
    a->setCheckable(true);
    a->setChecked(on);
    // The action captures the app state and the column, not this view, and the app is the
    // connection's context, so toggling does not go through the view.
    AppState* app = env_.app;
    connect(a, &QAction::triggered, app, [app, c] { app->toggleColumn(c); });
  }
  return menu;
}

}  // namespace navrillo
