/*
 * Paints the sidebar's small controls by hand from the environment's palette and turns clicks and
 * file drops into calls on their owner. The buttons run the action given to them, while the
 * insertion slots and the pin zone keep no drop state of their own: they report drags to the
 * SidebarView and read the current target back from it when painting. Positions are worked out in
 * separate const methods that painting uses, with left and right swapped for right-to-left
 * layouts.
 */
#include "shell/detail/sidebar_controls.hpp"

#include <QDir>
#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QUrl>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/glass.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "shell/sidebar_view.hpp"

namespace navrillo::detail {

// The title is drawn by a child header laid over the whole button. It is transparent to the mouse,
// since otherwise it would take the clicks meant for the button.
SectionToggle::SectionToggle(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), header_(new PanelSectionHeader(title, nullptr, this)) {
  header_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(title);
  setFocusPolicy(Qt::NoFocus);
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void SectionToggle::setOpen(bool open) {
  open_ = open;
  update();
}

QSize SectionToggle::sizeHint() const {
  return header_->sizeHint();
}

void SectionToggle::resizeEvent(QResizeEvent*) {
  header_->setGeometry(rect());
}

// A 10-point square, 4 points past the title's trailing end and centred on its height. A title
// ending at 80 puts it at 84 to 94; in right-to-left, a title starting at 40 puts it at 26 to 36.
QRectF SectionToggle::chevronRect() const {
  const QRectF title = header_->titleRect();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const double x = rtl ? title.left() - 4 - 10 : title.right() + 4;
  return {x, title.center().y() - 5, 10, 10};
}

void SectionToggle::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QString chevron = open_ ? QStringLiteral("chevron.down")
                                : (rtl ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"));
  paintSymbol(p, chevron, chevronRect(), 8, palette.textTertiary);
}

TextRow::TextRow(const QString& text, Style style, int height, QWidget* parent)
    : QWidget(parent), text_(text), style_(style) {
  // A height of zero or less leaves the row to be sized from its sizeHint.
  if (height > 0) setFixedHeight(height);
}

void TextRow::setText(const QString& text) {
  text_ = text;
  // The size hint depends on the text, so the layout must be told as well as the painting.
  updateGeometry();
  update();
}

QSize TextRow::sizeHint() const {
  const QFontMetricsF fm(kitFont(style_.size, style_.weight));
  return {int(std::ceil(fm.horizontalAdvance(text_) + 2 * style_.padding)), int(std::ceil(fm.height()))};
}

void TextRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(kitFont(style_.size, style_.weight));
  p.setPen(toneColor(environmentPalette(this), style_.tone));
  const QRectF r = QRectF(rect()).adjusted(style_.padding, 0, -style_.padding, 0);
  // Swaps left and right for right-to-left, then drops any vertical flags in the style so that
  // they cannot conflict with AlignVCenter below.
  const Qt::Alignment horizontal =
      QStyle::visualAlignment(layoutDirection(), style_.alignment) & Qt::AlignHorizontal_Mask;
  // Wrapped text is drawn in full; only the single-line form is shortened to the width left
  // between the paddings.
  if (style_.wraps) return p.drawText(r, Qt::AlignVCenter | horizontal | Qt::TextWordWrap, text_);
  p.drawText(r, Qt::AlignVCenter | horizontal,
             QFontMetricsF(p.font()).elidedText(text_, style_.elide, r.width()));
}

WrappedText::WrappedText(const QString& text, double size, Tone tone, QWidget* parent)
    : QWidget(parent), text_(text), size_(size), tone_(tone) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a layout would not ask heightForWidth, and the text would not get the height
  // its wrapping needs.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Measures in a rectangle far taller than any real text, so only the width limits it. Font and
// wrapping must match paintEvent, or the lines drawn would not fit the height reported.
int WrappedText::heightForWidth(int width) const {
  const QFontMetricsF fm(kitFont(size_));
  return int(std::ceil(fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text_).height()));
}

void WrappedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(kitFont(size_));
  p.setPen(toneColor(environmentPalette(this), tone_));
  const Qt::Alignment leading = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  p.drawText(QRectF(rect()), leading | Qt::AlignTop | Qt::TextWordWrap, text_);
}

PillButton::PillButton(const QString& text, bool prominent, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), prominent_(prominent) {
  setText(text);
  setAccessibleName(text);
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// Leaves 10 points at each side of the text and 3 above and below: text 40 wide asks for a button
// 60 wide.
QSize PillButton::sizeHint() const {
  const QFontMetricsF fm(kitFont(11));
  return {int(std::ceil(fm.horizontalAdvance(text()) + 20)), int(std::ceil(fm.height() + 6))};
}

void PillButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isDown() ? 0.75 : 1);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(roundedRect(r, 5), prominent_ ? palette.accent : palette.surfaceHover);
  if (!prominent_) strokeInside(p, r, 5, palette.border, 1);
  p.setFont(kitFont(11));
  p.setPen(prominent_ ? palette.textOnAccent : palette.textPrimary);
  p.drawText(rect(), Qt::AlignCenter, text());
}

// Keeps the order of the drop and skips URLs that are not local files; null data gives an empty
// list. Cleaning removes a trailing slash, so "/a/b/" and "/a/b" come out as the same path.
QList<QString> droppedPaths(const QMimeData* data) {
  QList<QString> out;
  if (!data) return out;
  for (const QUrl& u : data->urls())
    if (u.isLocalFile()) out.append(QDir::cleanPath(u.toLocalFile()));
  return out;
}

// --- InsertionSlot ---

InsertionSlot::InsertionSlot(SidebarView* sidebar, int index) : sidebar_(sidebar), index_(index) {
  setFixedHeight(5);
  setAcceptDrops(true);
}

// The bar shows only in the slot whose index the sidebar currently holds. In a slot 200 wide it
// runs from 4 to 196, and from 1 to 4 of the 5-point height; a slot narrower than 8 gets zero
// width, not a negative one.
std::optional<QRectF> InsertionSlot::mark() const {
  if (sidebar_->dropIndex() != index_) return std::nullopt;
  return QRectF(4, 1, std::max(0, width() - 8), 3);
}

void InsertionSlot::paintEvent(QPaintEvent*) {
  const auto m = mark();
  if (!m) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(*m, 1.5), environmentPalette(this).accent);
}

void InsertionSlot::dragEnterEvent(QDragEnterEvent* e) {
  if (!e->mimeData()->hasUrls()) return e->ignore();
  e->acceptProposedAction();
  sidebar_->setDropIndex(index_);
}

void InsertionSlot::dragMoveEvent(QDragMoveEvent* e) {
  e->acceptProposedAction();
  // Move events arrive in a stream, so the sidebar is called only when its index differs from this
  // slot's.
  if (sidebar_->dropIndex() != index_) sidebar_->setDropIndex(index_);
}

void InsertionSlot::dragLeaveEvent(QDragLeaveEvent*) {
  sidebar_->leaveSlot(index_);
}

// The sidebar's answer decides whether the drop counts as accepted, which is what the drag's
// source is told.
void InsertionSlot::dropEvent(QDropEvent* e) {
  if (sidebar_->dropOnSlot(index_, droppedPaths(e->mimeData())))
    e->acceptProposedAction();
  else
    e->ignore();
}

// --- PinDropZone ---

PinDropZone::PinDropZone(SidebarView* sidebar, QString text) : sidebar_(sidebar), text_(std::move(text)) {
  setAcceptDrops(true);
  setFixedHeight(32);
}

// Gathers colours and rectangles for the current drag state. At the fixed height of 32 the inner
// area runs from 5 to 27, exactly the badge's 22. For a width of 200 the badge spans 8 to 30 and
// the text 38 to 192.
PinDropZone::Geometry PinDropZone::placement() const {
  const Palette palette = environmentPalette(this);
  const bool on = sidebar_->isDropTargeted();
  Geometry g;
  g.surface = QRectF(rect());
  g.color = on ? palette.accent : palette.textTertiary;
  g.badgeFill = withOpacity(g.color, palette.usesGlassEffect ? 0.16 : 0.28);
  g.borderColor = on ? withOpacity(palette.accent, 0.6) : palette.border;
  g.borderWidth = palette.usesGlassEffect ? (on ? 1.5 : 1) : (on ? 2.5 : 2);
  g.opacity = on ? 1 : 0.6;
  const QRectF inner = g.surface.adjusted(8, 5, -8, -5);
  g.badge = QRectF(inner.left(), inner.center().y() - 11, 22, 22);
  g.symbol = g.badge;
  g.text = QRectF(g.badge.right() + 8, inner.top(), std::max(0.0, inner.right() - g.badge.right() - 8),
                  inner.height());
  // Mirrors within the full surface: at a width of 200 the badge moves to 170 to 192 and the text
  // to 8 to 162.
  if (layoutDirection() == Qt::RightToLeft)
    for (QRectF* r : {&g.badge, &g.symbol, &g.text}) *r = mirrored(*r, g.surface, true);
  return g;
}

void PinDropZone::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const Geometry g = placement();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(g.opacity);
  // The order matters: the surface goes down first, then its border and the badge's fill, so that
  // the pin and text end up on top.
  paintGlassSurface(p, g.surface, palette, 8,
                    sidebar_->isDropTargeted() ? std::optional(palette.accent) : std::nullopt,
                    layoutDirection() == Qt::RightToLeft);
  strokeInside(p, g.surface, 8, g.borderColor, g.borderWidth);
  p.fillPath(roundedRect(g.badge, 6), g.badgeFill);
  paintSymbol(p, QStringLiteral("pin"), g.symbol, 11.5, g.color);
  p.setFont(kitFont(12, QFont::Medium));
  p.setPen(g.color);
  const Qt::Alignment leading = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  p.drawText(g.text, Qt::AlignVCenter | leading,
             QFontMetricsF(p.font()).elidedText(text_, Qt::ElideRight, g.text.width()));
}

void PinDropZone::dragEnterEvent(QDragEnterEvent* e) {
  if (!e->mimeData()->hasUrls()) return e->ignore();
  e->acceptProposedAction();
  sidebar_->setDropTargeted(true);
}

void PinDropZone::dragLeaveEvent(QDragLeaveEvent*) {
  sidebar_->setDropTargeted(false);
}

// Accepted whatever the paths were, unlike a drop on a slot. Qt sends no leave event after a drop,
// so dragLeaveEvent does not run here.
void PinDropZone::dropEvent(QDropEvent* e) {
  sidebar_->dropOnZone(droppedPaths(e->mimeData()));
  e->acceptProposedAction();
}

}  // namespace navrillo::detail
