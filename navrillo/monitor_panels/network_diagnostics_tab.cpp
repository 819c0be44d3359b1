// The network panel's diagnostics tab: the primary interface as the diagnostics last read it
// (name, addresses, gateway, DNS settings, hardware address) and the five tests with their progress
// and results; the tests run only when the user starts them.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/network_diagnostics.hpp"
#include "monitor_panels/detail/network_rows.hpp"
#include "monitor_panels/network_detail_panel.hpp"

namespace navrillo {

namespace {
// A selectable value in a palette colour: the text can be copied, and it wraps instead of being cut.
class ValueLabel : public QLabel {
 public:
  // Alignment is set once here and again by changeEvent when the layout direction changes, so it
  // follows a language switch on a live label.
  explicit ValueLabel(QWidget* parent) : QLabel(parent) {
    setFont(monoFont(10.5));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // QLabel otherwise guesses whether a string is rich text; plain text shows a value containing
    // angle brackets or ampersands exactly as it was read.
    setTextFormat(Qt::PlainText);
    // Ignoring the width hint lets the row's stretch decide the width. A long address list then
    // wraps inside the card instead of widening it, which matters because the tab has no
    // horizontal scroll bar.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    align();
  }
  // An absent value shows an em dash. hasValue_ is kept apart from the text so that the dash gets
  // the fainter colour, while a present but empty string still counts as a value. The update makes
  // paintEvent pick the colour again even if the text did not change.
  void setValue(const std::optional<QString>& value) {
    hasValue_ = value.has_value();
    setText(value.value_or(QStringLiteral("\u2014")));
    update();
  }
  bool hasValue() const { return hasValue_; }
  QColor shownColor() const {
    const Palette p = environmentPalette(this);
    return hasValue_ ? p.textPrimary : p.textTertiary;
  }

 protected:
  // The value stands at the leading edge whatever the direction of its own characters (addresses
  // are left-to-right text also in a right-to-left layout).
  void align() {
    // AlignAbsolute stops Qt from mirroring the flag a second time: in a right-to-left layout a
    // plain AlignRight would come out on the left.
    setAlignment((isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignTop);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::LayoutDirectionChange) align();
    QLabel::changeEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    const QColor c = shownColor();
    // The colour is looked up at paint time, so the label follows a change of palette without
    // being told. setPalette itself asks for another paint, so the comparison is needed to end the
    // cycle: the next pass finds the colour equal and only draws.
    if (palette().color(QPalette::WindowText) != c) {
      QPalette pal = palette();
      pal.setColor(QPalette::WindowText, c);
      pal.setColor(QPalette::Text, c);
      setPalette(pal);
    }
    QLabel::paintEvent(e);
  }

 private:
  bool hasValue_ = false;
};

// Returns a pointer to a Palette member, not a colour, so that role() can look the colour up in
// whichever palette is current. Idle and running share the faint text colour.
QColor Palette::*outcomeColor(NetworkTest::Outcome::Kind kind) {
  switch (kind) {
    case NetworkTest::Outcome::Kind::ok:
      return &Palette::network;
    case NetworkTest::Outcome::Kind::warn:
      return &Palette::disk;
    case NetworkTest::Outcome::Kind::failed:
      return &Palette::danger;
    case NetworkTest::Outcome::Kind::idle:
    case NetworkTest::Outcome::Kind::running:
      break;
  }
  return &Palette::textTertiary;
}

// Idle and running both give the plain circle, but for a running test it is not seen, because
// refreshTests hides the icon and shows the spinner in its place.
QString outcomeSymbol(NetworkTest::Outcome::Kind kind) {
  switch (kind) {
    case NetworkTest::Outcome::Kind::ok:
      return QStringLiteral("checkmark.circle.fill");
    case NetworkTest::Outcome::Kind::warn:
      return QStringLiteral("minus.circle.fill");
    case NetworkTest::Outcome::Kind::failed:
      return QStringLiteral("xmark.circle.fill");
    case NetworkTest::Outcome::Kind::idle:
    case NetworkTest::Outcome::Kind::running:
      break;
  }
  return QStringLiteral("circle");
}

TintedCard* outlinedCard(QWidget* parent) {
  auto* card = new TintedCard([](const Palette&) { return QColor(Qt::transparent); }, 8, 1, 1, parent);
  card->setOutline(role(&Palette::border));
  return card;
}

// The order is shared with the values array in refreshInfo, which fills the rows by index: entry 0
// is the IPv4 address and entry 6 the hardware address. A key added, removed or moved here needs
// the same change there, or values land beside the wrong titles or are read past the array's end.
constexpr const char* kInfoKeys[] = {"diag.ipv4",       "diag.netmask",       "diag.ipv6", "diag.router",
                                     "diag.dnsServers", "diag.searchDomains", "diag.mac"};
}  // namespace

// Must run once, and before refreshInfo or refreshTests: those use the widgets created here
// without checking for null, and the row lists are appended to, so a second call would double
// them.
QWidget* NetworkDetailPanel::buildDiagnostics() {
  diagnosticsScroll_ = new QScrollArea;
  diagnosticsScroll_->setFrameShape(QFrame::NoFrame);
  diagnosticsScroll_->setWidgetResizable(true);
  diagnosticsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  diagnosticsScroll_->setFixedHeight(kDiagnosticsHeight);
  diagnosticsScroll_->viewport()->setAutoFillBackground(false);
  diagnosticsScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(14);
  column->addWidget(buildInterfaceCard(view));
  column->addWidget(buildTestsCard(view));
  column->addStretch(1);
  // The scroll area takes ownership of the view here and turns on its background fill, so the fill
  // can only be switched off after this call.
  diagnosticsScroll_->setWidget(view);
  // The scroll area fills its widget with the style's window colour; the tab shows the panel's.
  view->setAutoFillBackground(false);
  return diagnosticsScroll_;
}

// Builds the rows with their titles but without values; refreshInfo supplies the interface's name,
// symbol and figures.
QWidget* NetworkDetailPanel::buildInterfaceCard(QWidget* parent) {
  const LocalizationManager& t = graph_.localization;
  TintedCard* card = outlinedCard(parent);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(0);
  auto* title = new QHBoxLayout;
  title->setContentsMargins(0, 0, 0, 8);
  title->setSpacing(6);
  interfaceSymbol_ = new SymbolView(QStringLiteral("wifi"), 11, role(&Palette::network), QSize(14, 14), card);
  title->addWidget(interfaceSymbol_);
  interfaceTitle_ =
      new PanelLabel(QString(), kitFont(11.5, QFont::DemiBold), role(&Palette::textPrimary), card);
  title->addWidget(interfaceTitle_);
  interfaceName_ = new PanelLabel(QString(), monoFont(9.5), role(&Palette::textTertiary), card);
  title->addWidget(interfaceName_);
  title->addStretch(1);
  auto* refresh = new QToolButton(card);
  refresh->setAutoRaise(true);
  refresh->setCursor(Qt::PointingHandCursor);
  refresh->setToolTip(t.t(QStringLiteral("diag.refresh")));
  auto* refreshIcon = new SymbolView(QStringLiteral("arrow.clockwise"), 10, role(&Palette::textTertiary),
                                     QSize(14, 14), refresh);
  // The icon is a child lying over the button, so it has to let clicks through. At 14 points in an
  // 18-point button, the offset of 2 centres it.
  refreshIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
  refresh->setFixedSize(18, 18);
  refreshIcon->move(2, 2);
  refresh->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  // This asks the diagnostics to read the interface again. The panel's own method of the same name
  // only displays what the diagnostics already hold.
  connect(refresh, &QToolButton::clicked, this, [this] { graph_.diagnostics.refreshInfo(); });
  refresh_ = refresh;
  title->addWidget(refresh);
  column->addLayout(title);
  for (const char* key : kInfoKeys) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    auto* label =
        new PanelLabel(t.t(QString::fromLatin1(key)), kitFont(10.5), role(&Palette::textTertiary), card);
    // Each row has its own layout, so a fixed title width is what lines the values up in one
    // column.
    label->setFixedWidth(118);
    row->addWidget(label, 0, Qt::AlignTop);
    auto* value = new ValueLabel(card);
    row->addWidget(value, 1, Qt::AlignTop);
    // refreshInfo casts these entries back to ValueLabel without a check, so nothing but a
    // ValueLabel may be put in the list.
    infoValues_.append(value);
    column->addLayout(row);
  }
  return card;
}

QAbstractButton* NetworkDetailPanel::refreshButton() const {
  return refresh_;
}

QWidget* NetworkDetailPanel::buildTestsCard(QWidget* parent) {
  const LocalizationManager& t = graph_.localization;
  TintedCard* card = outlinedCard(parent);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  title->addWidget(new PanelLabel(t.t(QStringLiteral("diag.tests")), kitFont(11.5, QFont::DemiBold),
                                  role(&Palette::textPrimary), card));
  title->addStretch(1);
  runSpinner_ = new BusyRing(16, role(&Palette::textSecondary), graph_.reduceMotion, card);
  title->addWidget(runSpinner_);
  // Both buttons are created here, and refreshTests shows one of them at a time.
  cancelButton_ = new QPushButton(t.t(QStringLiteral("common.cancel")), card);
  runButton_ = new QPushButton(t.t(QStringLiteral("diag.run")), card);
  for (QPushButton* b : {cancelButton_, runButton_}) {
    b->setFont(kitFont(11));
    title->addWidget(b);
  }
  connect(runButton_, &QPushButton::clicked, this, [this] { graph_.diagnostics.runAll(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { graph_.diagnostics.cancel(); });
  column->addLayout(title);
  // The blank tests supply a row and a title for each test before anything has run. refreshTests
  // later matches results to rows by position, so both lists must keep the same order.
  for (const NetworkTest& test : NetworkDiagnostics::blank()) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    TestRowParts parts{};
    parts.icon =
        new SymbolView(QStringLiteral("circle"), 10, role(&Palette::textTertiary), QSize(12, 12), card);
    parts.spinner = new BusyRing(12, role(&Palette::textSecondary), graph_.reduceMotion, card);
    parts.spinner->hide();
    row->addWidget(parts.icon);
    row->addWidget(parts.spinner);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    parts.title = new PanelLabel(t.t(test.titleKey), kitFont(11), role(&Palette::textPrimary), card);
    parts.detail = new PanelLabel(QString(), monoFont(9), role(&Palette::textTertiary), card);
    parts.detail->setWrap(PanelLabel::Wrap::elideMiddle);
    // With its width hint ignored, a long detail is elided in the middle instead of pushing the
    // result out of the card.
    parts.detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    texts->addWidget(parts.title);
    texts->addWidget(parts.detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    parts.value = new PanelLabel(QString(), kitFont(11, QFont::Medium), role(&Palette::textTertiary), card);
    parts.value->setAlign(PanelLabel::Align::trailing);
    row->addWidget(parts.value);
    column->addLayout(row);
    testRows_.append(parts);
  }
  // The note names the speed-test service the settings point at.
  const QString host = graph_.diagnostics.endpoints().speedTest.host();
  // The host is put into the text when the card is built; the two refresh methods below leave the
  // note alone.
  note_ = new PanelLabel(t.t(QStringLiteral("diag.note"), {host}), kitFont(9.5), role(&Palette::textTertiary),
                         card);
  note_->setWrap(PanelLabel::Wrap::lines);
  column->addWidget(note_);
  return card;
}

// Copies the diagnostics' current reading into the card without starting a new one. A missing
// service name falls back to a general title, and a missing interface name hides its label.
void NetworkDetailPanel::refreshInfo() {
  const NetworkInterfaceInfo info = graph_.diagnostics.info();
  const LocalizationManager& t = graph_.localization;
  interfaceSymbol_->setSymbol(info.isWired ? QStringLiteral("cable.connector") : QStringLiteral("wifi"));
  interfaceTitle_->setText(info.serviceName.value_or(t.t(QStringLiteral("diag.interface"))));
  interfaceName_->setText(info.bsdName.value_or(QString()));
  interfaceName_->setVisible(info.bsdName.has_value());
  auto joined = [](const QStringList& list) {
    // An empty list becomes no value, so its row shows the dash instead of a blank; two entries a
    // and b become "a, b".
    return list.isEmpty() ? std::nullopt : std::optional(list.join(QStringLiteral(", ")));
  };
  const std::optional<QString> values[] = {info.ipv4,
                                           info.netmask,
                                           info.ipv6,
                                           info.router,
                                           joined(info.dnsServers),
                                           joined(info.searchDomains),
                                           info.macAddress};
  for (int i = 0; i < infoValues_.size(); ++i) static_cast<ValueLabel*>(infoValues_[i])->setValue(values[i]);
}

// Redraws the whole card from the diagnostics' present state, so it can be called at any point
// before, during or after a run.
void NetworkDetailPanel::refreshTests() {
  const bool running = graph_.diagnostics.isRunning();
  runSpinner_->setVisible(running);
  cancelButton_->setVisible(running);
  runButton_->setVisible(!running);
  runButton_->setEnabled(true);
  const QList<NetworkTest> tests = graph_.diagnostics.tests();
  // Stopping at the shorter list keeps the indexes valid if the number of tests ever differs from
  // the number of rows built.
  for (int i = 0; i < testRows_.size() && i < tests.size(); ++i) {
    const NetworkTest& test = tests[i];
    const TestRowParts& parts = testRows_[i];
    const NetworkTest::Outcome::Kind kind = test.outcome.kind;
    const bool spinning = kind == NetworkTest::Outcome::Kind::running;
    // Icon and spinner take turns in the same place, so exactly one of them is visible in each
    // row.
    parts.icon->setVisible(!spinning);
    parts.spinner->setVisible(spinning);
    parts.icon->setSymbol(outcomeSymbol(kind));
    parts.icon->setColor(role(outcomeColor(kind)));
    parts.detail->setText(test.detail.value_or(QString()));
    parts.detail->setVisible(test.detail.has_value());
    QString value = test.outcome.text;
    // The outcome's own text is used for finished tests only: an idle test shows a dash, and a
    // running one shows nothing beside its spinner.
    if (kind == NetworkTest::Outcome::Kind::idle) value = QStringLiteral("\u2014");
    if (spinning) value.clear();
    parts.value->setText(value);
    parts.value->setColor(role(outcomeColor(kind)));
  }
}

}  // namespace navrillo
