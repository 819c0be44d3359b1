/*
 * Measures, lays out and paints three small network widgets. Each computes its rectangles in
 * left-to-right order from font metrics and fixed paddings, then mirrors them inside the widget
 * for right-to-left layouts. Size hints repeat the arithmetic of the layout code, so paddings,
 * fonts and spacings have to change in both places together. Setters store the new state first and
 * then ask for a relayout or repaint, because size hints and painting read that stored state.
 */
#include "monitor_panels/detail/network_controls.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "foundation/file_system.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

namespace {
constexpr double kChipPadX = 6, kChipPadY = 3, kChipSpacing = 4, kChipIcon = 11;
QFont chipName() {
  return kitFont(9.5);
}
QFont chipValue() {
  return kitFont(9.5, QFont::DemiBold);
}
// Rounded up so that a box made from this width is never narrower than its text.
double advance(const QFont& f, const QString& s) {
  return std::ceil(QFontMetricsF(f).horizontalAdvance(s));
}
double chipLineHeight(const QFont& f) {
  return std::ceil(QFontMetricsF(f).height());
}
bool mirrorsHere(const QWidget* w) {
  return w->layoutDirection() == Qt::RightToLeft;
}
}  // namespace

ProcessChip::ProcessChip(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

// An equal process costs neither layout nor paint. Otherwise the size hint changes with the name,
// the rate and the presence of an icon, so the layout is told before the repaint.
void ProcessChip::setProcess(const RankedProcess& process) {
  if (process == process_) return;
  process_ = process;
  updateGeometry();
  update();
}

// A true result also guarantees that the path holds a value, which paintEvent relies on when it
// dereferences it.
bool ProcessChip::showsIcon() const {
  return process_.usage.isApplication && process_.usage.executablePath.has_value();
}

// Walks x from the left padding, and the icon takes room only when it is shown. With an icon, it
// spans 6 to 17 and the name starts at 21; without one, the name starts at 6. Mirroring comes
// last, so the walk needs no right-to-left case.
ProcessChip::Geometry ProcessChip::placement() const {
  Geometry g;
  const QRectF all(rect());
  double x = kChipPadX;
  const double mid = all.center().y();
  if (showsIcon()) {
    g.icon = QRectF(x, mid - kChipIcon / 2, kChipIcon, kChipIcon);
    x += kChipIcon + kChipSpacing;
  }
  const double nw = advance(chipName(), process_.usage.name), vw = advance(chipValue(), process_.formatted);
  g.name = QRectF(x, mid - chipLineHeight(chipName()) / 2, nw, chipLineHeight(chipName()));
  x += nw + kChipSpacing;
  g.value = QRectF(x, mid - chipLineHeight(chipValue()) / 2, vw, chipLineHeight(chipValue()));
  if (mirrorsHere(this)) {
    if (g.icon) *g.icon = mirrored(*g.icon, all, true);
    g.name = mirrored(g.name, all, true);
    g.value = mirrored(g.value, all, true);
  }
  return g;
}

// Adds up the same steps as placement. A 40-wide name and a 30-wide value give 6 + 40 + 4 + 30 + 6
// = 86, or 101 with the icon and its spacing.
QSize ProcessChip::sizeHint() const {
  double w = kChipPadX * 2 + advance(chipName(), process_.usage.name) + kChipSpacing +
             advance(chipValue(), process_.formatted);
  if (showsIcon()) w += kChipIcon + kChipSpacing;
  const double h =
      std::max({chipLineHeight(chipName()), chipLineHeight(chipValue()), showsIcon() ? kChipIcon : 0.0});
  return {int(std::ceil(w)), int(std::ceil(h + kChipPadY * 2))};
}

void ProcessChip::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const Geometry g = placement();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(capsule(QRectF(rect())), palette.surfaceHover);
  // placement sets the icon only if showsIcon is true, so the executable path is present here.
  if (g.icon) {
    const QImage icon = IconCache::shared().icon(*process_.usage.executablePath);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(*g.icon, icon);
  }
  p.setFont(chipName());
  p.setPen(palette.textPrimary);
  p.drawText(g.name, Qt::AlignCenter | Qt::TextSingleLine, process_.usage.name);
  p.setFont(chipValue());
  p.setPen(palette.network);
  p.drawText(g.value, Qt::AlignCenter | Qt::TextSingleLine, process_.formatted);
}

namespace {
constexpr double kPanicPadX = 12, kPanicPadY = 7, kPanicIcon = 14, kPanicSpacing = 6;
QFont panicFont() {
  return kitFont(11.5, QFont::DemiBold);
}
}  // namespace

PanicButton::PanicButton(QString cutTitle, QString restoreTitle, QWidget* parent)
    : QAbstractButton(parent), cut_(std::move(cutTitle)), restore_(std::move(restoreTitle)) {
  setText(cut_);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The text has to be replaced before updateGeometry, since sizeHint measures text() and the two
// titles can differ in width.
void PanicButton::setWiFi(bool on, bool available) {
  on_ = on;
  setText(on ? cut_ : restore_);
  setEnabled(available);
  updateGeometry();
  update();
}

QString PanicButton::symbol() const {
  return on_ ? QStringLiteral("bolt.slash.fill") : QStringLiteral("wifi");
}

QColor PanicButton::fillColor() const {
  const Palette palette = environmentPalette(this);
  // Being disabled takes precedence over the Wi-Fi state, so neither the danger nor the network
  // colour shows then.
  if (!isEnabled()) return withOpacity(palette.textTertiary, 0.45);
  return on_ ? palette.danger : palette.network;
}

// An 80-wide title gives 24 + 14 + 6 + 80 = 124. The height follows the taller of icon and text
// line.
QSize PanicButton::sizeHint() const {
  const double w = kPanicPadX * 2 + kPanicIcon + kPanicSpacing + advance(panicFont(), text());
  const double h = std::max(kPanicIcon, chipLineHeight(panicFont())) + kPanicPadY * 2;
  return {int(std::ceil(w)), int(std::ceil(h))};
}

void PanicButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF all(rect());
  p.fillPath(roundedRect(all, 7), fillColor());
  QRectF icon(kPanicPadX, all.center().y() - kPanicIcon / 2, kPanicIcon, kPanicIcon);
  QRectF title(icon.right() + kPanicSpacing, 0, advance(panicFont(), text()), all.height());
  if (mirrorsHere(this)) {
    icon = mirrored(icon, all, true);
    title = mirrored(title, all, true);
  }
  paintSymbol(p, symbol(), icon, 12, palette.textOnAccent);
  p.setPen(palette.textOnAccent);
  p.setFont(panicFont());
  p.drawText(title, Qt::AlignCenter | Qt::TextSingleLine, text());
}

namespace {
QFont segmentFont() {
  return kitFont(10.5);
}
}  // namespace

SegmentedPicker::SegmentedPicker(QStringList titles, int width, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)) {
  // The size is fixed here once, and sizeHint simply returns it. Long titles are therefore elided
  // in paintEvent and do not widen the control.
  setFixedSize(width, int(chipLineHeight(segmentFont())) + 8);
  setCursor(Qt::PointingHandCursor);
}

// An index outside the titles is ignored and the old choice stays. picked is not emitted, so
// setting the filter from code does not echo back as a user's choice.
void SegmentedPicker::setSelected(int index) {
  if (index == selected_ || index < 0 || index >= titles_.size()) return;
  selected_ = index;
  update();
}

// Rectangles come in title order in both directions, so index i always belongs to titles_[i]. With
// three titles in a width of 180, segment 0 spans 0 to 60, or 120 to 180 when mirrored. An empty
// list skips the division and yields no rectangles.
QList<QRectF> SegmentedPicker::segmentRects() const {
  QList<QRectF> out;
  const QRectF all(rect());
  const double w = titles_.isEmpty() ? 0 : all.width() / titles_.size();
  for (int i = 0; i < titles_.size(); ++i)
    out.append(mirrored(QRectF(i * w, 0, w, all.height()), all, mirrorsHere(this)));
  return out;
}

QSize SegmentedPicker::sizeHint() const {
  return size();
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF all(rect());
  p.fillPath(roundedRect(all, 6), palette.surface);
  strokeInside(p, all, 6, palette.border, palette.cardStrokeWidth);
  const QList<QRectF> rects = segmentRects();
  p.setFont(segmentFont());
  for (int i = 0; i < rects.size(); ++i) {
    if (i == selected_) {
      const QRectF chosen = rects[i].adjusted(2, 2, -2, -2);
      p.fillPath(roundedRect(chosen, 4), palette.surfaceElevated);
      strokeInside(p, chosen, 4, palette.borderStrong, palette.cardStrokeWidth);
    }
    p.setPen(i == selected_ ? palette.textPrimary : palette.textSecondary);
    p.drawText(rects[i], Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetricsF(segmentFont()).elidedText(titles_[i], Qt::ElideRight, rects[i].width() - 4));
  }
}

// Uses the same rectangles as painting, so the hit area matches what is drawn in either direction.
// A release outside them, or on the selected segment alone, announces nothing.
void SegmentedPicker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QList<QRectF> rects = segmentRects();
  for (int i = 0; i < rects.size(); ++i)
    if (rects[i].contains(event->position()) && i != selected_) {
      // Stored before the signal, so a slot that calls selected() already reads the new index.
      selected_ = i;
      update();
      Q_EMIT picked(i);
      return;
    }
}

}  // namespace navrillo
