/*
 * Lays out the network panel as a header, a rate strip with process chips, a tab bar, the page of
 * the selected tab and a footer, and keeps them current. Figures enter through setFigures, are
 * stored in figures_, and are read from there by the refresh methods. DNS and diagnostics results
 * arrive by signals instead. Work that depends on the connections is done only for the selected
 * tab, so setTab has to catch up on what a hidden page missed.
 */
#include "monitor_panels/network_detail_panel.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/dns_observer.hpp"
#include "monitor/network_diagnostics.hpp"
#include "monitor_panels/detail/network_controls.hpp"
#include "monitor_panels/detail_panel_shell.hpp"

namespace navrillo {

// The first entry has to be the tab that the constructor selects, and setTab refuses a tab that is
// not in this list.
QList<NetworkDetailPanel::Tab> NetworkDetailPanel::available(const PanelCapabilities& c) {
  if (c.rawConnectionTable) return {Tab::connections, Tab::dns, Tab::diagnostics};
  return {Tab::dns, Tab::diagnostics};
}

// Ends the localisation key of the tab's button: Tab::dns gives "network.tab.dns".
QString NetworkDetailPanel::rawValue(Tab tab) {
  switch (tab) {
    case Tab::connections:
      return QStringLiteral("connections");
    case Tab::dns:
      return QStringLiteral("dns");
    case Tab::diagnostics:
      break;
  }
  return QStringLiteral("diagnostics");
}

NetworkDetailPanel::NetworkDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent)
    : MetricDetailPanel(parent),
      graph_(graph),
      onRequestQuit_(std::move(onRequestQuit)),
      tab_(graph_.capabilities.rawConnectionTable ? Tab::connections : Tab::dns),
      tabs_(available(graph_.capabilities)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The panel is as high as its rows: the height follows the tab.
  column->setSizeConstraint(QLayout::SetFixedSize);
  header_ = buildHeader();
  column->addWidget(header_);
  column->addWidget(new PanelDivider(this));
  rateStrip_ = buildRateStrip();
  column->addWidget(rateStrip_);
  column->addWidget(new PanelDivider(this));
  tabBar_ = buildTabBar();
  column->addWidget(tabBar_);
  column->addWidget(new PanelDivider(this));
  // Only the selected tab's page is shown and laid out, so the panel's height follows the tab.
  content_ = new QWidget(this);
  auto* pages = new QVBoxLayout(content_);
  pages->setContentsMargins(0, 0, 0, 0);
  pages->setSpacing(0);
  // A braced list is evaluated from left to right, so the pages end up in pages_ as connections,
  // DNS and diagnostics. They are found by int(tab), so this order must match the enum. All three
  // are built even if a tab is not offered, because the refresh methods use their widgets.
  for (QWidget* page : {buildConnections(), buildDNS(), buildDiagnostics()}) {
    page->setParent(content_);
    pages->addWidget(page);
    pages_.append(page);
  }
  column->addWidget(content_);
  column->addWidget(new PanelDivider(this));

  footer_ = new QWidget(this);
  auto* footer = new QHBoxLayout(footer_);
  footer->setContentsMargins(12, 6, 12, 6);
  count_ = new PanelLabel(QString(), kitFont(10), role(&Palette::textTertiary), footer_);
  footer->addWidget(count_);
  footer->addStretch(1);
  footer->addWidget(new PanelLabel(graph_.localization.t(QStringLiteral("brevane.livePanel")), kitFont(9.5),
                                   role(&Palette::textTertiary), footer_));
  column->addWidget(footer_);
  // An invisible spacer without height that holds the panel to at least kWidth, since the size
  // constraint makes the panel follow its layout's size hint.
  column->addSpacerItem(new QSpacerItem(kWidth, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));

  // These stay connected whichever tab is selected, so the DNS and diagnostics pages are updated
  // while hidden.
  connect(&graph_.dns, &DNSObserver::entriesChanged, this, &NetworkDetailPanel::refreshDNS);
  connect(&graph_.dns, &DNSObserver::resolvingChanged, this, &NetworkDetailPanel::refreshTabBar);
  connect(&graph_.diagnostics, &NetworkDiagnostics::infoChanged, this, &NetworkDetailPanel::refreshInfo);
  connect(&graph_.diagnostics, &NetworkDiagnostics::testsChanged, this, &NetworkDetailPanel::refreshTests);
  connect(&graph_.diagnostics, &NetworkDiagnostics::runningChanged, this, &NetworkDetailPanel::refreshTests);
  // The signals report later changes only, so each part is drawn once from what the observers
  // already hold.
  refreshTabBar();
  refreshDNS();
  refreshInfo();
  refreshTests();
  refreshPanic();
  // Gives the labels and gauge their first texts. It also sets received_, which is reset so that
  // the first figures from outside still count as the first.
  setFigures({});
  received_ = false;
  // Needed because default figures equal the stored ones, so setFigures returned before it reached
  // the connections; this puts the opening message on the page.
  refreshConnections();
}

NetworkDetailPanel::~NetworkDetailPanel() {
  delete panicConfirmation_;
}

// The gauge starts without a value or colour: setFigures supplies the one and paintEvent the
// other.
QWidget* NetworkDetailPanel::buildHeader() {
  const LocalizationManager& t = graph_.localization;
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(10);
  gauge_ =
      new BrevaneGauge(0, QColor(), QString(), 58, MetricKinds::symbol(MetricKind::network), true, header);
  row->addWidget(gauge_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addStretch(1);
  texts->addWidget(new PanelLabel(t.t(QStringLiteral("network.panel.title")), kitFont(13, QFont::DemiBold),
                                  role(&Palette::textPrimary), header));
  detail_ = new PanelLabel(QString(), kitFont(10.5), role(&Palette::textSecondary), header);
  detail_->setWrap(PanelLabel::Wrap::lines);
  texts->addWidget(detail_);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  // The group is made only where the Wi-Fi can be switched off, so its widgets do not exist on
  // other systems.
  if (graph_.capabilities.wifiKillSwitch) row->addWidget(buildPanicGroup(header), 0, Qt::AlignVCenter);
  return header;
}

QWidget* NetworkDetailPanel::buildRateStrip() {
  auto* strip = new QWidget(this);
  auto* column = new QVBoxLayout(strip);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(4);
  trendCard_ = new TintedCard(role(&Palette::network), 7, 0.1, 0.18, strip);
  auto* card = new QVBoxLayout(trendCard_);
  card->setContentsMargins(8, 4, 8, 4);
  trend_ = new Sparkline({}, QColor(), true, trendCard_);
  trend_->setFixedHeight(34);
  card->addWidget(trend_);
  column->addWidget(trendCard_);
  chipScroll_ = new QScrollArea(strip);
  chipScroll_->setFrameShape(QFrame::NoFrame);
  chipScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll_->setWidgetResizable(true);
  chipScroll_->viewport()->setAutoFillBackground(false);
  chipScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* chips = new QWidget;
  auto* row = new QHBoxLayout(chips);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // All chips are made once, hidden, and reused by refreshChips. The captured i is a position and
  // not a process: chipMenu looks up which process is there when the menu is asked for.
  for (int i = 0; i < kMaxChips; ++i) {
    auto* chip = new ProcessChip(chips);
    chip->hide();
    connect(chip, &QWidget::customContextMenuRequested, this,
            [this, i, chip](const QPoint& at) { showMenu(chipMenu(i), chip->mapToGlobal(at)); });
    row->addWidget(chip, 0, Qt::AlignVCenter);
    chips_.append(chip);
  }
  row->addStretch(1);
  chipScroll_->setWidget(chips);
  // The scroll area fills its widget with the style's window colour; the strip shows the panel's.
  chips->setAutoFillBackground(false);
  // The scroll range is often known only after a later layout pass, so the row is moved back to
  // its start whenever the range changes, not just when the chips do.
  connect(chipScroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
          &NetworkDetailPanel::showLeadingChips);
  // A temporary chip is measured for the height, so the strip is equally high whatever chips are
  // shown.
  chipScroll_->setFixedHeight(ProcessChip().sizeHint().height() + 2);
  chipScroll_->hide();
  column->addWidget(chipScroll_);
  return strip;
}

QWidget* NetworkDetailPanel::buildTabBar() {
  const LocalizationManager& t = graph_.localization;
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(6);
  const PanelTabButton::Look look{11, &Palette::textPrimary, &Palette::network, 0.18};
  // Goes through tabs_, so tabButtons_[i] always belongs to tabs_[i]; refreshTabBar relies on
  // that.
  for (Tab tab : tabs_) {
    auto* button = new PanelTabButton(t.t(QStringLiteral("network.tab.") + rawValue(tab)), look, bar);
    connect(button, &QAbstractButton::clicked, this, [this, tab] { setTab(tab); });
    row->addWidget(button);
    tabButtons_.append(button);
  }
  row->addStretch(1);
  resolving_ = new BusyRing(16, role(&Palette::textSecondary), graph_.reduceMotion, bar);
  row->addWidget(resolving_);
  return bar;
}

QList<ProcessChip*> NetworkDetailPanel::chips() const {
  QList<ProcessChip*> shown;
  for (ProcessChip* c : chips_)
    if (!c->isHidden()) shown.append(c);
  return shown;
}

QWidget* NetworkDetailPanel::tabContent() const {
  return pages_.value(int(tab_));
}

void NetworkDetailPanel::refreshChips() {
  const QList<RankedProcess>& top = figures_.state.topProcesses;
  for (int i = 0; i < chips_.size(); ++i) {
    // With three processes the first three chips are filled and shown and the rest hidden.
    // Processes beyond the number of chips are not shown.
    if (i < top.size()) chips_[i]->setProcess(top[i]);
    chips_[i]->setVisible(i < top.size());
  }
  chipScroll_->setVisible(!top.isEmpty());
  showLeadingChips();
}

void NetworkDetailPanel::showLeadingChips() {
  // The row starts at the leading edge, also when it is wider than the strip: the scroll area
  // counts from the leading edge, but places its widget anew only when the value moves.
  QScrollBar* bar = chipScroll_->horizontalScrollBar();
  // Going to the far end and back forces a change of value even if the bar already stands at its
  // start. With a range of 0 to 120 and a value of 0 it moves to 120 and returns to 0; if the
  // chips fit, both ends are equal and nothing moves.
  bar->setValue(bar->maximum());
  bar->setValue(bar->minimum());
}

void NetworkDetailPanel::refreshTabBar() {
  // Buttons are counted by their place in tabs_ and pages by the enum. Without the connection
  // table, DNS is the first button but still the second page, so the two loops cannot share an
  // index.
  for (int i = 0; i < tabs_.size(); ++i) tabButtons_[i]->setSelected(tabs_[i] == tab_);
  resolving_->setVisible(tab_ == Tab::dns && graph_.dns.isResolving());
  for (int i = 0; i < pages_.size(); ++i) pages_[i]->setVisible(i == int(tab_));
}

void NetworkDetailPanel::setTab(Tab tab) {
  // Selecting the current tab again does nothing, so it does not restart the work below.
  if (tab == tab_ || !tabs_.contains(tab)) return;
  tab_ = tab;
  refreshTabBar();
  if (tab_ == Tab::diagnostics) graph_.diagnostics.refreshInfo();
  // The observer gets no connections from setFigures while another tab is selected, so it is given
  // the latest ones here.
  if (tab_ == Tab::dns) graph_.dns.ingest(figures_.connections);
  if (tab_ == Tab::connections) refreshConnections();
}

// Counts the whole list, regardless of filter and query. With 10 connections, 3 incoming, 5
// outgoing and 2 listening, the text gets 10, 3 and 5, so the last two need not add up to the
// first.
QString NetworkDetailPanel::countText() const {
  int in = 0, out = 0;
  for (const NetworkConnection& c : figures_.connections) {
    if (c.direction == NetworkConnection::Direction::incoming) ++in;
    if (c.direction == NetworkConnection::Direction::outgoing) ++out;
  }
  return graph_.localization.t(QStringLiteral("network.count"), {int(figures_.connections.size()), in, out});
}

void NetworkDetailPanel::setFigures(const PanelFigures& figures) {
  // The figures the panel opens with are no change: a panel opened on the DNS tab feeds the
  // observer only with the next sample.
  const bool connectionsChanged = figures.connections != figures_.connections;
  // Read before received_ is set. It is true for the default figures from the constructor and, as
  // the flag is reset there, once more for the first real ones.
  const bool first = !received_;
  received_ = true;
  // Replaced after the comparison with the old connections and before the refresh methods, which
  // read the member.
  figures_ = figures;
  const MetricState& s = figures_.state;
  if (s.fraction != gauge_->fraction()) gauge_->setFraction(s.fraction);
  if (s.headline != gauge_->text()) gauge_->setText(s.headline);
  detail_->setText(s.detail);
  // Compared first so that an unchanged trend is not set again with every sample.
  if (s.history != trend_->values()) trend_->setValues(s.history);
  refreshChips();
  count_->setText(countText());
  // Everything below depends on the connections alone, so a sample that changes just the rates
  // stops here and the list is left untouched.
  if (!connectionsChanged) return;
  if (tab_ == Tab::connections) refreshConnections();
  if (tab_ == Tab::dns && !first) graph_.dns.ingest(figures_.connections);
}

void NetworkDetailPanel::showMenu(const QList<MenuItem>& items, const QPoint& global) {
  if (items.isEmpty()) return;
  // popup() returns at once, so the menu must outlive this call. It deletes itself when it is
  // closed.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const MenuItem& item : items) {
    if (!item.action) {
      menu->addSeparator();
      continue;
    }
    connect(menu->addAction(item.title), &QAction::triggered, this, item.action);
  }
  menu->popup(global);
}

QList<NetworkDetailPanel::MenuItem> NetworkDetailPanel::chipMenu(int index) const {
  const QList<RankedProcess>& top = figures_.state.topProcesses;
  // The index has to lie within both the processes and the chips. It is checked again here because
  // the list may have become shorter since the chip was filled.
  if (index < 0 || index >= std::min<qsizetype>(top.size(), kMaxChips)) return {};
  // A copy, so the entries keep acting on this process after the next sample has changed the
  // ranking.
  const ProcessUsage usage = top[index].usage;
  if (usage.pid <= 0) return {};
  const LocalizationManager& t = graph_.localization;
  const QuitRequest quit = onRequestQuit_;
  return {{t.t(QStringLiteral("process.quit"), {usage.name}), [quit, usage] { quit(usage, false); }},
          {t.t(QStringLiteral("process.forceQuit"), {usage.name}), [quit, usage] { quit(usage, true); }}};
}

void NetworkDetailPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each showing reads the Wi-Fi power again.
  if (!event->spontaneous()) refreshWiFiState();
}

// The five areas are direct children of the panel, so their rectangles are all in the panel's own
// coordinates.
NetworkDetailPanel::Geometry NetworkDetailPanel::placement() const {
  return {header_->geometry(), rateStrip_->geometry(), tabBar_->geometry(), content_->geometry(),
          footer_->geometry()};
}

void NetworkDetailPanel::changeEvent(QEvent* event) {
  MetricDetailPanel::changeEvent(event);
  // In the other direction the leading edge is on the opposite side, and refreshChips ends by
  // scrolling back to it.
  if (event->type() == QEvent::LayoutDirectionChange) refreshChips();
}

// The colours are read from the theme at each paint, so the gauge and the trend, which were
// created without one, follow a change of theme together with the background.
void NetworkDetailPanel::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  gauge_->setColor(palette.network);
  trend_->setColor(palette.network);
  QPainter(this).fillRect(rect(), palette.windowBackground);
}

}  // namespace navrillo
