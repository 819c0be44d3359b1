// The disk panel's clean-up views: the home folder's folders by size, the largest files with a
// selection that goes to the Trash after a confirmation, the overview's Trash row, and the trash
// tab. The inventory measures, moves and deletes; the only deletion is the trash tab's emptying of
// the items it lists, after its own confirmation, and it reports what could not be removed.
#include <QHBoxLayout>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/formatters.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor_panels/detail/disk_entry_model.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/disk_detail_panel.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {

// Page 1 is the list because buildEntryPages adds the prompt page to the stack first. The refresh
// methods pick between the two pages by the same numbers, so the order of the addWidget calls
// there must hold.
bool DiskDetailPanel::CleanupTab::showsList() const {
  return stack->currentIndex() == 1;
}

// Fills the tab's stack, labels, list and model, and hands back the two layouts and the row
// delegate so that each caller can add its own controls. The prompt layout starts with a stretch
// but has no closing one: the caller adds its buttons and then a second stretch, which centres the
// group vertically. The tab's scan and cancel pointers are not set here.
DiskDetailPanel::EntryPages DiskDetailPanel::buildEntryPages(CleanupTab& tab, const QString& prompt,
                                                             bool files) {
  const LocalizationManager& t = graph_.localization;
  tab.stack = new QStackedWidget;
  auto* promptPage = new QWidget;
  auto* outer = new QVBoxLayout(promptPage);
  outer->setContentsMargins(30, 0, 30, 0);
  outer->setSpacing(10);
  outer->addStretch(1);
  tab.prompt = new PanelLabel(prompt, kitFont(11), role(&Palette::textTertiary), promptPage);
  tab.prompt->setWrap(PanelLabel::Wrap::lines);
  tab.prompt->setAlign(PanelLabel::Align::center);
  tab.scanning = new PanelLabel(t.t(QStringLiteral("disk.scanning")), kitFont(11),
                                role(&Palette::textTertiary), promptPage);
  tab.scanning->setAlign(PanelLabel::Align::center);
  outer->addWidget(tab.prompt);
  outer->addWidget(tab.scanning);
  tab.stack->addWidget(promptPage);

  auto* listPage = new QWidget;
  auto* column = new QVBoxLayout(listPage);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The model gets the address of the panel's own set of picks, so a pick is not pushed into it as
  // data. After a change the model has to be told, which setSelection does.
  tab.model = new DiskEntryModel(files, &selection_, this);
  tab.list = new QListView(listPage);
  preparePanelList(tab.list, 4);
  tab.list->setModel(tab.model);
  auto* delegate = new PanelFileRowDelegate(tab.list);
  delegate->setTint(role(&Palette::disk));
  tab.list->setItemDelegate(delegate);
  column->addWidget(tab.list, 1);
  tab.stack->addWidget(listPage);
  return {outer, column, delegate};
}

// Completes the folders tab (files false) or the largest-files tab (files true). The flag selects
// the prompt text, the scan the button starts, and whether the list page gets the bar that moves
// picks to the Trash.
QWidget* DiskDetailPanel::buildCleanup(CleanupTab& tab, bool files) {
  const LocalizationManager& t = graph_.localization;
  const EntryPages pages = buildEntryPages(
      tab, t.t(files ? QStringLiteral("disk.largest.prompt") : QStringLiteral("disk.folders.prompt")), files);
  QWidget* promptPage = tab.stack->widget(0);
  tab.scan = new QPushButton(t.t(QStringLiteral("disk.scan")), promptPage);
  tab.cancel = new QPushButton(t.t(QStringLiteral("common.cancel")), promptPage);
  // The flag is captured by value because the click comes long after this method has returned. The
  // largest-files branch passes the same count and pace as the header's action, so both places
  // start the same scan.
  connect(tab.scan, &QPushButton::clicked, this, [this, files] {
    if (files)
      inventory_->scanLargest(25, DiskPace::manual);
    else
      inventory_->scanFolders(DiskPace::manual);
  });
  connect(tab.cancel, &QPushButton::clicked, this, [this] { inventory_->cancel(); });
  pages.prompt->addWidget(tab.scan, 0, Qt::AlignHCenter);
  pages.prompt->addWidget(tab.cancel, 0, Qt::AlignHCenter);
  pages.prompt->addStretch(1);
  QWidget* listPage = tab.stack->widget(1);
  // The handlers keep a copy of the model pointer. The view shows this model directly, with no
  // sorting or filtering proxy between them, so an index's row is also the position in rows().
  DiskEntryModel* model = tab.model;
  connect(
      pages.delegate, &PanelFileRowDelegate::revealClicked, this,
      [this, model](const QModelIndex& index) { graph_.appState.reveal(model->rows()[index.row()].url); });
  connect(pages.delegate, &PanelFileRowDelegate::toggleClicked, this,
          [this, model](const QModelIndex& index) { toggle(model->rows()[index.row()].url); });
  // Only the call with files true creates the bar, its text and its buttons. refreshCleanup uses
  // the bar and its text without a null check, so this branch has to run before the first refresh.
  if (files) {
    trashBar_ = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1, listPage);
    auto* bar = new QHBoxLayout(trashBar_);
    bar->setContentsMargins(12, 7, 12, 7);
    bar->setSpacing(8);
    trashBarText_ = new PanelLabel(QString(), kitFont(10.5), role(&Palette::textSecondary), trashBar_);
    bar->addWidget(trashBarText_, 1);
    trashBarCancel_ = new QPushButton(t.t(QStringLiteral("common.cancel")), trashBar_);
    // Clearing the picks is enough to close the bar: setSelection calls refreshCleanup, which
    // hides it when the set is empty.
    connect(trashBarCancel_, &QPushButton::clicked, this, [this] { setSelection({}); });
    bar->addWidget(trashBarCancel_);
    // The prominent button in the danger colour.
    moveToTrash_ = new PanelActionButton(
        QStringLiteral("trash"), t.t(QStringLiteral("disk.moveToTrash")), PanelActionButton::Tone::danger,
        false, [this] { confirmTrash(); }, trashBar_);
    bar->addWidget(moveToTrash_);
    trashBar_->hide();
    pages.list->addWidget(trashBar_);
  }
  return tab.stack;
}

// Builds the row with empty count and size labels, which refreshCleanup fills from the inventory's
// Trash totals. The name has a fixed size and the count takes the spare width, so the size and the
// button sit at the trailing edge.
QWidget* DiskDetailPanel::buildTrashRow(QWidget* parent) {
  const LocalizationManager& t = graph_.localization;
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(8);
  h->addWidget(new SymbolView(QStringLiteral("trash"), 11, role(&Palette::danger), QSize(14, 14), row));
  auto* name =
      new PanelLabel(t.t(QStringLiteral("disk.trash")), kitFont(11.5), role(&Palette::textPrimary), row);
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  h->addWidget(name);
  trashCount_ = new PanelLabel(QString(), kitFont(9.5), role(&Palette::textTertiary), row);
  h->addWidget(trashCount_, 1);
  trashSize_ = new PanelLabel(QString(), kitFont(11, QFont::Medium), role(&Palette::textSecondary), row);
  trashSize_->setAlign(PanelLabel::Align::trailing);
  trashSize_->setMinimumWidth(80);
  h->addWidget(trashSize_);
  openTrash_ = new QPushButton(t.t(QStringLiteral("disk.trash.open")), row);
  // The Trash opens in the active pane: this is the file manager.
  connect(openTrash_, &QPushButton::clicked, this, &DiskDetailPanel::openTrashFolder);
  h->addWidget(openTrash_);
  return row;
}

// Reuses the two-page layout without Scan or Cancel buttons, so those two pointers stay null in
// trashTab_. That is why refreshCleanup leaves this tab out of its loop and calls refreshTrashTab
// for it.
QWidget* DiskDetailPanel::buildTrashTab() {
  const LocalizationManager& t = graph_.localization;
  CleanupTab& tab = trashTab_;
  const EntryPages pages = buildEntryPages(tab, t.t(QStringLiteral("disk.trash.prompt")), false);
  pages.prompt->addStretch(1);
  tab.model->setTrashRows(true);
  // Replaces the disk tint that buildEntryPages gave the delegate.
  pages.delegate->setTint(role(&Palette::danger));
  QWidget* listPage = tab.stack->widget(1);
  auto* bar = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1, listPage);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 7, 12, 7);
  row->setSpacing(8);
  trashSummary_ = new PanelLabel(QString(), kitFont(10.5), role(&Palette::textSecondary), bar);
  row->addWidget(trashSummary_, 1);
  trashTabOpen_ = new QPushButton(t.t(QStringLiteral("disk.trash.open")), bar);
  connect(trashTabOpen_, &QPushButton::clicked, this, &DiskDetailPanel::openTrashFolder);
  row->addWidget(trashTabOpen_);
  emptyTrash_ = new PanelActionButton(
      QStringLiteral("trash"), t.t(QStringLiteral("disk.trash.empty")), PanelActionButton::Tone::danger,
      false, [this] { confirmEmpty(); }, bar);
  row->addWidget(emptyTrash_);
  pages.list->addWidget(bar);
  return tab.stack;
}

// Shows the inventory's current Trash listing. Listing and emptying both count as busy: the
// progress text replaces the prompt and the empty button is disabled, so a second emptying can't
// be started from it meanwhile. Items already listed stay on screen while busy, because the page
// depends only on whether there are any.
void DiskDetailPanel::refreshTrashTab() {
  const QList<DiskEntry>& items = inventory_->trashItems();
  const bool busy = inventory_->isListingTrash() || inventory_->isEmptyingTrash();
  trashTab_.model->setRows(items);
  trashTab_.stack->setCurrentIndex(items.isEmpty() ? 0 : 1);
  trashTab_.prompt->setVisible(!busy);
  trashTab_.scanning->setVisible(busy);
  // The summary adds up the listed items, so entries of 300 and 200 bytes count as 2 with a total
  // of 500 bytes. The overview's Trash row takes its figures from trash() instead.
  qint64 size = 0;
  for (const DiskEntry& e : items) size += e.size;
  trashSummary_->setText(graph_.localization.t(QStringLiteral("disk.trash.count"), {int(items.size())}) +
                         QStringLiteral(" · ") + Formatters::bytes(size));
  emptyTrash_->setEnabled(!busy);
}

void DiskDetailPanel::openTrashFolder() {
  graph_.appState.openTrash();
}

// The pointer is held as a plain widget, so the cast recovers the dialog's type. It gives null
// while no confirmation is open.
QMessageBox* DiskDetailPanel::emptyConfirmation() const {
  return qobject_cast<QMessageBox*>(emptyConfirmation_);
}

// Does nothing when the Trash list is empty or a confirmation is already open, so repeated clicks
// never stack dialogs. Deletion happens only in the callback given to askToConfirm.
void DiskDetailPanel::confirmEmpty() {
  if (inventory_->trashItems().isEmpty() || emptyConfirmation_) return;
  const LocalizationManager& t = graph_.localization;
  QMessageBox* box = askToConfirm(
      this, t.t(QStringLiteral("disk.trash.emptyConfirm.title"), {int(inventory_->trashItems().size())}),
      t.t(QStringLiteral("disk.trash.emptyConfirm.message")),
      t.t(QStringLiteral("disk.trash.emptyConfirm.action")), t.t(QStringLiteral("common.cancel")),
      [this] { emptyTrash(); });
  // Resetting the pointer when the dialog is destroyed lets the next click ask again. Without it
  // the guard above would test a dangling pointer and refuse each later request.
  connect(box, &QObject::destroyed, this, [this] { emptyConfirmation_ = nullptr; });
  emptyConfirmation_ = box;
}

// Asks nothing itself: the question belongs to confirmEmpty, and a direct call starts the deletion
// at once. The outcome reaches the footer through the inventory's lastEmptyResult.
void DiskDetailPanel::emptyTrash() {
  // Exactly the items the tab showed when the user confirmed.
  QStringList shown;
  for (const DiskEntry& e : trashTab_.model->rows()) shown.append(e.url);
  inventory_->emptyTrash(shown);
}

// remove returns false when the path was not in the set, and only then is it inserted. With a and
// b picked, toggling b leaves a, and toggling c gives a, b and c. The work is done on a copy
// because setSelection compares the new set with the current one; a change made in place would
// look like no change and refresh nothing.
void DiskDetailPanel::toggle(const QString& url) {
  QSet<QString> next = selection_;
  if (!next.remove(url)) next.insert(url);
  setSelection(std::move(next));
}

// Every change to the picks goes through here, so the rows, the bar and the footer stay in step.
// An equal set returns early and causes no redraw. The new set is stored before the refreshes,
// since they read selection_ for the count and the size.
void DiskDetailPanel::setSelection(QSet<QString> selection) {
  if (selection == selection_) return;
  selection_ = std::move(selection);
  largest_.model->selectionChanged();
  refreshCleanup();
  shell_->setFooter(footerText());
}

// The picks hold only paths, so the sizes come from the largest-files list. With files of 400, 300
// and 200 bytes and the first and third picked, the sum is 600. A picked path that is not in the
// list adds nothing.
qint64 DiskDetailPanel::selectedSize() const {
  qint64 sum = 0;
  for (const DiskEntry& e : inventory_->largest())
    if (selection_.contains(e.url)) sum += e.size;
  return sum;
}

QMessageBox* DiskDetailPanel::trashConfirmation() const {
  return qobject_cast<QMessageBox*>(confirmation_);
}

// Follows the same pattern as confirmEmpty: no dialog without picks, one dialog at a time, and the
// pointer is reset when the dialog goes away.
void DiskDetailPanel::confirmTrash() {
  if (selection_.isEmpty() || confirmation_) return;
  const LocalizationManager& t = graph_.localization;
  QMessageBox* box = askToConfirm(
      this, t.plural(QStringLiteral("disk.trash.confirm.title"), selection_.size()),
      t.t(QStringLiteral("disk.trash.confirm.message")), t.t(QStringLiteral("disk.trash.confirm.action")),
      t.t(QStringLiteral("common.cancel")), [this] { trashSelection(); });
  connect(box, &QObject::destroyed, this, [this] { confirmation_ = nullptr; });
  confirmation_ = box;
}

void DiskDetailPanel::trashSelection() {
  // The paths are copied out before the picks are cleared; in the other order the inventory would
  // be given an empty list. They come from a hash set, so their order is arbitrary.
  const QStringList paths(selection_.begin(), selection_.end());
  // The selection empties at once; the inventory reports the outcome in the footer.
  setSelection({});
  inventory_->moveToTrash(paths);
}

// Brings the clean-up tabs, the bar and the Trash row in line with the inventory. It is run for
// inventory changes and for changed picks, and it only reads the inventory, so calling it again is
// harmless.
void DiskDetailPanel::refreshCleanup() {
  const bool scanning = inventory_->isScanning();
  for (CleanupTab* tab : {&folders_, &largest_}) {
    const QList<DiskEntry>& items = tab == &folders_ ? inventory_->folders() : inventory_->largest();
    tab->model->setRows(items);
    // The progress text and the Cancel button are on the prompt page. When a tab has rows its list
    // is shown even during a scan, and the header's action is then the way to cancel.
    tab->stack->setCurrentIndex(items.isEmpty() ? 0 : 1);
    // A scan that found nothing says so above the Scan button, instead of the first prompt again.
    if (tab == &largest_)
      tab->prompt->setText(inventory_->hasScannedLargest()
                               ? graph_.localization.t(QStringLiteral("disk.largest.none"),
                                                       {Formatters::bytes(inventory_->largestThreshold())})
                               : graph_.localization.t(QStringLiteral("disk.largest.prompt")));
    // Idle shows the prompt and Scan; scanning shows the progress text and Cancel. The inventory
    // has one scanning state for both kinds of scan, so the folders and largest-files tabs switch
    // together.
    tab->prompt->setVisible(!scanning);
    tab->scan->setVisible(!scanning);
    tab->scanning->setVisible(scanning);
    tab->cancel->setVisible(scanning);
  }
  trashBar_->setVisible(!selection_.isEmpty());
  trashBarText_->setText(graph_.localization.t(QStringLiteral("disk.selected"),
                                               {int(selection_.size()), Formatters::bytes(selectedSize())}));
  refreshTrashTab();
  const TrashInfo& trash = inventory_->trash();
  trashCount_->setText(graph_.localization.t(QStringLiteral("disk.trash.count"), {int(trash.count)}));
  trashSize_->setText(Formatters::bytes(trash.size));
}

}  // namespace navrillo
