// The module's queue of backup copies: one Transfer per source item, each run as a "transfer" job
// of the module-wide file job queue. A copy to a mounted folder lands in "Navrillo Backups/<stamp>"
// under a hidden temporary name and takes its final name by one rename at the end, so a partial
// copy never looks complete.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>

#include "cloud/accounts.hpp"
#include "cloud/transfer.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {

class TransferManager : public QObject {
  Q_OBJECT
 public:
  struct ExpandedFile {
    QString url;
    QString relativePath;  // the source item's name, then the path inside it, joined with "/"
    qint64 size = 0;       // as the walk read it
    bool operator==(const ExpandedFile& o) const { return url == o.url && relativePath == o.relativePath; }
  };
  // The end of one work: nothing, or an error that is either a cancellation or a described failure.
  struct WorkError {
    QString description;
    bool cancelled = false;
  };
  using WorkResult = std::expected<void, WorkError>;
  using IsCancelled = std::function<bool()>;
  using WorkDone = std::function<void(WorkResult)>;

  static inline const QString kBackupFolder = QStringLiteral("Navrillo Backups");

  // Where an expanded file goes on each kind of remote, for a transfer started at `stamp`. The
  // relative path is written with remoteText, so names that differ in any byte get keys and names
  // of their own.
  static QString objectKey(const QString& prefix, const QString& stamp, const QString& relativePath);
  static QString driveFileName(const QString& relativePath);

  // A local path's bytes as the text of an object key or a Drive name: UTF-8 as it is, each byte
  // that is not part of valid UTF-8 as "%XX", and a "%" followed by two hex digits as "%25". A name
  // in UTF-8 keeps the text it always had unless it holds such a "%"; pathFromRemoteText gives the
  // very bytes back (as NativePath's text), also for keys written before, whose "%" that two hex
  // digits follow is then read as an escape.
  static QString remoteText(const QString& path);
  static QString pathFromRemoteText(const QString& text);
  // The refusal when two files of one backup would be stored under one key or name (each file's
  // path and where it goes), naming both files and the name; nothing when every name is its own.
  static std::optional<QString> nameClash(const QList<QPair<QString, QString>>& destinations);

  explicit TransferManager(CloudAccountStore& store, NativeFileJobCenter& jobs, QObject* parent = nullptr);
  // Releasing the manager cancels every transfer it holds.
  ~TransferManager() override;
  // The local time the runs' stamps are taken from (tests hold it still).
  // An empty clock keeps the one there is.
  void setClock(std::function<QDateTime()> clock) {
    if (clock) clock_ = std::move(clock);
  }

  const QList<Transfer>& transfers() const { return transfers_; }
  qsizetype activeCount() const;
  QList<QUuid> enqueue(const QStringList& sources, const BackupTarget& target, const QString& targetName);
  void cancel(const Transfer& transfer) { cancel(transfer.id); }
  void cancel(const QUuid& id);

  static QString dateStamp();
  static QString dateStamp(const QDateTime& local);
  // The regular files under `url`. What the walk could not read (folders it could not list, then
  // entries it could not examine) is added to `unreadable`: a backup must not pass it over.
  static QList<ExpandedFile> expand(const QString& url, QStringList* unreadable = nullptr);
  // The failure of a source with unreadable parts: their count and the first of them.
  static std::optional<QString> unreadableFailure(const QStringList& unreadable);
  static qint64 fileSize(const QString& url);
  static qint64 totalSize(const QString& url);

 Q_SIGNALS:
  void transfersChanged();

 private:
  void drive(const QUuid& id);
  void update(const QUuid& id, const std::function<void(Transfer&)>& change);
  const Transfer* record(const QUuid& id) const;
  void perform(const Transfer& transfer, std::shared_ptr<FileJobTask> task,
               std::function<void(Transfer::State)> done);
  void copyToMount(const Transfer& transfer, const QString& root, IsCancelled isCancelled, WorkDone done);
  void uploadToS3(const Transfer& transfer, const RemoteAccount& account, IsCancelled isCancelled,
                  WorkDone done);
  void uploadToDrive(const Transfer& transfer, const RemoteAccount& account, IsCancelled isCancelled,
                     WorkDone done);
  // One file on a worker thread: its upload with a progress callback (bytes of this file sent).
  using UploadOne =
      std::function<WorkResult(const ExpandedFile& file, const std::function<void(qint64)>& sent)>;
  // Where a transfer's files go: the account, the run's stamp (taken once the files are known) and
  // each file's key or name, so that no two files go to one place, of one source or of two
  // transfers that share a run (two sources of one name queued together).
  struct Naming {
    QUuid account;
    std::function<QString()> stamp;
    std::function<QString(const ExpandedFile& file)> name;
  };
  // Expands and measures the source, checks and claims its files' names, then sends its files one
  // after another.
  void uploadSource(const QUuid& id, const QString& source, IsCancelled isCancelled, UploadOne one,
                    Naming naming, WorkDone done);
  void uploadNext(const QUuid& id, std::shared_ptr<const QList<ExpandedFile>> files, qsizetype index,
                  qint64 done, IsCancelled isCancelled, UploadOne one, WorkDone finished);

  CloudAccountStore& store_;
  NativeFileJobCenter& jobs_;
  QList<Transfer> transfers_;
  QSet<QUuid> cancelledIDs_;
  QHash<QUuid, std::shared_ptr<FileCancellationFlag>> cancellationFlags_;
  QHash<QUuid, std::shared_ptr<FileJobCaller>> runningTasks_;
  // The names the uploads of each account's newest run claimed, with that run's stamp.
  struct RunNames {
    QString stamp;
    QList<QPair<QString, QString>> files;  // (file, name)
  };
  QHash<QUuid, RunNames> runNames_;
  std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
};

}  // namespace navrillo
