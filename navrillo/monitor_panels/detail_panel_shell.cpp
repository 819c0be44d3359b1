/*
 * Builds the common frame of a metric's detail panel: a header with gauge and texts, a trend line,
 * a tab bar, the stacked tab contents and a footer. Subclasses or owners add tabs with addTab()
 * and push values through the setters. A tab's number ties together its button, its place in the
 * bar and its page, which sits one further along in the stack because page 0 is a blank one for
 * "no tab". Clicks and calls from code both change the tab through setSelection(), which keeps
 * buttons, page and signal in step.
 */
#include "monitor_panels/detail_panel_shell.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"

namespace navrillo {

PanelTabButton::PanelTabButton(const QString& title, QWidget* parent)
    : PanelTabButton(title, Look{}, parent) {}

PanelTabButton::PanelTabButton(const QString& title, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(look) {
  setText(title);
  // One tab of a bar is selected: an exclusive group, read as radio buttons.
  setCheckable(true);
  setAutoExclusive(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The weight follows the selection, so a tab's size hint can change when it is selected.
QFont PanelTabButton::labelFont() const {
  return kitFont(look_.fontSize, selected_ ? QFont::DemiBold : QFont::Normal);
}

void PanelTabButton::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  // The checked button of an exclusive group refuses to be unchecked: the selection owner decides.
  setAutoExclusive(false);
  // The checked state just mirrors selected_, which the fonts and colours read. With exclusivity
  // lifted, the order in which a bar updates its tabs doesn't matter.
  setChecked(selected);
  setAutoExclusive(true);
  // The semibold label may be wider than the normal one, so the layout has to ask for the size
  // hint again.
  updateGeometry();
  update();
}

QColor PanelTabButton::labelColor() const {
  const Palette palette = environmentPalette(this);
  // The look names a field of Palette instead of holding a colour, so the tab takes the colour
  // from whichever palette is current when it paints.
  return selected_ ? palette.*look_.selectedLabel : palette.textSecondary;
}

QColor PanelTabButton::fillColor() const {
  return selected_ ? withOpacity(environmentPalette(this).*look_.wash, look_.washOpacity)
                   : QColor(Qt::transparent);
}

QSize PanelTabButton::sizeHint() const {
  const QFontMetricsF fm(labelFont());
  // Leaves 10 on each side of the text and 5 above and below: a label 41.3 wide gives 42 + 20 =
  // 62. With the fixed size policy the layout keeps to this size.
  return {int(std::ceil(fm.horizontalAdvance(text()))) + 20, int(std::ceil(fm.height())) + 10};
}

void PanelTabButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(QRectF(rect()), 6), fillColor());
  p.setPen(labelColor());
  p.setFont(labelFont());
  p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

DetailPanelShell::DetailPanelShell(MetricKind kind, const QString& title, QWidget* parent)
    : QWidget(parent), kind_(kind) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new QWidget(this);
  headerRow_ = new QHBoxLayout(header_);
  headerRow_->setContentsMargins(14, 10, 14, 10);
  headerRow_->setSpacing(10);
  gauge_ = new BrevaneGauge(0, QColor(), QString(), 58, MetricKinds::symbol(kind), true, header_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new PanelLabel(title, kitFont(13, QFont::DemiBold), role(&Palette::textPrimary), header_);
  detail_ = new PanelLabel(QString(), kitFont(10.5), role(&Palette::textSecondary), header_);
  detail_->setWrap(PanelLabel::Wrap::lines, 2);
  // The equal stretches above and below keep the title and detail centred beside the gauge,
  // whether the detail takes one line or two.
  texts->addStretch(1);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  texts->addStretch(1);
  headerRow_->addWidget(gauge_, 0, Qt::AlignVCenter);
  headerRow_->addLayout(texts, 1);
  headerRow_->addSpacing(8);
  column->addWidget(header_);
  column->addWidget(new PanelDivider(this));

  trendStrip_ = new QWidget(this);
  auto* strip = new QVBoxLayout(trendStrip_);
  strip->setContentsMargins(14, 8, 14, 8);
  strip->setSpacing(3);
  // The card gets its tint as a function of the palette, while the gauge and the line hold plain
  // colours that restyle() has to set.
  trendCard_ =
      new TintedCard([kind](const Palette& p) { return metricColor(p, kind); }, 7, 0.1, 0.18, trendStrip_);
  auto* cardLayout = new QVBoxLayout(trendCard_);
  cardLayout->setContentsMargins(8, 4, 8, 4);
  trend_ = new Sparkline({}, QColor(), true, trendCard_);
  trend_->setFixedHeight(34);
  cardLayout->addWidget(trend_);
  caption_ = new PanelLabel(QString(), kitFont(9), role(&Palette::textTertiary), trendStrip_);
  caption_->hide();
  strip->addWidget(trendCard_);
  strip->addWidget(caption_);
  column->addWidget(trendStrip_);
  column->addWidget(new PanelDivider(this));

  tabBar_ = new QWidget(this);
  tabRow_ = new QHBoxLayout(tabBar_);
  tabRow_->setContentsMargins(12, 7, 12, 7);
  tabRow_->setSpacing(4);
  // The stretch stays last and pushes the tabs to the leading side; addTab() inserts in front of
  // it.
  tabRow_->addStretch(1);
  // An empty bar keeps the height a tab would give it.
  tabBar_->setMinimumHeight(PanelTabButton(QStringLiteral("X")).sizeHint().height() + 14);
  column->addWidget(tabBar_);
  column->addWidget(new PanelDivider(this));

  content_ = new QStackedWidget(this);
  noContent_ = new QWidget(content_);
  // Has to be the first page added, because tab i is looked up as page i + 1.
  content_->addWidget(noContent_);
  column->addWidget(content_);

  footerDivider_ = new PanelDivider(this);
  footer_ = new PanelLabel(QString(), kitFont(9.5), role(&Palette::textTertiary), this);
  footerBox_ = new QWidget(this);
  auto* footerRow = new QHBoxLayout(footerBox_);
  footerRow->setContentsMargins(14, 6, 14, 6);
  footerRow->addWidget(footer_);
  column->addWidget(footerDivider_);
  column->addWidget(footerBox_);
  footerDivider_->hide();
  footerBox_->hide();
  // The gauge and the trend line were created with an invalid colour and get their first real one
  // here.
  restyle();
}

QColor DetailPanelShell::tint() const {
  return metricColor(environmentPalette(this), kind_);
}

void DetailPanelShell::restyle() {
  gauge_->setColor(tint());
  trend_->setColor(tint());
}

// Appends a tab; the captured index stays right because no method here removes or reorders tabs.
int DetailPanelShell::addTab(const QString& title, QWidget* content) {
  auto* button = new PanelTabButton(title, tabBar_);
  const int index = int(tabs_.size());
  tabs_.append(button);
  tabRow_->insertWidget(index, button);
  connect(button, &QAbstractButton::clicked, this, [this, index] { setSelection(index); });
  content_->addWidget(content);
  // Comes after the button and page are in place, since selecting needs both. The first tab added
  // is therefore selected at once and emits selectionChanged(0) from inside this call.
  if (selection_ < 0) setSelection(index);
  return index;
}

QWidget* DetailPanelShell::tabContent(int index) const {
  if (index < 0 || index >= tabs_.size()) return nullptr;
  return content_->widget(index + 1);
}

// An index past the last tab becomes -1, the "no tab" state. With three tabs, 1 shows page 2,
// while 3 turns into -1 and shows the blank page 0. Choosing the current tab again does nothing
// and emits nothing.
void DetailPanelShell::setSelection(int index) {
  if (index >= tabs_.size()) index = -1;
  if (index == selection_) return;
  selection_ = index;
  for (int i = 0; i < tabs_.size(); ++i) tabs_[i]->setSelected(i == index);
  content_->setCurrentIndex(index + 1);
  // Emitted last, so a slot that reads the shell already finds the new buttons and page.
  Q_EMIT selectionChanged(index);
}

void DetailPanelShell::setContentHeight(int height) {
  content_->setFixedHeight(height);
}

void DetailPanelShell::setTitle(const QString& title) {
  title_->setText(title);
}

void DetailPanelShell::setDetail(const QString& detail) {
  detail_->setText(detail);
}

void DetailPanelShell::setFraction(double fraction) {
  // Unchanged values are dropped here, as in the headline and history setters, so regular updates
  // cause no needless work in the child widgets.
  if (fraction != gauge_->fraction()) gauge_->setFraction(fraction);
}

void DetailPanelShell::setHeadline(const QString& headline) {
  if (headline != gauge_->text()) gauge_->setText(headline);
}

void DetailPanelShell::setHistory(const QList<double>& history) {
  if (history != trend_->values()) trend_->setValues(history);
}

void DetailPanelShell::setFooter(const QString& footer) {
  footer_->setText(footer);
  // Divider and footer box appear and vanish together, so an empty footer leaves no stray line.
  const bool shown = !footer.isEmpty();
  footerDivider_->setVisible(shown);
  footerBox_->setVisible(shown);
}

void DetailPanelShell::setTrendCaption(const QString& caption) {
  caption_->setText(caption);
  caption_->setVisible(!caption.isEmpty());
}

void DetailPanelShell::setAction(QWidget* action) {
  // Setting the same control again must stop here, or the code below would schedule the control in
  // use for deletion.
  if (action == action_) return;
  // The old control may be the one whose click led here: it goes once the click is over.
  if (action_) {
    // deleteLater() takes effect back in the event loop, so the old control is hidden and taken
    // out of the row now to make space for the new one. A null action just clears the place.
    action_->hide();
    headerRow_->removeWidget(action_);
    action_->deleteLater();
  }
  action_ = action;
  if (action_) headerRow_->addWidget(action_, 0, Qt::AlignVCenter);
}

// Reports rectangles in the shell's own coordinates. The card, caption and tabs are placed within
// their strip or bar, so that parent's position is added: a card at (14, 8) in a strip at (0, 80)
// is reported at (14, 88).
DetailPanelShell::Geometry DetailPanelShell::placement() const {
  Geometry g;
  g.header = header_->geometry();
  g.trendStrip = trendStrip_->geometry();
  g.trendCard = trendCard_->geometry().translated(trendStrip_->pos());
  g.tabBar = tabBar_->geometry();
  g.content = content_->geometry();
  // isHidden() reflects an explicit hide, so this also works before the shell itself is on screen,
  // when isVisible() would be false.
  if (!caption_->isHidden()) g.caption = caption_->geometry().translated(trendStrip_->pos());
  if (!footerBox_->isHidden()) g.footer = footerBox_->geometry();
  for (const PanelTabButton* b : tabs_) g.tabs.append(b->geometry().translated(tabBar_->pos()));
  return g;
}

void DetailPanelShell::paintEvent(QPaintEvent*) {
  // The theme reaches the shell as an environment value; the gauge and the line take its tint here.
  restyle();
  QPainter p(this);
  // Fills just the background; the child widgets are drawn on top of it afterwards.
  p.fillRect(rect(), environmentPalette(this).windowBackground);
}

}  // namespace navrillo
