/*
 * Shows a folder's rows at full height, with the item view reduced to layout and drawing. A press
 * and release on one row reach activate(), which opens the item through the app or toggles it in
 * the model. When the model signals that a row was unfolded or folded, the view follows and fit()
 * sets the widget's height anew. Painting and click testing share layoutRow(), and the heights
 * used by view and widget both come from rowHeight().
 */
#include "shell/inline_folder_tree.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>

#include "foundation/app_state.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/localization.hpp"
#include "shell/detail/sidebar_controls.hpp"

namespace navrillo {

namespace {

double lineHeight(double size) {
  return QFontMetricsF(kitFont(size)).height();
}

class TreeView : public QTreeView {
 public:
  explicit TreeView(InlineFolderTree* tree) : QTreeView(tree), tree_(tree) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Rows can come and go while the button is down. A persistent index moves with its row and
    // turns invalid if the row is removed, where a plain index could name another row by the
    // release.
    pressed_ = e->button() == Qt::LeftButton ? QPersistentModelIndex(indexAt(e->position().toPoint()))
                                             : QPersistentModelIndex();
    e->accept();
  }
  // A double click is two single clicks.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const QModelIndex at = indexAt(e->position().toPoint());
    // Two invalid indexes compare equal, so without isValid() a press and release in empty space
    // would count as a click.
    if (e->button() == Qt::LeftButton && at.isValid() && at == pressed_) tree_->activate(at, e->position());
    pressed_ = QPersistentModelIndex();
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }

 private:
  InlineFolderTree* tree_;
  QPersistentModelIndex pressed_;
};

class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(InlineFolderTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

  // Rounds up per row exactly as contentHeight() does; if the two differed, the last row would be
  // cut off or a gap would open below it.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool placeholder = index.data(FolderTreeModel::PlaceholderRole).toBool();
    return {option.rect.width(),
            int(std::ceil(InlineFolderTree::rowHeight(placeholder, tree_->fontScale(), tree_->iconScale())))};
  }

  void paint(QPainter* p, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const Palette palette = environmentPalette(tree_);
    // Taken from the tree and not from the style option, so the chevron is drawn where activate()
    // tests for it.
    const auto g = tree_->rowGeometry(index);
    const Qt::Alignment leading =
        tree_->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.data(FolderTreeModel::PlaceholderRole).toBool()) {
      const bool loading = index.data(FolderTreeModel::LoadingRole).toBool();
      if (g.spinner) {
        QPen pen(palette.textTertiary, 1.4, Qt::SolidLine, Qt::RoundCap);
        p->setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign
        // makes a growing angle turn clockwise. The inset of 1 leaves room for the outer half of
        // the pen, 0.7.
        p->drawArc(g.spinner->adjusted(1, 1, -1, -1), int(-tree_->spinnerAngle() * 16), 270 * 16);
      }
      p->setFont(kitFont(10 * tree_->fontScale()));
      p->setPen(palette.textTertiary);
      p->drawText(g.text, Qt::AlignVCenter | leading, tree_->placeholderText(loading));
    } else {
      if (index.data(FolderTreeModel::NavigableRole).toBool()) {
        const bool open = index.data(FolderTreeModel::ExpandedRole).toBool();
        const bool rtl = tree_->layoutDirection() == Qt::RightToLeft;
        const QString chevron =
            open ? QStringLiteral("chevron.down")
                 : (rtl ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"));
        paintSymbol(*p, chevron, g.chevron, g.chevronSize, palette.textTertiary);
      }
      const FileItem item = tree_->model().item(index);
      paintItemIcon(*p, item, g.icon, palette.textSecondary);
      p->setFont(kitFont(g.nameSize));
      p->setPen(palette.textSecondary);
      const QString name = QFontMetricsF(p->font()).elidedText(Formatters::shownName(item.name),
                                                               Qt::ElideMiddle, g.name.width());
      p->drawText(g.name, Qt::AlignVCenter | leading, name);
    }
    p->restore();
  }

 private:
  InlineFolderTree* tree_;
};

}  // namespace

InlineFolderTree::InlineFolderTree(QString root, AppState& app, LocalizationManager& texts, QWidget* parent)
    : QWidget(parent), app_(app), texts_(texts), model_(std::move(root)), view_(new TreeView(this)) {
  view_->setModel(&model_);
  view_->setItemDelegate(new RowDelegate(this));
  view_->setHeaderHidden(true);
  view_->setRootIsDecorated(false);
  view_->setIndentation(0);
  // Stops only the user from expanding rows; setExpanded() below still works, which leaves the
  // model in charge of what is open.
  view_->setItemsExpandable(false);
  view_->setExpandsOnDoubleClick(false);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setAnimated(!Motion::reduced());
  QPalette clear = view_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  view_->setPalette(clear);
  view_->viewport()->setAutoFillBackground(false);
  // The view has to expand first: contentHeight() walks the rows the view shows and would
  // otherwise miss the new ones.
  connect(&model_, &FolderTreeModel::unfolded, this, [this](const QModelIndex& index, bool open) {
    view_->setExpanded(index, open);
    fit();
  });
  connect(&model_, &QAbstractItemModel::rowsInserted, this, [this] { fit(); });
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, [this] { fit(); });
  // start() on a running timer begins its interval again, so a quick run of changes could hold the
  // spinner still; hence the isActive() test.
  connect(&model_, &QAbstractItemModel::dataChanged, this, [this] {
    if (!model_.loading().isEmpty() && !Motion::reduced() && !spin_.isActive()) spin_.start();
    view_->viewport()->update();
  });
  spin_.setInterval(80);
  // Each tick of 80 ms adds 30 degrees, a full turn in 12 ticks or 960 ms; 330 + 30 wraps to 0.
  // The timer stops itself once nothing is loading.
  connect(&spin_, &QTimer::timeout, this, [this] {
    if (model_.loading().isEmpty()) return spin_.stop();
    spinnerAngle_ = std::fmod(spinnerAngle_ + 30, 360);
    view_->viewport()->update();
  });
  // Comes after the connections so that no signal caused by this read is missed.
  model_.loadIfNeeded(model_.root());
  fit();
}

double InlineFolderTree::fontScale() const {
  return app_.fontScale();
}
double InlineFolderTree::iconScale() const {
  return app_.iconScale();
}

QString InlineFolderTree::placeholderText(bool loading) const {
  return texts_.t(loading ? QStringLiteral("tree.loading") : QStringLiteral("pane.empty"));
}

// The tallest part decides, plus a margin. At both scales 1 an item row is at least 14 + 3 = 17
// high, and a placeholder row at least 14, its spinner of 10 plus 4.
double InlineFolderTree::rowHeight(bool placeholder, double fontScale, double iconScale) {
  if (placeholder) return std::max(lineHeight(10 * fontScale), 10.0) + 4;
  return std::max({std::max(14 * fontScale, 14.0), 13 * iconScale, lineHeight(11.5 * fontScale)}) + 3;
}

// Moves x along by each part's width and gap, and mirrors the result at the end. At depth 2, both
// scales 1, in a row from 0 to 200, the chevron spans 28 to 42, the icon 46 to 59, and the name
// starts at 63 and is 129 wide.
InlineFolderTree::RowGeometry InlineFolderTree::layoutRow(QRectF row, int depth, bool placeholder,
                                                          bool loading, double fontScale, double iconScale,
                                                          bool rtl) {
  RowGeometry g;
  g.row = row;
  const double midY = row.center().y();
  if (placeholder) {
    double x = row.left() + depth * kIndent + 22;
    if (loading) {
      g.spinner = QRectF(x, midY - 5, 10, 10);
      x += 10 + 5;
    }
    // In a deep or narrow row x can pass the right edge; the width is then 0 and not negative.
    g.text = QRectF(x, row.top() + 2, std::max(0.0, row.right() - 6 - x), row.height() - 4);
  } else {
    const double side = std::max(14 * fontScale, 14.0);
    double x = row.left() + depth * kIndent + 6;
    g.chevron = QRectF(x, midY - side / 2, side, side);
    x += side + 4;
    const double icon = 13 * iconScale;
    g.icon = QRectF(x, midY - icon / 2, icon, icon);
    x += icon + 4;
    g.name = QRectF(x, row.top() + 1.5, std::max(0.0, row.right() - 6 - 2 - x), row.height() - 3);
    g.nameSize = 11.5 * fontScale;
    g.chevronSize = 8 * fontScale;
  }
  if (rtl) {
    for (QRectF* r : {&g.chevron, &g.icon, &g.name, &g.text}) *r = mirrored(*r, row, true);
    if (g.spinner) g.spinner = mirrored(*g.spinner, row, true);
  }
  return g;
}

// Takes only the vertical position from the view and stretches the row over the viewport, in the
// same coordinates as the mouse positions given to activate().
InlineFolderTree::RowGeometry InlineFolderTree::rowGeometry(const QModelIndex& index) const {
  QRectF row = view_->visualRect(index);
  row.setLeft(0);
  row.setWidth(view_->viewport()->width());
  return layoutRow(row, index.data(FolderTreeModel::DepthRole).toInt(),
                   index.data(FolderTreeModel::PlaceholderRole).toBool(),
                   index.data(FolderTreeModel::LoadingRole).toBool(), fontScale(), iconScale(),
                   layoutDirection() == Qt::RightToLeft);
}

// Placeholder rows ignore clicks, and an item that is not navigable opens even when clicked in the
// chevron's space. activePane() must return a pane, as it is dereferenced at once.
void InlineFolderTree::activate(const QModelIndex& index, QPointF at) {
  if (index.data(FolderTreeModel::PlaceholderRole).toBool()) return;
  const FileItem item = model_.item(index);
  // The chevron's whole frame takes the click.
  if (item.isNavigable() && rowGeometry(index).chevron.contains(at)) return model_.toggle(index);
  app_.open(item, *app_.activePane());
}

// Starts from the 3 px that resizeEvent() leaves above and below the view; indexBelow() then skips
// rows in closed folders. Rounding each row matters: three rows of 17.4 take 54, while their
// rounded sum would be 53.
int InlineFolderTree::contentHeight() const {
  double h = 6;
  for (QModelIndex i = model_.index(0, 0); i.isValid(); i = view_->indexBelow(i))
    h += std::ceil(rowHeight(i.data(FolderTreeModel::PlaceholderRole).toBool(), fontScale(), iconScale()));
  return int(std::ceil(h));
}

void InlineFolderTree::fit() {
  const int h = contentHeight();
  setFixedHeight(h);
}

void InlineFolderTree::resizeEvent(QResizeEvent*) {
  // This inset is the 6 that contentHeight() starts with, so the two change together.
  view_->setGeometry(0, 3, width(), height() - 6);
}

void InlineFolderTree::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(QRectF(rect()), 7), withOpacity(environmentPalette(this).surface, 0.55));
}

}  // namespace navrillo
