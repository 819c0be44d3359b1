// The list adapters and delegates of the server files browser: one pane's rows after its search
// filter (diffed by path, so scroll position and selection survive a reload) and the job queue's rows.
// A pane's list holds no rows of its own: the rows it shows are indices into the model's listing,
// which it shares (the same buffers, not a copy).
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <limits>

#include "embedding/server_files_model.hpp"
#include "foundation/keyed_list_model.hpp"
#include "tools/job_queue.hpp"

namespace navrillo::detail {

// A row is an index into one of two listings, the one the view shows and, while a reload's diff is
// applied, the new one: the top bit of a row names its listing, and the two trade places at each
// reload.
class ServerRowsModel : public KeyedListModel<quint32, QString> {
  Q_OBJECT
 public:
  enum Role { PathRole = Qt::UserRole + 1, IsDirRole, IsSymlinkRole, SizeRole };
  ServerRowsModel(NativeServerFilesModel& model, bool remote, QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QStringView path(int index) const;
  bool isDir(int index) const;
  void setSearch(const QString& text);
  // The rows of `rows` whose name holds the search text, ignoring case, in their order.
  static QList<quint32> filtered(const NativeFileRows& rows, const QString& search);

 protected:
  QString keyOf(const quint32& entry) const override { return rowsOf(entry).path(entry & ~kMark).toString(); }
  // Every run is followed, however many: the selection stays on its rows over any reload.
  qsizetype maxRuns() const override { return std::numeric_limits<qsizetype>::max(); }

 private:
  void reload();

  QPointer<NativeServerFilesModel> model_;
  const bool remote_;
  QString search_;
  static constexpr quint32 kMark = 0x80000000u;
  const NativeFileRows& rowsOf(quint32 entry) const { return listings_[entry & kMark ? 1 : 0]; }

  // The model's listings the rows index (shared with it, not copied); the one the rows shown index
  // and the one a reload fills in.
  NativeFileRows listings_[2];
  quint32 shownMark_ = 0;
};

// A tooltip that shows `text` as it is: a file name or a core's sentence is never read as markup.
QString plainToolTip(const QString& text);

// The transfer queue by job: a queue change moves, inserts, removes or redraws the rows it touches,
// so the selection and the scroll position stay on their jobs.
class ServerJobsModel : public KeyedListModel<NativeFileJobCenter::Job, QUuid> {
  Q_OBJECT
 public:
  enum Role { IdRole = Qt::UserRole + 1, StateRole, FinishedRole };
  explicit ServerJobsModel(NativeFileJobCenter& center, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 protected:
  QUuid keyOf(const NativeFileJobCenter::Job& job) const override { return job.id; }

 private:
  void reload();
  QPointer<NativeFileJobCenter> center_;
};

class ServerRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A job row; a press on its cancel mark cancels the job in the queue.
class ServerJobDelegate : public QStyledItemDelegate {
 public:
  ServerJobDelegate(NativeFileJobCenter& center, QObject* parent)
      : QStyledItemDelegate(parent), center_(&center) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  QPointer<NativeFileJobCenter> center_;
};

}  // namespace navrillo::detail
