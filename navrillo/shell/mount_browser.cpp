/*
 * Browses one folder at a time, with load() as the single way to change or re-read it: the first
 * show, a click on a folder, the up button and a change notice all end there. load() empties the
 * list and starts a read whose result arrives later and fills the model; refreshChrome() brings
 * the controls in line both times. The constructor only builds the widgets. The browser paints the
 * header itself, and a delegate paints the rows, asking the browser which entry is hovered.
 */
#include "shell/mount_browser.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "cloud/mounts.hpp"
#include "foundation/app_state.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/plain_text.hpp"
#include "foundation/localization.hpp"
#include "shell/detail/folder_reads.hpp"
#include "shell/detail/sidebar_controls.hpp"
#include "tools/drag_drop.hpp"

namespace navrillo {

namespace {

// "Open in Pane" on an accent capsule.
class CapsuleButton : public QAbstractButton {
 public:
  CapsuleButton(const QString& text, std::function<void()> action) {
    setText(text);
    setToolTip(plainTip(text));
    setFocusPolicy(Qt::NoFocus);
    // Calling an empty std::function throws, so without an action the click stays unconnected.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  }
  // Padding 8, symbol 12, gap 4, then the text and 8 again. paintEvent() has the same sums written
  // out, 24 as the label's start and 32 as all that is not text, so they change together.
  QSize sizeHint() const override {
    const QFontMetricsF fm(kitFont(10.5, QFont::Medium));
    return {int(std::ceil(8 + 12 + 4 + fm.horizontalAdvance(text()) + 8)), int(std::ceil(fm.height() + 8))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(QRectF(rect())), withOpacity(palette.accent, 0.14));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF all(rect());
    const QRectF symbol = mirrored(QRectF(8, 0, 12, height()), all, rtl);
    const QRectF label = mirrored(QRectF(24, 0, width() - 32, height()), all, rtl);
    paintSymbol(p, QStringLiteral("arrow.up.forward.square"), symbol, 10, palette.accent);
    p.setFont(kitFont(10.5, QFont::Medium));
    p.setPen(palette.accent);
    p.drawText(label, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
  }
};

class EntryDelegate : public QStyledItemDelegate {
 public:
  explicit EntryDelegate(MountBrowser* browser) : QStyledItemDelegate(browser), browser_(browser) {}
  // The 18 is the icon's side and the 12 the inset of 6 above and below in paint(), so a font up
  // to 18 high gives rows of 30. The height must not depend on the entry, because the list is set
  // to uniform item sizes.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), int(std::ceil(std::max(18.0, QFontMetricsF(kitFont(11.5)).height()) + 12))};
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Palette palette = environmentPalette(browser_);
    const FileItem item = browser_->model().item(index.row());
    const bool rtl = browser_->layoutDirection() == Qt::RightToLeft;
    const QRectF row(option.rect);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (browser_->hovered() == item.url) p->fillRect(row, palette.surfaceHover);
    // The pieces are laid out left to right, then each is mirrored within the row. In a row of 500
    // the icon spans 14 to 32 and the name starts at 41; for a folder, whose chevron takes 476 to
    // 486, the name ends at 468.
    const QRectF inner = row.adjusted(14, 6, -14, -6);
    const QRectF icon = mirrored(QRectF(inner.left(), inner.center().y() - 9, 18, 18), row, rtl);
    paintItemIcon(*p, item, icon, palette.textSecondary);
    QString trailing;
    double trailingWidth = 10;
    p->setFont(kitFont(10));
    if (!item.isDirectory) {
      trailing = Formatters::bytes(item.size);
      // Measured with the font set above; the name gets what this width and a gap of 8 leave.
      trailingWidth = QFontMetricsF(p->font()).horizontalAdvance(trailing);
    }
    const QRectF end =
        mirrored(QRectF(inner.right() - trailingWidth, inner.top(), trailingWidth, inner.height()), row, rtl);
    if (item.isDirectory) {
      paintSymbol(*p, rtl ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"), end, 9,
                  palette.textTertiary);
    } else {
      p->setPen(palette.textTertiary);
      p->drawText(end, Qt::AlignVCenter | Qt::AlignHCenter, trailing);
    }
    const double nameLeft = inner.left() + 18 + 9;
    const QRectF name =
        mirrored(QRectF(nameLeft, inner.top(), inner.right() - trailingWidth - 8 - nameLeft, inner.height()),
                 row, rtl);
    p->setFont(kitFont(11.5));
    p->setPen(palette.textPrimary);
    p->drawText(
        name, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
        QFontMetricsF(p->font()).elidedText(Formatters::shownName(item.name), Qt::ElideMiddle, name.width()));
    p->restore();
  }

 private:
  MountBrowser* browser_;
};

// Rows drag their file: the panes see it as the current drag.
class EntryList : public QListView {
 public:
  explicit EntryList(DragState& drag) : drag_(drag) {}

 protected:
  // The paths are announced first because QListView::startDrag() runs the whole drag before it
  // returns, and a pane would find no current drag until then. Selection is single, so there is at
  // most one path.
  void startDrag(Qt::DropActions actions) override {
    QList<QString> urls;
    for (const QModelIndex& i : selectedIndexes()) urls.append(i.data(FolderListModel::PathRole).toString());
    drag_.begin(urls);
    QListView::startDrag(actions);
  }

 private:
  DragState& drag_;
};

}  // namespace

MountBrowser::MountBrowser(const CloudMount& mount, AppState& app, LocalizationManager& texts,
                           DragState& drag, QWidget* parent)
    : MountBrowser(mount.url, mount.title(), mount.subtitle(), mount.provider, app, texts, drag, parent) {}

// With no provider, the header falls back to the folder symbol in the accent colour.
MountBrowser::MountBrowser(const QString& folder, const QString& title, AppState& app,
                           LocalizationManager& texts, DragState& drag, QWidget* parent)
    : MountBrowser(folder, title, FileSystemService::parentOf(folder), std::nullopt, app, texts, drag,
                   parent) {}

MountBrowser::MountBrowser(QString root, QString title, std::optional<QString> subtitle,
                           std::optional<CloudProvider> provider, AppState& app, LocalizationManager& texts,
                           DragState& drag, QWidget* parent)
    : QWidget(parent),
      root_(std::move(root)),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      provider_(provider),
      app_(app),
      texts_(texts) {
  resize(kSize);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // An empty spacer for the header that paintEvent() draws; its height equals the 60 in
  // headerGeometry().
  header_ = new QWidget;
  header_->setFixedHeight(60);
  header_->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(header_);
  column->addWidget(new PanelDivider);

  auto* crumbRow = new QWidget;
  auto* crumbs = new QHBoxLayout(crumbRow);
  crumbs->setContentsMargins(14, 7, 14, 7);
  crumbs->setSpacing(5);
  up_ = new SymbolButton({}, QSizeF(16, 16), 9, Tone::accent);
  connect(up_, &QAbstractButton::clicked, this, [this] { goUp(); });
  crumbs->addWidget(up_);
  crumb_ =
      new detail::TextRow({}, {10, QFont::Medium, Tone::secondary, Qt::AlignLeading, 0, Qt::ElideMiddle});
  crumbs->addWidget(crumb_, 1);
  openInPane_ = new CapsuleButton(texts.t(QStringLiteral("cloud.openInPane")), [this] { openInPane(); });
  crumbs->addWidget(openInPane_);
  column->addWidget(crumbRow);
  column->addWidget(new PanelDivider);

  auto* area = new QWidget;
  stack_ = new QStackedLayout(area);
  empty_ = new detail::TextRow(texts.t(QStringLiteral("cloud.emptyFolder")),
                               {11, QFont::Normal, Tone::tertiary, Qt::AlignHCenter});
  list_ = new EntryList(drag);
  list_->setModel(&model_);
  list_->setItemDelegate(new EntryDelegate(this));
  list_->setFrameShape(QFrame::NoFrame);
  // Hovering needs mouse moves with no button held, which Qt sends only with tracking on.
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  list_->setUniformItemSizes(true);
  list_->viewport()->setAutoFillBackground(false);
  list_->viewport()->installEventFilter(this);
  model_.setDraggable(true);
  stack_->addWidget(empty_);
  stack_->addWidget(list_);
  column->addWidget(area, 1);
  column->addWidget(new PanelDivider);
  count_ = new detail::TextRow({}, {9.5, QFont::Normal, Tone::tertiary, Qt::AlignLeading, 14});
  count_->setFixedHeight(int(std::ceil(QFontMetricsF(kitFont(9.5)).height() + 14)));
  auto* hint = new detail::TextRow(texts.t(QStringLiteral("cloud.dragHint")),
                                   {9.5, QFont::Normal, Tone::tertiary, Qt::AlignTrailing, 14});
  auto* footer = new QHBoxLayout;
  footer->setSpacing(6);
  footer->addWidget(count_, 1);
  footer->addWidget(hint);
  column->addLayout(footer);

  connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) { activate(model_.item(i.row())); });
  // A notice without a path reloads whatever is shown. Otherwise its path must equal the shown
  // folder after cleanPath(), which drops a trailing slash, for example. Only this side is
  // cleaned, so the notice has to carry a clean path.
  connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
          [this](const QString& name, const std::optional<QString>& object) {
            if (name != kExplorerContentsChanged) return;
            if (!object || *object == QDir::cleanPath(shownFolder())) load(shownFolder());
          });
  // Comes last because it uses the up button, crumb, count and stack made above.
  refreshChrome();
}

QString MountBrowser::breadcrumbLabel() const {
  return isAtRoot() ? title_ : FileSystemService::lastComponent(shownFolder());
}
QString MountBrowser::footerCount() const {
  return texts_.plural(QStringLiteral("pane.itemCount"), entries().size());
}
QWidget* MountBrowser::upButton() const {
  return up_;
}
bool MountBrowser::showsEmptyText() const {
  return stack_->currentWidget() == empty_;
}

// Derives everything from root_, current_ and the model, so it must run after a change to any of
// these. Back points right in a right-to-left layout. The empty text also stands while a listing
// is awaited, since the model is empty then.
void MountBrowser::refreshChrome() {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  up_->setSymbol(rtl ? QStringLiteral("chevron.right") : QStringLiteral("chevron.left"));
  up_->setVisible(!isAtRoot());
  crumb_->setText(breadcrumbLabel());
  count_->setText(footerCount());
  // Neither pointer type converts to the other, so one is cast to QWidget* to give the conditional
  // a type.
  stack_->setCurrentWidget(entries().isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

// Takes the path by value so that a caller can pass an entry's own url, although the entries are
// cleared here. current_ is set before refreshChrome(), which reads it for the crumb and the up
// button.
void MountBrowser::load(QString folder) {
  current_ = folder;
  model_.setItems({});
  hovered_.reset();
  refreshChrome();
  const auto order = FolderReads::Order::directoriesFirst;
  // The numbers run on across folders. If reads 1 and 2 are of the same folder and 2 ends first,
  // shownRead_ is 2 and 1 is dropped; if 1 ends first, it is shown until 2 replaces it.
  const quint64 mine = ++reads_;
  FolderReads::shared().read(this, folder, order, [this, folder, mine](FolderRead read) {
    // Only the folder still shown takes its listing. An older read of the same folder counts too
    // while nothing newer is shown, but one that ends after a newer read must not bring back what
    // the folder held before.
    if (shownFolder() != folder || mine < shownRead_) return;
    shownRead_ = mine;
    model_.setItems(read.itemsOrEmpty());
    refreshChrome();
  });
}

// Goes by isNavigable(), while the row's chevron goes by isDirectory, so a directory that is not
// navigable is handed to the app and not entered.
void MountBrowser::activate(const FileItem& item) {
  if (item.isNavigable()) return load(item.url);
  app_.open(item, *app_.activePane());
}

// Does nothing at the root, which keeps browsing from climbing above it. isAtRoot() compares plain
// strings, so parentOf() has to yield the root spelled as in root_.
void MountBrowser::goUp() {
  if (!isAtRoot()) load(FileSystemService::parentOf(shownFolder()));
}

void MountBrowser::openInPane() {
  app_.activePane()->navigate(shownFolder());
}

void MountBrowser::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Showing the browser again reads nothing: it still has its folder and entries.
  if (!loadedOnce_) {
    loadedOnce_ = true;
    load(shownFolder());
  }
}

// Only watches: returning false lets the list go on to handle clicks and drags. Moves within one
// row cause no repaint, as the hovered entry stays the same. load() clears the hover, so after a
// reload no row is lit until the mouse moves.
bool MountBrowser::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      const QModelIndex i = list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      const std::optional<QString> now = i.isValid() ? std::optional(model_.item(i.row()).url) : std::nullopt;
      if (now != hovered_) {
        hovered_ = now;
        list_->viewport()->update();
      }
    } else if (event->type() == QEvent::Leave) {
      hovered_.reset();
      list_->viewport()->update();
    }
  }
  return false;
}

// Centres the texts as one block in the header. With line heights of 16 and 13, for example, the
// block is 31 high with its gap of 2, so the title starts at 14.5 and the subtitle at 32.5. At a
// width of 500 the title runs from 60 to 478.
MountBrowser::HeaderGeometry MountBrowser::headerGeometry() const {
  const Palette palette = environmentPalette(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF bounds(0, 0, width(), 60);
  HeaderGeometry g;
  g.badge = QRectF(14, 12, 36, 36);
  g.tint = provider_ ? navrillo::tint(*provider_) : palette.accent;
  g.badgeOpacity = palette.usesGlassEffect ? 0.18 : 0.3;
  const double x = g.badge.right() + 10;
  const double titleH = QFontMetricsF(kitFont(13, QFont::DemiBold)).height();
  if (subtitle_) {
    const double subH = QFontMetricsF(kitFont(10.5)).height();
    const double top = bounds.center().y() - (titleH + 2 + subH) / 2;
    g.title = QRectF(x, top, bounds.right() - 14 - 8 - x, titleH);
    g.subtitle = QRectF(x, top + titleH + 2, g.title.width(), subH);
  } else {
    g.title = QRectF(x, bounds.center().y() - titleH / 2, bounds.right() - 14 - 8 - x, titleH);
  }
  if (rtl) {
    g.badge = mirrored(g.badge, bounds, true);
    g.title = mirrored(g.title, bounds, true);
    if (g.subtitle) g.subtitle = mirrored(*g.subtitle, bounds, true);
  }
  return g;
}

void MountBrowser::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette.windowBackground);
  const HeaderGeometry g = headerGeometry();
  // One tint serves twice: faint for the badge, then at full strength for the symbol on it.
  p.fillPath(roundedRect(g.badge, 8), withOpacity(g.tint, g.badgeOpacity));
  if (provider_) {
    const QRectF icon(g.badge.center().x() - 9, g.badge.center().y() - 9, 18, 18);
    p.fillPath(providerIconPath(*provider_, icon), g.tint);
  } else {
    paintSymbol(p, QStringLiteral("folder.fill"), g.badge, 15, g.tint);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const Qt::Alignment leading = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  p.setFont(kitFont(13, QFont::DemiBold));
  p.setPen(palette.textPrimary);
  p.drawText(g.title, leading, QFontMetricsF(p.font()).elidedText(title_, Qt::ElideRight, g.title.width()));
  if (g.subtitle) {
    p.setFont(kitFont(10.5));
    p.setPen(palette.textSecondary);
    // subtitle_ holds a value here, because headerGeometry() sets g.subtitle only when it does.
    // Cutting the middle keeps the start of a path and its last folder in view.
    p.drawText(*g.subtitle, leading,
               QFontMetricsF(p.font()).elidedText(*subtitle_, Qt::ElideMiddle, g.subtitle->width()));
  }
}

}  // namespace navrillo
