/*
 * Draws the small controls of an inspector by hand: capsule buttons, metric cells and their strip,
 * a header, tiles, rows and texts. They take the palette from environmentPalette at paint time, so
 * a repaint is enough to show new colours. Positions are computed for left-to-right and, where a
 * control has sides, passed through mirrored() for right-to-left. Size hints and paint code repeat
 * the same paddings and font sizes, so a change to one needs the same change in the other.
 */
#include "inspectors/detail/inspector_controls.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"

namespace navrillo {

// Shrinks the text in steps of 5% until it fits, and cuts it with an ellipsis if it still does not
// at the smallest scale. `font` is changed on the way and must be used for drawing afterwards.
// With a 14 point font and a minimum of 0.7, the sizes tried run 14, 13.3, 12.6 and so on to 9.8.
QString fitText(const QString& text, QFont& font, double width, double minimumScale, Qt::TextElideMode mode) {
  // A font set in pixels reports a point size of -1, so its pixel size is scaled instead.
  const double full = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
  const bool pixels = font.pointSizeF() <= 0;
  // The small tolerance keeps the last step: repeated subtraction of 0.05 may end a hair below the
  // minimum.
  for (double scale = 1.0; scale >= minimumScale - 1e-9; scale -= 0.05) {
    // Pixel sizes are whole numbers and must be above zero; 11 pixels at 0.95 is 10.45 and becomes
    // 10.
    if (pixels)
      font.setPixelSize(std::max(1, int(std::lround(full * scale))));
    else
      font.setPointSizeF(full * scale);
    if (QFontMetricsF(font).horizontalAdvance(text) <= width) return text;
  }
  return QFontMetricsF(font).elidedText(text, mode, width);
}

// --- rules ---

// --- capsule buttons ---

CapsuleButton::CapsuleButton(Look look, std::function<void()> action, QWidget* parent)
    : Hoverable<QAbstractButton>(parent), look_(std::move(look)) {
  setCursor(Qt::PointingHandCursor);
  // Reached by the Tab key but not by a click, so pressing the button does not take the focus from
  // an editor.
  setFocusPolicy(Qt::TabFocus);
  // Painting uses look_.text; the base class gets the same text for what it does itself, such as
  // the accessible name.
  setText(look_.text);
  // An empty function is not connected, since calling one throws.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void CapsuleButton::setLook(Look look) {
  if (look == look_) return;
  look_ = std::move(look);
  setText(look_.text);
  // Text, symbol or padding may have changed the size hint, so the layout has to ask again.
  updateGeometry();
  update();
}

QColor CapsuleButton::textColor() const {
  const Palette p = environmentPalette(this);
  switch (look_.style) {
    case Style::filled:
      return p.textOnAccent;
    case Style::muted:
      return p.textTertiary;
    case Style::tinted:
      return p.accent;
    case Style::outlined:
      // The danger colour is for an enabled button; a disabled one falls back to the tertiary text
      // colour.
      return look_.danger && isEnabled() ? p.danger : p.textTertiary;
  }
  return p.textPrimary;
}

QSize CapsuleButton::sizeHint() const {
  const QFontMetricsF m(kitFont(look_.fontSize, QFont::Medium));
  double w = m.horizontalAdvance(look_.text);
  // The symbol takes 1.2 times the font size, as in paintEvent: at size 11 it adds 13.2 plus the
  // spacing.
  if (!look_.symbol.isEmpty()) w += look_.fontSize * 1.2 + look_.spacing;
  return QSize(int(std::ceil(w + look_.padding.left() + look_.padding.right())),
               int(std::ceil(m.height() + look_.padding.top() + look_.padding.bottom())));
}

void CapsuleButton::changeEvent(QEvent* e) {
  // textColor and the outlined style's opacity depend on the enabled state, so a change needs a
  // repaint.
  if (e->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(e);
}

void CapsuleButton::paintEvent(QPaintEvent*) {
  const Palette p = environmentPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (look_.style == Style::outlined) painter.setOpacity(isEnabled() ? 1.0 : 0.5);
  // Half a pixel in on each side, so that the one-pixel outline, centred on its path, stays inside
  // the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor ink = textColor();
  switch (look_.style) {
    case Style::filled:
      painter.fillPath(capsule(r), isHovering() ? p.accent.lighter(110) : p.accent);
      break;
    case Style::muted:
      painter.fillPath(capsule(r), p.surface);
      break;
    case Style::tinted:
      painter.fillPath(capsule(r), withOpacity(p.accent, isHovering() ? 0.22 : 0.14));
      break;
    case Style::outlined:
      painter.setPen(QPen(withOpacity(ink, 0.5), 1));
      painter.drawPath(capsule(r));
      break;
  }
  const QFont font = kitFont(look_.fontSize, QFont::Medium);
  const QFontMetricsF m(font);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const double symbolWidth = look_.symbol.isEmpty() ? 0 : look_.fontSize * 1.2;
  const double contentWidth =
      symbolWidth + (symbolWidth > 0 ? look_.spacing : 0) + m.horizontalAdvance(look_.text);
  const QRectF bounds(rect());
  // Symbol and text are centred together as one group. x runs from left to right; mirrored() then
  // swaps the sides of both boxes for right-to-left.
  double x = (width() - contentWidth) / 2;
  if (symbolWidth > 0) {
    const QRectF box = mirrored(QRectF(x, 0, symbolWidth, height()), bounds, rtl);
    paintSymbol(painter, look_.symbol, box, look_.fontSize, ink);
    x += symbolWidth + look_.spacing;
  }
  painter.setFont(font);
  painter.setPen(ink);
  // One extra unit of width leaves room for rounding of the measured text.
  const QRectF textBox = mirrored(QRectF(x, 0, m.horizontalAdvance(look_.text) + 1, height()), bounds, rtl);
  painter.drawText(textBox, Qt::AlignCenter, look_.text);
}

// --- metric cells ---

MetricCell::MetricCell(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Lets the cells of a strip shrink with a narrow panel; the value then scales down and the
  // caption is cut.
  setMinimumWidth(10);
  measure_ = new CapsuleButton(
      {{}, {}, CapsuleButton::Style::tinted, 11, QMarginsF(10, 4, 10, 4), 0, false},
      [this] {
        // Read at the click, so setMeasure can replace the action without connecting again.
        if (measureAction_) measureAction_();
      },
      this);
  measure_->hide();
}

void MetricCell::setValue(Value value) {
  if (value == value_) return;
  value_ = std::move(value);
  // A repaint is enough, because the size hint does not depend on the value or its caption.
  update();
}

// Switches the cell between its value and a button in the value's place. A text shows the button,
// none hides it; the action is replaced in both cases.
void MetricCell::setMeasure(std::optional<QString> buttonText, std::function<void()> action) {
  measureAction_ = std::move(action);
  if (buttonText) {
    CapsuleButton::Look look = measure_->look();
    look.text = *buttonText;
    measure_->setLook(look);
  }
  measure_->setVisible(bool(buttonText));
  // A new text changes the button's width while the cell may keep its size, so the button is
  // placed again by hand. The handler does not look at its event, so null will do.
  resizeEvent(nullptr);
  updateGeometry();
  update();
}

bool MetricCell::showsMeasure() const {
  // isHidden() tells the button's own state. isVisible() would also be false while the window is
  // not shown yet, and the size hint would be wrong.
  return !measure_->isHidden();
}

QString MetricCell::shownValue() const {
  QFont font = kitFont(14, QFont::DemiBold);
  // The same font, width and minimum scale as in paintEvent, so this is the text as drawn, with
  // any ellipsis.
  return fitText(value_.prefix + value_.value, font, width(), 0.7);
}

QSize MetricCell::sizeHint() const {
  const double top =
      showsMeasure() ? measure_->sizeHint().height() : QFontMetricsF(kitFont(14, QFont::DemiBold)).height();
  // The gap above the caption is 3 under a button and 2 under a value, as in paintEvent.
  return QSize(60, int(std::ceil(top + (showsMeasure() ? 3 : 2) + QFontMetricsF(kitFont(9.5)).height())));
}

void MetricCell::resizeEvent(QResizeEvent*) {
  const QSize b = measure_->sizeHint();
  const double caption = QFontMetricsF(kitFont(9.5)).height();
  // Button, gap and caption are centred as one block; the caption itself is painted below the
  // button.
  const double top = (height() - (b.height() + 3 + caption)) / 2;
  measure_->setGeometry(QRect(QPoint((width() - b.width()) / 2, int(top)), b));
}

void MetricCell::paintEvent(QPaintEvent*) {
  const Palette p = environmentPalette(this);
  QPainter painter(this);
  const QFont captionFont = kitFont(9.5);
  const double captionHeight = QFontMetricsF(captionFont).height();
  double valueBottom;
  if (showsMeasure()) {
    // QRect's bottom() is the last row inside the rectangle, so 1 more is the real edge, and 3 is
    // the gap. A button at y 5 and 20 high has bottom 24, which puts the caption at 28.
    valueBottom = measure_->geometry().bottom() + 1 + 3;
  } else {
    QFont font = kitFont(14, QFont::DemiBold);
    const QString text = fitText(value_.prefix + value_.value, font, width(), 0.7);
    // Height of the unscaled font: the caption stays at the same place when a long value is drawn
    // smaller.
    const double h = QFontMetricsF(kitFont(14, QFont::DemiBold)).height();
    const double top = (height() - (h + 2 + captionHeight)) / 2;
    painter.setFont(font);
    painter.setPen(p.textPrimary);
    painter.drawText(QRectF(0, top, width(), h), Qt::AlignHCenter | Qt::AlignBottom, text);
    valueBottom = top + h + 2;
  }
  painter.setFont(captionFont);
  painter.setPen(p.textTertiary);
  painter.drawText(QRectF(0, valueBottom, width(), captionHeight), Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetricsF(captionFont).elidedText(value_.caption, Qt::ElideRight, width()));
}

// --- summary strip ---

SummaryStrip::SummaryStrip(QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  // The outer cells keep clear of the panel's edges: a long date would run into them.
  row_->setContentsMargins(kInset, 9, kInset, 9);
  row_->setSpacing(0);
  progress_ = new QProgressBar(this);
  // An empty range makes the bar a busy indicator without a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(3);
  progress_->hide();
}

// Cells and dividers are created as needed and then kept; a smaller count hides the surplus. Going
// from 3 to 2 hides the third cell and the second divider, and going back to 3 shows them again
// with what they held.
void SummaryStrip::setCellCount(int count) {
  while (cells_.size() < count) {
    if (!cells_.isEmpty()) {
      // A 1 by 26 point rule between the cells.
      auto* divider = new PanelDivider(this, Qt::Vertical);
      divider->setFixedHeight(26);
      dividers_.append(divider);
      row_->addWidget(divider, 0, Qt::AlignVCenter);
    }
    auto* cell = new MetricCell(this);
    cells_.append(cell);
    row_->addWidget(cell, 1);
  }
  for (int i = 0; i < cells_.size(); ++i) cells_[i]->setVisible(i < count);
  // Divider i stands between cells i and i + 1, so it shows when the cell after it does.
  for (int i = 0; i < dividers_.size(); ++i) dividers_[i]->setVisible(i + 1 < count);
  shown_ = count;
}

void SummaryStrip::setBusy(bool busy) {
  progress_->setVisible(busy);
  if (busy) {
    QPalette q = progress_->palette();
    // The accent is copied into the bar's palette here, at each start, because the bar does not
    // paint itself from the environment palette.
    q.setColor(QPalette::Highlight, environmentPalette(this).accent);
    progress_->setPalette(q);
    // Cells made after the bar lie above it in the stacking order.
    progress_->raise();
  }
}

bool SummaryStrip::isBusy() const {
  return !progress_->isHidden();
}

void SummaryStrip::resizeEvent(QResizeEvent*) {
  // The bar is not in the row layout; it lies over the bottom 3 pixels, so showing it moves
  // nothing.
  progress_->setGeometry(0, height() - 3, width(), 3);
}

// --- header ---

InspectorHeader::InspectorHeader(QWidget* trailing, Qt::TextElideMode subtitleElide, QWidget* parent)
    : QWidget(parent), trailing_(trailing), subtitleElide_(subtitleElide) {
  // `trailing` must not be null. As a child of the header it is deleted with it.
  trailing_->setParent(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InspectorHeader::setContent(const QString& title, const QString& subtitle, const QImage& icon,
                                 const QString& symbol) {
  title_ = title;
  subtitle_ = subtitle;
  icon_ = icon;
  symbol_ = symbol;
  // Places the trailing widget again by its present size hint, which may have changed since the
  // last resize.
  resizeEvent(nullptr);
  update();
}

double InspectorHeader::iconTileOpacity() const {
  return environmentPalette(this).usesGlassEffect ? 0.14 : 0.24;
}

QSize InspectorHeader::sizeHint() const {
  // The 48 is the icon tile's side, with 11 above and below; textArea counts the same 48.
  return QSize(620, 11 + 48 + 11);
}

void InspectorHeader::resizeEvent(QResizeEvent*) {
  const QSize b = trailing_->sizeHint();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF r(width() - 14 - b.width(), (height() - b.height()) / 2.0, b.width(), b.height());
  trailing_->setGeometry(mirrored(r, QRectF(rect()), rtl).toRect());
}

void InspectorHeader::changeEvent(QEvent* e) {
  // A change of direction moves the trailing widget to the other side without a resize, so it is
  // placed here.
  if (e->type() == QEvent::LayoutDirectionChange) resizeEvent(nullptr);
  QWidget::changeEvent(e);
}

// The space between icon tile and trailing widget, in left-to-right coordinates that the caller
// mirrors. At width 620 with a trailing widget 100 wide it runs from 73 to 498. In a very narrow
// header the width stops at 0.
QRectF InspectorHeader::textArea() const {
  const double left = 14 + 48 + 11;
  const double right = width() - 14 - trailing_->sizeHint().width() - 8;
  return QRectF(left, 0, std::max(0.0, right - left), height());
}

void InspectorHeader::paintEvent(QPaintEvent*) {
  const Palette p = environmentPalette(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF bounds(rect());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = mirrored(iconTile(), bounds, rtl);
  painter.fillPath(roundedRect(tile, 10), withOpacity(p.accent, iconTileOpacity()));
  if (!icon_.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is drawn into 30 by 30 in the middle of the tile, whatever its own size.
    painter.drawImage(QRectF(tile.center() - QPointF(15, 15), QSizeF(30, 30)), icon_);
  } else {
    paintSymbol(painter, symbol_, tile, 20, p.accent);
  }
  const QRectF text = mirrored(textArea(), bounds, rtl);
  QFont titleFont = kitFont(14, QFont::DemiBold);
  const QFont subFont = kitFont(11);
  const double th = QFontMetricsF(titleFont).height(), sh = QFontMetricsF(subFont).height();
  // Title, a gap of 2 and subtitle are centred vertically as one block.
  const double top = (height() - (th + 2 + sh)) / 2;
  const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  painter.setFont(titleFont);
  painter.setPen(p.textPrimary);
  painter.drawText(QRectF(text.left(), top, text.width(), th), align,
                   QFontMetricsF(titleFont).elidedText(title_, Qt::ElideMiddle, text.width()));
  painter.setFont(subFont);
  painter.setPen(p.textSecondary);
  painter.drawText(QRectF(text.left(), top + th + 2, text.width(), sh), align,
                   QFontMetricsF(subFont).elidedText(subtitle_, subtitleElide_, text.width()));
}

// --- tiles ---

InspectorTile::InspectorTile(QWidget* parent) : Hoverable<QAbstractButton>(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The handler is looked up at the click and gets this tile; with none set, a click does
    // nothing.
    if (openMenu_) openMenu_(*this);
  });
}

void InspectorTile::setLook(const QString& symbol, const QString& title, bool enabled) {
  if (symbol == symbol_ && title == title_ && enabled == isEnabled()) return;
  symbol_ = symbol;
  title_ = title;
  setText(title);
  setAccessibleName(title);
  setEnabled(enabled);
  update();
}

QSize InspectorTile::sizeHint() const {
  // Padding 10, symbol 18, gap 5, title line, padding 10; paintEvent places symbol and title by
  // the same numbers.
  return QSize(120, int(std::ceil(10 + 18 + 5 + QFontMetricsF(kitFont(10.5)).height() + 10)));
}

QSize InspectorTile::minimumSizeHint() const {
  // Narrow enough for the grid's columns to shrink, while the height stays that of the size hint.
  return QSize(10, sizeHint().height());
}

void InspectorTile::paintEvent(QPaintEvent*) {
  const Palette p = environmentPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity());
  const QRectF r(rect());
  painter.fillPath(roundedRect(r, 9), isHovering() && isEnabled() ? p.surfaceHover : p.surface);
  // Without the glass effect the outline is twice as thick.
  strokeInside(painter, r, 9, p.border, p.usesGlassEffect ? 1 : 2);
  const bool on = isEnabled();
  paintSymbol(painter, symbol_, QRectF(0, 10, width(), 18), 15, on ? p.accent : p.textTertiary);
  QFont font = kitFont(10.5);
  // Must come before setFont, because it may shrink the font, here to 85% at the least, before it
  // cuts the title.
  const QString shown = fitText(title_, font, width() - 8, 0.85);
  painter.setFont(font);
  painter.setPen(on ? p.textPrimary : p.textTertiary);
  painter.drawText(QRectF(4, 10 + 18 + 5, width() - 8, QFontMetricsF(kitFont(10.5)).height()),
                   Qt::AlignCenter, shown);
}

QGridLayout* tileGrid(QWidget* host, const QMargins& margins) {
  auto* grid = new QGridLayout(host);
  grid->setContentsMargins(margins);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  // Equal stretch for four columns, so a row with fewer tiles keeps the tile width of a full one.
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  return grid;
}

void placeTiles(QGridLayout* grid, const QList<QWidget*>& tiles) {
  // Fills row by row: the sixth tile, index 5, goes to row 1, column 1. Tiles placed by an earlier
  // call are not taken out.
  for (qsizetype i = 0; i < tiles.size(); ++i) grid->addWidget(tiles[i], int(i / 4), int(i % 4));
}

// --- largest rows ---

LargestRow::LargestRow(QString name, QString size, bool isDirectory, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(std::move(size)), isDirectory_(isDirectory) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LargestRow::paintEvent(QPaintEvent*) {
  const Palette p = environmentPalette(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF bounds(rect());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double h = height() - 8;  // the row's own 8 points of padding below
  paintSymbol(painter, isDirectory_ ? QStringLiteral("folder") : QStringLiteral("doc"),
              mirrored(QRectF(14, 0, 14, h), bounds, rtl), 10, p.textTertiary);
  const QFont sizeFont = kitFont(10.5);
  const double sizeWidth = QFontMetricsF(sizeFont).horizontalAdvance(size_) + 1;
  const QRectF sizeBox = mirrored(QRectF(width() - 14 - sizeWidth, 0, sizeWidth, h), bounds, rtl);
  painter.setFont(sizeFont);
  painter.setPen(p.textTertiary);
  painter.drawText(sizeBox, Qt::AlignCenter, size_);
  const QFont nameFont = kitFont(11);
  // What is left after the margins, the symbol, the size text and the gaps of 8. At width 300 with
  // a size box of 40 the name gets 202, from 36 to 238, and the size starts at 246.
  const double nameWidth = std::max(0.0, width() - 14 - sizeWidth - 8 - (14 + 14 + 8));
  painter.setFont(nameFont);
  painter.setPen(p.textSecondary);
  painter.drawText(
      mirrored(QRectF(14 + 14 + 8, 0, nameWidth, h), bounds, rtl),
      (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
      QFontMetricsF(nameFont).elidedText(Formatters::shownName(name_), Qt::ElideMiddle, nameWidth));
}

// --- texts ---

InspectorText::InspectorText(double size, QColor Palette::*role, bool wrap, QWidget* parent,
                             QFont::Weight weight)
    : QWidget(parent), size_(size), role_(role), wrap_(wrap), weight_(weight) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without this flag a layout does not ask heightForWidth, and wrapped text would get the height
  // of one line.
  policy.setHeightForWidth(wrap);
  setSizePolicy(policy);
}

QFont InspectorText::font() const {
  return kitFont(size_, weight_);
}

void InspectorText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // A longer text may wrap to more lines, so the layout has to ask for the height again.
  updateGeometry();
  update();
}

int InspectorText::heightForWidth(int width) const {
  if (!wrap_) return sizeHint().height();
  // Wraps the text in a box of the given width and practically unlimited height, and takes the
  // height it fills. A width of 0 or less is measured as 1.
  return int(std::ceil(QFontMetricsF(font())
                           .boundingRect(QRectF(0, 0, std::max(1, width), 1e6), Qt::TextWordWrap, text_)
                           .height()));
}

// The size of the text on one line, also when it wraps; the wrapped height comes from
// heightForWidth.
QSize InspectorText::sizeHint() const {
  const QFontMetricsF m(font());
  return QSize(int(std::ceil(m.horizontalAdvance(text_))), int(std::ceil(m.height())));
}

QSize InspectorText::minimumSizeHint() const {
  return QSize(wrap_ ? 40 : 10, int(std::ceil(QFontMetricsF(font()).height())));
}

void InspectorText::paintEvent(QPaintEvent*) {
  const Palette p = environmentPalette(this);
  QPainter painter(this);
  painter.setFont(font());
  // role_ names a member of Palette and not a fixed colour, so the text follows the palette at
  // each paint.
  painter.setPen(p.*role_);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  if (wrap_)
    painter.drawText(rect(), align | Qt::TextWordWrap, text_);
  else
    painter.drawText(rect(), align, QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, width()));
}

}  // namespace navrillo
