/*
 * Builds a two-tab panel over a job queue and a download list, and keeps it in step with the
 * objects that hold them. The constructor builds both tabs, then connects the change signals in
 * bind(), then runs the refresh methods once so the widgets hold current values before a signal
 * arrives. Buttons and row delegates only call into the job centre, the download manager or the
 * app state; the refresh methods read the resulting state back whole. Both row refreshes end in
 * refreshCounts(), which writes the headline, the detail line and the cancel action.
 */
#include "monitor_panels/transfer_detail_panel.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/detail/transfer_rows.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {

TransferDetailPanel::TransferDetailPanel(const PanelGraph& graph, QWidget* parent)
    : QWidget(parent), graph_(graph) {
  const LocalizationManager& t = graph_.localization;
  shell_ = new DetailPanelShell(MetricKind::network, t.t(QStringLiteral("transfers.title")), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);
  shell_->setFraction(0);
  shell_->setFooter(t.t(QStringLiteral("transfers.footer")));
  shell_->setContentHeight(kContentHeight);
  // Building comes before bind() and the refresh calls: those write through jobs_, clear_,
  // downloadRows_ and destination_, which are null until the two build methods have run. The tabs
  // are added in the order of the Tab enum.
  shell_->addTab(t.t(QStringLiteral("transfers.tab.queue")), buildQueue());
  shell_->addTab(t.t(QStringLiteral("transfers.tab.download")), buildDownloads());
  bind();
  refreshJobs();
  refreshDownloads();
  refreshDestination();
}

// The panel is the receiver of each connection, so Qt drops them when it is destroyed. A
// transfersChanged signal touches the counts alone, because the queue's rows come from
// graph_.jobs.
void TransferDetailPanel::bind() {
  connect(&graph_.jobs, &NativeFileJobCenter::jobsChanged, this, &TransferDetailPanel::refreshJobs);
  connect(&graph_.transfers, &TransferManager::transfersChanged, this, &TransferDetailPanel::refreshCounts);
  connect(&graph_.downloads, &DownloadManager::jobsChanged, this, &TransferDetailPanel::refreshDownloads);
  // The destination is the active pane's folder.
  connect(&graph_.appState, &AppState::tabsChanged, this, &TransferDetailPanel::refreshDestination);
  connect(&graph_.appState, &AppState::activeSideChanged, this, &TransferDetailPanel::refreshDestination);
}

QWidget* TransferDetailPanel::buildQueue() {
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(6);
  // QListView takes ownership of neither its model nor its delegate, so the parents given here are
  // what frees them.
  jobs_ = new JobListModel(this);
  queue_ = new QListView(tab);
  preparePanelList(queue_, 7);
  queue_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  queue_->setModel(jobs_);
  auto* delegate = new JobRowDelegate(queue_);
  queue_->setItemDelegate(delegate);
  // The delegate reports just the id of the clicked job. The row is not edited here; it changes
  // when refreshJobs() next reads the jobs.
  connect(delegate, &JobRowDelegate::cancelClicked, this,
          [this](const QUuid& id) { graph_.jobs.cancel(id); });
  column->addWidget(queue_, 1);
  // A fixed English label, as the queue's state labels are.
  clear_ = new QPushButton(QStringLiteral("Clear finished"), tab);
  connect(clear_, &QPushButton::clicked, this, [this] { graph_.jobs.clearFinished(); });
  auto* row = new QHBoxLayout;
  row->setContentsMargins(12, 0, 12, 0);
  row->addWidget(clear_);
  row->addStretch(1);
  column->addLayout(row);
  return tab;
}

QWidget* TransferDetailPanel::buildDownloads() {
  const LocalizationManager& t = graph_.localization;
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QVBoxLayout;
  header->setContentsMargins(12, 9, 12, 9);
  header->setSpacing(5);
  auto* field = new TintedCard(role(&Palette::surface), 6, 1, 1, tab);
  field->setOutline(role(&Palette::border));
  auto* fieldRow = new QHBoxLayout(field);
  fieldRow->setContentsMargins(9, 6, 9, 6);
  fieldRow->setSpacing(7);
  fieldRow->addWidget(
      new SymbolView(QStringLiteral("link"), 11, role(&Palette::textTertiary), QSize(14, 14), field));
  address_ = new QLineEdit(field);
  address_->setFrame(false);
  address_->setPlaceholderText(t.t(QStringLiteral("download.address")));
  address_->setFont(kitFont(11.5));
  address_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  fieldRow->addWidget(address_, 1);
  start_ = new QPushButton(t.t(QStringLiteral("download.start")), field);
  // Matches the empty field: textChanged has not fired yet, so the handler below has not set the
  // button's state.
  start_->setEnabled(false);
  fieldRow->addWidget(start_);
  // Strips spaces and tabs from both ends only to decide whether the button is enabled: a space
  // and a tab leave nothing and disable it, while " a b " leaves "a b" and enables it.
  // startDownload() passes on the text as typed.
  connect(address_, &QLineEdit::textChanged, this, [this](const QString& text) {
    QString trimmed = text;
    while (!trimmed.isEmpty() &&
           (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
      trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
      trimmed.chop(1);
    start_->setEnabled(!trimmed.isEmpty());
  });
  // Return starts even while the button is disabled: a blank address then reads as unreadable.
  connect(address_, &QLineEdit::returnPressed, this, &TransferDetailPanel::startDownload);
  connect(start_, &QPushButton::clicked, this, &TransferDetailPanel::startDownload);
  header->addWidget(field);
  destination_ = new PanelLabel(QString(), kitFont(9.5), role(&Palette::textTertiary), tab);
  header->addWidget(destination_);
  error_ = new PanelLabel(QString(), kitFont(9.5), role(&Palette::danger), tab);
  error_->hide();
  header->addWidget(error_);
  column->addLayout(header);

  // Page 0 is the empty notice and page 1 the list. refreshDownloads() and showsNoDownloads() use
  // these numbers, so the two addWidget calls must keep their order.
  downloadStack_ = new QStackedWidget(tab);
  auto* empty =
      new PanelLabel(t.t(QStringLiteral("download.empty")), kitFont(11), role(&Palette::textTertiary));
  empty->setAlign(PanelLabel::Align::center);
  auto* emptyBox = new QWidget;
  auto* emptyLayout = new QVBoxLayout(emptyBox);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(empty);
  emptyLayout->addStretch(1);
  downloadStack_->addWidget(emptyBox);
  downloadRows_ = new DownloadListModel(this);
  // Made without a parent; adding it to the stack below gives it one.
  downloadList_ = new QListView;
  preparePanelList(downloadList_, 4);
  downloadList_->setModel(downloadRows_);
  auto* delegate = new DownloadRowDelegate(graph_.localization, downloadList_);
  downloadList_->setItemDelegate(delegate);
  connect(delegate, &DownloadRowDelegate::revealClicked, this,
          [this](const QString& path) { graph_.appState.reveal(path); });
  downloadStack_->addWidget(downloadList_);
  column->addWidget(downloadStack_, 1);
  return tab;
}

// The cast gives null both for a missing action and for a widget of another class, so callers must
// check the result.
PanelActionButton* TransferDetailPanel::cancelAll() const {
  return qobject_cast<PanelActionButton*>(shell_->action());
}

bool TransferDetailPanel::showsNoDownloads() const {
  return downloadStack_->currentIndex() == 0;
}

// Empty when there is no active pane. Both callers accept that: the label gets an empty name, and
// startDownload() passes an empty QUrl.
QString TransferDetailPanel::activeFolder() const {
  PaneModel* pane = graph_.appState.activePane();
  return pane ? pane->directory() : QString();
}

// Sums two separate counts: 2 backups and 1 download give the headline "3".
void TransferDetailPanel::refreshCounts() {
  const int backups = int(graph_.transfers.activeCount());
  const int downloads = int(graph_.downloads.activeCount());
  shell_->setDetail(graph_.localization.t(QStringLiteral("transfers.detail"), {backups, downloads}));
  shell_->setHeadline(QString::number(backups + downloads));
  const int shown = backups + downloads > 0 ? 1 : 0;
  // Replaces the action only when the total crosses between zero and non-zero. Going from 3 active
  // to 2 keeps the same button, so it is not rebuilt on each signal. actionShown_ starts at -1,
  // which equals neither state, so the first call gets past this test.
  if (shown == actionShown_) return;
  actionShown_ = shown;
  shell_->setAction(shown ? new PanelActionButton(QStringLiteral("stop.fill"),
                                                  graph_.localization.t(QStringLiteral("common.cancel")),
                                                  PanelActionButton::Tone::danger, false,
                                                  [this] { graph_.jobs.cancelAll(); })
                          : nullptr);
}

void TransferDetailPanel::refreshJobs() {
  jobs_->setRows(graph_.jobs.jobs());
  // Nothing finished, nothing to clear: the button says so.
  clear_->setEnabled(graph_.jobs.hasFinished());
  refreshCounts();
}

void TransferDetailPanel::refreshDownloads() {
  // One snapshot serves both the rows and the choice of page, so the two cannot disagree.
  const QList<DownloadManager::Job> rows = graph_.downloads.jobs();
  downloadRows_->setRows(rows);
  downloadStack_->setCurrentIndex(rows.isEmpty() ? 0 : 1);
  refreshCounts();
}

// Shows only the last part of the path: "/data/Music" gives "Music". The root "/" has no last part
// and gives an empty name.
void TransferDetailPanel::refreshDestination() {
  destination_->setText(
      graph_.localization.t(QStringLiteral("download.destination"), {QFileInfo(activeFolder()).fileName()}));
}

void TransferDetailPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The field's text takes the theme's colour; the platform's own would not follow the palette.
  const Palette palette = environmentPalette(this);
  // setStyleSheet() replaces the whole sheet, so the transparent background is repeated. The sheet
  // holds a fixed colour, which is why it is written again on each show; HexArgb keeps the
  // colour's alpha.
  address_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                              .arg(palette.textPrimary.name(QColor::HexArgb)));
}

// Takes the old message away before trying, so an earlier failure does not stay beside a new
// attempt. On success, clearing the field also disables the start button through textChanged; on
// failure the address stays for the user to correct.
void TransferDetailPanel::startDownload() {
  error_->hide();
  error_->setText(QString());
  const QString folder = activeFolder();
  const auto started =
      graph_.downloads.start(address_->text(), folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder));
  if (started) {
    address_->clear();
    return;
  }
  error_->setText(graph_.localization.t(DownloadManager::messageKey(started.error())));
  error_->show();
}

}  // namespace navrillo
