/*
 * Builds the widgets of the server files browser and ties them to NativeServerFilesModel. Clicks
 * go to the model's methods; its signals come back and make the panes, the header and the job area
 * read its state again. The selection lives both in a pane's list and in the model, so
 * pushSelection() and pullSelection() carry it across, with syncing_ breaking the loop between
 * them. Showing the view starts the model and hiding it stops it. Palette colours and icons are
 * set apart from the rest, in the restyle() methods, which the theme root runs at the beginning
 * and on each theme change.
 */
#include "embedding/server_files_view.hpp"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "embedding/detail/server_lists.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"
#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {
namespace {

// Draws at twice the asked size and marks the pixmap with ratio 2, so the symbol stays sharp on
// dense screens while the painter still works in logical units. Size 16 gives 32 by 32 pixels, and
// the symbol is painted at 16 × 0.8 = 12.8.
QIcon symbolIcon(const QString& name, const QColor& color, int size = 16) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  paintSymbol(p, name, QRectF(0, 0, size, size), size * 0.8, color);
  return QIcon(pixmap);
}

// These buttons have no text, so the help string serves as the tooltip and as the name a screen
// reader speaks. The icon is left out here, as it depends on the palette; restyle() sets it.
QToolButton* iconButton(const QString& help, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setToolTip(plainTip(help));
  b->setAccessibleName(help);
  b->setAutoRaise(true);
  b->setIconSize(QSize(14, 14));
  return b;
}

// A plain child widget does not paint its Window colour by itself; autoFillBackground makes the
// palette entry visible.
void paintBackground(QWidget* w, const QColor& color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// Changes the colour of the text and leaves the text itself as it is.
void setText(QLabel* label, const QColor& color) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
}

// The view speaks English; its counts still take the form the table gives them.
QString counted(const QString& key, qint64 count) {
  return formatText(Strings::lookup(AppLanguage::en, key, count), {count}, QLocale(QLocale::English));
}

}  // namespace

QString ModalServerFilesDialogs::collisionDetail(int count) {
  return counted(QStringLiteral("serverFiles.collision.detail"), count);
}

QString ModalServerFilesDialogs::removeTitle(int count) {
  return counted(QStringLiteral("serverFiles.remove.title"), count);
}

ServerFilesDialogs::Collision ModalServerFilesDialogs::askCollision(int count) {
  QMessageBox box(parent_);
  box.setWindowTitle(QStringLiteral("Files already exist at the destination"));
  box.setText(QStringLiteral("Files already exist at the destination"));
  box.setInformativeText(collisionDetail(count));
  QPushButton* skip = box.addButton(QStringLiteral("Skip existing"), QMessageBox::AcceptRole);
  QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
  box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Enter takes the answer that leaves existing files alone.
  box.setDefaultButton(skip);
  box.exec();
  // Leaving the box without one of the first two buttons falls through to cancel, on which
  // transfer() copies nothing.
  if (box.clickedButton() == skip) return Collision::skipExisting;
  if (box.clickedButton() == replace) return Collision::replace;
  return Collision::cancel;
}

std::optional<QString> ModalServerFilesDialogs::askName(const QString& message, const QString& confirm,
                                                        const QString& initial) {
  // The dialog lives on the stack and owns the field and the buttons, so the text is read before
  // the function returns. It is handed back as typed; namedOperation() trims and checks it.
  QDialog dialog(parent_);
  dialog.setWindowTitle(message);
  auto* box = new QVBoxLayout(&dialog);
  box->addWidget(plainLabel(message, &dialog));
  auto* field = new QLineEdit(initial, &dialog);
  field->setFixedSize(300, 24);
  box->addWidget(field);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* ok = buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  box->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

bool ModalServerFilesDialogs::confirmRemove(int count) {
  QMessageBox box(parent_);
  const QString message = removeTitle(count);
  box.setWindowTitle(message);
  box.setText(message);
  box.setInformativeText(
      QStringLiteral("This operation cannot be undone here. Only empty folders can be removed."));
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  // Enter falls on Cancel, so a deletion takes a deliberate choice. Leaving the box in another way
  // than by Delete returns false.
  box.setDefaultButton(cancel);
  box.exec();
  return box.clickedButton() == remove;
}

bool ModalServerFilesDialogs::confirmReplace(const QString& name) {
  QMessageBox box(parent_);
  // The name is the server's: shown as it is, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowTitle(QStringLiteral("A file with that name already exists"));
  box.setText(name + QStringLiteral(" already exists in this folder."));
  box.setInformativeText(QStringLiteral("Replace changes that file; Cancel preserves it."));
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
  box.setDefaultButton(cancel);
  box.exec();
  return box.clickedButton() == replace;
}

// --- one pane -------------------------------------------------------------------------------------

ServerFilesPane::ServerFilesPane(NativeServerFilesModel& model, bool remote, QString serverName,
                                 QWidget* parent)
    : QWidget(parent), model_(model), remote_(remote), serverName_(std::move(serverName)) {
  setMinimumWidth(240);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(12, 12, 12, 12);
  box->setSpacing(8);

  auto* titleRow = new QHBoxLayout;
  title_ = plainLabel(this);
  title_->setFont(kitFont(13, QFont::DemiBold));
  up_ = iconButton(QStringLiteral("Parent folder"), this);
  titleRow->addWidget(title_);
  titleRow->addStretch();
  titleRow->addWidget(up_);
  box->addLayout(titleRow);

  path_ = plainLabel(this);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  path_->setFont(mono);
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  path_->setWordWrap(true);
  path_->setMaximumHeight(path_->fontMetrics().lineSpacing() * 2 + 2);
  box->addWidget(path_);

  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("Search this folder"));
  search_->setClearButtonEnabled(true);
  box->addWidget(search_);

  auto* tools = new QHBoxLayout;
  tools->setSpacing(12);
  transfer_ = new QToolButton(this);
  transfer_->setText(remote ? QStringLiteral("Download") : QStringLiteral("Upload"));
  transfer_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  transfer_->setIconSize(QSize(12, 12));
  newFolder_ = iconButton(QStringLiteral("New folder"), this);
  rename_ = iconButton(QStringLiteral("Rename"), this);
  remove_ = iconButton(QStringLiteral("Delete selected items"), this);
  tools->addWidget(transfer_);
  tools->addStretch();
  tools->addWidget(newFolder_);
  tools->addWidget(rename_);
  tools->addWidget(remove_);
  box->addLayout(tools);

  rows_ = new detail::ServerRowsModel(model, remote, this);
  list_ = new QListView(this);
  // The model goes in before bind() runs: setModel() gives the list a new selection model, and
  // bind() connects to the one in place at that time.
  list_->setModel(rows_);
  list_->setItemDelegate(new detail::ServerRowDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The rows share one size, which lets the view measure a single row and not every one in a large
  // folder.
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setAccessibleName(remote ? serverName_ : QStringLiteral("This computer"));
  box->addWidget(list_, 1);

  count_ = plainLabel(this);
  count_->setFont(kitFont(11));
  box->addWidget(count_);
  setFocusProxy(list_);
  bind();
  update();
}

void ServerFilesPane::bind() {
  QObject::connect(up_, &QToolButton::clicked, this, [this] { model_.up(remote_); });
  QObject::connect(transfer_, &QToolButton::clicked, this, [this] { model_.transfer(remote_); });
  QObject::connect(newFolder_, &QToolButton::clicked, this,
                   [this] { model_.namedOperation(remote_, false); });
  QObject::connect(rename_, &QToolButton::clicked, this, [this] { model_.namedOperation(remote_, true); });
  QObject::connect(remove_, &QToolButton::clicked, this, [this] { model_.remove(remote_); });
  QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Rows the search hides leave the list, not the model's selection.
    syncing_ = true;
    // Rows that disappear also leave the list's own selection, and the list reports it. With
    // syncing_ set, pushSelection() ignores that report; pullSelection() then marks the chosen
    // rows that are visible again.
    rows_->setSearch(text);
    syncing_ = false;
    pullSelection();
    update();
  });
  QObject::connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    // A double click opens a folder; on a file it does nothing. The path is copied into a string
    // of its own, since the row's view points into a listing that navigate() goes on to replace.
    if (rows_->isDir(index.row())) model_.navigate(rows_->path(index.row()).toString(), remote_);
  });
  QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { pushSelection(); });
  QObject::connect(rows_, &QAbstractItemModel::rowsInserted, this, [this] { update(); });
  QObject::connect(rows_, &QAbstractItemModel::rowsRemoved, this, [this] { update(); });
  // This also fires after the pane's own pushSelection(). The list is then set to what it already
  // shows, and syncing_ keeps that from being pushed again.
  QObject::connect(&model_, &NativeServerFilesModel::selectionChanged, this, [this](bool remote) {
    if (remote != remote_) return;
    pullSelection();
    update();
  });
  QObject::connect(&model_, &NativeServerFilesModel::pathChanged, this, [this](bool remote) {
    if (remote == remote_) update();
  });
  QObject::connect(&model_, &NativeServerFilesModel::permissionsChanged, this, [this] { update(); });
  QObject::connect(&model_, &NativeServerFilesModel::busyChanged, this, [this] { update(); });
}

// The list's selection is the model's: rows hidden by the search keep their place in the model.
void ServerFilesPane::pushSelection() {
  if (syncing_) return;
  QSet<QString> chosen;
  const QSet<QString>& before = model_.selection(remote_);
  if (!before.isEmpty()) {
    QSet<QStringView> visible;
    visible.reserve(rows_->rowCount());
    for (int i = 0; i < rows_->rowCount(); ++i) visible.insert(rows_->path(i));
    // A path the list does not show cannot have been deselected there, so it is carried over. If
    // the model holds a, b and c, the search shows b and c, and the list keeps c alone, the new
    // set is a and c: a was hidden, b was visible and is gone.
    for (const QString& path : before)
      if (!visible.contains(path)) chosen.insert(path);
  }
  for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
    chosen.insert(rows_->path(index.row()).toString());
  model_.setSelection(remote_, chosen);
  update();
}

void ServerFilesPane::pullSelection() {
  // select() below reports through selectionChanged, and without the flag pushSelection() would
  // write the list's state back to the model it is being read from.
  syncing_ = true;
  // One pass over the rows, each run of chosen rows one range: a whole large folder selected costs
  // one look-up a row, not a search of the list for every chosen path.
  QItemSelection selection;
  const QSet<QString>& chosen = model_.selection(remote_);
  int first = -1;
  const int count = chosen.isEmpty() ? 0 : rows_->rowCount();
  // Runs one step past the last row, where “on” is false, to close a run that reaches the end.
  // With 5 rows and 1, 2 and 4 chosen, row 3 closes the range 1 to 2 and the extra step 5 closes 4
  // to 4.
  for (int row = 0; row <= count; ++row) {
    const QStringView path = row < count ? rows_->path(row) : QStringView();
    const bool on = row < count && chosen.contains(QString::fromRawData(path.data(), path.size()));
    if (on && first < 0) first = row;
    if (!on && first >= 0) {
      selection.select(rows_->index(first), rows_->index(row - 1));
      first = -1;
    }
  }
  list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncing_ = false;
}

ServerFilesPane::Controls ServerFilesPane::controls() const {
  // Counts the model's selection and so includes rows the search hides. The model acts on those
  // too, as selectedRows() goes through its full listing.
  const qsizetype selected = model_.selection(remote_).size();
  const bool busy = model_.busy();
  // A missing write right locks changes on the server side; the local pane keeps new folder,
  // rename and delete.
  const bool serverLocked = remote_ && !model_.writable();
  Controls c;
  c.title = remote_ ? serverName_
                    : (model_.member() ? QStringLiteral("My workspace") : QStringLiteral("This computer"));
  // Upload needs the write right although it starts in the local pane, because its files end up on
  // the server. A file over the cap disables the button, and transferReason() supplies the words
  // for it.
  c.transfer = !busy && selected > 0 && (remote_ || model_.writable()) && !model_.transferRefusal(remote_);
  c.newFolder = !busy && !serverLocked;
  c.rename = !busy && selected == 1 && !serverLocked;
  c.remove = !busy && selected > 0 && !serverLocked;
  return c;
}

QString ServerFilesPane::transferReason() const {
  return model_.transferRefusal(remote_).value_or(QString());
}

int ServerFilesPane::shownCount() const {
  return rows_->rowCount();
}

// Hides QWidget::update(): inside this class a bare update() fills labels and button states from
// the model and is no request to repaint. It reads everything anew, so the signals in bind() can
// lead here without saying what changed.
void ServerFilesPane::update() {
  const Controls c = controls();
  title_->setText(Formatters::shownName(c.title));
  path_->setText(model_.path(remote_));
  transfer_->setEnabled(c.transfer);
  // A tooltip shows on a disabled button too; the name in it is shown as it is, never as markup.
  const QString reason = transferReason();
  transfer_->setToolTip(reason.isEmpty() ? QString() : detail::plainToolTip(reason));
  transfer_->setAccessibleDescription(reason);
  newFolder_->setEnabled(c.newFolder);
  rename_->setEnabled(c.rename);
  remove_->setEnabled(c.remove);
  count_->setText(counted(QStringLiteral("pane.itemCount"), shownCount()));
}

void ServerFilesPane::restyle() {
  const Palette pal = environmentPalette(this);
  setText(path_, pal.textSecondary);
  setText(count_, pal.textSecondary);
  up_->setIcon(symbolIcon(QStringLiteral("arrow.up"), pal.textPrimary));
  transfer_->setIcon(
      symbolIcon(remote_ ? QStringLiteral("arrow.down") : QStringLiteral("arrow.up"), pal.accent));
  newFolder_->setIcon(symbolIcon(QStringLiteral("folder.badge.plus"), pal.textPrimary));
  rename_->setIcon(symbolIcon(QStringLiteral("pencil"), pal.textPrimary));
  remove_->setIcon(symbolIcon(QStringLiteral("trash"), pal.textPrimary));
  QPalette lp = list_->palette();
  lp.setColor(QPalette::Base, pal.surface);
  list_->setPalette(lp);
  list_->viewport()->setPalette(lp);
  list_->viewport()->setAutoFillBackground(true);
  list_->viewport()->update();
}

// --- the whole view -------------------------------------------------------------------------------

NativeServerFilesView::NativeServerFilesView(const QString& serverId, QString serverName,
                                             const QString& contextToken, NativeFileJobCenter& jobs,
                                             QWidget* parent)
    : QWidget(parent), serverName_(std::move(serverName)), center_(jobs), dialogs_(this) {
  setObjectName(QStringLiteral("navrillo-server-files"));
  // Made before the panes, which take a reference to it. As a child of the view it is deleted with
  // the view.
  model_ = new NativeServerFilesModel(serverId, contextToken, center_, this);
  // Without dialogs the model cancels colliding transfers and does not rename, create or delete.
  model_->setDialogs(&dialogs_);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);

  header_ = new QWidget(this);
  auto* head = new QHBoxLayout(header_);
  head->setContentsMargins(12, 12, 12, 12);
  head->setSpacing(12);
  icon_ = plainLabel(header_);
  icon_->setFixedSize(18, 18);
  name_ = plainLabel(Formatters::shownName(serverName_), header_);
  name_->setFont(kitFont(13, QFont::DemiBold));
  rights_ = plainLabel(header_);
  rights_->setFont(kitFont(11));
  busy_ = new QProgressBar(header_);
  // An empty range turns the bar into an indicator that moves without a percentage.
  busy_->setRange(0, 0);
  busy_->setFixedSize(60, 6);
  busy_->setTextVisible(false);
  refresh_ = iconButton(QStringLiteral("Refresh folders"), header_);
  head->addWidget(icon_);
  head->addWidget(name_);
  head->addWidget(rights_);
  head->addStretch();
  head->addWidget(busy_);
  head->addWidget(refresh_);
  box->addWidget(header_);

  banner_ = plainLabel(this);
  banner_->setFont(kitFont(12));
  banner_->setWordWrap(true);
  banner_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  banner_->setContentsMargins(10, 10, 10, 10);
  box->addWidget(banner_);

  picker_ = new QWidget(this);
  picker_->setAccessibleName(QStringLiteral("Location"));
  auto* pick = new QHBoxLayout(picker_);
  pick->setContentsMargins(8, 8, 8, 8);
  pick->setSpacing(0);
  pickRemote_ = new QToolButton(picker_);
  pickRemote_->setText(Formatters::shownName(serverName_));
  pickLocal_ = new QToolButton(picker_);
  pickLocal_->setText(QStringLiteral("This computer"));
  auto* group = new QButtonGroup(picker_);
  for (QToolButton* b : {pickRemote_, pickLocal_}) {
    b->setCheckable(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group->addButton(b);
    pick->addWidget(b);
  }
  box->addWidget(picker_);

  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setChildrenCollapsible(false);
  remotePane_ = new ServerFilesPane(*model_, true, serverName_, split_);
  localPane_ = new ServerFilesPane(*model_, false, serverName_, split_);
  split_->addWidget(remotePane_);
  split_->addWidget(localPane_);
  box->addWidget(split_, 1);

  centre_ = new QWidget(this);
  auto* centre = new QVBoxLayout(centre_);
  centre->setContentsMargins(12, 12, 12, 12);
  centre->setSpacing(6);
  auto* centreHead = new QHBoxLayout;
  centreTitle_ = plainLabel(QStringLiteral("Transfers"), centre_);
  centreTitle_->setFont(kitFont(13, QFont::DemiBold));
  limits_ = plainLabel(QStringLiteral("64 MiB per file · team relay downloads 4 MiB"), centre_);
  limits_->setFont(kitFont(11));
  clear_ = new QToolButton(centre_);
  clear_->setText(QStringLiteral("Clear finished"));
  clear_->setAutoRaise(true);
  centreHead->addWidget(centreTitle_);
  centreHead->addStretch();
  centreHead->addWidget(limits_);
  centreHead->addWidget(clear_);
  centre->addLayout(centreHead);
  jobHint_ = plainLabel(
      QStringLiteral("Choose files in either panel to transfer between this computer and the server."),
      centre_);
  jobHint_->setFont(kitFont(11));
  centre->addWidget(jobHint_);
  jobRows_ = new detail::ServerJobsModel(center_, this);
  jobs_ = new QListView(centre_);
  jobs_->setModel(jobRows_);
  jobs_->setItemDelegate(new detail::ServerJobDelegate(center_, jobs_));
  jobs_->setSelectionMode(QAbstractItemView::NoSelection);
  jobs_->setFrameShape(QFrame::NoFrame);
  jobs_->setMaximumHeight(100);
  jobs_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  centre->addWidget(jobs_);
  box->addWidget(centre_);

  // Focus passes from the view to the server pane and from there to its list, as the pane has a
  // focus proxy too.
  setFocusProxy(remotePane_);
  bind();
  updateHeader();
  updateJobs();
  applyLayout();
}

void NativeServerFilesView::bind() {
  connect(refresh_, &QToolButton::clicked, this, [this] { model_->refresh(); });
  connect(clear_, &QToolButton::clicked, this, [this] { center_.clearFinished(); });
  connect(pickRemote_, &QToolButton::clicked, this,
          [this] { model_->setActiveSide(QStringLiteral("remote")); });
  connect(pickLocal_, &QToolButton::clicked, this,
          [this] { model_->setActiveSide(QStringLiteral("local")); });
  connect(model_, &NativeServerFilesModel::activeSideChanged, this, [this] { applyLayout(); });
  connect(model_, &NativeServerFilesModel::permissionsChanged, this, [this] { updateHeader(); });
  connect(model_, &NativeServerFilesModel::busyChanged, this, [this] {
    updateHeader();
    updateJobs();
  });
  connect(model_, &NativeServerFilesModel::errorChanged, this, [this] { updateHeader(); });
  // After the rows: the model follows the queue first, connected when it was made.
  connect(&center_, &NativeFileJobCenter::jobsChanged, this, [this] { updateJobs(); });
}

NativeServerFilesView::Layout NativeServerFilesView::placementFor(int width) const {
  Layout l;
  // Below kCompactWidth one pane shows at a time, picked by activeSide(); a value other than
  // “remote” means the local one. At that width or above the layout keeps its initial values.
  l.compact = width < kCompactWidth;
  if (l.compact) {
    l.showsRemote = model_->activeSide() == QLatin1String("remote");
    l.showsLocal = !l.showsRemote;
  }
  return l;
}

NativeServerFilesView::RowLayout NativeServerFilesView::rowLayout(const QRectF& rect, bool showsSize,
                                                                  bool rtl) {
  // Works from both ends: icon at the left, size at the right, and the name gets what lies
  // between. A row 300 wide and 28 high with a size has the icon at 8 to 24 (top at 6), the size
  // at 220 to 292 and the name at 32 to 212. Without a size the name reaches 292.
  RowLayout l;
  const double h = rect.height();
  l.icon = QRectF(rect.left() + 8, rect.top() + (h - 16) / 2, 16, 16);
  const double sizeWidth = showsSize ? 72 : 0;
  const double right = rect.right() - 8;
  if (showsSize) l.size = QRectF(right - sizeWidth, rect.top(), sizeWidth, h);
  const double nameLeft = l.icon.right() + 8;
  l.name = QRectF(nameLeft, rect.top(), std::max(0.0, right - sizeWidth - (showsSize ? 8 : 0) - nameLeft), h);
  if (rtl) {
    l.icon = mirrored(l.icon, rect, true);
    l.name = mirrored(l.name, rect, true);
    if (showsSize) l.size = mirrored(l.size, rect, true);
  }
  return l;
}

NativeServerFilesView::JobRowLayout NativeServerFilesView::jobRowLayout(const QRectF& rect, bool finished,
                                                                        bool rtl) {
  // A finished job has no cancel button, and its 24 units go to the texts. In an unfinished row
  // 400 wide the button sits at 380 to 396, the state takes 40 percent of the remaining 372, which
  // is 148.8, from 223.2 to 372, and the label runs from 4 to 215.2.
  JobRowLayout l;
  const double h = rect.height();
  double right = rect.right() - 4;
  if (!finished) {
    l.cancel = QRectF(right - 16, rect.top() + (h - 16) / 2, 16, 16);
    right = l.cancel.left() - 8;
  }
  // The state text takes at most 220, reached when 550 is left, so in wider rows the extra room
  // goes to the label.
  const double stateWidth = std::min(220.0, std::max(0.0, (right - rect.left()) * 0.4));
  l.state = QRectF(right - stateWidth, rect.top(), stateWidth, h);
  l.label = QRectF(rect.left() + 4, rect.top(), std::max(0.0, l.state.left() - 8 - rect.left() - 4), h);
  if (rtl) {
    l.label = mirrored(l.label, rect, true);
    l.state = mirrored(l.state, rect, true);
    if (!finished) l.cancel = mirrored(l.cancel, rect, true);
  }
  return l;
}

void NativeServerFilesView::applyLayout() {
  // Depends on the current width and the active side, so it runs on each resize and on
  // activeSideChanged. The picker is hidden unless the layout is compact.
  const Layout l = placementFor(width());
  picker_->setVisible(l.compact);
  remotePane_->setVisible(l.showsRemote);
  localPane_->setVisible(l.showsLocal);
  pickRemote_->setChecked(l.showsRemote && l.compact);
  pickLocal_->setChecked(l.showsLocal && l.compact);
}

void NativeServerFilesView::updateHeader() {
  rights_->setText(model_->writable() ? QStringLiteral("Read / write") : QStringLiteral("Read only"));
  busy_->setVisible(model_->busy());
  banner_->setVisible(model_->error().has_value());
  banner_->setText(model_->error().value_or(QString()));
}

void NativeServerFilesView::updateJobs() {
  const int rows = jobRows_->rowCount();
  const bool empty = rows == 0;
  // A new job is the last row: the list follows it, as its four visible rows would hide it.
  if (rows > shownJobs_) jobs_->scrollToBottom();
  // Remembered so that the next call can tell growth from other changes: from 3 jobs to 4 the list
  // scrolls down, while progress on 4 jobs or a drop to 2 does not make it scroll.
  shownJobs_ = rows;
  jobHint_->setVisible(empty);
  jobs_->setVisible(!empty);
  // Nothing finished, nothing to clear: the button says so.
  clear_->setEnabled(!model_->busy() && center_.hasFinished());
}

void NativeServerFilesView::restyle() {
  const Palette pal = environmentPalette(this);
  // The whole palette first, the single background after it: paintBackground() changes one entry
  // of the palette already set, and the other order would overwrite it.
  setPalette(widgetPalette(pal));
  paintBackground(this, pal.windowBackground);
  paintBackground(header_, pal.surface);
  paintBackground(banner_, pal.surfaceElevated);
  paintBackground(centre_, pal.surfaceElevated);
  for (QWidget* w : {static_cast<QWidget*>(remotePane_), static_cast<QWidget*>(localPane_)})
    paintBackground(w, pal.windowBackground);
  setText(banner_, pal.danger);
  setText(rights_, pal.textSecondary);
  setText(limits_, pal.textSecondary);
  setText(jobHint_, pal.textSecondary);
  QPixmap drive(36, 36);
  drive.setDevicePixelRatio(2);
  drive.fill(Qt::transparent);
  {
    // The painter's scope closes before setPixmap(), so the drawing is finished when the label
    // takes the pixmap.
    QPainter p(&drive);
    p.setRenderHint(QPainter::Antialiasing);
    paintSymbol(p, QStringLiteral("externaldrive.connected.to.line.below"), QRectF(0, 0, 18, 18), 15,
                pal.textPrimary);
  }
  icon_->setPixmap(drive);
  refresh_->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), pal.textPrimary));
  remotePane_->restyle();
  localPane_->restyle();
  jobs_->viewport()->update();
}

void NativeServerFilesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous event comes from the window system, for instance when a minimised window
  // returns, and must not open the session again. shown_ pairs the calls: one start() for a show,
  // one stop() for the hide that follows it.
  if (event->spontaneous() || shown_) return;
  shown_ = true;
  model_->start();
}

void NativeServerFilesView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !shown_) return;
  shown_ = false;
  model_->stop();
}

void NativeServerFilesView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyLayout();
}

// Wraps the view and carries the theme into it. The manager is kept by reference and has to
// outlive this widget.
NVLServerThemeRoot::NVLServerThemeRoot(ThemeManager& theme, const QString& serverId,
                                       const QString& serverName, const QString& contextToken,
                                       NativeFileJobCenter& jobs, QWidget* parent)
    : QWidget(parent), theme_(theme) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  view_ = new NativeServerFilesView(serverId, serverName, contextToken, jobs, this);
  box->addWidget(view_);
  setFocusProxy(view_);
  // The signal connected below reports later changes, so the first colours are applied here, after
  // the view exists.
  restyle();
  connect(&theme, &ThemeManager::changed, this, [this] { restyle(); });
}

void NVLServerThemeRoot::restyle() {
  // The order matters: the view's restyle() reads environmentPalette(), so the new palette has to
  // be set on this widget before it runs.
  setEnvironmentPalette(this, theme_.palette());
  view_->restyle();
}

}  // namespace navrillo
