// The network panel's connections tab: a direction filter and a search over the process name and
// the addresses, the column header, and the engine's connections in its order, each with quit,
// force quit and copy actions. The list is an item view, so ten thousand sockets cost only the rows
// on screen.
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/kit/environment.hpp"
#include "monitor_panels/detail/network_controls.hpp"
#include "monitor_panels/detail/network_rows.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/network_detail_panel.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {

namespace {
// The picker's index is used as an index into this array, and setFilter passes int(filter) back as
// the picker's index. The order here must therefore match the values of the enum.
constexpr NetworkDetailPanel::Filter kFilters[] = {
    NetworkDetailPanel::Filter::all, NetworkDetailPanel::Filter::incoming,
    NetworkDetailPanel::Filter::outgoing, NetworkDetailPanel::Filter::listening};

// Spaces and tabs, not line breaks.
QString trimmedQuery(const QString& query) {
  // Separator_Space also covers the no-break space and other wide or narrow spaces. A tab belongs
  // to the control characters in Unicode and has to be named separately.
  auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
  // The kept range is from up to but not including to. For "  ssh " from stops at 2 and to at 5,
  // so three characters remain; a query of blanks alone ends with from equal to to and gives an
  // empty string.
  qsizetype from = 0, to = query.size();
  while (from < to && blank(query[from])) ++from;
  while (to > from && blank(query[to - 1])) --to;
  return query.mid(from, to - from);
}

// The search field in the theme's text colours (a line edit otherwise takes the style's).
class SearchField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // The theme is read at each paint, so a change of theme is picked up without a separate
  // notification.
  void paintEvent(QPaintEvent* e) override {
    const Palette theme = environmentPalette(this);
    // Setting a palette schedules another paint, so it is done only when the text colour differs
    // from the theme's. Without this check the field would keep repainting itself. The text colour
    // alone decides whether all four roles are set anew.
    if (palette().color(QPalette::Text) != theme.textPrimary) {
      QPalette pal = palette();
      pal.setColor(QPalette::Text, theme.textPrimary);
      pal.setColor(QPalette::PlaceholderText, theme.textTertiary);
      pal.setColor(QPalette::Highlight, theme.selection);
      pal.setColor(QPalette::HighlightedText, theme.textOnSelection);
      setPalette(pal);
    }
    QLineEdit::paintEvent(e);
  }
};

void copyText(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
}
}  // namespace

// The result is also the end of a localisation key: buildConnections joins it to "network.", as in
// "network.incoming". Changing a string here changes which text is looked up.
QString NetworkDetailPanel::rawValue(Filter filter) {
  switch (filter) {
    case Filter::all:
      return QStringLiteral("all");
    case Filter::incoming:
      return QStringLiteral("incoming");
    case Filter::outgoing:
      return QStringLiteral("outgoing");
    case Filter::listening:
      // The last case leaves the switch for the return below, so there is a return on every path
      // without a default branch, and the compiler can still warn about a new filter that is not
      // handled.
      break;
  }
  return QStringLiteral("listening");
}

// A row has to pass both the direction and the search, and the order of the input is kept. With
// outgoing and "SSH", an outgoing row of the process "sshd" stays, while a listening one is
// dropped before its text is looked at.
QList<NetworkConnection> NetworkDetailPanel::filtered(const QList<NetworkConnection>& connections,
                                                      Filter filter, const QString& query) {
  const QString needle = trimmedQuery(query);
  // Left empty for the filter all, which means that the direction is not tested.
  std::optional<NetworkConnection::Direction> direction;
  if (filter == Filter::incoming) direction = NetworkConnection::Direction::incoming;
  if (filter == Filter::outgoing) direction = NetworkConnection::Direction::outgoing;
  if (filter == Filter::listening) direction = NetworkConnection::Direction::listening;
  // Nothing to filter by: the list is returned as it is, which for a QList shares the data and
  // does not copy each row.
  if (!direction && needle.isEmpty()) return connections;
  QList<NetworkConnection> out;
  for (const NetworkConnection& c : connections) {
    if (direction && c.direction != *direction) continue;
    // One match in the process, the local or the remote address is enough. A row without a remote
    // address can still match through the other two.
    if (!needle.isEmpty() && !c.process.contains(needle, Qt::CaseInsensitive) &&
        !c.localAddress.contains(needle, Qt::CaseInsensitive) &&
        !(c.remoteAddress && c.remoteAddress->contains(needle, Qt::CaseInsensitive)))
      continue;
    out.append(c);
  }
  return out;
}

// Creates the picker, search field, model, view and stack that setFilter, setQuery and
// refreshConnections use without null checks. The constructor therefore builds this page even when
// the connections tab is not offered, and gives it its parent.
QWidget* NetworkDetailPanel::buildConnections() {
  const LocalizationManager& t = graph_.localization;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* controls = new QWidget(page);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  QStringList segments;
  for (Filter f : kFilters)
    segments.append(t.t(f == Filter::all ? QStringLiteral("network.filter.all")
                                         : QStringLiteral("network.") + rawValue(f)));
  picker_ = new SegmentedPicker(segments, 268, controls);
  // setFilter sets the picker's selection in turn; its check for an unchanged filter ends a
  // possible second round.
  connect(picker_, &SegmentedPicker::picked, this, [this](int i) { setFilter(kFilters[i]); });
  row->addWidget(picker_);
  auto* field = new TintedCard(role(&Palette::surface), 6, 1, 1, controls);
  field->setOutline(role(&Palette::border));
  auto* inside = new QHBoxLayout(field);
  inside->setContentsMargins(7, 3, 7, 3);
  inside->setSpacing(5);
  inside->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 10, role(&Palette::textTertiary),
                                   QSize(12, 12), field));
  search_ = new SearchField(field);
  search_->setFrame(false);
  search_->setPlaceholderText(t.t(QStringLiteral("network.search")));
  search_->setFont(kitFont(11));
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  // Passes on each edit of the text, typed or set by code. The raw text is stored, and blanks are
  // trimmed only when filtering.
  connect(search_, &QLineEdit::textChanged, this, &NetworkDetailPanel::setQuery);
  inside->addWidget(search_, 1);
  row->addWidget(field, 1);
  column->addWidget(controls);
  column->addWidget(new PanelDivider(page));

  auto* header = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1, page);
  auto* titles = new QHBoxLayout(header);
  titles->setContentsMargins(12, 4, 12, 4);
  titles->setSpacing(0);
  // The titles take their widths from the ConnectionRow constants, so a column's width is changed
  // there and not here. The array's order is the order on screen.
  const std::pair<const char*, double> columns[] = {{"network.column.process", ConnectionRow::kProcess},
                                                    {"network.column.local", ConnectionRow::kLocal},
                                                    {"network.column.remote", ConnectionRow::kRemote},
                                                    {"network.column.state", ConnectionRow::kState}};
  for (const auto& [key, width] : columns) {
    auto* title = new PanelLabel(t.t(QString::fromLatin1(key)), kitFont(9.5, QFont::Medium),
                                 role(&Palette::textSecondary), header);
    title->setFixedWidth(int(width));
    titles->addWidget(title);
  }
  titles->addStretch(1);
  column->addWidget(header);

  // Page 0 is the message and page 1 the list, and refreshConnections selects them by these
  // numbers, so the order of the addWidget calls matters. The fixed height keeps the panel from
  // changing size when the two swap.
  connectionStack_ = new QStackedWidget(page);
  connectionStack_->setFixedHeight(kConnectionListHeight);
  auto* emptyBox = new QWidget(connectionStack_);
  auto* emptyLayout = new QVBoxLayout(emptyBox);
  emptyLayout->setContentsMargins(24, 20, 24, 0);
  connectionEmpty_ = new PanelLabel(QString(), kitFont(10.5), role(&Palette::textTertiary), emptyBox);
  connectionEmpty_->setWrap(PanelLabel::Wrap::lines);
  connectionEmpty_->setAlign(PanelLabel::Align::center);
  emptyLayout->addWidget(connectionEmpty_);
  emptyLayout->addStretch(1);
  connectionStack_->addWidget(emptyBox);
  // Holds the rows that passed the filter, not all connections; the row numbers used by the
  // context menu refer to it.
  connectionModel_ = new ConnectionListModel(this);
  connectionView_ = new QListView(connectionStack_);
  preparePanelList(connectionView_, 2);
  // Lets the view measure one row and reuse its height for the others, which matters for long
  // lists. The rows must then really be equally high.
  connectionView_->setUniformItemSizes(true);
  connectionView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connectionView_->setModel(connectionModel_);
  connectionView_->setItemDelegate(new NetworkRowDelegate(false, t.locale(), connectionView_));
  // Without this policy the view would not emit the customContextMenuRequested signal connected
  // below.
  connectionView_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(connectionView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // For a scroll area the position is given in the viewport's coordinates, which is what indexAt
    // expects and why the viewport maps it to the screen. A click below the last row has no valid
    // index and opens no menu.
    const QModelIndex index = connectionView_->indexAt(at);
    if (index.isValid()) showMenu(connectionMenu(index.row()), connectionView_->viewport()->mapToGlobal(at));
  });
  connectionStack_->addWidget(connectionView_);
  column->addWidget(connectionStack_);
  return page;
}

void NetworkDetailPanel::setFilter(Filter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  // Keeps the picker right when the filter is set from code and not by a click.
  picker_->setSelected(int(filter));
  refreshConnections();
}

void NetworkDetailPanel::setQuery(const QString& query) {
  if (query == query_) return;
  // Stored before the field is touched: setText emits textChanged, which calls this method again,
  // and the check above then ends that inner call.
  query_ = query;
  // When the user types, the field already holds the text. Writing it back would move the cursor
  // to the end.
  if (search_->text() != query) search_->setText(query);
  refreshConnections();
}

void NetworkDetailPanel::refreshConnections() {
  // A hidden tab does not redraw; switching to it catches up.
  if (tab_ != Tab::connections) return;
  // Filters the full list from the last figures again each time, so clearing the query or filter
  // brings rows back without waiting for a new sample.
  const QList<NetworkConnection> shown = filtered(figures_.connections, filter_, query_);
  // Done for an empty result too, so that no old rows stay behind the message.
  connectionModel_->setRows(shown);
  if (!shown.isEmpty()) {
    connectionStack_->setCurrentIndex(1);
    return;
  }
  const LocalizationManager& t = graph_.localization;
  // The reasons are tested in order: the table is not available at all, no connections have come
  // in, or there are some but the filter and query match none.
  connectionEmpty_->setText(t.t(!graph_.capabilities.rawConnectionTable
                                    ? QStringLiteral("network.unavailable")
                                : figures_.connections.isEmpty() ? QStringLiteral("brevane.measuring")
                                                                 : QStringLiteral("network.empty")));
  connectionStack_->setCurrentIndex(0);
}

// The row counts within the shown, filtered list. The result may be empty, for a row out of range
// or a connection with neither a usable pid nor a remote address, and showMenu then opens nothing.
QList<NetworkDetailPanel::MenuItem> NetworkDetailPanel::connectionMenu(int row) const {
  if (row < 0 || row >= connectionModel_->rowCount()) return {};
  const NetworkConnection c = connectionModel_->rows()[row];
  const LocalizationManager& t = graph_.localization;
  QList<MenuItem> items;
  // Without a positive pid there is no process to quit, so those entries and the copying of the
  // pid are left out. The remote address can still be copied.
  if (c.pid > 0) {
    // Only the pid and the name are filled in here; the other fields keep their defaults, so the
    // quit handler gets no usage figures from this menu.
    ProcessUsage usage;
    usage.pid = c.pid;
    usage.name = c.process;
    // The actions capture copies, not the row or this panel. If new figures reorder the list while
    // the menu is open, the entries still act on the process that was clicked.
    const QuitRequest quit = onRequestQuit_;
    const QString pid = QString::number(c.pid);
    items.append({t.t(QStringLiteral("process.quit"), {c.process}), [quit, usage] { quit(usage, false); }});
    items.append(
        {t.t(QStringLiteral("process.forceQuit"), {c.process}), [quit, usage] { quit(usage, true); }});
    // An item without an action is drawn by showMenu as a separator.
    items.append({QString(), {}});
    items.append({t.t(QStringLiteral("process.copyPID"), {pid}), [pid] { copyText(pid); }});
  }
  if (c.remoteAddress) {
    const QString remote = *c.remoteAddress;
    items.append({t.t(QStringLiteral("menu.copyPath")), [remote] { copyText(remote); }});
  }
  return items;
}

}  // namespace navrillo
