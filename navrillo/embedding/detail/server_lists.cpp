/*
 * Feeds and draws two lists: the rows of one side of a server file listing, and the jobs of the
 * file job queue. The row model holds numbers rather than file data, each an index into one of two
 * kept listings, with the kMark bit telling which. A changed listing or search text leads to
 * reload, which diffs old rows against new ones by path and then swaps the listings. The job model
 * copies the center's jobs whenever they change. The delegates read both models through roles, and
 * the job delegate also turns a click on the cancel symbol into a cancel call.
 */
#include "embedding/detail/server_lists.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTimeZone>
#include <QWidget>
#include <utility>

#include "embedding/server_files_view.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/row_diff.hpp"

namespace navrillo::detail {
namespace {

Palette paletteOf(const QStyleOptionViewItem& option) {
  return environmentPalette(option.widget);
}

}  // namespace

// The base class gets the unfiltered rows without a mark, so they index listings_[0], which has to
// be filled from the same side of the model before a row is read.
ServerRowsModel::ServerRowsModel(NativeServerFilesModel& model, bool remote, QObject* parent)
    : KeyedListModel(filtered(model.rows(remote), {}), parent), model_(&model), remote_(remote) {
  listings_[0] = model.rows(remote);
  // The signal's argument names the side that changed; a change on the other side leaves this list
  // alone.
  connect(&model, &NativeServerFilesModel::rowsChanged, this, [this](bool remote) {
    if (remote == remote_) reload();
  });
}

// The mark in the entry picks the listing and the remaining bits are the row in it. The result is
// a view that owns no text, so it must not be kept past a reload, which drops the old listing.
QStringView ServerRowsModel::path(int index) const {
  return rowsOf(rows()[index]).path(rows()[index] & ~kMark);
}

bool ServerRowsModel::isDir(int index) const {
  return rowsOf(rows()[index]).isDir(rows()[index] & ~kMark);
}

// An invalid index, or one that belongs to another model, gives an empty QVariant, as does a role
// not handled here.
QVariant ServerRowsModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const quint32 entry = this->rows()[index.row()];
  const NativeFileRows& rows = rowsOf(entry);
  const qsizetype at = entry & ~kMark;
  switch (role) {
    case Qt::DisplayRole:
      return rows.name(at).toString();
    case PathRole:
      return rows.path(at).toString();
    case IsDirRole:
      return rows.isDir(at);
    case IsSymlinkRole:
      return rows.isSymlink(at);
    case SizeRole:
      return QVariant::fromValue(rows.byteSize(at));
    default:
      return {};
  }
}

// Returns the indices of the matching rows in listing order, comparing names and not whole paths.
// For the names "a.txt", "b.png" and "A.md", the search "a" gives 0 and 2. The indices have to
// stay below kMark, because reload puts the mark into the same number.
QList<quint32> ServerRowsModel::filtered(const NativeFileRows& rows, const QString& search) {
  QList<quint32> out;
  // Without a search every row is kept, so the full size is known; with one, the list grows by its
  // matches and squeeze gives back the spare room.
  out.reserve(search.isEmpty() ? rows.size() : 0);
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (search.isEmpty() || rows.name(i).contains(search, Qt::CaseInsensitive)) out.append(quint32(i));
  out.squeeze();
  return out;
}

// Filtering starts again from the model's whole listing, so shortening the search brings rows
// back.
void ServerRowsModel::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  reload();
}

// Once the model is gone, the list keeps the rows and the listing it last had. Otherwise the new
// listing goes into the slot not in use: with shownMark_ 0, the shown entry 5 means row 5 of
// listings_[0], and the new entry kMark | 5 means row 5 of listings_[1]. The next reload goes the
// other way.
void ServerRowsModel::reload() {
  if (!model_) return;
  // While the list follows the diff, the rows still shown index the listing it showed and the rows
  // it inserts or redraws index the model's new one, under the other mark.
  const quint32 mark = shownMark_ ^ kMark;
  NativeFileRows& incoming = listings_[mark ? 1 : 0];
  incoming = model_->rows(remote_);
  QList<quint32> next = filtered(incoming, search_);
  const QList<quint32>& shown = rows();
  // Paths decide which rows are the same entry, and sameRow tells whether such a row has to be
  // redrawn.
  const RowDiff diff = diffByKey(
      shown.size(), next.size(), [&](qsizetype i) { return path(int(i)); },
      [&](qsizetype j) { return incoming.path(next[j]); },
      [&](qsizetype i, qsizetype j) {
        return rowsOf(shown[i]).sameRow(shown[i] & ~kMark, incoming, next[j]);
      });
  // The marks go in only after the diff, whose callbacks use next[j] as a plain index into the
  // incoming listing.
  for (quint32& entry : next) entry |= mark;
  apply(diff, next);
  // Every row indexes the new listing now: the old one is let go.
  listings_[shownMark_ ? 1 : 0] = {};
  shownMark_ = mark;
}

// Qt shows a tooltip that looks like markup as rich text. Converting it first keeps a name such as
// "<b>x</b>" readable letter by letter, and lets long lines wrap.
QString plainToolTip(const QString& text) {
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

ServerJobsModel::ServerJobsModel(NativeFileJobCenter& center, QObject* parent)
    : KeyedListModel(parent), center_(&center) {
  setRows(center.jobs());
  connect(&center, &NativeFileJobCenter::jobsChanged, this, &ServerJobsModel::reload);
}

QVariant ServerJobsModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const NativeFileJobCenter::Job& job = rows()[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return job.label;
    case IdRole:
      return job.id;
    case StateRole:
      // The text is worked out against the current time at each read, so it is as fresh as the
      // last repaint.
      return job.stateText(QDateTime::currentDateTimeUtc());
    case Qt::ToolTipRole:
      // The row has room for a line: a failure's whole sentence can be read here.
      return plainToolTip(job.label + QStringLiteral("\n") + job.stateText(QDateTime::currentDateTimeUtc()));
    case FinishedRole:
      return job.state.isFinished();
    default:
      return {};
  }
}

// Without a center the list becomes empty.
void ServerJobsModel::reload() {
  setRows(center_ ? center_->jobs() : QList<NativeFileJobCenter::Job>{});
}

void ServerRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const Palette pal = paletteOf(option);
  const bool selected = option.state & QStyle::State_Selected;
  const bool isDir = index.data(ServerRowsModel::IsDirRole).toBool();
  const bool isLink = index.data(ServerRowsModel::IsSymlinkRole).toBool();
  const bool rtl = option.direction == Qt::RightToLeft;
  // A folder has no size to show, so the layout is asked for a size column only for other rows.
  const auto layout = NativeServerFilesView::rowLayout(QRectF(option.rect), !isDir, rtl);
  const auto leading = QStyle::visualAlignment(option.direction, Qt::AlignLeft);
  const auto trailing = QStyle::visualAlignment(option.direction, Qt::AlignRight);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->fillRect(option.rect, selected ? pal.selection : pal.surface);
  // The folder test comes first: a row that is both a folder and a link gets the folder symbol.
  const QString symbol = isDir    ? QStringLiteral("folder")
                         : isLink ? QStringLiteral("link")
                                  : QStringLiteral("doc");
  paintSymbol(*p, symbol, layout.icon, 13, selected ? pal.textOnSelection : pal.accent);
  p->setFont(kitFont(13));
  p->setPen(selected ? pal.textOnSelection : pal.textPrimary);
  // The metrics are those of the font set just above, so setFont has to come before this. The cut
  // to int rounds the width down, which keeps the text inside its rectangle.
  const QString name = p->fontMetrics().elidedText(Formatters::shownName(index.data().toString()),
                                                   Qt::ElideRight, int(layout.name.width()));
  p->drawText(layout.name, Qt::AlignVCenter | leading, name);
  if (!isDir) {
    p->setFont(kitFont(11));
    p->setPen(selected ? pal.textOnSelection : pal.textSecondary);
    p->drawText(layout.size, Qt::AlignVCenter | trailing,
                Formatters::bytes(index.data(ServerRowsModel::SizeRole).value<quint64>()));
  }
  p->restore();
}

QSize ServerRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {200, 26};
}

void ServerJobDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const Palette pal = paletteOf(option);
  const auto layout = NativeServerFilesView::jobRowLayout(QRectF(option.rect),
                                                          index.data(ServerJobsModel::FinishedRole).toBool(),
                                                          option.direction == Qt::RightToLeft);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setFont(kitFont(12));
  p->setPen(pal.textPrimary);
  // Eliding in the middle keeps both the start and the end of a long label visible.
  p->drawText(
      layout.label, Qt::AlignVCenter | QStyle::visualAlignment(option.direction, Qt::AlignLeft),
      p->fontMetrics().elidedText(index.data().toString(), Qt::ElideMiddle, int(layout.label.width())));
  p->setFont(kitFont(11));
  p->setPen(pal.textSecondary);
  p->drawText(layout.state, Qt::AlignVCenter | QStyle::visualAlignment(option.direction, Qt::AlignRight),
              p->fontMetrics().elidedText(index.data(ServerJobsModel::StateRole).toString(), Qt::ElideRight,
                                          int(layout.state.width())));
  if (!layout.cancel.isEmpty())
    paintSymbol(*p, QStringLiteral("xmark.circle"), layout.cancel, 12, pal.textSecondary);
  p->restore();
}

QSize ServerJobDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {200, 22};
}

// Acts on the release of a mouse button and works out the layout from the same inputs as paint, so
// the area that reacts is the one where the symbol is drawn. A job without a cancel rectangle, or
// a click elsewhere in the row, returns false and leaves the event to the view.
bool ServerJobDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease || !center_) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const auto layout = NativeServerFilesView::jobRowLayout(QRectF(option.rect),
                                                          index.data(ServerJobsModel::FinishedRole).toBool(),
                                                          option.direction == Qt::RightToLeft);
  if (layout.cancel.isEmpty() || !layout.cancel.contains(mouse->position())) return false;
  center_->cancel(index.data(ServerJobsModel::IdRole).toUuid());
  return true;
}

}  // namespace navrillo::detail
