/*
 * Lays out and paints a plain glass panel, a labelled switch and a badged icon button, with
 * colours looked up through the widget tree on each repaint. Geometry is worked out left to right
 * and mirrored as the last step for right-to-left layouts. In the switch the checked state is the
 * truth and knob_ only trails it: follow() moves knob_, and placement() and paintEvent read it for
 * the knob's position and the colours.
 */
#include "foundation/kit/glass.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPaintEvent>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo {

namespace {
// Blends each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b. Nothing
// is clamped here, so callers pass t within 0 to 1.
QColor mix(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
  QColor out;
  out.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
              lerp(a.alphaF(), b.alphaF()));
  return out;
}

bool rightToLeft(const QWidget& w) {
  return w.layoutDirection() == Qt::RightToLeft;
}

constexpr double kToggleSymbolSize = 11, kToggleLabelSize = 11.5, kTrackW = 26, kTrackH = 15, kKnob = 11;
constexpr double kToolW = 28, kToolH = 22, kBadgeUp = 3, kBadgeOut = 4;
}  // namespace

double plainButtonOpacity(const QAbstractButton& button) {
  // Disabled is tested first, so it wins over a button that is still held down.
  if (!button.isEnabled()) return 0.4;
  return button.isDown() ? 0.75 : 1.0;
}

GlassSurface::GlassSurface(GlassMaterial material, std::optional<double> cornerRadius,
                           std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), material_(material), cornerRadius_(cornerRadius), tint_(std::move(tint)) {}

void GlassSurface::setCornerRadius(std::optional<double> radius) {
  // Without a radius of its own the surface takes the palette's corner radius when it is painted.
  cornerRadius_ = radius;
  update();
}

void GlassSurface::setTint(std::optional<QColor> tint) {
  tint_ = std::move(tint);
  update();
}

void GlassSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintGlassSurface(p, QRectF(rect()), environmentPalette(this), cornerRadius_, tint_, rightToLeft(*this));
}

GlassToggle::GlassToggle(const QString& label, const QString& symbol, QWidget* parent)
    : Hoverable(parent), symbol_(symbol) {
  setText(label);
  setCheckable(true);
  setAttribute(Qt::WA_Hover);
  // A spring of about 0.28 s that settles with a slight overshoot (damping 0.75).
  animation_.setDuration(280);
  // OutBack runs past its end value before settling, so knob_ leaves the range 0 to 1 for a
  // moment. placement() uses it raw, which lets the knob overshoot, while paintEvent clamps it for
  // the colours.
  QEasingCurve spring(QEasingCurve::OutBack);
  spring.setOvershoot(0.9);
  animation_.setEasingCurve(spring);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knob_ = v.toDouble();
    update();
  });
}

// Places the parts from the leading edge: 9 of padding, the symbol, a gap of 6, the label, a gap
// of 6, the track. With a symbol the label starts at 9 + 14 + 6 = 29, without one at 9.
GlassToggle::Geometry GlassToggle::placement() const {
  const QFontMetricsF labelFm(kitFont(kToggleLabelSize, isChecked() ? QFont::DemiBold : QFont::Normal));
  const double symbolSide = symbol_.isEmpty() ? 0 : std::ceil(kToggleSymbolSize * 1.2);
  const double h = height();
  Geometry g;
  double x = 9;
  if (!symbol_.isEmpty()) {
    g.symbol = QRectF(x, (h - symbolSide) / 2, symbolSide, symbolSide);
    x += symbolSide + 6;
  }
  // Given less than its label needs, the toggle shortens the label and keeps the whole switch.
  const double room = width() - x - 6 - kTrackW - 9;
  const double labelW = std::max(0.0, std::min(std::ceil(labelFm.horizontalAdvance(text())), room));
  g.label = QRectF(x, (h - labelFm.height()) / 2, labelW, labelFm.height());
  x += labelW + 6;
  g.track = QRectF(x, (h - kTrackH) / 2, kTrackW, kTrackH);
  // The knob keeps 2 units from either end of the track, which leaves 26 - 4 - 11 = 11 units of
  // travel.
  const double travel = kTrackW - 4 - kKnob;
  g.knob = QRectF(g.track.left() + 2 + travel * knob_, g.track.center().y() - kKnob / 2, kKnob, kKnob);
  if (rightToLeft(*this)) {
    const QRectF all(rect());
    g.symbol = mirrored(g.symbol, all, true);
    g.label = mirrored(g.label, all, true);
    g.track = mirrored(g.track, all, true);
    g.knob = mirrored(g.knob, all, true);
  }
  return g;
}

// The paddings, gaps and label font repeat those in placement(). Change them together, or the
// label is cut short or misplaced at the natural size.
QSize GlassToggle::sizeHint() const {
  const QFontMetricsF labelFm(kitFont(kToggleLabelSize, isChecked() ? QFont::DemiBold : QFont::Normal));
  const double symbolSide = symbol_.isEmpty() ? 0 : std::ceil(kToggleSymbolSize * 1.2);
  double w = 9 + (symbol_.isEmpty() ? 0 : symbolSide + 6) + std::ceil(labelFm.horizontalAdvance(text())) + 6 +
             kTrackW + 9;
  double h = std::max({labelFm.height(), kTrackH, symbolSide}) + 10;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void GlassToggle::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const Geometry g = placement();
  const double t = std::clamp(knob_, 0.0, 1.0);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(plainButtonOpacity(*this));
  {
    p.save();
    // The chip brightens with the knob: halfway through the spring an unhovered chip is at 0.875.
    // The factor multiplies the button's own opacity, so a disabled chip that is off is drawn at
    // 0.4 * 0.75 = 0.3; the save and restore keep it off the label and the switch.
    p.setOpacity(p.opacity() * (hovering_ ? 1.0 : 0.75 + 0.25 * t));
    std::optional<QColor> tint;
    if (t > 0) tint = withOpacity(palette.accent, t);
    paintGlassSurface(p, QRectF(rect()), palette, 8, tint, rightToLeft(*this));
    p.restore();
  }
  const QColor fg = mix(palette.textSecondary, palette.textPrimary, t);
  if (!symbol_.isEmpty()) paintSymbol(p, symbol_, g.symbol, kToggleSymbolSize, fg);
  p.setPen(fg);
  p.setFont(kitFont(kToggleLabelSize, isChecked() ? QFont::DemiBold : QFont::Normal));
  p.drawText(g.label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
             QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, g.label.width()));
  p.setPen(Qt::NoPen);
  p.fillPath(capsule(g.track),
             mix(withOpacity(palette.textTertiary, 0.35), withOpacity(palette.accent, 0.85), t));
  // A soft dark disc, one unit larger on each side and half a unit lower, sets the knob off from
  // the track.
  if (palette.usesGlassEffect) {
    p.setBrush(withOpacity(Qt::black, 0.25));
    p.drawEllipse(g.knob.translated(0, 0.5).adjusted(-1, -1, 1, 1));
  }
  p.setBrush(mix(palette.textSecondary, palette.textOnAccent, t));
  p.drawEllipse(g.knob);
}

// A click changes the state with checkStateSet suppressed, so the spring starts here; a value the
// caller sets arrives through checkStateSet and shows at once.
void GlassToggle::nextCheckState() {
  // The base class flips the checked state first, since follow() takes its target from
  // isChecked().
  QAbstractButton::nextCheckState();
  follow(true);
}

void GlassToggle::checkStateSet() {
  follow(false);
}

// Brings knob_ to the checked state. A running spring is stopped first, so that it cannot
// overwrite a value set at once; a new spring starts from the present knob_, so a click in
// mid-flight turns the knob round without a jump.
void GlassToggle::follow(bool animated) {
  const double target = isChecked() ? 1.0 : 0.0;
  animation_.stop();
  if (animated) {
    animation_.setStartValue(knob_);
    animation_.setEndValue(target);
    animation_.start();
  } else {
    knob_ = target;
  }
  // The label is semibold while on and normal while off, so the natural width changes with the
  // state.
  updateGeometry();
  update();
}

ToolButton::ToolButton(const QString& symbol, const QString& help, bool isActive, int badge,
                       std::function<void()> action, QWidget* parent)
    : Hoverable(parent), symbol_(symbol), active_(isActive), badge_(badge) {
  setToolTip(plainTip(help));
  setAccessibleName(help);
  setAttribute(Qt::WA_Hover);
  // An empty action is not connected, because calling an empty std::function throws.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void ToolButton::setActive(bool active) {
  active_ = active;
  update();
}

void ToolButton::setBadge(int badge) {
  badge_ = badge;
  update();
}

std::optional<QString> ToolButton::badgeText(int badge) {
  if (badge < 1) return std::nullopt;
  return badge >= 100 ? QStringLiteral("99+") : QString::number(badge);
}

// The frame keeps its size and hugs the top leading corner, below the badge's overhang, even if
// the widget is made larger.
QRectF ToolButton::iconFrame() const {
  const QRectF frame(0, kBadgeUp, kToolW, kToolH);
  return mirrored(frame, QRectF(rect()), rightToLeft(*this));
}

std::optional<QRectF> ToolButton::badgeRect() const {
  const auto label = badgeText(badge_);
  if (!label) return std::nullopt;
  const QFontMetricsF fm(kitFont(8, QFont::Bold));
  const double w = std::ceil(fm.horizontalAdvance(*label)) + 6, h = std::ceil(fm.height()) + 2;
  const QRectF frame(0, kBadgeUp, kToolW, kToolH);
  // The badge's outer edge stays fixed at 28 + 4 = 32, the hinted width, so a longer count grows
  // inwards over the icon.
  const QRectF ltr(frame.right() + kBadgeOut - w, frame.top() - kBadgeUp, w, h);
  return mirrored(ltr, QRectF(rect()), rightToLeft(*this));
}

// The overhang is counted whether or not a badge shows, so a count that appears does not move the
// neighbours.
QSize ToolButton::sizeHint() const {
  return QSize(int(kToolW + kBadgeOut), int(kToolH + kBadgeUp));
}

void ToolButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(plainButtonOpacity(*this));
  const QRectF frame = iconFrame();
  // The active fill takes precedence over the hover fill.
  if (active_)
    p.fillPath(roundedRect(frame, 6), palette.accent);
  else if (hovering_)
    p.fillPath(roundedRect(frame, 6), palette.surfaceHover);
  paintSymbol(p, symbol_, frame, 12, active_ ? palette.textOnAccent : palette.textSecondary);
  if (const auto box = badgeRect()) {
    p.fillPath(capsule(*box), palette.danger);
    p.setPen(palette.textOnAccent);
    p.setFont(kitFont(8, QFont::Bold));
    p.drawText(*box, Qt::AlignCenter | Qt::TextSingleLine, *badgeText(badge_));
  }
}

bool ToolButton::hitButton(const QPoint& pos) const {
  return iconFrame().contains(QPointF(pos));
}

}  // namespace navrillo
