// The two lists of the transfers panel: the file job queue's jobs (label, route, state, progress and
// a cancel button while unfinished) and the URL downloads (state icon, file name, host, status text,
// a reveal button once saved, progress while the size is known). Models keyed by id, delegates that
// paint from geometry functions and report their buttons' clicks.
#pragma once

#include <QStyledItemDelegate>
#include <optional>

#include "cloud/downloads.hpp"
#include "foundation/keyed_list_model.hpp"
#include "foundation/theme.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {

class LocalizationManager;

class JobListModel : public KeyedListModel<NativeFileJobCenter::Job, QUuid> {
 public:
  using KeyedListModel::KeyedListModel;
  QVariant data(const QModelIndex& index, int role) const override;

 protected:
  QUuid keyOf(const NativeFileJobCenter::Job& row) const override { return row.id; }
};

struct JobRow {
  struct Geometry {
    QRectF label, route, state;
    std::optional<QRectF> progress, cancel;
  };
  // The route: source, an arrow and the target.
  static QString route(const NativeFileJobCenter::Job& job);
  // The job's state text at `now` (NativeFileJobCenter::Job::stateText).
  static QString stateText(const NativeFileJobCenter::Job& job, const QDateTime& now);
  static Geometry geometry(const QRectF& rect, const NativeFileJobCenter::Job& job, bool rtl);
  static double height(const NativeFileJobCenter::Job& job, double width);
};

class JobRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  // "Cancel transfer" over the cancel button.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
 Q_SIGNALS:
  void cancelClicked(const QUuid& id);
};

class DownloadListModel : public KeyedListModel<DownloadManager::Job, QUuid> {
 public:
  using KeyedListModel::KeyedListModel;
  QVariant data(const QModelIndex& index, int role) const override;

 protected:
  QUuid keyOf(const DownloadManager::Job& row) const override { return row.id; }
};

struct DownloadRow {
  struct Geometry {
    QRectF icon, name, host, status;
    std::optional<QRectF> reveal, progress;
  };
  static QString icon(const DownloadManager::Job& job);
  static QString statusText(const DownloadManager::Job& job, const LocalizationManager& texts);
  static QColor statusColor(const DownloadManager::Job::State& state, const Palette& palette);
  static QString host(const DownloadManager::Job& job);
  static Geometry geometry(const QRectF& rect, const DownloadManager::Job& job, const QString& status,
                           bool rtl);
  static double height(const DownloadManager::Job& job);
};

class DownloadRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  DownloadRowDelegate(const LocalizationManager& texts, QObject* parent)
      : QStyledItemDelegate(parent), texts_(texts) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  // "Show in Panel" over the reveal button.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
 Q_SIGNALS:
  void revealClicked(const QString& path);

 private:
  const LocalizationManager& texts_;
};

// The role that carries a row's record.
inline constexpr int kRecordRole = Qt::UserRole + 41;

}  // namespace navrillo

Q_DECLARE_METATYPE(navrillo::NativeFileJobCenter::Job)
Q_DECLARE_METATYPE(navrillo::DownloadManager::Job)
