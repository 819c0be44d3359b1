// The network panel's DNS tab: the host names behind the outgoing connections, as the DNS observer
// resolved them, newest first, each with its addresses, processes, count and the time it was last
// seen; a row copies its host name.
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListView>
#include <QVBoxLayout>

#include "foundation/kit/panel_widgets.hpp"
#include "monitor/dns_observer.hpp"
#include "monitor_panels/detail/network_rows.hpp"
#include "monitor_panels/network_detail_panel.hpp"
#include "monitor_panels/ranked_process_list.hpp"

namespace navrillo {

QWidget* NetworkDetailPanel::buildDNS() {
  const LocalizationManager& t = graph_.localization;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1, page);
  auto* titles = new QHBoxLayout(header);
  titles->setContentsMargins(12, 5, 12, 5);
  titles->setSpacing(0);
  const QLocale locale = t.locale();
  auto title = [&](const char* key) {
    return new PanelLabel(locale.toUpper(t.t(QString::fromLatin1(key))), kitFont(9.5, QFont::DemiBold),
                          role(&Palette::textTertiary), header);
  };
  PanelLabel* host = title("network.dns.host");
  PanelLabel* process = title("network.dns.process");
  PanelLabel* count = title("network.dns.count");
  PanelLabel* last = title("network.dns.last");
  // The trailing titles may be longer than their columns; they reach into the process column (which
  // leaves its own title room) rather than being cut, and the columns stay where the rows have them.
  const int countWidth = std::max(int(DNSRow::kCount), count->sizeHint().width());
  const int lastWidth = std::max(int(DNSRow::kTime), last->sizeHint().width());
  const int overflow = countWidth - int(DNSRow::kCount) + lastWidth - int(DNSRow::kTime);
  process->setFixedWidth(std::max(0, int(DNSRow::kProcess) - overflow));
  count->setFixedWidth(countWidth);
  last->setFixedWidth(lastWidth);
  count->setAlign(PanelLabel::Align::trailing);
  last->setAlign(PanelLabel::Align::trailing);
  titles->addWidget(host, 1);
  for (PanelLabel* label : {process, count, last}) titles->addWidget(label);
  column->addWidget(header);

  auto* emptyBox = new QWidget(page);
  auto* emptyLayout = new QVBoxLayout(emptyBox);
  emptyLayout->setContentsMargins(0, 28, 0, 28);
  dnsEmpty_ = new PanelLabel(t.t(QStringLiteral("network.dns.empty")), kitFont(11),
                             role(&Palette::textTertiary), emptyBox);
  dnsEmpty_->setAlign(PanelLabel::Align::center);
  emptyLayout->addWidget(dnsEmpty_);
  column->addWidget(emptyBox);
  dnsModel_ = new DNSListModel(this);
  dnsView_ = new QListView(page);
  preparePanelList(dnsView_, 0);
  dnsView_->setUniformItemSizes(true);
  dnsView_->setFixedHeight(kDNSListHeight);
  dnsView_->setModel(dnsModel_);
  dnsView_->setItemDelegate(new NetworkRowDelegate(true, locale, dnsView_));
  dnsView_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dnsView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = dnsView_->indexAt(at);
    if (index.isValid()) showMenu(dnsMenu(index.row()), dnsView_->viewport()->mapToGlobal(at));
  });
  column->addWidget(dnsView_);
  return page;
}

void NetworkDetailPanel::refreshDNS() {
  const QList<DNSEntry> entries = graph_.dns.entries();
  dnsModel_->setRows(entries);
  // The tab is as high as what it shows: the empty text's own height, or the list's.
  dnsEmpty_->parentWidget()->setVisible(entries.isEmpty());
  dnsView_->setVisible(!entries.isEmpty());
}

QList<NetworkDetailPanel::MenuItem> NetworkDetailPanel::dnsMenu(int row) const {
  if (row < 0 || row >= dnsModel_->rowCount()) return {};
  const QString host = dnsModel_->rows()[row].host;
  return {{graph_.localization.t(QStringLiteral("menu.copyPath")),
           [host] { QGuiApplication::clipboard()->setText(host); }}};
}

}  // namespace navrillo
