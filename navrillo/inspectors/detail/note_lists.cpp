/*
 * Fills and paints the two lists of the notes window. When its store reports a change, each model
 * copies the store's notes and hands them to setRows(), which matches rows by the id from keyOf();
 * the folder model first drops notes without text. The delegates keep no state per row: they read
 * a row through the model's roles or note() and measure it again on each call. For folder notes,
 * rowLayout() places the parts for both the size hint and the painting, so a change of spacing
 * there moves both together.
 */
#include "inspectors/detail/note_lists.hpp"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo {
namespace {

constexpr double kRowPadX = 8, kRowPadY = 5;
constexpr double kFolderPadX = 12, kFolderPadY = 8;

// Size hints and painted rectangles are both built from this, so a font size changed in one place
// has to be changed in the other.
double lineHeight(double size, QFont::Weight weight = QFont::Normal) {
  return QFontMetricsF(kitFont(size, weight)).height();
}

// A path that ends in a separator, such as the root "/", has no file name; the whole path then
// stands in for an empty label.
QString folderName(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name.isEmpty() ? path : name;
}

// The note's text wrapped to at most two lines of `width`.
double noteTextHeight(const QString& text, double width) {
  // The very tall rectangle lets the text wrap freely before it is measured, and a width of at
  // least 1 keeps the rectangle from being empty. A single line keeps its own height, while five
  // lines are cut to two line spacings.
  const QFontMetricsF fm(kitFont(10.5));
  const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), Qt::TextWordWrap, text);
  return std::min(r.height(), 2 * fm.lineSpacing());
}

// The reference points at one slot per thread, which the next call overwrites, so it is good for a
// single paint() and must not be stored.
const Palette& palette(const QStyleOptionViewItem& option) {
  static thread_local Palette cached;
  cached = environmentPalette(option.widget);
  return cached;
}

}  // namespace

// The first reload() is needed because notesChanged tells only of later changes. A language change
// goes to retell() instead, as it alters what data() answers and not the notes.
NotesListModel::NotesListModel(NotesStore& store, LocalizationManager& localization, QObject* parent)
    : KeyedListModel(parent), store_(&store), localization_(localization) {
  connect(&store, &NotesStore::notesChanged, this, &NotesListModel::reload);
  connect(&localization, &LocalizationManager::languageChanged, this, &NotesListModel::retell);
  reload();
}

// The store may be destroyed before the model; the pointer is then null and the last rows stay as
// they are.
void NotesListModel::reload() {
  if (store_) setRows(store_->notes());
}

// With no rows the last index would be index(-1), which is invalid and describes no range, so
// nothing is sent.
void NotesListModel::retell() {
  if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// The untitled name and the date are worked out on each read in the current language, which is why
// retell() needs to announce a change but not reload.
QVariant NotesListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Note& n = rows()[index.row()];
  switch (role) {
    case Qt::DisplayRole: {
      const QString title = n.title();
      return title.isEmpty() ? localization_.t("notes.untitled") : title;
    }
    case NoteDateRole:
      return Formatters::date(n.modified, localization_.locale());
    case NoteIdRole:
      return n.id;
    default:
      return {};
  }
}

FolderNotesListModel::FolderNotesListModel(FolderNotesStore& store, QObject* parent)
    : KeyedListModel(parent), store_(&store) {
  connect(&store, &FolderNotesStore::notesChanged, this, &FolderNotesListModel::reload);
  reload();
}

// Row numbers here are not positions in the store: of the notes A, an empty one and C, C is row 1.
// Clearing a note's text removes its row at the next change signal.
void FolderNotesListModel::reload() {
  if (!store_) return;
  QList<FolderNote> next;
  for (const FolderNote& n : store_->notes())
    if (!n.isEmpty()) next.append(n);
  setRows(next);
}

QVariant FolderNotesListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const FolderNote& n = rows()[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return folderName(n.folderPath);
    case Qt::ToolTipRole:
      return plainTip(n.text);
    case NoteIdRole:
      return n.id;
    default:
      return {};
  }
}

// `selected` is asked anew on each paint and must be callable; the delegate hears of no change
// itself, so whoever changes the selection has to have the view repainted.
NoteRowDelegate::NoteRowDelegate(std::function<std::optional<QUuid>()> selected, QObject* parent)
    : QStyledItemDelegate(parent), selected_(std::move(selected)) {}

QSize NoteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const double h = kRowPadY * 2 + lineHeight(11.5, QFont::DemiBold) + 2 + lineHeight(9);
  return QSize(option.rect.width(), int(std::ceil(h)) + 2);
}

void NoteRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Palette& pal = palette(option);
  // An empty optional equals no id, so without a selection no row is drawn on the accent.
  const bool selected = selected_() == index.data(NoteIdRole).toUuid();
  const bool rtl = option.direction == Qt::RightToLeft;
  // Two points between rows: one above and one below each.
  const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (selected) p->fillPath(roundedRect(row, 6), pal.accent);
  const QRectF text = row.adjusted(kRowPadX, kRowPadY, -kRowPadX, -kRowPadY);
  const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop;
  const QFont titleFont = kitFont(11.5, selected ? QFont::DemiBold : QFont::Normal);
  p->setFont(titleFont);
  p->setPen(selected ? pal.textOnAccent : pal.textPrimary);
  const double titleH = lineHeight(11.5, QFont::DemiBold);
  p->drawText(QRectF(text.x(), text.y(), text.width(), titleH), align,
              QFontMetricsF(titleFont).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
  p->setFont(kitFont(9));
  p->setPen(selected ? withOpacity(pal.textOnAccent, 0.75) : pal.textTertiary);
  p->drawText(QRectF(text.x(), text.y() + titleH + 2, text.width(), lineHeight(9)), align,
              index.data(NoteDateRole).toString());
  p->restore();
}

// Works left to right first: the chevron is fixed at the far edge, the colour bar at the near one,
// and the text column takes what lies between. In a row 300 wide the chevron starts at 277.2 and
// the column at 24, which leaves 277.2 - 6 - 24 = 247.2 for it.
FolderNoteRowLayout FolderNoteRowDelegate::rowLayout(const QRectF& rect, const FolderNote& note, bool rtl) {
  FolderNoteRowLayout l;
  const QRectF inner = rect.adjusted(kFolderPadX, kFolderPadY, -kFolderPadX, -kFolderPadY);
  const double chevronW = 9 * 1.2;
  l.chevron = QRectF(inner.right() - chevronW, inner.y(), chevronW, lineHeight(11.5));
  l.colorBar = QRectF(inner.x(), inner.y() + 1, 3, inner.height() - 2);
  const double left = l.colorBar.right() + 9;
  const double width = std::max(0.0, l.chevron.left() - 6 - left);
  const double nameH = lineHeight(11.5, QFont::Medium);
  l.folderSymbol = QRectF(left, inner.y(), 9.5 * 1.2, nameH);
  const double nameX = l.folderSymbol.right() + 5;
  const double nameW =
      QFontMetricsF(kitFont(11.5, QFont::Medium)).horizontalAdvance(folderName(note.folderPath));
  const double pinW = note.isPinnedToCanvas ? 8 * 1.2 + 5 : 0;
  // The name is never wider than its own text, so the pin follows it directly; a long name gives
  // way instead, keeping 14.6 free for the pin and its gap.
  l.name = QRectF(nameX, inner.y(), std::clamp(width - (nameX - left) - pinW, 0.0, nameW), nameH);
  if (note.isPinnedToCanvas) l.pin = QRectF(l.name.right() + 5, inner.y(), 8 * 1.2, nameH);
  l.text = QRectF(left, l.name.bottom() + 3, width, noteTextHeight(note.text, width));
  l.parentPath = QRectF(left, l.text.bottom() + 3, width, lineHeight(9));
  // Mirroring comes last because the steps above read each other's left-to-right edges. An
  // unpinned row's null pin is skipped.
  if (rtl) {
    for (QRectF* r : {&l.colorBar, &l.folderSymbol, &l.name, &l.pin, &l.text, &l.parentPath, &l.chevron})
      if (!r->isNull()) *r = mirrored(*r, rect, true);
  }
  return l;
}

QSize FolderNoteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const FolderNotesListModel*>(index.model());
  if (!model) return {};
  const QRectF rect(0, 0, std::max(option.rect.width(), 200), 1000);
  const FolderNoteRowLayout l = rowLayout(rect, model->note(index.row()), false);
  return QSize(int(rect.width()), int(std::ceil(l.parentPath.bottom() + kFolderPadY)));
}

void FolderNoteRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const auto* model = qobject_cast<const FolderNotesListModel*>(index.model());
  if (!model) return;
  const FolderNote& note = model->note(index.row());
  const Palette& pal = palette(option);
  const bool rtl = option.direction == Qt::RightToLeft;
  const FolderNoteRowLayout l = rowLayout(option.rect, note, rtl);
  const QColor color = FolderNote::color(note.colorIndex, pal);
  const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (option.state & QStyle::State_MouseOver) p->fillRect(option.rect, pal.surfaceHover);
  p->fillPath(roundedRect(l.colorBar, 2), color);
  paintSymbol(*p, "folder", l.folderSymbol, 9.5, color);
  const QFont nameFont = kitFont(11.5, QFont::Medium);
  p->setFont(nameFont);
  p->setPen(pal.textPrimary);
  // The extra point of width keeps rounding from eliding a name that just fits.
  p->drawText(l.name, align,
              QFontMetricsF(nameFont).elidedText(Formatters::shownName(folderName(note.folderPath)),
                                                 Qt::ElideRight, l.name.width() + 1));
  if (!l.pin.isNull()) paintSymbol(*p, "pin.fill", l.pin, 8, pal.textTertiary);
  p->setFont(kitFont(10.5));
  p->setPen(pal.textSecondary);
  // The inner save confines the clip to the note text, so the path and chevron below are drawn
  // unclipped.
  p->save();
  p->setClipRect(l.text);
  p->drawText(l.text, align | Qt::TextWordWrap, note.text.trimmed());
  p->restore();
  const QFont pathFont = kitFont(9);
  p->setFont(pathFont);
  p->setPen(pal.textTertiary);
  const QString parent = QDir::toNativeSeparators(QFileInfo(note.folderPath).path());
  p->drawText(l.parentPath, align,
              QFontMetricsF(pathFont).elidedText(parent, Qt::ElideMiddle, l.parentPath.width()));
  paintSymbol(*p, rtl ? "chevron.left" : "chevron.right", l.chevron, 9, pal.textTertiary);
  p->restore();
}

}  // namespace navrillo
