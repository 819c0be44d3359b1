/*
 * Shows one stored MemorySnapshot as a bar, a legend, swap rows and summary text inside a
 * DetailPanelShell. The constructor builds the tabs and then passes default figures to setFigures,
 * so the widgets must exist before that call. Each later setFigures replaces the snapshot first,
 * then pushes new text into the same widgets, while the bar pulls its widths from the snapshot
 * through a callback. One table of parts ties bar, legend and figures together by index.
 */
#include "monitor_panels/memory_detail_panel.hpp"

#include <QVBoxLayout>

#include "foundation/formatters.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {

namespace {
// The bar's and the legend's parts, left to right and top to bottom.
struct Part {
  // Looked up in the localisation for the legend's text, and compared in buildBreakdown to decide
  // which row gets a hint.
  const char* key;
  // A pointer to member, so the same table can be read against whichever snapshot is passed in or
  // stored.
  qint64 MemorySnapshot::*bytes;
  QColor Palette::*color;
};
// The order is shared: segments() returns its widths in it, and legend_ holds the values of these
// rows at 0 to 3 with free memory after them at 4. Adding or removing a part also means changing
// the literal 4s in setFigures.
constexpr Part kParts[] = {{"memory.app", &MemorySnapshot::app, &Palette::memory},
                           {"memory.wired", &MemorySnapshot::wired, &Palette::danger},
                           {"memory.compressed", &MemorySnapshot::compressed, &Palette::cpu},
                           {"memory.cached", &MemorySnapshot::cached, &Palette::network}};
}  // namespace

// Turns the free share into the share in use: freePercent 38 is written as 62 percent.
QString MemoryDetailPanel::headline(const MemorySnapshot& s, AppLanguage language) {
  // Written by the same formatter as the tile's figure, in the language's own percent form.
  return Formatters::percent(100 - s.freePercent, language);
}

// The widths follow the order of kParts. With a total of 16 GB, 4 GB of app memory and a width of
// 200, the first segment is 4 / 16 * 200 = 50. Free memory has no segment, so the widths normally
// add up to less than the bar.
QList<double> MemoryDetailPanel::segments(const MemorySnapshot& s, double width) {
  QList<double> out;
  // Both byte counts become doubles before the division, as an integer division would turn nearly
  // every share into 0. A total of 0 is never divided by and gives zero widths.
  for (const Part& part : kParts)
    out.append(s.total > 0 ? std::max(0.0, double(s.*part.bytes) / double(s.total) * width) : 0.0);
  return out;
}

// The parameter onRequestQuit is moved into the member in the initialiser list, so the body has to
// use onRequestQuit_.
MemoryDetailPanel::MemoryDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent)
    : MetricDetailPanel(parent), graph_(graph), onRequestQuit_(std::move(onRequestQuit)) {
  const LocalizationManager& t = graph_.localization;
  shell_ = new DetailPanelShell(MetricKind::memory, t.t(QStringLiteral("memory.panel.title")), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);
  shell_->setTrendCaption(t.t(QStringLiteral("memory.trend.caption")));
  shell_->setFooter(t.t(QStringLiteral("memory.footer")));
  // Fixed by the class, so the content area does not depend on which tab is selected.
  shell_->setContentHeight(kContentHeight);
  shell_->addTab(t.t(QStringLiteral("memory.tab.breakdown")), buildBreakdown());
  consumers_ = new RankedProcessList(graph_, QStringLiteral("app.dashed"), role(&Palette::memory),
                                     t.t(QStringLiteral("process.empty")), onRequestQuit_);
  shell_->addTab(t.t(QStringLiteral("memory.tab.consumers")), consumers_);
  shell_->addTab(t.t(QStringLiteral("memory.tab.swap")), buildSwap());
  // Must stay last: setFigures uses bar_, consumers_, the five legend labels and the swap widgets
  // without checking them for null. It gives each label a text before the first sample arrives.
  setFigures({});
}

// Creates bar_ and fills legend_ in the order that setFigures relies on. The page has no parent
// here; it is handed to the shell by addTab.
QWidget* MemoryDetailPanel::buildBreakdown() {
  const LocalizationManager& t = graph_.localization;
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(10);
  bar_ = new SegmentBar(
      18, 5, [](const Palette& p) { return withOpacity(p.textTertiary, 0.18); }, tab);
  // The bar gets a function instead of finished widths, because they depend on its width. The
  // function reads snapshot_ each time it runs, so new figures need no second setSegments call.
  bar_->setSegments(
      [this](double w) {
        QList<SegmentBar::Segment> out;
        const QList<double> widths = segments(snapshot_, w);
        // Index i addresses the same part in both lists, since segments() appends one width for
        // each entry of kParts.
        for (int i = 0; i < widths.size(); ++i) out.append({widths[i], role(kParts[i].color)});
        return out;
      },
      1, 0);
  column->addWidget(bar_);
  auto* legend = new QVBoxLayout;
  legend->setSpacing(0);
  // legendRow hands back the row's value label through this pointer. It is overwritten by each
  // call, so it has to be appended to legend_ before the next row is made.
  PanelLabel* value = nullptr;
  for (const Part& part : kParts) {
    const QString key = QString::fromLatin1(part.key);
    // The file cache is the one part with an explaining hint; the other rows pass no value.
    const std::optional<QString> hint = key == QLatin1String("memory.cached")
                                            ? std::optional(t.t(QStringLiteral("memory.cached.hint")))
                                            : std::nullopt;
    legend->addWidget(legendRow(t.t(key), role(part.color), hint, &value, tab));
    legend_.append(value);
  }
  // Free memory is listed in the legend but is not a part of the bar, so it is added outside the
  // loop and becomes legend_[4].
  legend->addWidget(
      legendRow(t.t(QStringLiteral("memory.free")), role(&Palette::textTertiary), std::nullopt, &value, tab));
  legend_.append(value);
  column->addLayout(legend);
  column->addStretch(1);
  return tab;
}

// Builds both states of the tab, the two figures and the line for no swap. setFigures then shows
// one and hides the other, while the explanation below stays in either case.
QWidget* MemoryDetailPanel::buildSwap() {
  const LocalizationManager& t = graph_.localization;
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(12);
  // The two rows share a container so that one setVisible call switches them together.
  swapRows_ = new QWidget(tab);
  auto* rows = new QVBoxLayout(swapRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addWidget(legendRow(t.t(QStringLiteral("memory.swap.used")), role(&Palette::disk), std::nullopt,
                            &swapUsed_, swapRows_));
  rows->addWidget(legendRow(t.t(QStringLiteral("memory.swap.total")), role(&Palette::textTertiary),
                            std::nullopt, &swapTotal_, swapRows_));
  column->addWidget(swapRows_);
  swapNone_ =
      new PanelLabel(t.t(QStringLiteral("memory.swap.none")), kitFont(11), role(&Palette::textTertiary), tab);
  swapNone_->setAlign(PanelLabel::Align::center);
  swapNone_->setMinimumHeight(60);
  column->addWidget(swapNone_);
  auto* explain = new PanelLabel(t.t(QStringLiteral("memory.swap.explain")), kitFont(10.5),
                                 role(&Palette::textTertiary), tab);
  explain->setWrap(PanelLabel::Wrap::lines);
  column->addWidget(explain);
  column->addStretch(1);
  return tab;
}

// Reads the stored snapshot, so it describes the figures last passed to setFigures.
QString MemoryDetailPanel::detailText() const {
  const LocalizationManager& t = graph_.localization;
  return t.t(QStringLiteral("memory.detail"),
             {Formatters::bytes(snapshot_.used()), Formatters::bytes(snapshot_.total),
              t.t(MemorySnapshot::labelKey(snapshot_.pressure))});
}

// The cast gives null when the shell has no action widget or one of another type, so callers must
// check the result.
PanelActionButton* MemoryDetailPanel::actionButton() const {
  return qobject_cast<PanelActionButton*>(shell_->action());
}

void MemoryDetailPanel::setFigures(const PanelFigures& figures) {
  // Comes first because detailText() and the bar's segment function read snapshot_, not the
  // argument.
  snapshot_ = figures.memory;
  shell_->setDetail(detailText());
  // The fraction is the memory pressure and the headline is the share in use. They are computed
  // separately and need not agree.
  shell_->setFraction(snapshot_.pressureFraction());
  shell_->setHeadline(headline(snapshot_, graph_.localization.language()));
  shell_->setHistory(figures.state.history);
  // Only a repaint is requested; the widths are worked out again from the new snapshot by the
  // function given in buildBreakdown.
  bar_->update();
  // Rows 0 to 3 pair with kParts by index, and row 4 is free memory.
  for (int i = 0; i < 4; ++i) legend_[i]->setText(Formatters::bytes(snapshot_.*kParts[i].bytes));
  legend_[4]->setText(Formatters::bytes(snapshot_.free));
  // The total decides, not the amount in use: swap that exists but is unused still shows its rows,
  // with a used figure of zero.
  const bool swapped = snapshot_.swapTotal != 0;
  swapRows_->setVisible(swapped);
  swapNone_->setVisible(!swapped);
  swapUsed_->setText(Formatters::bytes(snapshot_.swapUsed));
  swapTotal_->setText(Formatters::bytes(snapshot_.swapTotal));
  consumers_->setProcesses(figures.state.topProcesses);
  showQuitTopAction(*shell_, actionKey_, figures.state.topProcesses, graph_, onRequestQuit_);
}

}  // namespace navrillo
