/*
 * Shows a folder's notes as stacked rows and turns clicks on their buttons into store calls.
 * Painting, hit testing and editor placement all take their rectangles from one layout pass over
 * the shown notes, so they agree as long as they run on the same state. A single text editor is
 * shared by the rows and laid over the one being edited. Store changes come back through a signal
 * handler, which closes an editor whose row is gone, opens a newly pending note and then lays out
 * and repaints.
 */
#include "inspectors/folder_note_banner.hpp"

#include <QMouseEvent>

#include "foundation/kit/environment.hpp"

namespace navrillo {
namespace {

constexpr double kButton = 18, kSpacing = 8, kBannerPadX = 10, kBannerPadY = 7, kSymbolW = 11 * 1.2;
constexpr double kOuterPadX = 10, kOuterPadY = 6, kRowGap = 4;

QFont noteFont() {
  return kitFont(11.5);
}

}  // namespace

QList<FolderNote> FolderNoteBanner::shownNotes() const {
  if (!folderNotes_) return {};
  QList<FolderNote> out = folderNotes_->bannerNotes(folder_);
  if (!editing_) return out;
  // The row being edited stays while the user empties it, so its confirm button is still there to
  // press (and then removes the blank note).
  const QList<FolderNote> all = folderNotes_->notes(folder_);
  // Merges the edited note into the banner list at its place in the full list, which needs both
  // lists in the same order. With all = A, B, C, out = A, C and B being edited, A moves `at` to 1,
  // B is inserted there and C then matches at 2.
  for (qsizetype i = 0, at = 0; i < all.size(); ++i) {
    const FolderNote& n = all[i];
    if (at < out.size() && out[at].id == n.id) {
      ++at;
    } else if (n.id == *editing_ && !n.isPinnedToCanvas) {
      out.insert(at++, n);
    }
  }
  return out;
}

FolderNoteBanner::FolderNoteBanner(QString folder, FolderNotesStore& folderNotes,
                                   LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), folder_(std::move(folder)), folderNotes_(&folderNotes), localization_(localization) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  editor_ = new NoteTextEditor(11.5, 0, this);
  editor_->hide();
  connect(editor_, &NoteTextEditor::edited, this, [this](const QString& text) {
    // The draft is stored before the store is told, so a layout run during the update already
    // measures the new text.
    draft_ = text;
    if (editing_ && folderNotes_) folderNotes_->update(*editing_, text);
  });
  connect(&folderNotes, &FolderNotesStore::notesChanged, this, &FolderNoteBanner::storeChanged);
  // Recorded before adopting, so later store signals that still carry this pending id do not
  // reopen its editor.
  seenPending_ = folderNotes.pendingEditNoteID();
  adoptPendingNote();
}

// Stacks the rows from the top in left-to-right coordinates and mirrors them at the end if needed.
// At width 480 a row is 460 wide and its text 332.8: 460 less 20 padding, 13.2 symbol, 8 gap, 78
// for three buttons with gaps, and 8 more.
FolderNoteBanner::Layout FolderNoteBanner::placementFor(int width) const {
  Layout l;
  const QList<FolderNote> notes = shownNotes();
  if (notes.isEmpty()) return l;
  const double rowW = std::max(0.0, width - 2 * kOuterPadX);
  const double textW =
      std::max(1.0, rowW - 2 * kBannerPadX - kSymbolW - kSpacing - 3 * (kButton + kSpacing) - kSpacing);
  double y = kOuterPadY;
  for (const FolderNote& n : notes) {
    // The edited row is measured from the draft and kept between 44 and 90 high, so a draft 20
    // high gets 44 and one 100 high gets 90. The other rows grow with their text.
    const double textH = editing_ == n.id
                             ? std::clamp(wrappedHeight(draft_, noteFont(), textW) + 6, 44.0, 90.0)
                             : wrappedHeight(n.text, noteFont(), textW);
    const double contentH = std::max(kButton, textH);
    Row r;
    r.id = n.id;
    r.frame = QRectF(kOuterPadX, y, rowW, contentH + 2 * kBannerPadY);
    const QRectF inner = r.frame.adjusted(kBannerPadX, kBannerPadY, -kBannerPadX, -kBannerPadY);
    r.symbol = QRectF(inner.x(), inner.y() + 1, kSymbolW, QFontMetricsF(noteFont()).height());
    r.text = QRectF(r.symbol.right() + kSpacing, inner.y(), textW, contentH);
    r.remove = QRectF(inner.right() - kButton, inner.y(), kButton, kButton);
    // The buttons are placed from the inner right edge leftwards: remove, stick, then edit, each
    // one 26 further in.
    r.stick = r.remove.translated(-(kButton + kSpacing), 0);
    r.edit = r.stick.translated(-(kButton + kSpacing), 0);
    l.rows.append(r);
    y = r.frame.bottom() + kRowGap;
  }
  // Takes back the gap added after the last row. One row with 18 of content is 32 high, so y ends
  // at 42 and the height is 42 - 4 + 6 = 44.
  l.height = y - kRowGap + kOuterPadY;
  if (layoutDirection() == Qt::RightToLeft) {
    const QRectF bounds(0, 0, width, l.height);
    for (Row& r : l.rows)
      for (QRectF* rect : {&r.frame, &r.symbol, &r.text, &r.edit, &r.stick, &r.remove})
        *rect = mirrored(*rect, bounds, true);
  }
  return l;
}

QSize FolderNoteBanner::sizeHint() const {
  // Before the widget has a width, 480 stands in, because the height depends on how the text
  // wraps.
  const int w = width() > 0 ? width() : 480;
  return QSize(w, heightForWidth(w));
}

int FolderNoteBanner::heightForWidth(int width) const {
  return int(std::ceil(placementFor(width).height));
}

void FolderNoteBanner::storeChanged() {
  if (!folderNotes_) return;
  if (editing_) {
    // The note went away or was stuck to the canvas elsewhere: its editor goes with it.
    bool shown = false;
    // An emptied note still counts as shown while it is edited, so clearing its text does not
    // close the editor.
    for (const FolderNote& n : shownNotes()) shown = shown || n.id == *editing_;
    if (!shown) endEditing();
  }
  // Only a change of the pending id opens an editor; other store changes leave edit mode as the
  // user set it.
  if (folderNotes_->pendingEditNoteID() != seenPending_) {
    seenPending_ = folderNotes_->pendingEditNoteID();
    adoptPendingNote();
  }
  updateGeometry();
  place();
  update();
}

void FolderNoteBanner::adoptPendingNote() {
  const std::optional<QUuid> pending = folderNotes_->pendingEditNoteID();
  if (!pending) return;
  // A pending note that belongs to another folder is not found here and changes nothing.
  for (const FolderNote& n : folderNotes_->notes(folder_))
    if (n.id == *pending) return beginEditing(n.id);
}

// The edited id and the draft must be set before the geometry calls, since the layout reads both
// to size the row.
void FolderNoteBanner::beginEditing(const QUuid& id) {
  editing_ = id;
  focusedNote_ = id;
  draft_.clear();
  for (const FolderNote& n : folderNotes_->notes(folder_))
    if (n.id == id) draft_ = n.text;
  editor_->setText(draft_);
  updateGeometry();
  place();
  editor_->show();
  editor_->setFocus(Qt::OtherFocusReason);
  update();
}

// Only resets the banner's own state. Telling the store that editing is finished is left to the
// caller, as the confirm button does.
void FolderNoteBanner::endEditing() {
  editing_.reset();
  focusedNote_.reset();
  editor_->hide();
  updateGeometry();
  update();
}

void FolderNoteBanner::place() {
  if (!editing_) return;
  for (const Row& r : placement().rows)
    if (r.id == *editing_) editor_->setGeometry(r.text.toAlignedRect());
}

void FolderNoteBanner::resizeEvent(QResizeEvent* e) {
  place();
  QWidget::resizeEvent(e);
}

std::optional<FolderNoteBanner::Hit> FolderNoteBanner::hitTest(QPointF pos) const {
  for (const Row& r : placement().rows) {
    if (r.edit.contains(pos)) return Hit{r.id, Button::edit};
    if (r.stick.contains(pos)) return Hit{r.id, Button::stick};
    if (r.remove.contains(pos)) return Hit{r.id, Button::remove};
  }
  return std::nullopt;
}

QString FolderNoteBanner::helpText(QPointF pos) const {
  const std::optional<Hit> hit = hitTest(pos);
  return hit && hit->button == Button::stick ? localization_.t("note.stick") : QString();
}

bool FolderNoteBanner::event(QEvent* e) {
  return showHelpText(this, e, [this](QPointF pos) { return helpText(pos); }) || QWidget::event(e);
}

void FolderNoteBanner::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton ? hitTest(e->position()) : std::nullopt;
  update();
}

void FolderNoteBanner::mouseReleaseEvent(QMouseEvent* e) {
  const std::optional<Hit> hit = pressed_;
  pressed_.reset();
  update();
  // A click counts only if the release lands on the same button of the same note as the press.
  if (!hit || hitTest(e->position()) != hit || !folderNotes_) return;
  switch (hit->button) {
    case Button::edit:
      if (editing_ == hit->id) {
        // Edit mode is left first, so a store signal raised by finishing finds no edited row to
        // keep or close.
        endEditing();
        folderNotes_->finishEditing(hit->id);
      } else {
        // Moving edit mode to another row leaves the first note as typed, blank or not.
        beginEditing(hit->id);
      }
      break;
    case Button::stick:
      folderNotes_->setPinnedToCanvas(hit->id, true);
      break;
    case Button::remove:
      folderNotes_->remove(hit->id);
      break;
  }
}

void FolderNoteBanner::paintEvent(QPaintEvent*) {
  if (!folderNotes_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Palette pal = environmentPalette(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const Layout l = placement();
  const QList<FolderNote> notes = shownNotes();
  editor_->setTextColor(pal.textPrimary);
  // Rows and notes both come from the shown notes in the same order, so one index serves both.
  for (qsizetype i = 0; i < l.rows.size() && i < notes.size(); ++i) {
    const Row& r = l.rows[i];
    const FolderNote& n = notes[i];
    const QColor c = FolderNote::color(n.colorIndex, pal);
    const QPainterPath shape = roundedRect(r.frame, 8);
    p.save();
    p.setClipPath(shape);
    p.fillPath(shape, withOpacity(c, pal.usesGlassEffect ? 0.12 : 0.22));
    // The solid strip marks the leading edge, on the right in right-to-left layouts; the clip path
    // rounds its corners with the row.
    p.fillRect(QRectF(rtl ? r.frame.right() - 3 : r.frame.x(), r.frame.y(), 3, r.frame.height()), c);
    strokeInside(p, r.frame, 8, withOpacity(c, 0.35), pal.cardStrokeWidth);
    p.restore();
    p.setFont(kitFont(11, QFont::Medium));
    paintSymbol(p, "note.text", r.symbol, 11, c);
    const bool editing = editing_ == n.id;
    // The editor covers this rectangle during editing, so the text is not drawn beneath it.
    if (!editing) {
      p.setFont(noteFont());
      p.setPen(pal.textPrimary);
      p.drawText(r.text, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextWordWrap, n.text);
    }
    auto pressed = [&](Button b) { return pressed_ == Hit{n.id, b}; };
    paintSymbolButton(p, r.edit, editing ? "checkmark" : "pencil", 10, pal.textTertiary,
                      pressed(Button::edit));
    paintSymbolButton(p, r.stick, "pin", 10, pal.textTertiary, pressed(Button::stick));
    paintSymbolButton(p, r.remove, "xmark", 10, pal.textTertiary, pressed(Button::remove));
  }
}

}  // namespace navrillo
