/*
 * Small widgets that paint themselves with colours kept as functions of the palette and resolved
 * while painting, so a colour setter only stores its function and asks for a repaint. Text
 * measuring, size hints and painting share one wrapping helper and one line height, which keeps
 * the height a layout reserves equal to the lines drawn. The bar likewise asks its segment
 * function again for the current width whenever it paints. The free functions at the end assemble
 * these pieces into a filled column, a confirmation and a legend row.
 */
#include "foundation/kit/panel_widgets.hpp"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo {

namespace {
// Rounded up so that stacked lines never get less than the font needs: a height of 14.2 gives 15.
int labelLineHeight(const QFont& f) {
  return int(std::ceil(QFontMetricsF(f).height()));
}
bool isRtl(const QWidget* w) {
  return w->layoutDirection() == Qt::RightToLeft;
}
// The lines of `text` wrapped to `width`, the last one cut at its end when more would follow.
QStringList wrapped(const QString& text, const QFont& font, double width, int maxLines) {
  QStringList lines;
  // No width means no lines; heightForWidth still reserves one line in that case.
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  QTextOption option;
  // Breaks between words, and inside a word only when it is wider than the line by itself.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last permitted line takes all the remaining text and lets the elision decide whether it
    // fits. With maxLines 2 the first pass appends normally, and the second finds one line stored,
    // elides the rest and stops. With maxLines 0 this never applies and the loop runs until the
    // text ends.
    if (maxLines > 0 && lines.size() == maxLines - 1) {
      const QString rest = text.mid(line.textStart());
      lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
      break;
    }
    // A wrapped line still includes the space it broke at, which would shift centred or trailing
    // text.
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}
}  // namespace

PanelLabel::PanelLabel(QString text, QFont font, PaletteColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// An unchanged text returns early, so periodic refreshes cost neither a layout pass nor a repaint.
void PanelLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void PanelLabel::setColor(PaletteColor color) {
  color_ = std::move(color);
  update();
}

QColor PanelLabel::color() const {
  return color_(environmentPalette(this));
}

void PanelLabel::setWrap(Wrap wrap, int maxLines) {
  wrap_ = wrap;
  // The limit counts only when wrapping; both eliding modes are always one line.
  maxLines_ = wrap == Wrap::lines ? maxLines : 1;
  // Editing a copy of the current policy keeps the horizontal policy a caller may have set.
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(wrap == Wrap::lines);
  // Wrapped lines grow the label to what they need at its width (a fixed height would hold the
  // single line it measures before it has a width).
  policy.setVerticalPolicy(wrap == Wrap::lines ? QSizePolicy::Minimum : QSizePolicy::Fixed);
  setSizePolicy(policy);
  updateGeometry();
}

void PanelLabel::setAlign(Align align) {
  align_ = align;
  update();
}

// Works for a width the label does not have yet, as layouts ask for one; an empty text counts as 0
// lines in either mode.
int PanelLabel::lineCount(int width) const {
  if (wrap_ != Wrap::lines) return text_.isEmpty() ? 0 : 1;
  return int(wrapped(text_, font_, width, maxLines_).size());
}

QString PanelLabel::shownText() const {
  const QFontMetricsF fm(font_);
  switch (wrap_) {
    case Wrap::elideRight:
      return fm.elidedText(text_, Qt::ElideRight, width());
    case Wrap::elideMiddle:
      return fm.elidedText(text_, Qt::ElideMiddle, width());
    case Wrap::lines:
      break;
  }
  return wrapped(text_, font_, width(), maxLines_).join(QLatin1Char('\n'));
}

// The width is that of the whole text on one line, even when wrapping. The height follows the
// current width once there is one, and is a single line before that.
QSize PanelLabel::sizeHint() const {
  const int w = int(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_)));
  if (wrap_ == Wrap::lines && width() > 0) return {w, heightForWidth(width())};
  return {w, labelLineHeight(font_)};
}

// A minimum width of 0 lets a layout squeeze the label below its text, which is then cut or
// wrapped. The floor of 1 avoids asking for a width of 0, which yields no lines.
QSize PanelLabel::minimumSizeHint() const {
  return {0, wrap_ == Wrap::lines ? heightForWidth(std::max(width(), 1)) : labelLineHeight(font_)};
}

// Three lines of 15 give 45; an empty text still gives 15, so a row does not collapse while its
// text is missing.
int PanelLabel::heightForWidth(int width) const {
  return std::max(1, lineCount(width)) * labelLineHeight(font_);
}

void PanelLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(color());
  p.setFont(font_);
  Qt::Alignment h = Qt::AlignHCenter;
  if (align_ != Align::center)
    h = (align_ == Align::trailing) != isRtl(this) ? Qt::AlignRight : Qt::AlignLeft;
  if (wrap_ != Wrap::lines) {
    p.drawText(QRectF(rect()), Qt::AlignVCenter | h | Qt::TextSingleLine, shownText());
    return;
  }
  // Wrapped exactly as for heightForWidth, then each line gets its own strip: with a line height
  // of 15 the third one starts at 30.
  const QStringList lines = wrapped(text_, font_, width(), maxLines_);
  const int lh = labelLineHeight(font_);
  for (int i = 0; i < lines.size(); ++i)
    p.drawText(QRectF(0, i * lh, width(), lh), Qt::AlignVCenter | h | Qt::TextSingleLine, lines[i]);
}

// `size` is what the symbol is drawn at and `frame` the fixed area around it, so changing the
// symbol never moves the neighbours.
SymbolView::SymbolView(QString symbol, double size, PaletteColor color, QSize frame, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)), frame_(frame) {
  setFixedSize(frame_);
}

QSize SymbolView::snug(double size) {
  // A symbol of 16 points gets 20.8, rounded up to a square of 21.
  const int side = int(std::ceil(size * 1.3));
  return {side, side};
}

void SymbolView::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

void SymbolView::setColor(PaletteColor color) {
  color_ = std::move(color);
  update();
}

QColor SymbolView::color() const {
  return color_(environmentPalette(this));
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintSymbol(p, symbol_, QRectF(rect()), size_, color());
}

PanelDivider::PanelDivider(QWidget* parent, Qt::Orientation orientation) : QWidget(parent) {
  // One pixel thick across its direction, expanding along it.
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void PanelDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), environmentPalette(this).separator);
}

TintedCard::TintedCard(PaletteColor color, double radius, double glassOpacity, double solidOpacity,
                       QWidget* parent)
    : QWidget(parent),
      color_(std::move(color)),
      radius_(radius),
      glassOpacity_(glassOpacity),
      solidOpacity_(solidOpacity) {}

// The opacity is chosen on each call from the palette's glass setting, so switching the effect
// needs no call on the card.
QColor TintedCard::fill() const {
  const Palette palette = environmentPalette(this);
  return withOpacity(color_(palette), palette.usesGlassEffect ? glassOpacity_ : solidOpacity_);
}

void TintedCard::setColor(PaletteColor color) {
  color_ = std::move(color);
  update();
}

// Without an outline function nothing is stroked; passing an empty one removes an earlier outline.
void TintedCard::setOutline(PaletteColor outline) {
  outline_ = std::move(outline);
  update();
}

void TintedCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(QRectF(rect()), radius_), fill());
  if (outline_) {
    const Palette palette = environmentPalette(this);
    strokeInside(p, QRectF(rect()), radius_, outline_(palette), palette.cardStrokeWidth);
  }
}

QVBoxLayout* filledColumn(QWidget* owner, PaletteColor color) {
  // The layout installs itself on `owner`, which must not have a layout already.
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  // Radius 0 and opacity 1 in both modes give a plain rectangle with or without glass. It needs no
  // parent here, because adding it to the layout makes it a child of `owner`.
  auto* fill = new TintedCard(std::move(color), 0, 1, 1);
  outer->addWidget(fill);
  auto* column = new QVBoxLayout(fill);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

SegmentBar::SegmentBar(double height, double radius, PaletteColor track, QWidget* parent)
    : QWidget(parent), height_(height), radius_(radius), track_(std::move(track)) {
  setFixedHeight(int(height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The function is stored and called again on later paints and queries, so whatever it captures
// must stay valid as long as the bar holds it.
void SegmentBar::setSegments(std::function<QList<Segment>(double)> segments, double spacing,
                             double segmentRadius) {
  segments_ = std::move(segments);
  spacing_ = spacing;
  segmentRadius_ = segmentRadius;
  update();
}

QList<QRectF> SegmentBar::segmentRects() const {
  QList<QRectF> out;
  if (!segments_) return out;
  const QRectF all(rect());
  double x = 0;
  for (const Segment& s : segments_(width())) {
    // Negative, infinite or NaN widths become 0, so a bad fraction cannot upset the positions
    // after it. The entry is still appended, and still followed by the spacing, to keep the
    // indexes in step with segmentColors. Widths 30 and 20 with spacing 2 start at 0 and 32 before
    // mirroring.
    const double w = std::max(0.0, std::isfinite(s.width) ? s.width : 0.0);
    out.append(mirrored(QRectF(x, 0, w, height_), all, isRtl(this)));
    x += w + spacing_;
  }
  return out;
}

// Calls the segment function separately from segmentRects. The two lists are paired by index, so
// the function must return the same segments in the same order for the same width.
QList<QColor> SegmentBar::segmentColors() const {
  QList<QColor> out;
  if (!segments_) return out;
  const Palette palette = environmentPalette(this);
  for (const Segment& s : segments_(width())) out.append(s.color(palette));
  return out;
}

QSize SegmentBar::sizeHint() const {
  return {100, int(height_)};
}

void SegmentBar::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath track = roundedRect(QRectF(rect()), radius_);
  if (track_) p.fillPath(track, track_(palette));
  // Clipping to the track keeps the outer segments inside its rounded ends, and applies even when
  // there is no track colour to fill.
  p.setClipPath(track);
  const QList<QRectF> rects = segmentRects();
  const QList<QColor> colors = segmentColors();
  for (int i = 0; i < rects.size(); ++i)
    if (rects[i].width() > 0) p.fillPath(roundedRect(rects[i], segmentRadius_), colors[i]);
}

QMessageBox* askToConfirm(QWidget* parent, const QString& title, const QString& message,
                          const QString& actionTitle, const QString& cancelTitle,
                          std::function<void()> confirmed) {
  // Only a popup window gets the embedded form; otherwise the question is a window of its own.
  QWidget* popup = parent->window()->windowType() == Qt::Popup ? parent->window() : nullptr;
  QWidget* cover = nullptr;
  if (popup) {
    cover = new QWidget(popup);
    cover->setAttribute(Qt::WA_StyledBackground);
    cover->setObjectName(QStringLiteral("confirmationCover"));
    cover->setStyleSheet(QStringLiteral("#confirmationCover { background: rgba(0, 0, 0, 90); }"));
    (new QGridLayout(cover))->setAlignment(Qt::AlignCenter);
    cover->setGeometry(popup->rect());
    // The question answers to the view that asked: it goes with it.
    QObject::connect(parent, &QObject::destroyed, cover, [cover] { delete cover; });
  }
  auto* box = new QMessageBox(cover ? cover : parent);
  // Closing destroys the box, so a caller must not keep the returned pointer beyond that.
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (cover) {
    // Turns the dialog into an ordinary child widget that the cover's layout can centre, instead
    // of a separate window.
    box->setWindowFlags(Qt::Widget);
    box->setAutoFillBackground(true);
    cover->layout()->addWidget(box);
    // The cover leaves with the answered box. Deletion is deferred because the box is the cover's
    // child and is still being destroyed when this signal arrives.
    QObject::connect(box, &QObject::destroyed, cover, &QObject::deleteLater);
  } else {
    box->setWindowModality(Qt::WindowModal);
  }
  box->setIcon(QMessageBox::Warning);
  box->setText(plainTip(title));
  box->setInformativeText(plainTip(message));
  QPushButton* act = box->addButton(actionTitle, QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(cancelTitle, QMessageBox::RejectRole);
  // Return and Escape both land on cancel, so the destructive action takes a deliberate choice.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // An empty function is left unconnected, since calling it would throw. With the box as context
  // the connection ends with it.
  if (confirmed) QObject::connect(act, &QPushButton::clicked, box, std::move(confirmed));
  if (cover) {
    cover->show();
    cover->raise();
    box->show();
    // An embedded box is not activated like a window, so the keyboard focus is handed over
    // explicitly.
    cancel->setFocus();
  } else {
    // Returns at once without waiting for an answer; the result arrives only through `confirmed`.
    box->open();
  }
  return box;
}

// `value` is written without a check and must not be null. The label it receives starts empty and
// belongs to the row.
QWidget* legendRow(const QString& label, PaletteColor swatch, const std::optional<QString>& hint,
                   PanelLabel** value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(8);
  auto* box = new TintedCard(std::move(swatch), 2, 1, 1, row);
  box->setFixedSize(9, 9);
  h->addWidget(box);
  auto* name = new PanelLabel(label, kitFont(11.5), role(&Palette::textPrimary), row);
  // Fixed at its full text width, so a lack of room is taken from the hint rather than the name.
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  h->addWidget(name);
  if (hint) {
    auto* hintLabel = new PanelLabel(*hint, kitFont(9.5), role(&Palette::textTertiary), row);
    // Ignoring its own text width, the hint takes just the space left over and is cut there.
    hintLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    h->addWidget(hintLabel, 1);
  } else {
    // Without a hint the stretch takes its place and keeps the value at the trailing end.
    h->addStretch(1);
  }
  h->addSpacing(8);
  *value = new PanelLabel(QString(), kitFont(11, QFont::Medium), role(&Palette::textSecondary), row);
  (*value)->setAlign(PanelLabel::Align::trailing);
  (*value)->setMinimumWidth(90);
  h->addWidget(*value);
  return row;
}

}  // namespace navrillo
