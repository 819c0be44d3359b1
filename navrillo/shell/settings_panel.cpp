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
#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "monitor/metrics_engine.hpp"
#include "shell/detail/sidebar_parts.hpp"

namespace navrillo {

namespace {
constexpr std::array kColumns{FileColumn::size, FileColumn::modified, FileColumn::firstSaved,
                              FileColumn::kind};

template <class E, class Cases>
QList<std::pair<QString, QString>> entries(const Cases& cases, const QString& prefix) {
  QList<std::pair<QString, QString>> out;
  for (E e : cases) out.append({rawValue(e), prefix + rawValue(e)});
  return out;
}
}  // namespace

NVLSettingsPanel::NVLSettingsPanel(LocalizationManager& texts, AppState& app, MetricsEngine& metrics,
                                   ThemeManager& theme, QWidget* parent)
    : QWidget(parent), texts_(texts), app_(app), metrics_(metrics), theme_(theme) {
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
  body_->setAutoFillBackground(false);
  // The bound objects announce their changes: the controls show them, whoever made them.
  connect(&app_, &AppState::changed, this, &NVLSettingsPanel::sync);
  connect(&theme_, &ThemeManager::changed, this, &NVLSettingsPanel::sync);
  // A new language renames every control: the panel is built again in it, once the control that
  // chose the language has finished its own signal.
  connect(
      &texts_, &LocalizationManager::languageChanged, this,
      [this, scroll] {
        toggles_.clear();
        pickers_.clear();
        sections_.clear();
        scroll->takeWidget()->deleteLater();
        build();
        scroll->setWidget(body_);
        body_->setAutoFillBackground(false);
      },
      Qt::QueuedConnection);
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, &NVLSettingsPanel::sync);
}

QWidget* NVLSettingsPanel::section(QVBoxLayout* into, const QString& titleKey) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(9);
  const QString title = texts_.t(titleKey).toUpper();
  sections_.append(title);
  auto* label =
      new detail::TextRow(title, {10.5, QFont::DemiBold, detail::Tone::tertiary, Qt::AlignLeading, 0});
  column->addWidget(label);
  into->addWidget(box);
  return box;
}

GlassToggle* NVLSettingsPanel::addToggle(QVBoxLayout* into, const QString& key, bool on,
                                         std::function<void(bool)> set) {
  auto* t = new GlassToggle(texts_.t(key));
  t->setOn(on);
  connect(t, &QAbstractButton::toggled, this, [this, set = std::move(set)](bool v) {
    if (!syncing_) set(v);
  });
  // A long label may be cut rather than widen the panel.
  t->setMinimumWidth(1);
  into->addWidget(t, 0, Qt::AlignLeading);
  toggles_.insert(key, t);
  return t;
}

QComboBox* NVLSettingsPanel::addPicker(QVBoxLayout* into, const QString& key,
                                       const QList<std::pair<QString, QString>>& choices,
                                       const QString& current, std::function<void(const QString&)> set) {
  auto* row = new QHBoxLayout;
  row->addWidget(
      new detail::TextRow(texts_.t(key), {12, QFont::Normal, detail::Tone::primary, Qt::AlignLeading, 0}), 1);
  auto* box = new QComboBox;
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
  into->addWidget(new detail::WrappedText(texts_.t(key), 10.5, detail::Tone::tertiary));
}

void NVLSettingsPanel::build() {
  body_ = new QWidget;
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(16);

  auto* general = static_cast<QVBoxLayout*>(section(column, QStringLiteral("settings.general"))->layout());
  addToggle(general, QStringLiteral("settings.peek"), app_.peekNavigation(),
            [this](bool v) { app_.setPeekNavigation(v); });
  addHelp(general, QStringLiteral("settings.peek.help"));
  auto* rule = new detail::Divider;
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
                                             {12, QFont::Normal, detail::Tone::primary, Qt::AlignLeading, 0}),
                         1);
  intervalValue_ =
      new detail::TextRow({}, {12, QFont::Medium, detail::Tone::secondary, Qt::AlignTrailing, 0});
  intervalRow->addWidget(intervalValue_);
  monitoring->addLayout(intervalRow);
  slider_ = new QSlider(Qt::Horizontal);
  // Half-second steps from 0.5 to 5 seconds.
  slider_->setRange(1, 10);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  slider_->setValue(int(std::lround(metrics_.refreshInterval() * 2)));
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (syncing_) return;
    metrics_.setRefreshInterval(v / 2.0);
    intervalValue_->setText(intervalText());
  });
  monitoring->addWidget(slider_);
  addToggle(monitoring, QStringLiteral("settings.processNetwork"), metrics_.processNetworkSampling(),
            [this](bool v) { metrics_.setProcessNetworkSampling(v); });
  addHelp(monitoring, QStringLiteral("settings.processNetwork.help"));

  auto* look = static_cast<QVBoxLayout*>(section(column, QStringLiteral("settings.appearance"))->layout());
  addPicker(look, QStringLiteral("settings.language"),
            entries<AppLanguage>(kAppLanguages, QStringLiteral("language.")), rawValue(texts_.language()),
            [this](const QString& raw) {
              if (auto l = makeEnum<AppLanguage>(raw)) texts_.setLanguage(*l);
            });
  QList<std::pair<QString, QString>> directions = {
      {rawValue(LayoutDirectionPreference::automatic), "direction.automatic"},
      {rawValue(LayoutDirectionPreference::leftToRight), "direction.ltr"},
      {rawValue(LayoutDirectionPreference::rightToLeft), "direction.rtl"}};
  addPicker(look, QStringLiteral("settings.direction"), directions, rawValue(texts_.directionPreference()),
            [this](const QString& raw) {
              if (auto d = makeEnum<LayoutDirectionPreference>(raw)) texts_.setDirectionPreference(*d);
            });
  addPicker(look, QStringLiteral("settings.theme"), entries<ThemeMode>(kThemeModes, QStringLiteral("theme.")),
            rawValue(theme_.mode()), [this](const QString& raw) {
              if (auto m = makeEnum<ThemeMode>(raw)) theme_.setMode(*m);
            });
  addPicker(look, QStringLiteral("settings.accent"),
            entries<AccentTheme>(kAccentThemes, QStringLiteral("accent.")), rawValue(theme_.accent()),
            [this](const QString& raw) {
              if (auto a = makeEnum<AccentTheme>(raw)) theme_.setAccent(*a);
            });
  QList<std::pair<QString, QString>> edges;
  for (SidebarEdge e : kSidebarEdges) edges.append({rawValue(e), labelKey(e)});
  addPicker(look, QStringLiteral("sidebar.move"), edges, rawValue(app_.sidebarEdge()),
            [this](const QString& raw) {
              if (auto e = makeEnum<SidebarEdge>(raw)) app_.setSidebarEdge(*e);
            });
  addToggle(look, QStringLiteral("settings.glass"), theme_.glassEnabled(),
            [this](bool v) { theme_.setGlassEnabled(v); });
  addHelp(look, QStringLiteral("settings.glass.help"));
  column->addStretch(1);
  sync();
}

QString NVLSettingsPanel::intervalText() const {
  return texts_.t(QStringLiteral("settings.refreshInterval.value"),
                  {QString::number(metrics_.refreshInterval(), 'f', 1)});
}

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
  set(QStringLiteral("settings.glass"), theme_.glassEnabled());
  auto choose = [this](const QString& key, const QString& raw) {
    if (QComboBox* box = pickers_.value(key)) box->setCurrentIndex(box->findData(raw));
  };
  choose(QStringLiteral("settings.language"), rawValue(texts_.language()));
  choose(QStringLiteral("settings.direction"), rawValue(texts_.directionPreference()));
  choose(QStringLiteral("settings.theme"), rawValue(theme_.mode()));
  choose(QStringLiteral("settings.accent"), rawValue(theme_.accent()));
  choose(QStringLiteral("sidebar.move"), rawValue(app_.sidebarEdge()));
  if (slider_) slider_->setValue(int(std::lround(metrics_.refreshInterval() * 2)));
  if (intervalValue_) intervalValue_->setText(intervalText());
  syncing_ = false;
}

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
