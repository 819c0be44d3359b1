/*
 * Builds the disk panel inside a shared shell and keeps it current from two sources. Figures
 * pushed through setFigures drive the header, the trend and the activity tab, while the
 * inventory's changed signal drives refreshInventory, which updates capacity, picks, footer and
 * header action. Both set the ring through usedShare, so they agree on its value. The constructor
 * builds all tabs before it connects that signal, because the refresh methods use the widgets
 * without checking them. The footer is computed afresh from the inventory and the current picks
 * whenever either changes.
 */
#include "monitor_panels/disk_detail_panel.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/file_system.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {

namespace {
// Returns a function that looks the colour up in the palette it is given, so the result follows
// the theme instead of fixing a colour when the panel is built.
PaletteColor faded(QColor Palette::*member, double opacity) {
  return [member, opacity](const Palette& p) { return withOpacity(p.*member, opacity); };
}

}  // namespace

// A total of zero means there is no size to divide by, so the fallback is returned unchanged: with
// total 0 and fallback 0.4 the ring shows 0.4.
double DiskDetailPanel::usedShare(const VolumeFacts& facts, double fallback) {
  return facts.total > 0 ? facts.usage().usedShare() : fallback;
}

// inventory_ is initialised through the graph_ member, so graph_ has to stay declared before it in
// the class.
DiskDetailPanel::DiskDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent)
    : MetricDetailPanel(parent),
      graph_(graph),
      onRequestQuit_(std::move(onRequestQuit)),
      inventory_(&graph_.disks) {
  const LocalizationManager& t = graph_.localization;
  shell_ = new DetailPanelShell(MetricKind::disk, t.t(QStringLiteral("disk.panel.title")), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);
  shell_->setTrendCaption(t.t(QStringLiteral("disk.trend.caption")));
  shell_->setContentHeight(kContentHeight);
  // Tabs are added in the order of the Tab enum, because its values serve as shell indexes:
  // largest is 3 for the header action and trash is 4 in the selection handler. A tab inserted
  // here needs its enum entry at the same position.
  shell_->addTab(t.t(QStringLiteral("disk.tab.overview")), buildOverview());
  shell_->addTab(t.t(QStringLiteral("disk.tab.activity")), buildActivity());
  shell_->addTab(t.t(QStringLiteral("disk.tab.folders")), buildCleanup(folders_, false));
  shell_->addTab(t.t(QStringLiteral("disk.tab.largest")), buildCleanup(largest_, true));
  shell_->addTab(t.t(QStringLiteral("disk.tab.trash")), buildTrashTab());
  connect(shell_, &DetailPanelShell::selectionChanged, this, [this](int index) {
    // Another tab drops the picked files and the last results; the trash tab lists the trash anew.
    setSelection({});
    // footerText puts these results ahead of all other texts, so one left in place would keep
    // hiding the scan and selection texts.
    if (inventory_->lastTrashResult()) inventory_->clearTrashResult();
    if (inventory_->lastEmptyResult()) inventory_->clearEmptyResult();
    if (index == int(Tab::trash)) inventory_->listTrash();
  });
  // Taken before the first refresh, so a scan already running when the panel opens does not count
  // as one that has just started.
  wasScanning_ = inventory_->isScanning();
  connect(inventory_, &DiskInventory::changed, this, &DiskDetailPanel::refreshInventory);
  // The volume's figures are read again each time the panel opens.
  inventory_->refreshFacts();
  // Called directly so that the labels and the header action are set even if reading the facts
  // announces nothing.
  refreshInventory();
}

QWidget* DiskDetailPanel::buildOverview() {
  const LocalizationManager& t = graph_.localization;
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(12);
  auto* block = new QVBoxLayout;
  block->setSpacing(5);
  capacity_ = new SegmentBar(18, 5, faded(&Palette::textTertiary, 0.18), tab);
  // The segments are worked out from the current facts each time the bar asks for them, which is
  // why refreshInventory only has to call update on it.
  capacity_->setSegments(
      [this](double w) {
        // The bar spans what a user can have, as the share does: the reserved blocks are not drawn.
        const VolumeFacts f = inventory_->facts();
        // The larger of the two available figures is used. With used 600, available 300 and
        // availableImportant 400 the span is 1000, so at a width of 500 the used segment is 300
        // wide, and a purgeable amount of 100 adds 50. The minimum of 1 prevents a division by
        // zero before any facts are known.
        const double d =
            std::max(1.0, double(f.used()) + double(std::max(f.availableImportant, f.available)));
        return QList<SegmentBar::Segment>{
            {double(f.used()) * w / d, role(&Palette::disk)},
            {double(f.purgeable()) * w / d, faded(&Palette::textTertiary, 0.45)}};
      },
      1, 0);
  block->addWidget(capacity_);
  summary_ = new PanelLabel(QString(), kitFont(10), role(&Palette::textTertiary), tab);
  block->addWidget(summary_);
  column->addLayout(block);
  auto* list = new QVBoxLayout;
  list->setSpacing(0);
  // Each legendRow call overwrites this pointer, so it is appended before the next call. The
  // resulting order, used, available, purgeable, is the one refreshInventory relies on for indexes
  // 0 to 2.
  PanelLabel* value = nullptr;
  list->addWidget(
      legendRow(t.t(QStringLiteral("disk.used")), role(&Palette::disk), std::nullopt, &value, tab));
  facts_.append(value);
  list->addWidget(
      legendRow(t.t(QStringLiteral("disk.available")), role(&Palette::network), std::nullopt, &value, tab));
  facts_.append(value);
  purgeableRow_ = legendRow(t.t(QStringLiteral("disk.purgeable")), role(&Palette::textTertiary),
                            t.t(QStringLiteral("disk.purgeable.hint")), &value, tab);
  facts_.append(value);
  list->addWidget(purgeableRow_);
  auto* divider = new QWidget(tab);
  auto* dividerBox = new QVBoxLayout(divider);
  dividerBox->setContentsMargins(0, 5, 0, 5);
  dividerBox->addWidget(new PanelDivider(divider));
  list->addWidget(divider);
  list->addWidget(buildTrashRow(tab));
  column->addLayout(list);
  column->addStretch(1);
  return tab;
}

// Where per-process disk figures are available, the lines are 30 high and a list of writers fills
// the rest. Otherwise the lines grow to 205 to use the space, and writers_ stays null.
QWidget* DiskDetailPanel::buildActivity() {
  const LocalizationManager& t = graph_.localization;
  const bool perProcess = graph_.capabilities.perProcessDiskIO;
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, perProcess ? 0 : 12);
  column->setSpacing(10);
  auto* cards = new QHBoxLayout;
  cards->setContentsMargins(14, 12, 14, 0);
  cards->setSpacing(10);
  // Captures by reference, which works because the helper is only called within this method. The
  // rate label and the line are returned through pointers to the members.
  auto card = [&](const QString& titleKey, QColor Palette::*color, PanelLabel** rate, Sparkline** line) {
    auto* c = new TintedCard(role(color), 8, 0.1, 0.16, tab);
    auto* v = new QVBoxLayout(c);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(5);
    // The arrow depends on the end of the text key: disk.io.read gets the down arrow and any other
    // key the up arrow, so renaming the key would change the symbol.
    heading->addWidget(new SymbolView(
        titleKey.endsWith(QLatin1String("read")) ? QStringLiteral("arrow.down") : QStringLiteral("arrow.up"),
        9, role(color), QSize(11, 11), c));
    heading->addWidget(new PanelLabel(t.t(titleKey), kitFont(10), role(&Palette::textSecondary), c), 1);
    v->addLayout(heading);
    *rate = new PanelLabel(QString(), kitFont(17, QFont::Medium), role(&Palette::textPrimary), c);
    v->addWidget(*rate);
    *line = new Sparkline({}, QColor(), true, c);
    (*line)->setFixedHeight(perProcess ? 30 : 205);
    v->addWidget(*line);
    cards->addWidget(c, 1);
  };
  card(QStringLiteral("disk.io.read"), &Palette::network, &readRate_, &readLine_);
  card(QStringLiteral("disk.io.write"), &Palette::disk, &writeRate_, &writeLine_);
  column->addLayout(cards);
  scale_ = new PanelLabel(QString(), kitFont(9.5), role(&Palette::textTertiary), tab);
  auto* scaleRow = new QHBoxLayout;
  scaleRow->setContentsMargins(14, 0, 14, 0);
  scaleRow->addWidget(scale_);
  column->addLayout(scaleRow);
  if (perProcess) {
    auto* heading = new PanelLabel(t.t(QStringLiteral("disk.io.writers")), kitFont(10, QFont::DemiBold),
                                   role(&Palette::textTertiary), tab);
    auto* headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(14, 0, 14, 0);
    headingRow->addWidget(heading);
    column->addLayout(headingRow);
    writers_ = new RankedProcessList(graph_, QStringLiteral("app.dashed"), role(&Palette::disk),
                                     t.t(QStringLiteral("disk.io.writers.none")), onRequestQuit_, tab);
    column->addWidget(writers_, 1);
  } else {
    column->addStretch(1);
  }
  return tab;
}

PanelActionButton* DiskDetailPanel::actionButton() const {
  return qobject_cast<PanelActionButton*>(shell_->action());
}

// The first match wins: the result of emptying the Trash, the result of a move to the Trash, a
// running scan, the picks, then the standing text. With three files picked during a scan the
// footer therefore reports the scan, while the selection bar still gives the count.
QString DiskDetailPanel::footerText() const {
  const LocalizationManager& t = graph_.localization;
  if (const auto& emptied = inventory_->lastEmptyResult()) {
    QString text = t.t(QStringLiteral("disk.trash.emptied"), {emptied->removed});
    if (!emptied->left.isEmpty()) {
      QStringList names;
      for (const QString& path : emptied->left) names.append(FileSystemService::lastComponent(path));
      text += QStringLiteral(" · ") + t.t(QStringLiteral("disk.trash.left"),
                                          {int(emptied->left.size()), names.join(QStringLiteral(", "))});
    }
    return text;
  }
  if (const auto& result = inventory_->lastTrashResult()) {
    QString text = t.t(QStringLiteral("disk.trashed"), {result->moved, Formatters::bytes(result->bytes)});
    // The failure part is added only when something failed, so a complete move reads as one plain
    // statement.
    if (result->failed > 0)
      text += QStringLiteral(" · ") + t.t(QStringLiteral("disk.trashFailed"), {result->failed});
    return text;
  }
  if (inventory_->isScanning()) return t.t(QStringLiteral("disk.scanning"));
  if (!selection_.isEmpty())
    return t.t(QStringLiteral("disk.selected"), {int(selection_.size()), Formatters::bytes(selectedSize())});
  return t.t(QStringLiteral("disk.footer"));
}

void DiskDetailPanel::refreshInventory() {
  const bool scanning = inventory_->isScanning();
  // True only on the first refresh that sees the scan running. wasScanning_ is updated before the
  // old result is cleared, because clearing announces the inventory again; that announcement
  // brings its own full refresh, so this run can stop there.
  const bool scanStarted = scanning && !wasScanning_;
  wasScanning_ = scanning;
  // A scan that starts clears the last Trash result (which announces the inventory again).
  if (scanStarted && inventory_->lastTrashResult()) return inventory_->clearTrashResult();
  // A new list of largest files keeps only the picked files it still holds.
  QSet<QString> kept;
  // If a and b are picked and the new list holds b and c, only b stays picked.
  for (const DiskEntry& e : inventory_->largest())
    if (selection_.contains(e.url)) kept.insert(e.url);
  if (kept != selection_) setSelection(std::move(kept));
  // Needed even after setSelection, which returns early when the picks are unchanged although the
  // rows or the scanning state may be new.
  refreshCleanup();
  const VolumeFacts f = inventory_->facts();
  const LocalizationManager& t = graph_.localization;
  shell_->setFraction(usedShare(f, figures_.state.fraction));
  shell_->setFooter(footerText());
  capacity_->update();
  // Without a percentage the summary is hidden, so the 0 used below as a substitute is never
  // shown.
  const std::optional<int> percent = f.total > 0 ? f.usage().usedPercent() : std::nullopt;
  summary_->setVisible(percent.has_value());
  summary_->setText(
      t.t(QStringLiteral("disk.capacity.summary"),
          {Formatters::wholePercent(percent.value_or(0), t.language()), Formatters::bytes(f.total)}));
  facts_[0]->setText(Formatters::bytes(f.used()));
  facts_[1]->setText(Formatters::bytes(f.available));
  facts_[2]->setText(Formatters::bytes(f.purgeable()));
  purgeableRow_->setVisible(f.purgeable() > 0);
  // While a scan runs it can be cancelled; otherwise the header starts the largest-files scan.
  const QString key = scanning ? QStringLiteral("cancel") : QStringLiteral("largest");
  // The inventory can announce many changes during one scan, and the button is replaced only when
  // its role changes. actionKey_ starts empty, so the first refresh always installs one.
  if (key == actionKey_) return;
  actionKey_ = key;
  if (scanning) {
    shell_->setAction(new PanelActionButton(QStringLiteral("stop.fill"), t.t(QStringLiteral("common.cancel")),
                                            PanelActionButton::Tone::danger, false,
                                            [this] { inventory_->cancel(); }));
    return;
  }
  shell_->setAction(new PanelActionButton(QStringLiteral("arrow.down.circle"),
                                          t.t(QStringLiteral("disk.action.largest")),
                                          PanelActionButton::Tone::neutral, false, [this] {
                                            // The tab is selected first, so that the selection
                                            // handler drops old picks and results before the new
                                            // scan begins.
                                            shell_->setSelection(int(Tab::largest));
                                            inventory_->scanLargest(25, DiskPace::manual);
                                          }));
}

// Shows the stored figures, so setFigures has to save them first. Both histories are normalized by
// the same snapshot, and the caption gives its ceiling as a rate, which the bare lines don't show.
void DiskDetailPanel::refreshActivity() {
  const DiskIOSnapshot& io = figures_.diskIO;
  readRate_->setText(Formatters::rate(io.read));
  writeRate_->setText(Formatters::rate(io.write));
  readLine_->setValues(io.normalized(io.readHistory));
  writeLine_->setValues(io.normalized(io.writeHistory));
  scale_->setText(graph_.localization.t(QStringLiteral("disk.io.scale"), {Formatters::rate(io.ceiling())}));
  // Null when the system offers no per-process disk figures.
  if (writers_) writers_->setProcesses(figures_.state.topProcesses);
}

// The ring uses the inventory's facts and takes the metric's fraction only when the volume has no
// size. The saved copy also gives refreshInventory that fallback between two updates.
void DiskDetailPanel::setFigures(const PanelFigures& figures) {
  figures_ = figures;
  const MetricState& s = figures_.state;
  shell_->setDetail(s.detail);
  shell_->setHeadline(s.headline);
  shell_->setHistory(s.history);
  shell_->setFraction(usedShare(inventory_->facts(), s.fraction));
  refreshActivity();
}

// The panel paints nothing of its own here. The two lines are created without a valid colour, so
// this is where they first receive one.
void DiskDetailPanel::paintEvent(QPaintEvent*) {
  // The cards' lines take the theme's colours when the panel draws.
  const Palette palette = environmentPalette(this);
  readLine_->setColor(palette.network);
  writeLine_->setColor(palette.disk);
}

}  // namespace navrillo
