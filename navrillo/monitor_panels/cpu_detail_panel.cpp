/*
 * Builds the processor panel with an overview tab and a process tab inside a shared shell. The
 * overview is laid out once in the constructor from the machine's description, while setFigures
 * passes each new set of figures to the shell and the process list. The action in the shell
 * depends on the top processes held in state_, so it is refreshed after each change of that state.
 */
#include "monitor_panels/cpu_detail_panel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "foundation/formatters.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {

// The value takes the width the icon and the label leave over.
QWidget* panelFactRow(const QString& symbol, const QString& label, const QString& value,
                      PaletteColor symbolColor, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 5, 0, 5);
  h->setSpacing(9);
  h->addWidget(new SymbolView(symbol, 11, std::move(symbolColor), QSize(16, 16), row));
  auto* name = new PanelLabel(label, kitFont(11.5), role(&Palette::textPrimary), row);
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  h->addWidget(name);
  h->addSpacing(8);
  auto* shown = new PanelLabel(value, kitFont(11, QFont::Medium), role(&Palette::textSecondary), row);
  shown->setWrap(PanelLabel::Wrap::elideMiddle);
  shown->setObjectName(QStringLiteral("value"));
  // Ignoring the value's own width lets a long text be cut instead of widening the panel.
  shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  shown->setAlign(PanelLabel::Align::trailing);
  h->addWidget(shown, 1);
  return row;
}

// Lists the classes in their given order, as in "8 performance · 4 efficiency" for classes
// Performance with 8 cores and Efficiency with 4; without classes it is the plain total.
QString CPUDetailPanel::coresText(const SystemInfo& info) {
  if (info.coreClasses.isEmpty()) return QString::number(info.totalCores);
  QStringList parts;
  for (const auto& [name, count] : info.coreClasses)
    parts.append(QString::number(count) + QLatin1Char(' ') + name.toLower());
  return parts.join(QStringLiteral(" · "));
}

// Each class gets its share of the width less 2 points, never below 0. With 12 cores split 8 and 4
// and a width of 240, the segments are 160 - 2 = 158 and 80 - 2 = 78. A total below 2 divides by
// 1, which also avoids a division by zero.
QList<double> CPUDetailPanel::coreSegments(const SystemInfo& info, double width) {
  const double n = info.totalCores >= 2 ? info.totalCores : 1;
  QList<double> out;
  for (const auto& cls : info.coreClasses) out.append(std::max(width * cls.second / n - 2, 0.0));
  return out;
}

QList<CPUDetailPanel::Row> CPUDetailPanel::overviewRows(const SystemInfo& info,
                                                        const LocalizationManager& t) {
  QList<Row> rows{
      {QStringLiteral("cpu"), t.t(QStringLiteral("cpu.chip")), info.chip, &Palette::cpu},
      {QStringLiteral("square.grid.3x3"), t.t(QStringLiteral("cpu.cores")), coresText(info), &Palette::cpu}};
  // A machine without a graphics name gets no graphics row, and an unknown core count is left out
  // of the text.
  if (!info.gpuName.isEmpty()) {
    QString graphics = info.gpuName;
    if (info.gpuCores > 0)
      graphics += QStringLiteral(" · ") + t.t(QStringLiteral("cpu.gpuCores"), {info.gpuCores});
    rows.append(
        {QStringLiteral("cube.transparent"), t.t(QStringLiteral("cpu.gpu")), graphics, &Palette::memory});
  }
  rows.append({QStringLiteral("memorychip"), t.t(QStringLiteral("cpu.memory")),
               Formatters::bytes(info.memory), &Palette::network});
  return rows;
}

// The shell must exist before the tabs and the action are set up. The request handler is moved
// into its member, so the body uses onRequestQuit_ and not the emptied parameter.
CPUDetailPanel::CPUDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent)
    : MetricDetailPanel(parent), graph_(graph), onRequestQuit_(std::move(onRequestQuit)) {
  const LocalizationManager& t = graph_.localization;
  shell_ = new DetailPanelShell(MetricKind::cpu, t.t(QStringLiteral("cpu.panel.title")), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);
  shell_->setTrendCaption(t.t(QStringLiteral("cpu.trend.caption")));
  shell_->setContentHeight(kContentHeight);

  const SystemInfo& info = graph_.machine();
  auto* overview = new QWidget;
  auto* column = new QVBoxLayout(overview);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(0);
  for (const Row& r : overviewRows(info, t)) {
    column->addWidget(panelFactRow(r.symbol, r.label, r.value, role(r.color), overview));
    // The cores row is recognised by its symbol, so a new symbol in overviewRows must be changed
    // here too or the bar disappears. Without core classes no bar is made and coreBar_ stays null.
    if (r.symbol == QLatin1String("square.grid.3x3") && !info.coreClasses.isEmpty()) {
      coreBar_ = new SegmentBar(8, 0, {}, overview);
      // The widths are computed from the width passed in, and info is captured by value so the
      // function does not depend on a reference outliving the constructor.
      coreBar_->setSegments(
          [info](double w) {
            QList<SegmentBar::Segment> out;
            const QList<double> widths = coreSegments(info, w);
            for (int i = 0; i < widths.size(); ++i)
              out.append({widths[i], i == 0 ? role(&Palette::cpu) : PaletteColor([](const Palette& p) {
                            // The first class has the full processor colour; later ones share a
                            // fainter shade.
                            return withOpacity(p.cpu, 0.45);
                          })});
            return out;
          },
          2, 3);
      auto* box = new QWidget(overview);
      auto* pad = new QHBoxLayout(box);
      // The left inset of 25 is the 16 point icon plus the 9 point spacing of panelFactRow, which
      // lines the bar up with the labels.
      pad->setContentsMargins(25, 0, 2, 6);
      pad->addWidget(coreBar_);
      column->addWidget(box);
    }
  }
  column->addStretch(1);
  shell_->addTab(t.t(QStringLiteral("cpu.tab.overview")), overview);
  list_ = new RankedProcessList(graph_, QStringLiteral("app.dashed"), role(&Palette::cpu),
                                t.t(QStringLiteral("process.empty")), onRequestQuit_);
  shell_->addTab(t.t(QStringLiteral("cpu.tab.processes")), list_);
  // state_ still has its default value here, so the first action is worked out before any figures
  // arrive.
  refreshAction();
}

// Null when the shell has no action or its action is another kind of widget.
PanelActionButton* CPUDetailPanel::actionButton() const {
  return qobject_cast<PanelActionButton*>(shell_->action());
}

// actionKey_ is kept between calls and handed to showQuitTopAction each time, along with the
// current top processes.
void CPUDetailPanel::refreshAction() {
  showQuitTopAction(*shell_, actionKey_, state_.topProcesses, graph_, onRequestQuit_);
}

void CPUDetailPanel::setFigures(const PanelFigures& figures) {
  // Stored first, because the calls below, refreshAction included, read state_.
  state_ = figures.state;
  shell_->setDetail(state_.detail);
  shell_->setFraction(state_.fraction);
  shell_->setHeadline(state_.headline);
  shell_->setHistory(state_.history);
  list_->setProcesses(state_.topProcesses);
  refreshAction();
}

}  // namespace navrillo
