/*
 * Builds the tabs once and afterwards only refills them. The capabilities given to the constructor
 * decide for good whether the consumers list exists. Each new set of figures is stored first and
 * then pushed into the shell, the labels, the trend line and the list, while the charge bar reads
 * the stored copy through a callback. The trend line's colour is set separately, when the panel
 * paints.
 */
#include "monitor_panels/power_detail_panel.hpp"

#include <QVBoxLayout>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/cpu_detail_panel.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {

namespace {
// Gives the last part of the localization key of a tab's title, so these strings must match the
// text keys.
QString rawValue(PowerDetailPanel::Tab tab) {
  switch (tab) {
    case PowerDetailPanel::Tab::draw:
      return QStringLiteral("draw");
    case PowerDetailPanel::Tab::consumers:
      return QStringLiteral("consumers");
    case PowerDetailPanel::Tab::battery:
      break;
  }
  return QStringLiteral("battery");
}
// Finds the value label by its object name, so the rows depend on panelFactRow naming that label
// "value".
PanelLabel* valueOf(QWidget* row) {
  return row->findChild<PanelLabel*>(QStringLiteral("value"));
}
// Hands back the tab and, through the argument, its column. The constructor reuses one column
// variable, so widgets for a tab must be added before the next call replaces it.
QWidget* paddedTab(QVBoxLayout** column) {
  auto* tab = new QWidget;
  *column = new QVBoxLayout(tab);
  (*column)->setContentsMargins(14, 12, 14, 12);
  (*column)->setSpacing(0);
  return tab;
}
}  // namespace

QList<PowerDetailPanel::Tab> PowerDetailPanel::available(const PanelCapabilities& c) {
  // PanelCapabilities::current() sets perProcessEnergy to false, so the third tab appears only
  // with capabilities supplied by the caller.
  if (c.fullProcessTable && c.perProcessEnergy) return {Tab::battery, Tab::draw, Tab::consumers};
  return {Tab::battery, Tab::draw};
}

// A fraction that is not finite counts as an empty bar, since clamping would let NaN through. For
// a width of 200, 0.5 gives 100 and 1.3 is held at 200.
double PowerDetailPanel::chargeWidth(double fraction, double width) {
  const double c = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  return c * width;
}

// Exactly 0.2 is not low. NaN compares false and so is not low either, though chargeWidth then
// gives no fill to colour.
bool PowerDetailPanel::chargeIsLow(double fraction) {
  return fraction < 0.2;
}

PowerDetailPanel::PowerDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent)
    : MetricDetailPanel(parent), graph_(graph), onRequestQuit_(std::move(onRequestQuit)) {
  const LocalizationManager& t = graph_.localization;
  tabs_ = available(graph_.capabilities);
  shell_ = new DetailPanelShell(MetricKind::power, t.t(QStringLiteral("power.panel.title")), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);
  shell_->setTrendCaption(t.t(QStringLiteral("power.trend.caption")));
  shell_->setContentHeight(kContentHeight);

  QVBoxLayout* column = nullptr;
  QWidget* battery = paddedTab(&column);
  charge_ = new SegmentBar(
      18, 5, [](const Palette& p) { return withOpacity(p.textTertiary, 0.18); }, battery);
  // The callback reads figures_ at the moment it is called, so new figures need only an update()
  // of the bar, not new segments.
  charge_->setSegments(
      [this](double w) {
        const double f = figures_.state.fraction;
        return QList<SegmentBar::Segment>{
            {chargeWidth(f, w), chargeIsLow(f) ? role(&Palette::danger) : role(&Palette::network)}};
      },
      0, 5);
  column->addWidget(charge_);
  column->addSpacing(10);
  sourceRow_ = panelFactRow(QStringLiteral("powerplug"), t.t(QStringLiteral("power.source")), QString(),
                            role(&Palette::network), battery);
  cyclesRow_ = panelFactRow(QStringLiteral("arrow.triangle.2.circlepath"),
                            t.t(QStringLiteral("power.cycles")), QString(), role(&Palette::network), battery);
  column->addWidget(sourceRow_);
  column->addWidget(cyclesRow_);
  batteryDetail_ = new PanelLabel(QString(), kitFont(10.5), role(&Palette::textSecondary), battery);
  batteryDetail_->setWrap(PanelLabel::Wrap::lines);
  column->addSpacing(6);
  column->addWidget(batteryDetail_);
  column->addStretch(1);
  shell_->addTab(t.t(QStringLiteral("power.tab.battery")), battery);

  QWidget* draw = paddedTab(&column);
  // Created without values or a real colour; setFigures supplies the first and paintEvent the
  // second.
  draw_ = new Sparkline({}, QColor(), true, draw);
  draw_->setFixedHeight(40);
  column->addWidget(draw_);
  column->addSpacing(10);
  wattsRow_ = panelFactRow(QStringLiteral("bolt.fill"), t.t(QStringLiteral("power.watts")), QString(),
                           role(&Palette::network), draw);
  column->addWidget(wattsRow_);
  column->addStretch(1);
  shell_->addTab(t.t(QStringLiteral("power.tab.draw")), draw);

  // Without this tab consumers_ stays null, which setFigures checks before filling the list.
  if (tabs_.contains(Tab::consumers)) {
    consumers_ = new RankedProcessList(graph_, QStringLiteral("bolt.fill"), role(&Palette::danger),
                                       t.t(QStringLiteral("process.empty")), onRequestQuit_);
    shell_->addTab(t.t(QStringLiteral("power.tab.") + rawValue(Tab::consumers)), consumers_);
  }
  // Runs the normal update once with the default figures, so the widgets are in a consistent state
  // before the first reading arrives.
  setFigures(figures_);
}

SymbolView* PowerDetailPanel::sourceSymbol() const {
  return sourceRow_->findChild<SymbolView*>();
}

QString PowerDetailPanel::sourceText() const {
  return valueOf(sourceRow_)->text();
}

QString PowerDetailPanel::cyclesText() const {
  return valueOf(cyclesRow_)->text();
}

QString PowerDetailPanel::wattsText() const {
  return valueOf(wattsRow_)->text();
}

PanelActionButton* PowerDetailPanel::actionButton() const {
  // Gives null when the shell has no action or holds one of another type.
  return qobject_cast<PanelActionButton*>(shell_->action());
}

void PowerDetailPanel::setFigures(const PanelFigures& figures) {
  // Stored before anything else because the rest of this method and the charge bar's callback read
  // figures_ and not the argument.
  figures_ = figures;
  const LocalizationManager& t = graph_.localization;
  const MetricState& power = figures_.state;
  // The gauge's fill and the detail are the power metric's; its headline and trend the battery's.
  shell_->setDetail(power.detail);
  shell_->setFraction(power.fraction);
  shell_->setHeadline(figures_.battery.headline);
  shell_->setHistory(figures_.battery.history);
  charge_->update();
  const std::optional<BatterySnapshot>& snapshot = figures_.batterySnapshot;
  // The source and cycle rows are shown only with a battery reading. Without one they are hidden
  // but keep their last texts, which sourceText and cyclesText still return.
  sourceRow_->setVisible(snapshot.has_value());
  cyclesRow_->setVisible(snapshot.has_value());
  if (snapshot) {
    sourceSymbol()->setSymbol(snapshot->onACPower ? QStringLiteral("powerplug")
                                                  : QStringLiteral("battery.50percent"));
    valueOf(sourceRow_)
        ->setText(t.t(snapshot->onACPower ? QStringLiteral("power.source.ac")
                                          : QStringLiteral("power.source.battery")));
    valueOf(cyclesRow_)->setText(QString::number(snapshot->cycleCount));
  }
  batteryDetail_->setText(figures_.battery.detail);
  draw_->setValues(power.history);
  valueOf(wattsRow_)->setText(power.headline);
  if (consumers_) consumers_->setProcesses(power.topProcesses);
  // Gets the same top processes as the consumers list, but runs whether or not that tab exists.
  showQuitTopAction(*shell_, actionKey_, power.topProcesses, graph_, onRequestQuit_);
}

// The palette is looked up at paint time, so the line takes the danger colour of the theme then in
// force. The panel itself draws nothing here.
void PowerDetailPanel::paintEvent(QPaintEvent*) {
  draw_->setColor(environmentPalette(this).danger);
}

}  // namespace navrillo
