/*
 * Lets the user walk through local folders and hands the chosen paths to a callback. A chip, the
 * up button or a row's enter button leads to goTo, which drops the selection and starts a read
 * through load; the read's callback fills model_ or failure_, and refresh copies the state into
 * the widgets. The list and its delegate share enterButton, so the drawn chevron and the clickable
 * area agree. The constructor reads no folder: the first showEvent does. texts_ and cloud_ are
 * references and must outlive the panel.
 */
#include "shell/folder_chooser.hpp"

#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "cloud/accounts.hpp"
#include "foundation/defaults.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/plain_text.hpp"
#include "foundation/localization.hpp"
#include "shell/detail/folder_reads.hpp"
#include "shell/detail/sidebar_controls.hpp"

namespace navrillo {

namespace {

// A shortcut chip: symbol and name on a capsule, accent-tinted while its folder is shown.
class Chip : public QAbstractButton {
 public:
  // The parameter has been moved into place_ by the time the body runs, so the body reads the
  // member. The action is tested before connecting because calling an empty std::function throws.
  Chip(FolderChooser::Place place, std::function<void()> action) : place_(std::move(place)) {
    setText(place_.name);
    setToolTip(plainTip(place_.url));
    setFocusPolicy(Qt::NoFocus);
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  }
  const FolderChooser::Place& place() const { return place_; }
  void setHighlighted(bool on) {
    highlighted_ = on;
    update();
  }
  // The widths must match paintEvent: 7 margin, 10 symbol, 4 gap, text, 7 margin. Text 40 wide
  // makes a chip of 68, where paintEvent starts the text at 21 and gives it 68 - 28 = 40.
  QSize sizeHint() const override {
    const QFontMetricsF fm(kitFont(10));
    return {int(std::ceil(7 + 10 + 4 + fm.horizontalAdvance(text()) + 7)), int(std::ceil(fm.height() + 6))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(QRectF(rect())),
               highlighted_ ? withOpacity(palette.accent, 0.22) : palette.surfaceHover);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF all(rect());
    paintSymbol(p, place_.symbol, mirrored(QRectF(7, 0, 10, height()), all, rtl), 9, palette.textSecondary);
    p.setFont(kitFont(10));
    p.setPen(palette.textSecondary);
    p.drawText(mirrored(QRectF(21, 0, width() - 28, height()), all, rtl),
               Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
  }

 private:
  FolderChooser::Place place_;
  bool highlighted_ = false;
};

// Draws a row as icon, name and, for a navigable entry, a chevron. Selection comes from the
// model's SelectedRole, because the view's own selection is switched off.
class ChooserDelegate : public QStyledItemDelegate {
 public:
  explicit ChooserDelegate(FolderChooser* chooser) : QStyledItemDelegate(chooser), chooser_(chooser) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // The 8 covers the 4 above and 4 below that paint takes off; the minimum of 16 leaves room for
    // the enter button, so rows are at least 24 high.
    return {option.rect.width(), int(std::ceil(std::max(16.0, QFontMetricsF(kitFont(11)).height()) + 8))};
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Palette palette = environmentPalette(chooser_);
    const bool rtl = chooser_->layoutDirection() == Qt::RightToLeft;
    const bool selected = index.data(FolderListModel::SelectedRole).toBool();
    const bool navigable = index.data(FolderListModel::NavigableRole).toBool();
    const QRectF row(option.rect);
    // The view hands the same painter to one row after another, so the pen, font and hints set
    // here must not leak out.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (selected) p->fillRect(row, palette.selection);
    const QRectF inner = row.adjusted(10, 4, -10, -4);
    const QRectF icon = mirrored(QRectF(inner.left(), inner.center().y() - 7, 14, 14), row, rtl);
    const FileItem item = static_cast<const FolderListModel*>(index.model())->item(index.row());
    paintItemIcon(*p, item, icon, selected ? palette.textOnSelection : palette.textSecondary);
    double end = inner.right();
    // Asked for with rtl false so that the rectangle stays in left-to-right coordinates: end is
    // measured from it before mirroring. Passing the real direction would mirror the chevron
    // twice.
    if (const auto enter = FolderChooser::enterButton(row, navigable, false)) {
      paintSymbol(*p, rtl ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"),
                  mirrored(*enter, row, rtl), 9, selected ? palette.textOnSelection : palette.textTertiary);
      end = enter->left() - 4;
    }
    // The 20 is the icon's 14 plus a gap of 6. In a row 330 wide starting at 0, inner runs from 10
    // to 320 and the chevron starts at 304, so the name runs from 30 to 300; without a chevron it
    // ends at 320.
    const QRectF name = mirrored(
        QRectF(icon.width() + inner.left() + 6, inner.top(), end - inner.left() - 20, inner.height()), row,
        rtl);
    p->setFont(kitFont(11));
    p->setPen(selected ? palette.textOnSelection : palette.textPrimary);
    p->drawText(
        name, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
        QFontMetricsF(p->font()).elidedText(Formatters::shownName(item.name), Qt::ElideMiddle, name.width()));
    p->restore();
  }

 private:
  FolderChooser* chooser_;
};

// Clicks on a row: the enter button enters a folder, anywhere else toggles the row.
class ChooserList : public QListView {
 public:
  explicit ChooserList(FolderChooser* chooser) : chooser_(chooser) {}

 protected:
  // Press and move are swallowed so that QListView starts no selection or drag of its own; the
  // release does the work.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { mouseReleaseEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    const QModelIndex i = indexAt(e->position().toPoint());
    if (!i.isValid() || e->button() != Qt::LeftButton) return;
    const auto* model = static_cast<const FolderListModel*>(i.model());
    const FileItem item = model->item(i.row());
    const QRectF row(visualRect(i));
    // The real direction is passed here, unlike in the delegate, because the click arrives in
    // coordinates that are already mirrored.
    const auto enter =
        FolderChooser::enterButton(row, item.isNavigable(), layoutDirection() == Qt::RightToLeft);
    if (enter && enter->contains(e->position())) return chooser_->goTo(item.url);
    chooser_->toggle(item);
  }

 private:
  FolderChooser* chooser_;
};

}  // namespace

FolderChooser::FolderChooser(QString title, bool allowsFiles, bool allowsMultiple, QString start,
                             std::function<void(QList<QString>)> onPick, std::function<void()> onCancel,
                             LocalizationManager& texts, CloudAccountStore& cloud, QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      allowsFiles_(allowsFiles),
      allowsMultiple_(allowsMultiple),
      start_(std::move(start)),
      onPick_(std::move(onPick)),
      onCancel_(std::move(onCancel)),
      texts_(texts),
      cloud_(cloud),
      directory_(UserPaths::home()) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget;
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(10, 8, 10, 8);
  headerColumn->setSpacing(6);
  auto* caption =
      new detail::TextRow(title_.toUpper(), {10, QFont::DemiBold, Tone::tertiary, Qt::AlignLeading, 0});
  headerColumn->addWidget(caption);
  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(6);
  up_ = new SymbolButton(QStringLiteral("chevron.up"), QSizeF(20, 18), 10, Tone::secondary);
  connect(up_, &QAbstractButton::clicked, this, [this] { goUp(); });
  pathRow->addWidget(up_);
  auto* folder = new SymbolButton(QStringLiteral("folder.fill"), QSizeF(12, 18), 10, Tone::accent);
  folder->setAttribute(Qt::WA_TransparentForMouseEvents);
  pathRow->addWidget(folder);
  path_ = new detail::TextRow({}, {10.5, QFont::Normal, Tone::primary, Qt::AlignLeading, 0, Qt::ElideLeft});
  pathRow->addWidget(path_, 1);
  headerColumn->addLayout(pathRow);
  column->addWidget(header);
  column->addWidget(new PanelDivider);

  auto* strip = new QScrollArea;
  strip->setFrameShape(QFrame::NoFrame);
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setWidgetResizable(true);
  auto* chipsBox = new QWidget;
  chipRow_ = new QHBoxLayout(chipsBox);
  chipRow_->setContentsMargins(10, 6, 10, 6);
  chipRow_->setSpacing(5);
  strip->setWidget(chipsBox);
  // QScrollArea::setWidget turns autoFillBackground on for its widget, so this must come after it;
  // otherwise the strip would cover the colour drawn in paintEvent.
  chipsBox->setAutoFillBackground(false);
  strip->viewport()->setAutoFillBackground(false);
  // One chip's height (text plus 6) and the row's margins of 6 above and 6 below.
  strip->setFixedHeight(int(std::ceil(QFontMetricsF(kitFont(10)).height() + 6 + 12)));
  column->addWidget(strip);
  column->addWidget(new PanelDivider);

  auto* area = new QWidget;
  stack_ = new QStackedLayout(area);
  loadingPage_ = new QWidget;
  auto* loadingBox = new QHBoxLayout(loadingPage_);
  loadingBox->addWidget(new BusyRing(16, role(&Palette::textTertiary)), 0, Qt::AlignCenter);
  failurePage_ = new QWidget;
  auto* failureBox = new QVBoxLayout(failurePage_);
  failureBox->setContentsMargins(16, 0, 16, 0);
  failureBox->setSpacing(6);
  failureBox->addStretch(1);
  auto* lock = new SymbolButton(QStringLiteral("lock"), QSizeF(24, 24), 16, Tone::tertiary);
  lock->setAttribute(Qt::WA_TransparentForMouseEvents);
  failureBox->addWidget(lock, 0, Qt::AlignHCenter);
  failureText_ = new detail::TextRow(
      {}, {10.5, QFont::Normal, Tone::tertiary, Qt::AlignHCenter, 0, Qt::ElideNone, true}, 60);
  failureBox->addWidget(failureText_);
  failureBox->addStretch(1);
  emptyPage_ = new detail::TextRow(texts.t(QStringLiteral("cloud.emptyFolder")),
                                   {10.5, QFont::Normal, Tone::tertiary, Qt::AlignHCenter});
  list_ = new ChooserList(this);
  list_->setModel(&model_);
  list_->setItemDelegate(new ChooserDelegate(this));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setUniformItemSizes(true);
  // The selection lives in selection_ and reaches the rows through the model, so the view must not
  // keep a second one.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->viewport()->setAutoFillBackground(false);
  for (QWidget* page :
       {loadingPage_, failurePage_, static_cast<QWidget*>(emptyPage_), static_cast<QWidget*>(list_)})
    stack_->addWidget(page);
  column->addWidget(area, 1);
  column->addWidget(new PanelDivider);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(10, 8, 10, 8);
  footer->setSpacing(6);
  status_ = new detail::TextRow({}, {9.5, QFont::Normal, Tone::tertiary, Qt::AlignLeading, 0});
  footer->addWidget(status_, 1);
  cancel_ = new detail::PillButton(texts.t(QStringLiteral("common.cancel")), false, [this] {
    if (onCancel_) onCancel_();
  });
  choose_ = new detail::PillButton(texts.t(QStringLiteral("chooser.pick")), true, [this] { pick(); });
  footer->addWidget(cancel_);
  footer->addWidget(choose_);
  column->addLayout(footer);

  connect(&cloud_, &CloudAccountStore::mountsChanged, this, &FolderChooser::rebuildChips);
  // Ends in refresh, which touches the header, footer, chips and pages, so those must exist by
  // now.
  rebuildChips();
  refresh();
}

QString FolderChooser::startForSource(const QStringList& sourcePaths) {
  if (sourcePaths.isEmpty()) return UserPaths::home();
  return FileSystemService::parentOf(sourcePaths.last());
}

QString FolderChooser::startForDestination(const std::optional<QString>& localFolder) {
  return localFolder && !localFolder->isEmpty() ? *localFolder : UserPaths::home();
}

QList<FolderChooser::Place> FolderChooser::places() const {
  QList<Place> out = {
      {UserPaths::home(), texts_.t(QStringLiteral("sidebar.home")), QStringLiteral("house")},
      {UserPaths::desktop(), texts_.t(QStringLiteral("sidebar.desktop")),
       QStringLiteral("menubar.dock.rectangle")},
      {UserPaths::documents(), texts_.t(QStringLiteral("sidebar.documents")), QStringLiteral("doc")},
      {UserPaths::downloads(), texts_.t(QStringLiteral("sidebar.downloads")),
       QStringLiteral("arrow.down.circle")},
  };
  for (const CloudMount& m : cloud_.mounts()) out.append({m.url, m.title(), QStringLiteral("externaldrive")});
  return out;
}

std::optional<FolderChooser::Place> FolderChooser::highlightedPlace() const {
  for (const Place& p : places())
    if (p.url == directory_) return p;
  return std::nullopt;
}

void FolderChooser::rebuildChips() {
  // Deleting a widget also takes its item out of the layout, so the loop below is left with the
  // stretch. Without that loop each rebuild would add one more stretch to the row.
  qDeleteAll(chips_);
  chips_.clear();
  while (chipRow_->count() > 0) delete chipRow_->takeAt(0);
  for (const Place& p : places()) {
    auto* chip = new Chip(p, [this, url = p.url] { goTo(url); });
    chipRow_->addWidget(chip);
    chips_.append(chip);
  }
  chipRow_->addStretch(1);
  refresh();
}

// Loading is tested first because load leaves the previous folder's items in the model until the
// new read ends; otherwise they would pass for the new folder's.
FolderChooser::Listing FolderChooser::listing() const {
  if (isLoading_) return Listing::loading;
  if (failure_) return Listing::failed;
  return items().isEmpty() ? Listing::empty : Listing::listed;
}

QString FolderChooser::headerPath() const {
  return UserPaths::abbreviated(directory_);
}

QString FolderChooser::status() const {
  if (selection_.isEmpty()) return texts_.t(QStringLiteral("chooser.usesCurrent"));
  return texts_.t(QStringLiteral("chooser.selected"), {int(selection_.size())});
}

bool FolderChooser::canGoUp() const {
  return FileSystemService::parentOf(directory_) != directory_;
}
QWidget* FolderChooser::upButton() const {
  return up_;
}

std::optional<QRectF> FolderChooser::enterButton(QRectF row, bool navigable, bool rtl) {
  if (!navigable) return std::nullopt;
  const QRectF inner = row.adjusted(10, 4, -10, -4);
  return mirrored(QRectF(inner.right() - 16, inner.center().y() - 8, 16, 16), row, rtl);
}

// Copies the state into the widgets and changes none of it. Code that changes directory_,
// selection_, isLoading_ or failure_ has to call it afterwards, or the panel goes on showing the
// old state.
void FolderChooser::refresh() {
  path_->setText(headerPath());
  up_->setEnabled(canGoUp());
  status_->setText(status());
  const auto shown = highlightedPlace();
  for (QWidget* w : std::as_const(chips_)) {
    auto* chip = static_cast<Chip*>(w);
    chip->setHighlighted(shown && chip->place().url == shown->url);
  }
  switch (listing()) {
    case Listing::loading:
      stack_->setCurrentWidget(loadingPage_);
      break;
    case Listing::failed:
      failureText_->setText(*failure_);
      stack_->setCurrentWidget(failurePage_);
      break;
    case Listing::empty:
      stack_->setCurrentWidget(emptyPage_);
      break;
    case Listing::listed:
      stack_->setCurrentWidget(list_);
      break;
  }
}

void FolderChooser::load(const QString& folder) {
  // Each read remembers its own number. Going to A and then quickly to B gives them 1 and 2 and
  // leaves token_ at 2; when A's answer comes, 1 differs from 2 and it is dropped before it can
  // clear isLoading_, so the loading page stays until B's answer.
  const qint64 mine = ++token_;
  isLoading_ = true;
  failure_.reset();
  refresh();
  FolderReads::shared().read(this, folder, FolderReads::Order::navigableFirst, [this, mine](FolderRead read) {
    // The last navigation wins, whatever order the reads finish in.
    if (mine != token_) return;
    isLoading_ = false;
    if (read.timedOut) {
      // Emptied so that items() does not go on returning the previous folder's entries beside the
      // failure.
      model_.setItems({});
      failure_ = texts_.t(QStringLiteral("folder.notResponding"));
    } else if (!read.result) {
      model_.setItems({});
      failure_ = read.result.error().localizedDescription();
    } else {
      // Sorted already; leaving entries out keeps the order.
      QList<FileItem> kept;
      for (const FileItem& i : *read.result)
        if (i.isNavigable() || allowsFiles_) kept.append(i);
      model_.setItems(std::move(kept));
    }
    refresh();
  });
}

// directory_ changes before the read, so the header and the up button follow even when the read
// fails. The selection is cleared because pick would otherwise return entries of the folder just
// left. Going to the folder already shown reads it again.
void FolderChooser::goTo(const QString& folder) {
  directory_ = folder;
  selection_.clear();
  model_.setSelected(selection_);
  load(folder);
}

void FolderChooser::goUp() {
  if (canGoUp()) goTo(FileSystemService::parentOf(directory_));
}

// With single choice a click replaces the selection: with A selected, B gives {B}, and B again
// gives an empty set. With multiple choice remove returns false for an entry that was not there,
// and only then is it inserted.
void FolderChooser::toggle(const FileItem& entry) {
  if (!entry.isNavigable() && !allowsFiles_) return;
  if (allowsMultiple_) {
    if (!selection_.remove(entry.url)) selection_.insert(entry.url);
  } else {
    selection_ = selection_.contains(entry.url) ? QSet<QString>{} : QSet<QString>{entry.url};
  }
  model_.setSelected(selection_);
  refresh();
}

// With nothing selected the shown folder itself is the choice, which is what status() tells the
// user. Several paths come out of a QSet, so the receiver can't rely on their order.
void FolderChooser::pick() {
  if (!onPick_) return;
  onPick_(selection_.isEmpty() ? QList<QString>{directory_}
                               : QList<QString>(selection_.begin(), selection_.end()));
}

void FolderChooser::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only the first showing goes to start_; a panel hidden and shown again keeps its folder and
  // selection.
  if (started_) return;
  started_ = true;
  goTo(start_);
}

void FolderChooser::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).sidebarBackground);
}

}  // namespace navrillo
