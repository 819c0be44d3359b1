/*
 * Draws a folder's pinned notes as fixed-size stickers and handles dragging, recolouring,
 * unpinning, deleting and in-place editing. One layout pass combines the stored fractions with any
 * live drag offset, and painting, hit testing, the widget mask and the editor position all follow
 * from it. The mask is not computed on demand, so whatever moves a sticker must place the layer
 * again before repainting. Lasting changes go to the store, whose change signal refreshes the
 * layer.
 */
#include "inspectors/folder_sticker_layer.hpp"

#include <QMouseEvent>

#include "foundation/kit/environment.hpp"

namespace navrillo {
namespace {

constexpr double kStickerPadX = 7, kStickerPadY = 4, kStickerSpacing = 4, kSmallSymbol = 8.5 * 1.2;
constexpr double kDot = 9, kShadowRadius = 6, kShadowY = 3;

// Clamps one coordinate of a centre so that the sticker stays inside. With extent 500 and half 88,
// a fraction of 0.95 gives 475 and is held at 412. With extent 100 both limits become 88, so the
// result is 88 whatever the input.
double axis(double relative, double extent, double offset, double half) {
  const double d = relative * extent + offset;
  return std::min(std::max(half, extent - half), std::max(half, d));
}

}  // namespace

FolderStickerLayer::FolderStickerLayer(QString folder, FolderNotesStore& folderNotes,
                                       LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), folder_(std::move(folder)), folderNotes_(&folderNotes), localization_(localization) {
  editor_ = new NoteTextEditor(11, 4, this);
  editor_->hide();
  connect(editor_, &NoteTextEditor::edited, this, [this](const QString& text) {
    if (editing_ && folderNotes_) folderNotes_->update(*editing_, text);
  });
  connect(&folderNotes, &FolderNotesStore::notesChanged, this, &FolderStickerLayer::storeChanged);
  // Run once by hand, so the mask and the mouse transparency are right before the store's first
  // signal.
  storeChanged();
}

QPointF FolderStickerLayer::centre(double relativeX, double relativeY, QSizeF offset, QSizeF canvas) {
  return QPointF(axis(relativeX, canvas.width(), offset.width(), kSize.width() / 2),
                 axis(relativeY, canvas.height(), offset.height(), kSize.height() / 2));
}

FolderStickerLayer::Layout FolderStickerLayer::placement() const {
  Layout l;
  if (!folderNotes_) return l;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const double headerH = std::max(kDot, QFontMetricsF(kitFont(8.5)).height()) + 2 * kStickerPadY;
  for (const FolderNote& n : folderNotes_->stickers(folder_)) {
    Sticker s;
    s.id = n.id;
    // A sticker without a live drag has no entry and gets a zero offset.
    const QPointF c = centre(n.relativeX, n.relativeY, dragOffset_.value(n.id, QSizeF(0, 0)), size());
    s.frame = QRectF(c.x() - kSize.width() / 2, c.y() - kSize.height() / 2, kSize.width(), kSize.height());
    s.header = QRectF(s.frame.x(), s.frame.y(), kSize.width(), headerH);
    const QRectF inner = s.header.adjusted(kStickerPadX, kStickerPadY, -kStickerPadX, -kStickerPadY);
    s.grip = QRectF(inner.x(), inner.y(), 8 * 1.2, inner.height());
    // The controls are laid out from the right. In a frame starting at x = 0 the inner edge is
    // 169, so remove starts at 158.8, unstick at 144.6 and the colour dot at 131.6.
    s.remove = QRectF(inner.right() - kSmallSymbol, inner.y(), kSmallSymbol, inner.height());
    s.unstick = s.remove.translated(-(kSmallSymbol + kStickerSpacing), 0);
    s.color = QRectF(s.unstick.left() - kStickerSpacing - kDot, inner.center().y() - kDot / 2, kDot, kDot);
    s.body = QRectF(s.frame.x(), s.header.bottom(), kSize.width(), kSize.height() - headerH);
    if (rtl)
      // Inside the sticker the header reads from the other side; the sticker itself stays put.
      for (QRectF* r : {&s.grip, &s.remove, &s.unstick, &s.color}) *r = mirrored(*r, s.frame, true);
    l.stickers.append(s);
  }
  return l;
}

void FolderStickerLayer::storeChanged() {
  if (!folderNotes_) return;
  const QList<FolderNote> stickers = folderNotes_->stickers(folder_);
  // Editing ends once its note is no longer among the stickers, whether it was deleted or went
  // back to the banner.
  if (editing_ && std::none_of(stickers.begin(), stickers.end(),
                               [&](const FolderNote& n) { return n.id == *editing_; })) {
    editing_.reset();
    editor_->hide();
  }
  setAttribute(Qt::WA_TransparentForMouseEvents, stickers.isEmpty());
  place();
  update();
}

void FolderStickerLayer::place() {
  const Layout l = placement();
  // Only the stickers (and their shadows) take clicks and are drawn again with what lies under them;
  // with none the layer covers nothing (a region outside it), so the list under it repaints alone.
  QRegion region;
  // The shadow is shifted down by 3, so the region reaches 6 beyond the frame at the sides, 3
  // above and 9 below.
  for (const Sticker& s : l.stickers)
    region +=
        s.frame.adjusted(-kShadowRadius, -kShadowRadius + kShadowY, kShadowRadius, kShadowRadius + kShadowY)
            .toAlignedRect();
  // Qt treats an empty region as no mask at all, which would let the layer cover everything; hence
  // the single pixel outside it.
  setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
  if (!editing_) return;
  for (const Sticker& s : l.stickers)
    if (s.id == *editing_) editor_->setGeometry(s.body.toAlignedRect());
}

void FolderStickerLayer::resizeEvent(QResizeEvent* e) {
  place();
  QWidget::resizeEvent(e);
}

std::optional<FolderStickerLayer::Hit> FolderStickerLayer::hitTest(QPointF pos) const {
  const Layout l = placement();
  // The topmost sticker under the point is the last one drawn.
  for (auto s = l.stickers.rbegin(); s != l.stickers.rend(); ++s) {
    if (!s->frame.contains(pos)) continue;
    // The dot is small, so its target is widened by 2 on each side, from 9 to 13. The gap of 4
    // keeps it off the unstick button.
    if (s->color.adjusted(-2, -2, 2, 2).contains(pos)) return Hit{s->id, Part::color};
    if (s->unstick.contains(pos)) return Hit{s->id, Part::unstick};
    if (s->remove.contains(pos)) return Hit{s->id, Part::remove};
    // Everything else in the frame counts as body, including the grip and the free part of the
    // header.
    return Hit{s->id, Part::body};
  }
  return std::nullopt;
}

QString FolderStickerLayer::helpText(QPointF pos) const {
  const std::optional<Hit> hit = hitTest(pos);
  if (!hit) return {};
  if (hit->part == Part::color) return localization_.t("note.color");
  if (hit->part == Part::unstick) return localization_.t("note.unstick");
  return {};
}

bool FolderStickerLayer::event(QEvent* e) {
  return showHelpText(this, e, [this](QPointF pos) { return helpText(pos); }) || QWidget::event(e);
}

void FolderStickerLayer::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton ? hitTest(e->position()) : std::nullopt;
  pressPoint_ = e->position();
  dragging_ = false;
  // An ignored press goes on to the parent widget.
  if (!pressed_) e->ignore();
}

void FolderStickerLayer::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPointF delta = e->position() - pressPoint_;
  // The threshold matters only until the drag begins: a move of (6, 8) is exactly 10 and starts
  // it, and coming back closer does not cancel it.
  if (!dragging_ && std::hypot(delta.x(), delta.y()) < kDragThreshold) return;
  dragging_ = true;
  // Measured from the press point, so each move replaces the offset instead of adding to it.
  dragOffset_[pressed_->id] = QSizeF(delta.x(), delta.y());
  place();
  update();
}

void FolderStickerLayer::mouseReleaseEvent(QMouseEvent* e) {
  const std::optional<Hit> hit = pressed_;
  const bool dragged = dragging_;
  pressed_.reset();
  dragging_ = false;
  if (!hit || !folderNotes_) return;
  // A drag may begin on any part, buttons included, and returns before the click handling, so
  // dragging by a button does not trigger it.
  if (dragged) {
    // The offset is taken out before the store is updated; left in, it would be added again to the
    // new fractions.
    const QSizeF translation = dragOffset_.take(hit->id);
    const double w = width(), h = height();
    // From the stored fractions plus the drag, not from the clamped centre: a sticker dragged past
    // an edge stores the edge, and the store keeps the fractions within 0...1.
    if (w > 0 && h > 0)
      for (const FolderNote& n : folderNotes_->stickers(folder_))
        if (n.id == hit->id) {
          // With a fraction of 0.5, a width of 400 and a drag of 100 to the right, the new
          // fraction is (200 + 100) / 400 = 0.75.
          folderNotes_->move(n.id, QPointF((n.relativeX * w + translation.width()) / w,
                                           (n.relativeY * h + translation.height()) / h));
          break;
        }
    place();
    update();
    return;
  }
  const std::optional<Hit> now = hitTest(e->position());
  if (!now || now->id != hit->id || now->part != hit->part) return;
  switch (hit->part) {
    case Part::color:
      folderNotes_->cycleColor(hit->id);
      break;
    case Part::unstick:
      folderNotes_->setPinnedToCanvas(hit->id, false);
      break;
    case Part::remove:
      folderNotes_->remove(hit->id);
      break;
    case Part::body:
      break;
  }
}

// Toggles editing. The free part of the header counts as body, so a double-click there can close
// the editor while it covers the text area. Nothing needs saving on closing, since each edit has
// already gone to the store.
void FolderStickerLayer::mouseDoubleClickEvent(QMouseEvent* e) {
  const std::optional<Hit> hit = hitTest(e->position());
  if (!hit || hit->part != Part::body || !folderNotes_) return e->ignore();
  if (editing_ == hit->id) {
    editing_.reset();
    editor_->hide();
  } else {
    // Set before placing, because placing moves the editor to the sticker with this id.
    editing_ = hit->id;
    for (const FolderNote& n : folderNotes_->stickers(folder_))
      if (n.id == hit->id) editor_->setText(n.text);
    place();
    editor_->show();  // without taking the keyboard focus
  }
  update();
}

void FolderStickerLayer::paintEvent(QPaintEvent*) {
  if (!folderNotes_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Palette pal = environmentPalette(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const Layout l = placement();
  const QList<FolderNote> notes = folderNotes_->stickers(folder_);
  editor_->setTextColor(pal.textPrimary);
  for (qsizetype i = 0; i < l.stickers.size() && i < notes.size(); ++i) {
    const Sticker& s = l.stickers[i];
    const FolderNote& n = notes[i];
    const QColor c = FolderNote::color(n.colorIndex, pal);
    // Drawn before the clip is set, as the shadow lies partly outside the frame.
    paintSoftShadow(p, s.frame, 8, kShadowRadius, kShadowY, 0.22);
    const QPainterPath shape = roundedRect(s.frame, 8);
    p.save();
    p.setClipPath(shape);
    // The window colour goes under the translucent tint, so the tint mixes with it and not
    // directly with the file list.
    p.fillPath(shape, pal.windowBackground);
    p.fillPath(shape, withOpacity(c, pal.usesGlassEffect ? 0.16 : 0.28));
    p.fillRect(s.header, withOpacity(c, pal.usesGlassEffect ? 0.3 : 0.45));
    strokeInside(p, s.frame, 8, withOpacity(c, 0.55), pal.cardStrokeWidth + 0.5);
    p.restore();
    paintSymbol(p, "line.3.horizontal", s.grip, 8, withOpacity(c, 0.8));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(s.color);
    paintSymbolButton(p, s.unstick, "pin.slash", 8.5, pal.textTertiary, false);
    paintSymbolButton(p, s.remove, "xmark", 8.5, pal.textTertiary, false);
    // The header is already painted here; the text area is left to the editor.
    if (editing_ == n.id) continue;
    const bool placeholder = n.text.isEmpty();
    p.setFont(kitFont(11));
    p.setPen(placeholder ? pal.textTertiary : pal.textPrimary);
    p.save();
    const QRectF text = s.body.adjusted(7, 5, -7, -5);
    // Stickers do not grow with their text, so whatever does not fit is cut off at the padded
    // body.
    p.setClipRect(text);
    p.drawText(text, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextWordWrap,
               placeholder ? localization_.t("note.placeholder") : n.text);
    p.restore();
  }
}

}  // namespace navrillo
