/*
 * Supplies the small icon buttons of the tiles and a section header with an optional widget at its
 * trailing end. The buttons share one base that paints a symbol and runs an action; the derived
 * ones turn their state into a symbol and a tone through setLook. A click runs the action and
 * changes no look by itself, so the owner reports the new state through setExpanded or setOpen.
 * The header paints its title and positions its trailing widget by hand, without a layout.
 */
#include "foundation/kit/tile_buttons.hpp"

#include <QEvent>
#include <QFontMetricsF>

#include "foundation/kit/accessibility.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/glass.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo {

TileIconButton::TileIconButton(QSize frame, double symbolSize, const QString& help,
                               std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), frame_(frame), symbolSize_(symbolSize) {
  installKitAccessibility();
  setToolTip(plainTip(help));
  setFixedSize(frame);
  setFocusPolicy(Qt::NoFocus);
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void TileIconButton::setLook(const QString& symbol, Tone tone) {
  // A tile hands its button the same look on every refresh of its figures.
  if (symbol == symbol_ && tone == tone_) return;
  symbol_ = symbol;
  tone_ = tone;
  update();
}

void TileIconButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(plainButtonOpacity(*this));
  // Any tone other than accent is drawn in the secondary text colour.
  paintSymbol(p, symbol_, QRectF(rect()), symbolSize_,
              tone_ == Tone::accent ? palette.accent : palette.textSecondary);
}

TileExpandButton::TileExpandButton(bool isExpanded, const QString& help, std::function<void()> action,
                                   QWidget* parent)
    : TileIconButton(QSize(20, 20), 12, help, std::move(action), parent) {
  // Gives the button its first symbol, so the owner need not call setExpanded before it is shown.
  setExpanded(isExpanded);
}

void TileExpandButton::setExpanded(bool expanded) {
  expanded_ = expanded;
  setLook(expanded ? QStringLiteral("minus.square.fill") : QStringLiteral("square.grid.2x2"),
          expanded ? Tone::accent : Tone::secondary);
}

TileTreeButton::TileTreeButton(bool isOpen, const QString& help, std::function<void()> action,
                               QWidget* parent)
    : TileIconButton(QSize(18, 20), 10, help, std::move(action), parent) {
  setOpen(isOpen);
}

void TileTreeButton::setOpen(bool open) {
  open_ = open;
  setLook(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
          open ? Tone::accent : Tone::secondary);
}

TileSideButton::TileSideButton(Direction direction, const QString& help, std::function<void()> action,
                               QWidget* parent)
    : TileIconButton(QSize(16, 20), 9, help, std::move(action), parent), direction_(direction) {
  // The look is set once, from the direction. The arrows mean the physical left and right, and
  // painting does not mirror them in a right-to-left layout.
  setLook(direction == Direction::left ? QStringLiteral("arrow.left.to.line")
                                       : QStringLiteral("arrow.right.to.line"),
          Tone::secondary);
}

namespace {
// Used by sizeHint, titleRect and place alike, so the size asked for and the positions inside it
// stay in step when one of these changes.
constexpr int kHeaderLeft = 10, kHeaderRight = 10, kHeaderTop = 12, kHeaderBottom = 5, kHeaderSpacing = 6;
}

PanelSectionHeader::PanelSectionHeader(const QString& title, QWidget* trailing, QWidget* parent)
    : QWidget(parent), title_(title), trailing_(trailing) {
  installKitAccessibility();
  // The header becomes the parent and so deletes the trailing widget with itself.
  if (trailing_) trailing_->setParent(this);
  // The accessible name keeps the title's own case; the capitals are for display.
  setAccessibleName(title_);
  place();
}

QString PanelSectionHeader::shownTitle() const {
  // Upper case follows the widget's locale and can change the length of the text, so measuring and
  // painting both go through this method.
  return locale().toUpper(title_);
}

QFont PanelSectionHeader::titleFont() const {
  QFont font = kitFont(9.5, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  return font;
}

QRectF PanelSectionHeader::titleRect() const {
  const QFontMetricsF fm(titleFont());
  // The row is what remains between the top and bottom margins. In a header 37 high it is 20, and
  // a title 12 high starts at 12 + (20 - 12) / 2 = 16.
  const double rowH = height() - kHeaderTop - kHeaderBottom;
  const QRectF ltr(kHeaderLeft, kHeaderTop + (rowH - fm.height()) / 2,
                   std::ceil(fm.horizontalAdvance(shownTitle())), fm.height());
  return mirrored(ltr, QRectF(rect()), layoutDirection() == Qt::RightToLeft);
}

QSize PanelSectionHeader::sizeHint() const {
  const QFontMetricsF fm(titleFont());
  const QSize t = trailing_ ? trailing_->sizeHint() : QSize(0, 0);
  // The spacing counts only with a trailing widget. A title 60.3 wide and 12 high beside a 20 by
  // 20 button asks for 10 + 61 + 6 + 20 + 10 = 107 by 12 + 20 + 5 = 37.
  const double w = kHeaderLeft + std::ceil(fm.horizontalAdvance(shownTitle())) +
                   (trailing_ ? kHeaderSpacing + t.width() : 0) + kHeaderRight;
  const double h = kHeaderTop + std::max(std::ceil(fm.height()), double(t.height())) + kHeaderBottom;
  return QSize(int(w), int(h));
}

QSize PanelSectionHeader::minimumSizeHint() const {
  return sizeHint();
}

// Gives the trailing widget its preferred size, centred in the row against the right margin, then
// mirrored for right to left. The result depends on the header's size and direction, so it has to
// run again whenever either changes.
void PanelSectionHeader::place() {
  if (!trailing_) return;
  const QSize t = trailing_->sizeHint();
  const int rowH = height() - kHeaderTop - kHeaderBottom;
  const QRect ltr(width() - kHeaderRight - t.width(), kHeaderTop + (rowH - t.height()) / 2, t.width(),
                  t.height());
  trailing_->setGeometry(
      mirrored(QRectF(ltr), QRectF(rect()), layoutDirection() == Qt::RightToLeft).toRect());
}

void PanelSectionHeader::resizeEvent(QResizeEvent*) {
  place();
}

void PanelSectionHeader::changeEvent(QEvent* e) {
  // The title's place is worked out afresh at each paint, but the child widget keeps its geometry
  // until it is moved.
  if (e->type() == QEvent::LayoutDirectionChange) place();
  QWidget::changeEvent(e);
}

void PanelSectionHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(titleFont());
  p.setPen(environmentPalette(this).textTertiary);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  p.drawText(titleRect(), Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine,
             shownTitle());
}

}  // namespace navrillo
