// The network tile's detail panel, in a frame of its own 620 points wide: a header with the
// network gauge and, where the system allows it, the Wi-Fi panic switch; the throughput trend with
// chips of the processes using the network most; three tabs (the connections of every process with
// a direction filter and a search, the host names the DNS observer found behind outgoing
// connections, and the primary interface with the five diagnostics tests); and a footer counting
// the connections. Figures come from the engine; the observer, the diagnostics and the Wi-Fi switch
// do the work, and quitting a process goes to the ribbon's confirmation.
#pragma once

#include <QList>
#include <QPointer>
#include <optional>

#include "monitor/wifi_switch.hpp"
#include "monitor_panels/metric_tile.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace navrillo {

class BrevaneGauge;
class ConnectionListModel;
class DNSListModel;
class PanelLabel;
class PanelTabButton;
class ProcessChip;
class PanicButton;
class SegmentedPicker;
class Sparkline;
class BusyRing;
class SymbolView;
class TintedCard;
struct NetworkTest;

class NetworkDetailPanel : public MetricDetailPanel {
  Q_OBJECT
 public:
  enum class Tab { connections, dns, diagnostics };
  enum class Filter { all, incoming, outgoing, listening };
  static constexpr int kWidth = 620, kConnectionListHeight = 260, kDNSListHeight = 250,
                       kDiagnosticsHeight = 430, kMaxChips = 8;

  NetworkDetailPanel(const PanelGraph& graph, QuitRequest onRequestQuit, QWidget* parent = nullptr);
  ~NetworkDetailPanel() override;
  void setFigures(const PanelFigures& figures) override;

  // The tabs this process offers: the connection list only where the socket table can be read.
  static QList<Tab> available(const PanelCapabilities& capabilities);
  static QString rawValue(Tab tab);
  static QString rawValue(Filter filter);
  // The connections a filter and a search keep, in the engine's order: the search (trimmed of
  // spaces and tabs) is a case-insensitive part of the process name, the local or the remote address.
  static QList<NetworkConnection> filtered(const QList<NetworkConnection>& connections, Filter filter,
                                           const QString& query);
  QString countText() const;

  Tab tab() const { return tab_; }
  void setTab(Tab tab);
  Filter filter() const { return filter_; }
  void setFilter(Filter filter);
  QString query() const { return query_; }
  void setQuery(const QString& query);

  struct MenuItem {
    QString title;
    std::function<void()> action;  // empty for a divider
  };
  QList<MenuItem> chipMenu(int index) const;
  QList<MenuItem> connectionMenu(int row) const;
  QList<MenuItem> dnsMenu(int row) const;

  // The panic switch.
  bool wifiOn() const { return wifiOn_; }
  const WiFiState& wifiState() const { return wifi_; }
  const std::optional<QString>& panicNote() const { return panicNote_; }
  // The text under the button (the note, "Wi-Fi is off", why the switch cannot work here, or none).
  QString panicText() const;
  int wifiReads() const { return wifiReads_; }
  void cutInternet();
  void restoreInternet();
  void refreshWiFiState();
  QMessageBox* panicConfirmation() const;

  // The parts, for the tests.
  BrevaneGauge* gauge() const { return gauge_; }
  PanelLabel* detailLabel() const { return detail_; }
  Sparkline* trend() const { return trend_; }
  TintedCard* trendCard() const { return trendCard_; }
  QScrollArea* chipRow() const { return chipScroll_; }
  QList<ProcessChip*> chips() const;
  QList<PanelTabButton*> tabButtons() const { return tabButtons_; }
  BusyRing* resolvingSpinner() const { return resolving_; }
  QWidget* tabContent() const;
  PanelLabel* countLabel() const { return count_; }
  PanicButton* panicButton() const { return panicButton_; }
  PanelLabel* panicLabel() const { return panicLabel_; }
  SegmentedPicker* filterPicker() const { return picker_; }
  QLineEdit* searchField() const { return search_; }
  QListView* connectionView() const { return connectionView_; }
  ConnectionListModel* connectionModel() const { return connectionModel_; }
  PanelLabel* connectionEmpty() const { return connectionEmpty_; }
  QListView* dnsView() const { return dnsView_; }
  DNSListModel* dnsModel() const { return dnsModel_; }
  PanelLabel* dnsEmpty() const { return dnsEmpty_; }
  QScrollArea* diagnosticsScroll() const { return diagnosticsScroll_; }
  PanelLabel* interfaceTitle() const { return interfaceTitle_; }
  PanelLabel* interfaceName() const { return interfaceName_; }
  SymbolView* interfaceSymbol() const { return interfaceSymbol_; }
  QAbstractButton* refreshButton() const;
  QLabel* infoValue(int row) const { return infoValues_.value(row); }
  QPushButton* runButton() const { return runButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  struct TestRowParts {
    SymbolView* icon;
    BusyRing* spinner;
    PanelLabel* title;
    PanelLabel* detail;
    PanelLabel* value;
  };
  TestRowParts testRow(int row) const { return testRows_.value(row); }
  PanelLabel* diagnosticsNote() const { return note_; }

  // Where the rows are: header, rate strip, tab bar, content and footer.
  struct Geometry {
    QRect header, rateStrip, tabBar, content, footer;
  };
  Geometry placement() const;

 protected:
  void showEvent(QShowEvent*) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* buildHeader();
  QWidget* buildRateStrip();
  QWidget* buildTabBar();
  QWidget* buildConnections();
  QWidget* buildDNS();
  QWidget* buildDiagnostics();
  QWidget* buildInterfaceCard(QWidget* parent);
  QWidget* buildTestsCard(QWidget* parent);
  QWidget* buildPanicGroup(QWidget* parent);
  void refreshChips();
  void showLeadingChips();
  void refreshTabBar();
  void refreshConnections();
  void refreshDNS();
  void refreshInfo();
  void refreshTests();
  void refreshPanic();
  void confirmPanic();
  void showMenu(const QList<MenuItem>& items, const QPoint& global);

  PanelGraph graph_;
  QuitRequest onRequestQuit_;
  PanelFigures figures_;
  bool received_ = false;
  Tab tab_;
  Filter filter_ = Filter::all;
  QString query_;
  bool wifiOn_ = true;
  WiFiState wifi_;
  std::optional<QString> panicNote_;
  int wifiReads_ = 0;
  QPointer<QMessageBox> panicConfirmation_;

  QWidget* header_;
  QWidget* rateStrip_;
  QWidget* tabBar_;
  QWidget* content_;
  QList<QWidget*> pages_;
  QWidget* footer_;
  BrevaneGauge* gauge_ = nullptr;
  PanelLabel* detail_ = nullptr;
  TintedCard* trendCard_ = nullptr;
  Sparkline* trend_ = nullptr;
  QScrollArea* chipScroll_ = nullptr;
  QList<ProcessChip*> chips_;
  QList<Tab> tabs_;
  QList<PanelTabButton*> tabButtons_;
  BusyRing* resolving_ = nullptr;
  PanelLabel* count_ = nullptr;
  PanicButton* panicButton_ = nullptr;
  PanelLabel* panicLabel_ = nullptr;
  SegmentedPicker* picker_ = nullptr;
  QLineEdit* search_ = nullptr;
  QStackedWidget* connectionStack_ = nullptr;
  QListView* connectionView_ = nullptr;
  ConnectionListModel* connectionModel_ = nullptr;
  PanelLabel* connectionEmpty_ = nullptr;
  QListView* dnsView_ = nullptr;
  DNSListModel* dnsModel_ = nullptr;
  PanelLabel* dnsEmpty_ = nullptr;
  QScrollArea* diagnosticsScroll_ = nullptr;
  SymbolView* interfaceSymbol_ = nullptr;
  PanelLabel* interfaceTitle_ = nullptr;
  PanelLabel* interfaceName_ = nullptr;
  QAbstractButton* refresh_ = nullptr;
  QList<QLabel*> infoValues_;
  QPushButton* runButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  BusyRing* runSpinner_ = nullptr;
  QList<TestRowParts> testRows_;
  PanelLabel* note_ = nullptr;
};

}  // namespace navrillo
