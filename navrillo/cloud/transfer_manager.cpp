#include "cloud/transfer_manager.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <cerrno>
#include <cstring>

#include "cloud/file_ops.hpp"
#include "foundation/background.hpp"
#include "foundation/file_system.hpp"
#include "tools/tree_walk.hpp"

namespace navrillo {

namespace {

QString quotedName(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

// mkdir -p that reports the errno of the component that could not be made.
int makePath(const QString& path) {
  const QByteArray full = QFile::encodeName(QDir::cleanPath(path));
  for (qsizetype i = 1; i <= full.size(); ++i) {
    if (i != full.size() && full[i] != '/') continue;
    const QByteArray part = full.left(i);
    if (::mkdir(part.constData(), 0777) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return err == EEXIST ? ENOTDIR : err;
  }
  return 0;
}

}  // namespace

TransferManager::TransferManager(CloudAccountStore& store, NativeFileJobCenter& jobs, QObject* parent)
    : QObject(parent), store_(store), jobs_(jobs) {}

TransferManager::~TransferManager() {
  const QList<Transfer> all = transfers_;
  for (const Transfer& t : all) cancel(t.id);
}

qsizetype TransferManager::activeCount() const {
  return std::count_if(transfers_.begin(), transfers_.end(), [](const Transfer& t) { return !t.state.isFinished(); });
}

QList<QUuid> TransferManager::enqueue(const QStringList& sources, const BackupTarget& target,
                                      const QString& targetName) {
  QList<QUuid> ids;
  for (const QString& source : sources) {
    Transfer t;
    t.id = QUuid::createUuid();
    t.source = source;
    t.target = target;
    t.targetName = targetName;
    ids.append(t.id);
    transfers_.append(t);
    runningTasks_.insert(t.id, std::make_shared<FileJobCaller>());
    // Submitted from the event loop, in queueing order, as a task of its own.
    QPointer<TransferManager> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id = t.id] {
          if (self) self->drive(id);
        },
        Qt::QueuedConnection);
  }
  if (!sources.isEmpty()) Q_EMIT transfersChanged();
  return ids;
}

const Transfer* TransferManager::record(const QUuid& id) const {
  for (const Transfer& t : transfers_)
    if (t.id == id) return &t;
  return nullptr;
}

void TransferManager::update(const QUuid& id, const std::function<void(Transfer&)>& change) {
  for (Transfer& t : transfers_) {
    if (t.id != id) continue;
    const Transfer::State before = t.state;
    change(t);
    // A finished state is never left; late progress may still land.
    if (before.isFinished()) t.state = before;
    Q_EMIT transfersChanged();
    jobs_.updateProgress(id, t.transferred, t.total);
    return;
  }
}

void TransferManager::drive(const QUuid& id) {
  const Transfer* t = record(id);
  if (!t) return;
  const std::shared_ptr<FileJobCaller> caller = runningTasks_.value(id);
  QPointer<TransferManager> self(this);
  auto operation = [self, id](std::shared_ptr<FileJobTask> task) {
    if (!self) return task->failCancelled();
    self->update(id, [](Transfer& r) {
      r.state = {Transfer::StateCase::running, {}};
      r.startedAt = QDateTime::currentDateTime();
    });
    const Transfer* current = self->record(id);
    if (!current) return task->failCancelled();
    self->perform(*current, task, [task](Transfer::State state) {
      switch (state.value) {
        case Transfer::StateCase::completed: return task->succeed();
        case Transfer::StateCase::cancelled: return task->failCancelled();
        case Transfer::StateCase::failed: return task->fail(state.failure);
        default: return task->fail(QStringLiteral("Transfer ended without a result."));
      }
    });
  };
  auto completion = [self, id](FileJobResult result) {
    if (!self) return;
    const QDateTime now = QDateTime::currentDateTime();
    self->update(id, [&](Transfer& r) {
      if (result) {
        r.state = {Transfer::StateCase::completed, {}};
        if (r.total > 0) r.transferred = r.total;
      } else if (result.error().isCancellation) {
        r.state = {Transfer::StateCase::cancelled, {}};
      } else {
        r.state = Transfer::State::failed(result.error().localizedDescription);
      }
      if (!r.finishedAt) r.finishedAt = now;
    });
    self->runningTasks_.remove(id);
  };
  jobs_.perform(id, QFileInfo(t->source).fileName(), t->source, t->targetName, NativeFileJobCenter::Kind::transfer,
                std::move(operation), std::move(completion), caller);
}

void TransferManager::perform(const Transfer& transfer, std::shared_ptr<FileJobTask> task,
                              std::function<void(Transfer::State)> done) {
  auto flag = std::make_shared<FileCancellationFlag>();
  cancellationFlags_.insert(transfer.id, flag);
  if (cancelledIDs_.contains(transfer.id)) flag->set();
  std::weak_ptr<FileJobTask> weakTask = task;
  IsCancelled isCancelled = [flag, weakTask] {
    if (flag->isSet()) return true;
    const auto t = weakTask.lock();
    return !t || t->isCancelled();
  };
  QPointer<TransferManager> self(this);
  const QUuid id = transfer.id;
  WorkDone finished = [self, id, done = std::move(done)](WorkResult result) {
    if (result) {
      done(self && self->cancelledIDs_.contains(id) ? Transfer::State{Transfer::StateCase::cancelled, {}}
                                                    : Transfer::State{Transfer::StateCase::completed, {}});
    } else if (result.error().cancelled) {
      done({Transfer::StateCase::cancelled, {}});
    } else {
      done(Transfer::State::failed(result.error().description));
    }
  };
  if (transfer.target.kind() == BackupTarget::Case::mountPath) {
    copyToMount(transfer, transfer.target.path(), std::move(isCancelled), std::move(finished));
    return;
  }
  const std::optional<RemoteAccount> account = store_.account(transfer.target.account());
  if (!account) return finished(std::unexpected(WorkError{QStringLiteral("account not found"), false}));
  uploadToRemote(transfer, *account, std::move(isCancelled), std::move(finished));
}

void TransferManager::uploadToRemote(const Transfer&, const RemoteAccount&, IsCancelled, WorkDone done) {
  done(std::unexpected(WorkError{QStringLiteral("Uploads to remote accounts are not supported in this build yet"), false}));
}

void TransferManager::copyToMount(const Transfer& transfer, const QString& root, IsCancelled isCancelled,
                                  WorkDone done) {
  const QString folder = QDir::cleanPath(root) + QLatin1Char('/') + kBackupFolder + QLatin1Char('/') + dateStamp();
  const QString source = transfer.source;
  const QUuid id = transfer.id;
  QPointer<TransferManager> self(this);
  detached([source] { return totalSize(source); },
           [self, id, folder, source, isCancelled, done](qint64 total) {
             if (!self) return done(std::unexpected(WorkError{{}, true}));
             self->update(id, [total](Transfer& r) { r.total = total; });
             const QString final = FileSystemService::uniqueURL(folder + QLatin1Char('/') + QFileInfo(source).fileName());
             const QString temp = folder + QLatin1Char('/') + QLatin1Char('.') + QFileInfo(final).fileName() +
                                  QStringLiteral(".partial-") + uuidText(id);
             detached(
                 [folder, source, temp]() -> QString {
                   if (const int err = makePath(folder))
                     return QStringLiteral("The folder %1 could not be created: %2").arg(quotedName(folder), systemErrorText(err));
                   if (const int err = FileSystemService::copyTree(source, temp))
                     return QStringLiteral("%1 could not be copied: %2")
                         .arg(quotedName(QFileInfo(source).fileName()), systemErrorText(err));
                   return {};
                 },
                 [self, id, temp, final, isCancelled, done](QString failure) {
                   if (!failure.isEmpty()) return done(std::unexpected(WorkError{failure, false}));
                   if (isCancelled()) {
                     FileSystemService::removeTree(temp);
                     return done(std::unexpected(WorkError{{}, true}));
                   }
                   const auto renamed = moveToFreeName(temp, final, [final] { return FileSystemService::uniqueURL(final); });
                   if (!renamed)
                     return done(std::unexpected(WorkError{
                         QStringLiteral("%1 could not be renamed: %2").arg(quotedName(QFileInfo(temp).fileName()),
                                                                           systemErrorText(renamed.error())),
                         false}));
                   if (self) self->update(id, [](Transfer& r) { r.transferred = r.total; });
                   done({});
                 });
           });
}

void TransferManager::cancel(const QUuid& id) {
  cancelledIDs_.insert(id);
  if (auto flag = cancellationFlags_.value(id)) flag->set();
  jobs_.cancel(id);
  if (auto caller = runningTasks_.value(id)) caller->cancel();
  const Transfer* t = record(id);
  if (t && t->state.value == Transfer::StateCase::queued)
    update(id, [](Transfer& r) { r.state = {Transfer::StateCase::cancelled, {}}; });
}

QString TransferManager::dateStamp() { return dateStamp(QDateTime::currentDateTime()); }

QString TransferManager::dateStamp(const QDateTime& local) {
  return QLocale::c().toString(local.toLocalTime(), QStringLiteral("yyyy-MM-dd HH.mm.ss"));
}

QList<TransferManager::ExpandedFile> TransferManager::expand(const QString& url) {
  QList<ExpandedFile> out;
  const QFileInfo info(url);
  if (!info.exists()) return out;
  if (!info.isDir()) {
    out.append({url, info.fileName(), info.size()});
    return out;
  }
  const QString base = info.fileName();
  TreeWalkOptions options;
  options.skipHidden = false;
  walkTree(url, options, [&](const TreeEntry& e) {
    if (e.type == TreeEntry::Type::file) out.append({e.path, base + QLatin1Char('/') + e.relative, e.size});
    return true;
  });
  return out;
}

qint64 TransferManager::fileSize(const QString& url) {
  const QFileInfo info(url);
  return info.exists() ? info.size() : 0;
}

qint64 TransferManager::totalSize(const QString& url) {
  qint64 sum = 0;
  for (const ExpandedFile& f : expand(url)) sum += f.size;
  return sum;
}

}  // namespace navrillo
