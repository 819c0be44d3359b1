/*
 * Shows a fixed-size, scrolling column of switches, pickers and one slider, which write their new
 * values straight to the application state, the metrics engine or the texts. build() makes the
 * controls and files the switches and pickers by text key; bind() then listens for changes and
 * answers them with sync(), which copies the current values back. While sync() runs, syncing_ is
 * set and the controls' handlers drop what they hear, so showing a value is not taken for a
 * choice. A new language discards the body and runs build() again.
 */
#include "shell/settings_panel.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/glass.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/localization.hpp"
#include "monitor/metrics_engine.hpp"
#include "shell/detail/sidebar_controls.hpp"

namespace navrillo {

namespace {
// build() and sync() both walk this list, so a column added here gets its switch and is kept up to
// date by the same entry.
constexpr std::array kColumns{FileColumn::size, FileColumn::modified, FileColumn::firstSaved,
                              FileColumn::kind};

}  // namespace

NVLSettingsPanel::NVLSettingsPanel(LocalizationManager& texts, AppState& app, MetricsEngine& metrics,
                                   QWidget* parent)
    : QWidget(parent), texts_(texts), app_(app), metrics_(metrics) {
  setFixedSize(kSize);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  build();
  scroll->setWidget(body_);
  // setWidget() switches background filling on for the widget it takes, so it is switched off
  // after that call; done earlier, the setting would be lost.
  body_->setAutoFillBackground(false);
  bind(scroll);
}

// The links hang on the panel, not on the controls: sync() looks the controls up when it runs, so
// the same connections also serve the body that a language change puts in place.
void NVLSettingsPanel::bind(QScrollArea* scroll) {
  // The bound objects announce their changes: the controls show them, whoever made them.
  connect(&app_, &AppState::viewSettingsChanged, this, &NVLSettingsPanel::sync);
  connect(&app_, &AppState::dualPaneChanged, this, &NVLSettingsPanel::sync);
  connect(&app_, &AppState::sidebarChanged, this, &NVLSettingsPanel::sync);
  // A new language renames every control: the panel is built again in it, once the control that
  // chose the language has finished its own signal.
  connect(
      &texts_, &LocalizationManager::languageChanged, this,
      [this, scroll] {
        // The maps point at controls of the body about to go, and build() appends to the section
        // titles, so without clearing they would be listed twice.
        toggles_.clear();
        pickers_.clear();
        sections_.clear();
        // takeWidget() hands the old body back without deleting it. slider_ and intervalValue_
        // point into it until build() replaces them, which happens before its closing sync() reads
        // them.
        scroll->takeWidget()->deleteLater();
        build();
        scroll->setWidget(body_);
        body_->setAutoFillBackground(false);
      },
      Qt::QueuedConnection);
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, &NVLSettingsPanel::sync);
}

// Adds a titled box to the column and returns it. The callers cast its layout() to QVBoxLayout
// without a check, so the box must keep that layout type.
QWidget* NVLSettingsPanel::section(QVBoxLayout* into, const QString& titleKey) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(9);
  const QString title = texts_.t(titleKey).toUpper();
  sections_.append(title);
  auto* label = new detail::TextRow(title, {10.5, QFont::DemiBold, Tone::tertiary, Qt::AlignLeading, 0});
  column->addWidget(label);
  into->addWidget(box);
  return box;
}

// The text key gives the label and is also the name under which sync() and toggle() find the
// switch. The state is set before the connection is made, so the starting value does not reach the
// setter.
GlassToggle* NVLSettingsPanel::addToggle(QVBoxLayout* into, const QString& key, bool on,
                                         std::function<void(bool)> set) {
  auto* t = new GlassToggle(texts_.t(key));
  t->setOn(on);
  connect(t, &QAbstractButton::toggled, this, [this, set = std::move(set)](bool v) {
    // Essential for the column switches, whose setter flips the column whatever the value: without
    // the test, showing a column as on would switch it off again.
    if (!syncing_) set(v);
  });
  // A long label may be cut rather than widen the panel.
  t->setMinimumWidth(1);
  into->addWidget(t, 0, Qt::AlignLeading);
  toggles_.insert(key, t);
  return t;
}

// Each choice pairs a raw value with the text key of its entry. The raw value travels as the
// item's data, so the setter gets a value that depends neither on the language nor on the entry's
// position. If no entry carries the current value, findData() gives -1 and the box shows no
// selection.
QComboBox* NVLSettingsPanel::addPicker(QVBoxLayout* into, const QString& key,
                                       const QList<std::pair<QString, QString>>& choices,
                                       const QString& current, std::function<void(const QString&)> set) {
  auto* row = new QHBoxLayout;
  auto* label = new detail::TextRow(texts_.t(key), {12, QFont::Normal, Tone::primary, Qt::AlignLeading, 0});
  // The label keeps its whole text; the box gives way, eliding its entry if it must.
  label->setMinimumWidth(label->sizeHint().width());
  row->addWidget(label);
  auto* box = new QComboBox;
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(6);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (const auto& [raw, textKey] : choices) box->addItem(texts_.t(textKey), raw);
  box->setCurrentIndex(box->findData(current));
  connect(box, &QComboBox::currentIndexChanged, this, [this, box, set = std::move(set)] {
    if (!syncing_) set(box->currentData().toString());
  });
  row->addWidget(box);
  into->addLayout(row);
  pickers_.insert(key, box);
  return box;
}

void NVLSettingsPanel::addHelp(QVBoxLayout* into, const QString& key) {
  into->addWidget(new detail::WrappedText(texts_.t(key), 10.5, Tone::tertiary));
}

// Fills a new body_ without a parent; the caller must hand it to the scroll area. The texts are
// looked up here once, which is why a change of language needs a new body and not just a sync().
void NVLSettingsPanel::build() {
  body_ = new QWidget;
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(16);

  auto* general = static_cast<QVBoxLayout*>(section(column, QStringLiteral("settings.general"))->layout());
  addToggle(general, QStringLiteral("settings.peek"), app_.peekNavigation(),
            [this](bool v) { app_.setPeekNavigation(v); });
  addHelp(general, QStringLiteral("settings.peek.help"));
  auto* rule = new PanelDivider;
  general->addSpacing(4);
  general->addWidget(rule);
  general->addSpacing(4);
  addToggle(general, QStringLiteral("settings.dualPane"), app_.isDualPane(),
            [this](bool v) { app_.setDualPane(v); });
  addToggle(general, QStringLiteral("settings.showHidden"), app_.showHidden(),
            [this](bool v) { app_.setShowHidden(v); });
  addToggle(general, QStringLiteral("settings.foldersFirst"), app_.foldersFirst(),
            [this](bool v) { app_.setFoldersFirst(v); });

  auto* columns = static_cast<QVBoxLayout*>(section(column, QStringLiteral("settings.columns"))->layout());
  for (FileColumn c : kColumns)
    // The switch's own value is ignored: each change toggles the column, which keeps its place.
    addToggle(columns, labelKey(c), app_.visibleColumns().contains(c),
              [this, c](bool) { app_.toggleColumn(c); });

  auto* monitoring =
      static_cast<QVBoxLayout*>(section(column, QStringLiteral("settings.monitoring"))->layout());
  auto* intervalRow = new QHBoxLayout;
  intervalRow->addWidget(new detail::TextRow(texts_.t(QStringLiteral("settings.refreshInterval")),
                                             {12, QFont::Normal, Tone::primary, Qt::AlignLeading, 0}),
                         1);
  intervalValue_ = new detail::TextRow({}, {12, QFont::Medium, Tone::secondary, Qt::AlignTrailing, 0});
  intervalRow->addWidget(intervalValue_);
  monitoring->addLayout(intervalRow);
  slider_ = new QSlider(Qt::Horizontal);
  // Half-second steps from 0.5 to 5 seconds.
  slider_->setRange(1, 10);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  // The slider counts half seconds: 2.5 seconds sits at 5, while 1.2 gives 2.4 and is rounded to
  // 2. This runs before the connection below, so the rounding is not written back to the engine.
  slider_->setValue(int(std::lround(metrics_.refreshInterval() * 2)));
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (syncing_) return;
    // Position 3 becomes 1.5 seconds. The label is rewritten here because bind() does not listen
    // to the engine.
    metrics_.setRefreshInterval(v / 2.0);
    intervalValue_->setText(intervalText());
  });
  monitoring->addWidget(slider_);
  addToggle(monitoring, QStringLiteral("settings.processNetwork"), metrics_.processNetworkSampling(),
            [this](bool v) { metrics_.setProcessNetworkSampling(v); });
  addHelp(monitoring, QStringLiteral("settings.processNetwork.help"));

  // Embedded, the page decides the language (English), the theme, the accent and the surfaces, and
  // sends its colours to the module: the panel offers only what the module itself decides.
  auto* look = static_cast<QVBoxLayout*>(section(column, QStringLiteral("settings.appearance"))->layout());
  // The direction in effect, whatever the stored preference: "automatic" follows the language, and
  // the module's language never runs right to left.
  addPicker(look, QStringLiteral("settings.direction"),
            {{rawValue(LayoutDirectionPreference::leftToRight), QStringLiteral("direction.ltr")},
             {rawValue(LayoutDirectionPreference::rightToLeft), QStringLiteral("direction.rtl")}},
            effectiveDirection(), [this](const QString& raw) {
              // A raw value that names no direction is dropped, and the preference stays as it
              // was.
              if (auto d = makeEnum<LayoutDirectionPreference>(raw)) texts_.setDirectionPreference(*d);
            });
  QList<std::pair<QString, QString>> edges;
  for (SidebarEdge e : kSidebarEdges) edges.append({rawValue(e), labelKey(e)});
  addPicker(look, QStringLiteral("sidebar.move"), edges, rawValue(app_.sidebarEdge()),
            [this](const QString& raw) {
              if (auto e = makeEnum<SidebarEdge>(raw)) app_.setSidebarEdge(*e);
            });
  column->addStretch(1);
  sync();
}

QString NVLSettingsPanel::effectiveDirection() const {
  return rawValue(texts_.layoutDirection() == Qt::RightToLeft ? LayoutDirectionPreference::rightToLeft
                                                              : LayoutDirectionPreference::leftToRight);
}

QString NVLSettingsPanel::intervalText() const {
  return texts_.t(QStringLiteral("settings.refreshInterval.value"),
                  {QString::number(metrics_.refreshInterval(), 'f', 1)});
}

// Copies the state into the controls. It can run in the middle of a user's own change, when the
// setter's signal leads back here; the switch then already shows the new value and is left alone.
// Keys with no control are skipped.
void NVLSettingsPanel::sync() {
  syncing_ = true;
  auto set = [this](const QString& key, bool on) {
    if (GlassToggle* t = toggles_.value(key); t && t->isOn() != on) t->setOn(on);
  };
  set(QStringLiteral("settings.peek"), app_.peekNavigation());
  set(QStringLiteral("settings.dualPane"), app_.isDualPane());
  set(QStringLiteral("settings.showHidden"), app_.showHidden());
  set(QStringLiteral("settings.foldersFirst"), app_.foldersFirst());
  for (FileColumn c : kColumns) set(labelKey(c), app_.visibleColumns().contains(c));
  set(QStringLiteral("settings.processNetwork"), metrics_.processNetworkSampling());
  auto choose = [this](const QString& key, const QString& raw) {
    if (QComboBox* box = pickers_.value(key)) box->setCurrentIndex(box->findData(raw));
  };
  choose(QStringLiteral("settings.direction"), effectiveDirection());
  choose(QStringLiteral("sidebar.move"), rawValue(app_.sidebarEdge()));
  // An interval between two steps is shown at the nearest one, while the label gives the interval
  // itself to one decimal.
  if (slider_) slider_->setValue(int(std::lround(metrics_.refreshInterval() * 2)));
  if (intervalValue_) intervalValue_->setText(intervalText());
  syncing_ = false;
}

// Null for an unknown key. The pointer holds until the next change of language, which deletes the
// controls; the same goes for picker().
GlassToggle* NVLSettingsPanel::toggle(const QString& key) const {
  return toggles_.value(key);
}
QComboBox* NVLSettingsPanel::picker(const QString& key) const {
  return pickers_.value(key);
}
QStringList NVLSettingsPanel::sectionTitles() const {
  return sections_;
}

void NVLSettingsPanel::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).surfaceElevated);
}

}  // namespace navrillo
