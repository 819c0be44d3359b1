/*
 * Runs a browser with a server folder on one side and a local one on the other, through
 * asynchronous commands. start() asks for the rights, opens the server session and finds the local
 * home, then hands over to refresh(), which replaces both listings together. Callbacks that touch
 * the model hold a QPointer to it, and most also compare the generation they began with; start()
 * and stop() raise that number, which makes older results stale. Transfers run one file at a time
 * through the job queue while busy_ is set.
 */
#include "embedding/server_files_model.hpp"

#include <QPointer>
#include <QUuid>
#include <algorithm>

#include "embedding/freed_memory.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {
namespace {

const QString kServerId = QStringLiteral("serverId");
const QString kContextToken = QStringLiteral("contextToken");
constexpr qsizetype kLargeListing = 10000;

// The error of a reply or of its decoding, for the banner.
template <class T>
std::expected<T, FilesError> decoded(const FilesReply& reply,
                                     std::expected<T, FilesError> (*decode)(const QByteArray&)) {
  if (!reply) return std::unexpected(reply.error());
  return decode(*reply);
}

}  // namespace

// One transfer in progress, shared by the callbacks runBatch() leaves behind. rows[i] is copied to
// targets[i], so the two lists must grow together; transfer() fills them and nothing changes them
// afterwards.
struct NativeServerFilesModel::Batch {
  bool download = false;
  bool replace = false;
  // The model's generation when the batch began. A different number later means start() or stop()
  // ran, and the batch then ends without touching busy_ or the listings.
  qint64 generation = 0;
  QList<NativeFileRow> rows;
  QStringList targets;
  std::shared_ptr<FileJobCaller> task;
};

NativeServerFilesModel::NativeServerFilesModel(QString serverId, QString contextToken,
                                               NativeFileJobCenter& jobs, QObject* parent)
    : QObject(parent), serverId_(std::move(serverId)), jobs_(jobs), contextToken_(std::move(contextToken)) {}

NativeServerFilesModel::~NativeServerFilesModel() {
  if (transferTask_) transferTask_->cancel();
}

void NativeServerFilesModel::setSelection(bool remote, const QSet<QString>& paths) {
  QSet<QString>& field = remote ? remoteSelection_ : localSelection_;
  if (field == paths) return;
  field = paths;
  Q_EMIT selectionChanged(remote);
}

void NativeServerFilesModel::setActiveSide(const QString& side) {
  if (side == activeSide_) return;
  activeSide_ = side;
  Q_EMIT activeSideChanged();
}

void NativeServerFilesModel::setError(const std::optional<QString>& text) {
  if (text == error_) return;
  error_ = text;
  Q_EMIT errorChanged();
}

void NativeServerFilesModel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  Q_EMIT busyChanged();
}

void NativeServerFilesModel::setPath(bool remote, const QString& path) {
  QString& field = remote ? remotePath_ : localPath_;
  if (field == path) return;
  field = path;
  Q_EMIT pathChanged(remote);
}

QList<NativeFileRow> NativeServerFilesModel::selectedRows(bool remote) const {
  QList<NativeFileRow> out;
  const QSet<QString>& chosen = selection(remote);
  if (chosen.isEmpty()) return out;
  const NativeFileRows& all = rows(remote);
  // Walking the rows gives the result the order of the listing, and a chosen path that is no
  // longer listed drops out. fromRawData wraps the row's characters without a copy, which is
  // enough for a look-up that ends at once.
  for (qsizetype i = 0; i < all.size(); ++i)
    if (const QStringView path = all.path(i); chosen.contains(QString::fromRawData(path.data(), path.size())))
      out.append(all.at(i));
  return out;
}

std::optional<QString> NativeServerFilesModel::transferRefusal(bool remote) const {
  QStringList over;
  for (const NativeFileRow& row : selectedRows(remote))
    if (!row.isDir && row.size > kTransferCap) over << row.name;
  if (over.isEmpty()) return std::nullopt;
  // Names the first file over the cap and counts the rest: one gives “a is”, two “a and 1 other
  // are”, three “a and 2 others are”. A file of exactly 67108864 bytes passes, since the test
  // above is greater-than.
  const QString names = over.size() == 1
                            ? over.front()
                            : over.front() + QStringLiteral(" and ") + QString::number(over.size() - 1) +
                                  (over.size() == 2 ? QStringLiteral(" other") : QStringLiteral(" others"));
  return names + (over.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are")) +
         QStringLiteral(" larger than 64 MiB, the most one transfer carries. Select smaller files.");
}

QString NativeServerFilesModel::call(const QString& command, const QJsonObject& args,
                                     NativeFilesRPC::Completion done) {
  QJsonObject full{{kServerId, serverId_}, {kContextToken, contextToken_}};
  for (auto it = args.begin(); it != args.end(); ++it) full.insert(it.key(), it.value());
  return NativeFilesRPC::call(command, full, std::move(done));
}

void NativeServerFilesModel::start(std::function<void()> done) {
  // Raising the number first makes replies to an earlier start() stale. The three requests below
  // run in a chain, each sent from the reply to the one before, so a failed step ends it.
  const qint64 g = ++generation_;
  setBusy(true);
  QPointer<NativeServerFilesModel> self(this);
  auto finish = [done] {
    if (done) done();
  };
  // A stale run neither shows its error nor lowers busy_, which may by then belong to a newer run;
  // its done callback is still called.
  auto failed = [self, g, finish](const FilesError& e) {
    if (self && self->generation_ == g) {
      self->setError(e.localizedDescription);
      self->setBusy(false);
    }
    finish();
  };
  call(QStringLiteral("permissions"), {}, [=](FilesReply reply) {
    if (!self) return;
    auto permissions = decoded(reply, decodePermissions);
    if (!permissions) return failed(permissions.error());
    self->call(QStringLiteral("sftp_open"), {}, [=, p = *permissions](FilesReply reply) {
      if (!self) return;
      auto remote = decoded(reply, decodeText);
      if (!remote) return failed(remote.error());
      self->call(QStringLiteral("local_home"), {}, [=, r = *remote](FilesReply reply) {
        if (!self) return;
        auto local = decoded(reply, decodeText);
        if (!local) return failed(local.error());
        // Nothing is stored until all three replies are in and the run is still current, so a
        // start that fails half way leaves the old rights, roots and paths in place.
        if (self->generation_ != g) return finish();
        self->member_ = p.member;
        self->writable_ = p.writable;
        Q_EMIT self->permissionsChanged();
        self->remoteRoot_ = r;
        self->localRoot_ = *local;
        self->setPath(true, r);
        self->setPath(false, *local);
        // refresh() calls back after a failed listing too, so busy_ is lowered either way, unless
        // the generation has moved on.
        self->refresh([self, g, finish] {
          if (self && self->generation_ == g) self->setBusy(false);
          finish();
        });
      });
    });
  });
}

void NativeServerFilesModel::refresh(std::function<void()> done) {
  const qint64 g = generation_;
  QPointer<NativeServerFilesModel> self(this);
  auto finish = [done] {
    if (done) done();
  };
  call(QStringLiteral("sftp_list"), {{QStringLiteral("path"), remotePath_}}, [=](FilesReply reply) {
    if (!self) return;
    auto remote = decoded(reply, decodeRows);
    if (!remote) {
      if (self->generation_ == g) self->setError(remote.error().localizedDescription);
      return finish();
    }
    // The local folder is asked for once the server's listing has decoded. Both sides are stored
    // in this last callback, so a failure of either one leaves both old listings standing.
    self->call(QStringLiteral("local_list"), {{QStringLiteral("path"), self->localPath_}},
               [=, r = *remote](FilesReply reply) {
                 if (!self) return;
                 auto local = decoded(reply, decodeRows);
                 if (self->generation_ != g) return finish();
                 if (!local) {
                   self->setError(local.error().localizedDescription);
                   return finish();
                 }
                 self->remoteRows_ = sorted(r);
                 self->localRows_ = sorted(*local);
                 Q_EMIT self->rowsChanged(true);
                 Q_EMIT self->rowsChanged(false);
                 // The old selections name paths of the old rows. They are emptied after both
                 // listings are in place, so the handlers of selectionChanged already see the new
                 // rows.
                 self->setSelection(true, {});
                 self->setSelection(false, {});
                 self->setError(std::nullopt);
                 // Decoding a large reply leaves most of the memory it took freed in small blocks.
                 if (self->remoteRows_.size() + self->localRows_.size() >= kLargeListing)
                   giveBackFreedMemory();
                 finish();
               });
  });
}

void NativeServerFilesModel::stop() {
  // Raised before the cancel, so that whatever the cancelled batch reports back already counts as
  // stale: no error text, no refresh, no next file.
  ++generation_;
  if (transferTask_) transferTask_->cancel();
  call(QStringLiteral("sftp_close"), {}, [](FilesReply) {});
}

void NativeServerFilesModel::navigate(const QString& path, bool remote, std::function<void()> done) {
  setPath(remote, path);
  refresh(std::move(done));
}

void NativeServerFilesModel::up(bool remote, std::function<void()> done) {
  const QString current = path(remote);
  // A member cannot climb above the root that start() received. Others may go on up to “/”, whose
  // parent is “/” again.
  if (member_ && current == root(remote)) {
    if (done) done();
    return;
  }
  navigate(parentPath(current), remote, std::move(done));
}

void NativeServerFilesModel::transfer(bool remote) {
  if (busy_) return;
  if (!remote && !writable_) return;
  const QList<NativeFileRow> chosen = selectedRows(remote);
  if (chosen.isEmpty()) return;
  if (std::any_of(chosen.begin(), chosen.end(), [](const NativeFileRow& r) { return r.isDir; })) {
    setError(kFolderTransfer);
    return;
  }
  // A listing's names become path components on the other side: one that is not a single name
  // would land somewhere else than the folder the user chose.
  const QString destination = path(!remote);
  QStringList targets;
  // Every target is worked out before a job starts, so one bad name stops the transfer with
  // nothing copied, and targets[i] stays the partner of chosen[i].
  for (const NativeFileRow& row : chosen) {
    auto target = childPath(destination, row.name);
    if (!target) {
      setError(QStringLiteral("“%1” cannot be copied: its name is not a single file name.").arg(row.name));
      return;
    }
    targets.append(*target);
  }
  QSet<QString> existing;
  const NativeFileRows& there = rows(!remote);
  // Names are compared exactly, upper and lower case apart, with the other side's last listing. A
  // folder of the same name counts as a collision as well.
  for (qsizetype i = 0; i < there.size(); ++i) existing.insert(there.name(i).toString());
  int collisions = 0;
  for (const NativeFileRow& row : chosen) collisions += existing.contains(row.name) ? 1 : 0;
  bool replace = false;
  if (collisions > 0) {
    const auto answer = dialogs_ ? dialogs_->askCollision(collisions) : ServerFilesDialogs::Collision::cancel;
    if (answer == ServerFilesDialogs::Collision::cancel) return;
    replace = answer == ServerFilesDialogs::Collision::replace;
  }
  auto batch = std::make_shared<Batch>();
  batch->download = remote;
  batch->replace = replace;
  for (qsizetype i = 0; i < chosen.size(); ++i) {
    // Skipping drops the row and its target together. With a, b and c chosen and b already there,
    // the batch holds a and c; if all three were there it would be empty, and transfer() returns
    // before busy_ is set.
    if (!replace && existing.contains(chosen[i].name)) continue;
    batch->rows.append(chosen[i]);
    batch->targets.append(targets[i]);
  }
  if (batch->rows.isEmpty()) return;
  batch->generation = generation_;
  batch->task = std::make_shared<FileJobCaller>();
  setBusy(true);
  transferTask_ = batch->task;
  runBatch(batch, 0);
}

void NativeServerFilesModel::runBatch(std::shared_ptr<Batch> batch, qsizetype index) {
  // The batch ends when no file is left, when it is cancelled or when the generation has moved on.
  // While the generation still holds, busy_ is lowered and both sides are listed again; otherwise
  // neither is touched.
  if (index >= batch->rows.size() || batch->task->isCancelled() || generation_ != batch->generation) {
    if (generation_ == batch->generation) {
      setBusy(false);
      refresh();
    }
    return;
  }
  const NativeFileRow& row = batch->rows[index];
  const QString& target = batch->targets[index];
  const QString label =
      row.name + QStringLiteral(" · ") +
      (batch->download ? QStringLiteral("Server → This computer") : QStringLiteral("This computer → Server"));
  // The server id and token are added here because the operation sends its request through
  // NativeFilesRPC directly; call() would need the model to be alive.
  QJsonObject args{{kServerId, serverId_},
                   {kContextToken, contextToken_},
                   {QStringLiteral("remotePath"), batch->download ? row.path : target},
                   {QStringLiteral("localPath"), batch->download ? target : row.path},
                   {QStringLiteral("replaceExisting"), batch->replace}};
  const QString command = batch->download ? QStringLiteral("sftp_download") : QStringLiteral("sftp_upload");
  // The operation outlives the model when the job queue still runs it: it holds its own copies.
  const QUuid jobId = QUuid::createUuid();
  QPointer<NativeFileJobCenter> center(&jobs_);
  auto operation = [command, args, jobId, center](std::shared_ptr<FileJobTask> task) {
    const QString id = NativeFilesRPC::call(
        command, args,
        [task](FilesReply reply) {
          if (reply)
            task->succeed();
          else if (reply.error().isCancellation)
            task->failCancelled();
          else
            task->fail(reply.error().localizedDescription);
        },
        [task, jobId, center](qint64 done, qint64 total) {
          if (center && !task->isCancelled()) center->updateProgress(jobId, done, total);
        });
    // The request's id is known once the call has returned, so the cancel hook is attached last.
    task->onCancel([id] { NativeFilesRPC::cancel(id); });
  };
  QPointer<NativeServerFilesModel> self(this);
  // The completion of one job starts the next index, which keeps the batch to one file at a time.
  // A failed file sets the error text and the batch goes on with the one after it.
  jobs_.perform(
      jobId, label, row.path, target, NativeFileJobCenter::Kind::server, operation,
      [self, batch, index](FileJobResult result) {
        if (!self) return;
        if (!result && self->generation_ == batch->generation)
          self->setError(result.error().localizedDescription);
        self->runBatch(batch, index + 1);
      },
      batch->task);
}

void NativeServerFilesModel::namedOperation(bool remote, bool rename) {
  if (remote && !writable_) return;
  const QList<NativeFileRow> chosen = selectedRows(remote);
  const std::optional<NativeFileRow> found = chosen.isEmpty() ? std::nullopt : std::optional(chosen.first());
  if (rename && selection(remote).size() != 1) return;
  if (!dialogs_) return;
  const auto typed = rename
                         ? dialogs_->askName(QStringLiteral("Rename"), QStringLiteral("Rename"),
                                             found ? found->name : QString())
                         : dialogs_->askName(QStringLiteral("New folder"), QStringLiteral("Add folder"), {});
  if (!typed) return;
  const QString name = typed->trimmed();
  const auto target = childPath(path(remote), name);
  if (!target) {
    setError(kBadName);
    return;
  }
  QJsonObject args;
  if (rename) {
    if (found) args.insert(QStringLiteral("from"), found->path);
    args.insert(QStringLiteral("to"), *target);
    // A server file that holds the new name already is replaced only when the user says so; the
    // server refuses any other taken name (a folder, a local file) with its own words.
    if (remote && (!found || found->path != *target)) {
      qsizetype taken = 0;
      // Stops at the row that has the target path and is not a folder; taken equal to the size
      // means there is none. A rename to the unchanged name does not get here.
      while (taken < remoteRows_.size() && (remoteRows_.path(taken) != *target || remoteRows_.isDir(taken)))
        ++taken;
      if (taken < remoteRows_.size()) {
        if (!dialogs_->confirmReplace(remoteRows_.name(taken).toString())) return;
        args.insert(QStringLiteral("replaceExisting"), true);
      }
    }
  } else {
    args.insert(QStringLiteral("path"), *target);
  }
  const QString command = QString(remote ? QStringLiteral("sftp_") : QStringLiteral("local_")) +
                          (rename ? QStringLiteral("rename") : QStringLiteral("mkdir"));
  QPointer<NativeServerFilesModel> self(this);
  call(command, args, [self](FilesReply reply) {
    if (!self) return;
    if (reply)
      self->refresh();
    else
      self->setError(reply.error().localizedDescription);
  });
}

void NativeServerFilesModel::remove(bool remote) {
  if (remote && !writable_) return;
  const QList<NativeFileRow> chosen = selectedRows(remote);
  if (chosen.isEmpty() || !dialogs_) return;
  if (!dialogs_->confirmRemove(int(chosen.size()))) return;
  removeNext(remote, chosen, 0);
}

void NativeServerFilesModel::removeNext(bool remote, QList<NativeFileRow> rows, qsizetype index) {
  // Rows go one by one, each request sent from the reply to the previous one. The first error ends
  // the chain and is shown; the refresh comes after the last row.
  if (index >= rows.size()) {
    refresh();
    return;
  }
  const NativeFileRow row = rows[index];
  QPointer<NativeServerFilesModel> self(this);
  call(remote ? QStringLiteral("sftp_remove") : QStringLiteral("local_remove"),
       {{QStringLiteral("path"), row.path}, {QStringLiteral("isDir"), row.isDir}},
       [self, remote, rows, index](FilesReply reply) {
         if (!self) return;
         if (!reply) return self->setError(reply.error().localizedDescription);
         self->removeNext(remote, rows, index + 1);
       });
}

}  // namespace navrillo
