// The disk panel's clean-up views: the home folder's folders by size, the largest files with a
// selection that goes to the Trash after a confirmation, and the overview's Trash row. The
// inventory measures and moves; nothing here deletes.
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

bool DiskDetailPanel::CleanupTab::showsList() const {
  return stack->currentIndex() == 1;
}

QWidget* DiskDetailPanel::buildCleanup(CleanupTab& tab, bool files) {
  const LocalizationManager& t = graph_.localization;
  tab.stack = new QStackedWidget;
  auto* promptPage = new QWidget;
  auto* outer = new QVBoxLayout(promptPage);
  outer->setContentsMargins(30, 0, 30, 0);
  outer->setSpacing(10);
  outer->addStretch(1);
  tab.prompt = new PanelLabel(
      t.t(files ? QStringLiteral("disk.largest.prompt") : QStringLiteral("disk.folders.prompt")), kitFont(11),
      role(&Palette::textTertiary), promptPage);
  tab.prompt->setWrap(PanelLabel::Wrap::lines);
  tab.prompt->setAlign(PanelLabel::Align::center);
  tab.scanning = new PanelLabel(t.t(QStringLiteral("disk.scanning")), kitFont(11),
                                role(&Palette::textTertiary), promptPage);
  tab.scanning->setAlign(PanelLabel::Align::center);
  tab.scan = new QPushButton(t.t(QStringLiteral("disk.scan")), promptPage);
  tab.cancel = new QPushButton(t.t(QStringLiteral("common.cancel")), promptPage);
  connect(tab.scan, &QPushButton::clicked, this, [this, files] {
    if (files)
      inventory_->scanLargest(25, DiskPace::manual);
    else
      inventory_->scanFolders(DiskPace::manual);
  });
  connect(tab.cancel, &QPushButton::clicked, this, [this] { inventory_->cancel(); });
  outer->addWidget(tab.prompt);
  outer->addWidget(tab.scanning);
  outer->addWidget(tab.scan, 0, Qt::AlignHCenter);
  outer->addWidget(tab.cancel, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  tab.stack->addWidget(promptPage);

  auto* listPage = new QWidget;
  auto* column = new QVBoxLayout(listPage);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  tab.model = new DiskEntryModel(files, &selection_, this);
  tab.list = new QListView(listPage);
  preparePanelList(tab.list, 4);
  tab.list->setModel(tab.model);
  auto* delegate = new PanelFileRowDelegate(tab.list);
  delegate->setTint(role(&Palette::disk));
  tab.list->setItemDelegate(delegate);
  DiskEntryModel* model = tab.model;
  connect(delegate, &PanelFileRowDelegate::revealClicked, this, [model](const QModelIndex& index) {
    if (AppState* app = AppState::shared()) app->reveal(model->rows()[index.row()].url);
  });
  connect(delegate, &PanelFileRowDelegate::toggleClicked, this,
          [this, model](const QModelIndex& index) { toggle(model->rows()[index.row()].url); });
  column->addWidget(tab.list, 1);
  if (files) {
    trashBar_ = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1, listPage);
    auto* bar = new QHBoxLayout(trashBar_);
    bar->setContentsMargins(12, 7, 12, 7);
    bar->setSpacing(8);
    trashBarText_ = new PanelLabel(QString(), kitFont(10.5), role(&Palette::textSecondary), trashBar_);
    bar->addWidget(trashBarText_, 1);
    trashBarCancel_ = new QPushButton(t.t(QStringLiteral("common.cancel")), trashBar_);
    connect(trashBarCancel_, &QPushButton::clicked, this, [this] { setSelection({}); });
    bar->addWidget(trashBarCancel_);
    // The prominent button in the danger colour.
    moveToTrash_ = new PanelActionButton(
        QStringLiteral("trash"), t.t(QStringLiteral("disk.moveToTrash")), PanelActionButton::Tone::danger,
        false, [this] { confirmTrash(); }, trashBar_);
    bar->addWidget(moveToTrash_);
    trashBar_->hide();
    column->addWidget(trashBar_);
  }
  tab.stack->addWidget(listPage);
  return tab.stack;
}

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
  // The desktop shows the Trash's files folder; the panel offers no way to empty it.
  connect(openTrash_, &QPushButton::clicked, this,
          [this] { graph_.desktop.open(UserPaths::trash() + QStringLiteral("/files")); });
  h->addWidget(openTrash_);
  return row;
}

void DiskDetailPanel::toggle(const QString& url) {
  QSet<QString> next = selection_;
  if (!next.remove(url)) next.insert(url);
  setSelection(std::move(next));
}

void DiskDetailPanel::setSelection(QSet<QString> selection) {
  if (selection == selection_) return;
  selection_ = std::move(selection);
  largest_.model->selectionChanged();
  refreshCleanup();
  shell_->setFooter(footerText());
}

qint64 DiskDetailPanel::selectedSize() const {
  qint64 sum = 0;
  for (const DiskEntry& e : inventory_->largest())
    if (selection_.contains(e.url)) sum += e.size;
  return sum;
}

QMessageBox* DiskDetailPanel::trashConfirmation() const {
  return qobject_cast<QMessageBox*>(confirmation_);
}

void DiskDetailPanel::confirmTrash() {
  if (selection_.isEmpty() || confirmation_) return;
  const LocalizationManager& t = graph_.localization;
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setText(t.t(QStringLiteral("disk.trash.confirm.title"), {int(selection_.size())}));
  box->setInformativeText(t.t(QStringLiteral("disk.trash.confirm.message")));
  QPushButton* move =
      box->addButton(t.t(QStringLiteral("disk.trash.confirm.action")), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(t.t(QStringLiteral("common.cancel")), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(move, &QPushButton::clicked, this, &DiskDetailPanel::trashSelection);
  connect(box, &QObject::destroyed, this, [this] { confirmation_ = nullptr; });
  confirmation_ = box;
  box->open();
}

void DiskDetailPanel::trashSelection() {
  const QStringList paths(selection_.begin(), selection_.end());
  // The selection empties at once; the inventory reports the outcome in the footer.
  setSelection({});
  inventory_->moveToTrash(paths);
}

void DiskDetailPanel::refreshCleanup() {
  const bool scanning = inventory_->isScanning();
  for (CleanupTab* tab : {&folders_, &largest_}) {
    const QList<DiskEntry>& items = tab == &folders_ ? inventory_->folders() : inventory_->largest();
    tab->model->setRows(items);
    tab->stack->setCurrentIndex(items.isEmpty() ? 0 : 1);
    tab->prompt->setVisible(!scanning);
    tab->scan->setVisible(!scanning);
    tab->scanning->setVisible(scanning);
    tab->cancel->setVisible(scanning);
  }
  trashBar_->setVisible(!selection_.isEmpty());
  trashBarText_->setText(graph_.localization.t(QStringLiteral("disk.selected"),
                                               {int(selection_.size()), Formatters::bytes(selectedSize())}));
  const TrashInfo& trash = inventory_->trash();
  trashCount_->setText(graph_.localization.t(QStringLiteral("disk.trash.count"), {int(trash.count)}));
  trashSize_->setText(Formatters::bytes(trash.size));
}

}  // namespace navrillo
