/*
 * Builds the panel once with empty labels and fills them in a single refresh, which runs at the
 * end of construction and again on each change of activities, language, direction or build
 * information. Nothing is cached between refreshes: texts, progress and build values are asked for
 * anew each time. The two static helpers that format the version and the percentage hold no state,
 * and the text accessors read back what the labels hold.
 */
#include "windows/about_panel.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/sheet_controls.hpp"
#include "windows/app_logo_view.hpp"
#include "windows/feature_catalog.hpp"

namespace navrillo {

namespace {

// An empty macro counts as unknown, so the version line shows "?" for it rather than a blank.
std::optional<QString> defined(const char* value) {
  const QString text = QString::fromUtf8(value);
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

AboutPanel::BuildInfo AboutPanel::BuildInfo::current() {
#if defined(NAVRILLO_VERSION) && defined(NAVRILLO_BUILD)
  // Both macros must be defined; with only one of them, both values stay absent.
  return {defined(NAVRILLO_VERSION), defined(NAVRILLO_BUILD)};
#else
  return {};
#endif
}

// The two parts are joined into one argument for the translated sentence: a release "1.2" without
// a build gives "1.2 (?)".
QString AboutPanel::versionText(const LocalizationManager& texts, const BuildInfo& info) {
  const QString unknown = QStringLiteral("?");
  return texts.t(QStringLiteral("about.version"),
                 {info.shortVersion.value_or(unknown) + QStringLiteral(" (") +
                  info.version.value_or(unknown) + QStringLiteral(")")});
}

// Cutting keeps 100 from showing early: 0.999 gives 99. The range is not clamped, so 1.5 gives
// 150. NaN and infinity are turned away first because converting them to int is undefined.
std::optional<int> AboutPanel::percent(std::optional<double> fraction) {
  if (!fraction || !std::isfinite(*fraction)) return std::nullopt;
  return int(std::trunc(*fraction * 100));
}

AboutPanel::AboutPanel(LocalizationManager& texts, ActivityCenter& activity, QWidget* parent)
    : QWidget(parent), texts_(texts), activity_(activity) {
  open_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setFixedWidth(kWidth);
  QVBoxLayout* column = filledColumn(this, role(&Palette::windowBackground));

  activityRow_ = new QWidget;
  auto* busy = new QHBoxLayout(activityRow_);
  busy->setContentsMargins(12, 8, 12, 8);
  busy->setSpacing(8);
  busy->addWidget(new BusyRing);
  working_ = new PanelLabel({}, kitFont(10.5), role(&Palette::textSecondary));
  busy->addWidget(working_, 1);
  // The system font's digits are of one width already (Qt 6.4 cannot ask for tabular figures).
  percent_ = new PanelLabel({}, kitFont(10.5, QFont::Medium), role(&Palette::textSecondary));
  busy->addWidget(percent_);
  column->addWidget(activityRow_);
  activityDivider_ = new PanelDivider;
  column->addWidget(activityDivider_);

  auto* identity = new QHBoxLayout;
  identity->setContentsMargins(12, 10, 12, 10);
  identity->setSpacing(10);
  identity->addWidget(new AppLogoView(40));
  auto* names = new QVBoxLayout;
  names->setSpacing(1);
  name_ = new PanelLabel({}, kitFont(13, QFont::DemiBold), role(&Palette::textPrimary));
  version_ = new PanelLabel({}, kitFont(10), role(&Palette::textTertiary));
  names->addWidget(name_);
  names->addWidget(version_);
  identity->addLayout(names, 1);
  column->addLayout(identity);

  summary_ = new PanelLabel({}, kitFont(11), role(&Palette::textSecondary));
  summary_->setWrap(PanelLabel::Wrap::lines);
  auto* summaryBox = new QVBoxLayout;
  summaryBox->setContentsMargins(12, 0, 12, 10);
  summaryBox->addWidget(summary_);
  column->addLayout(summaryBox);
  column->addWidget(new PanelDivider);

  features_ = new FeatureList(texts_, FeatureList::kAbout);
  auto* featureBox = new QVBoxLayout;
  featureBox->setContentsMargins(12, 10, 12, 10);
  featureBox->addWidget(features_);
  column->addLayout(featureBox);
  column->addWidget(new PanelDivider);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(12, 8, 12, 8);
  // The opener is looked up at the click, so one set later through setOpenURL is used, and an
  // empty one makes the link do nothing.
  link_ = new SheetButton({}, SheetButton::Style::plain, SheetButton::Size::small, [this] {
    if (open_) open_(kProductPage);
  });
  link_->setTitleSize(10.5);
  link_->setTitleColor(role(&Palette::accent));
  footer->addWidget(link_);
  footer->addStretch(1);
  owner_ = new PanelLabel({}, kitFont(9.5), role(&Palette::textTertiary));
  footer->addWidget(owner_);
  column->addLayout(footer);

  connect(&activity_, &ActivityCenter::activitiesChanged, this, &AboutPanel::refresh);
  // The feature list holds texts of its own that refresh() does not touch, so it is retranslated
  // separately.
  connect(&texts_, &LocalizationManager::languageChanged, this, [this] {
    features_->retranslate();
    refresh();
  });
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, &AboutPanel::refresh);
  // Must come last: refresh() writes to every label created above.
  refresh();
}

// An empty function is accepted; refresh() then uses a BuildInfo without values, shown as "? (?)".
void AboutPanel::setBuildInfo(std::function<BuildInfo()> info) {
  info_ = std::move(info);
  refresh();
}

// isHidden() reads the row's own flag, so the answer is right even while the panel itself is not
// on screen.
bool AboutPanel::showsActivity() const {
  return !activityRow_->isHidden();
}

QString AboutPanel::activityText() const {
  return working_->text();
}

QString AboutPanel::percentText() const {
  return percent_->isHidden() ? QString() : percent_->text();
}

QString AboutPanel::versionLine() const {
  return version_->text();
}

void AboutPanel::refresh() {
  setLayoutDirection(texts_.layoutDirection());
  const bool busy = activity_.isBusy();
  activityRow_->setHidden(!busy);
  activityDivider_->setHidden(!busy);
  working_->setText(texts_.t(QStringLiteral("about.working"), {qlonglong(activity_.count())}));
  // The percentage is hidden on its own: activities may be running while none reports a fraction,
  // and the row then shows only the ring and the count.
  const auto pct = percent(activity_.overallFraction());
  percent_->setHidden(!pct);
  percent_->setText(pct ? QString::number(*pct) + QStringLiteral("%") : QString());
  name_->setText(texts_.t(QStringLiteral("app.name")));
  version_->setText(versionText(texts_, info_ ? info_() : BuildInfo{}));
  summary_->setText(texts_.t(QStringLiteral("about.summary")));
  link_->setText(texts_.t(QStringLiteral("about.website")));
  owner_->setText(texts_.t(QStringLiteral("about.owner")));
  // Wrapped texts and the hidden row change the height, so a surrounding layout must ask again. As
  // a top-level window the panel has no such layout and resizes itself.
  updateGeometry();
  if (isWindow()) adjustSize();
}

QSize AboutPanel::sizeHint() const {
  return {kWidth, layout()->totalHeightForWidth(kWidth)};
}

}  // namespace navrillo
