/*
 * Queues copies of local files and folders to a mounted volume, an S3-compatible store or Google
 * Drive, and keeps a record of each. enqueue stores the record and posts drive, which hands the
 * job center an operation and a completion; perform picks the kind of target, and the outcome
 * travels back through the task to the completion, which writes the final state. Records change
 * through update, which keeps a finished state and tells the listeners and the job center. Slow
 * work runs in detached, and its second function carries on with the result. Cancellation is
 * remembered by id as well as by flag, so it holds whether it comes before or during the work.
 */
#include "cloud/transfer_manager.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cloud/file_ops.hpp"
#include "foundation/background.hpp"
#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"
#include "tools/tree_walk.hpp"

namespace navrillo {

namespace {

QString quotedName(const QString& name) {
  return QStringLiteral("“") + NativePath::display(name) + QStringLiteral("”");
}

// mkdir -p that reports the errno of the component that could not be made.
int makePath(const QString& path) {
  const QByteArray full = NativePath::encode(QDir::cleanPath(path));
  // Starts at 1 so that the root is not made by itself: "/a/b" tries "/a" and then "/a/b".
  for (qsizetype i = 1; i <= full.size(); ++i) {
    if (i != full.size() && full[i] != '/') continue;
    const QByteArray part = full.left(i);
    if (::mkdir(part.constData(), 0777) == 0) continue;
    // Saved at once, because the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // A directory that is already there counts as made, whether from an earlier run or by another
    // process just now. stat follows links, so a link to a directory passes too.
    if (err == EEXIST && ::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // An existing component that is no directory is reported as ENOTDIR, which explains the
    // failure better than "file exists".
    return err == EEXIST ? ENOTDIR : err;
  }
  return 0;
}

}  // namespace

TransferManager::TransferManager(CloudAccountStore& store, NativeFileJobCenter& jobs, QObject* parent)
    : QObject(parent), store_(store), jobs_(jobs) {}

TransferManager::~TransferManager() {
  // Iterates over a copy, since cancel may change records and emit transfersChanged while the loop
  // runs.
  const QList<Transfer> all = transfers_;
  for (const Transfer& t : all) cancel(t.id);
}

qsizetype TransferManager::activeCount() const {
  return std::count_if(transfers_.begin(), transfers_.end(),
                       [](const Transfer& t) { return !t.state.isFinished(); });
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
    // Stored before the job is submitted, so that a cancel arriving between enqueue and drive
    // already has a caller to cancel.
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

// The pointer leads into transfers_, so use it at once: a later enqueue appends to the list and
// may move its records.
const Transfer* TransferManager::record(const QUuid& id) const {
  for (const Transfer& t : transfers_)
    if (t.id == id) return &t;
  return nullptr;
}

// An unknown id is ignored without a signal. `change` may set the state freely, for a finished one
// is put back afterwards: a transfer cancelled while queued stays cancelled even if its job then
// sets it to running.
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
  // The operation ends the task with the outcome but leaves the record at running; the final state
  // is written by the completion below.
  auto operation = [self, id](std::shared_ptr<FileJobTask> task) {
    if (!self) return task->failCancelled();
    self->update(id, [](Transfer& r) {
      r.state = {Transfer::StateCase::running, {}};
      r.startedAt = QDateTime::currentDateTime();
    });
    // Looked up again by id, because the pointer drive started with is not kept until the job
    // begins.
    const Transfer* current = self->record(id);
    if (!current) return task->failCancelled();
    self->perform(*current, task, [task](Transfer::State state) {
      switch (state.value) {
        case Transfer::StateCase::completed:
          return task->succeed();
        case Transfer::StateCase::cancelled:
          return task->failCancelled();
        case Transfer::StateCase::failed:
          return task->fail(state.failure);
        // queued and running are no outcomes; failing the task here keeps it from staying open.
        default:
          return task->fail(QStringLiteral("Transfer ended without a result."));
      }
    });
  };
  auto completion = [self, id](FileJobResult result) {
    if (!self) return;
    const QDateTime now = QDateTime::currentDateTime();
    self->update(id, [&](Transfer& r) {
      if (result) {
        r.state = {Transfer::StateCase::completed, {}};
        // Brings the count to the full total, as the bytes reported may fall short of it: 990 of
        // 1000 becomes 1000. A total of 0 is left alone, and fraction then gives 1 by the state.
        if (r.total > 0) r.transferred = r.total;
      } else if (result.error().isCancellation) {
        r.state = {Transfer::StateCase::cancelled, {}};
      } else {
        r.state = Transfer::State::failed(result.error().localizedDescription);
      }
      // cancel gives a queued transfer its final state but no finish time, so the time is set here
      // whichever way the state came about.
      if (!r.finishedAt) r.finishedAt = now;
    });
    self->runningTasks_.remove(id);
  };
  jobs_.perform(id, NativePath::display(FileSystemService::lastComponent(t->source)), t->source,
                t->targetName, NativeFileJobCenter::Kind::transfer, std::move(operation),
                std::move(completion), caller);
}

void TransferManager::perform(const Transfer& transfer, std::shared_ptr<FileJobTask> task,
                              std::function<void(Transfer::State)> done) {
  auto flag = std::make_shared<FileCancellationFlag>();
  cancellationFlags_.insert(transfer.id, flag);
  // A cancel that came before this point found no flag to set, but it left the id in
  // cancelledIDs_; the new flag therefore starts out set.
  if (cancelledIDs_.contains(transfer.id)) flag->set();
  std::weak_ptr<FileJobTask> weakTask = task;
  // Asked from worker threads too, so it reads the locked flag and the task, not the manager's own
  // sets. A task that no longer exists counts as cancelled.
  IsCancelled isCancelled = [flag, weakTask] {
    if (flag->isSet()) return true;
    const auto t = weakTask.lock();
    return !t || t->isCancelled();
  };
  QPointer<TransferManager> self(this);
  const QUuid id = transfer.id;
  WorkDone finished = [self, id, done = std::move(done)](WorkResult result) {
    if (result) {
      // A cancel that came too late to stop the work still decides the state: the transfer is
      // shown as cancelled, although nothing here removes the copy that arrived.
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
  // The account is looked up when the job starts, not when it is queued, so one removed in the
  // meantime fails the transfer here.
  const std::optional<RemoteAccount> account = store_.account(transfer.target.account());
  if (!account) return finished(std::unexpected(WorkError{QStringLiteral("account not found"), false}));
  if (isS3Family(account->kind))
    uploadToS3(transfer, *account, std::move(isCancelled), std::move(finished));
  else
    uploadToDrive(transfer, *account, std::move(isCancelled), std::move(finished));
}

namespace {

// The cancelled flag travels beside the text, so that perform can tell a cancellation from a
// failure without reading the words.
TransferManager::WorkError workError(const S3Client::Failure& f) {
  return {f.localizedDescription(), f.isCancelled()};
}
TransferManager::WorkError workError(const GoogleDriveClient::Failure& f) {
  return {f.localizedDescription(), f.isCancelled()};
}

// Local problems of an upload are told through the S3 client's http case with status 0, so both
// kinds of remote report them in the same words.
TransferManager::WorkError localFailure(const QString& message) {
  return workError(S3Client::Failure::http(0, message));
}

}  // namespace

// Empty parts are left out, so a missing prefix gives no leading slash. A prefix written with its
// own slash is evened out below: "backups/", "2024-05-01 14.03.09" and "docs/a.txt" join with a
// "//" that becomes "/", giving "backups/2024-05-01 14.03.09/docs/a.txt".
QString TransferManager::objectKey(const QString& prefix, const QString& stamp, const QString& relativePath) {
  QStringList parts;
  // The prefix and the stamp are text already; only the name's bytes need writing as text.
  for (const QString& p : {prefix, stamp, remoteText(relativePath)})
    if (!p.isEmpty()) parts << p;
  QString key = parts.join(QLatin1Char('/'));
  // One pass from the left: "a///b" becomes "a//b", as a single replacement of each "//" does.
  QString out;
  for (qsizetype i = 0; i < key.size(); ++i) {
    if (key[i] == QLatin1Char('/') && i + 1 < key.size() && key[i + 1] == QLatin1Char('/')) {
      out += QLatin1Char('/');
      ++i;
      continue;
    }
    out += key[i];
  }
  return out;
}

// The files of a run lie side by side in one Drive folder, so the path is folded into the name:
// "docs/a.txt" becomes "docs · a.txt". A file really named "docs · a.txt" would get the same name,
// which nameClash finds before anything is sent.
QString TransferManager::driveFileName(const QString& relativePath) {
  return remoteText(relativePath).replace(QLatin1Char('/'), QStringLiteral(" \u00B7 "));
}

namespace {

// The length of the valid UTF-8 sequence at the start of `bytes` (no overlong form, surrogate or
// value past U+10FFFF), or 0.
qsizetype utf8Sequence(QByteArrayView bytes) {
  const auto at = [&](qsizetype i) { return uchar(bytes[i]); };
  // Reads the first byte without a test, so `bytes` must not be empty.
  const uchar lead = at(0);
  if (lead < 0x80) return 1;
  qsizetype length = 0;
  uchar low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out as leads because they could start nothing but overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Narrowing the second byte is enough to refuse the bad values: after E0 anything below A0 is
    // overlong, after ED anything above 9F is a surrogate. F0 and F4 below are limited likewise,
    // against overlong forms and values past the last code point.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off at the end gives 0 and no byte past it is
  // read.
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (qsizetype i = 2; i < length; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return length;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

// Writes a path's bytes as text that pathFromRemoteText can turn back. A byte that is not valid
// UTF-8 becomes "%XX": the byte FF is written "%FF".
QString TransferManager::remoteText(const QString& path) {
  const QByteArray bytes = NativePath::encode(path);
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size();) {
    const qsizetype length = utf8Sequence(QByteArrayView(bytes).sliced(i));
    // A percent sign that already looks like an escape is escaped itself, or reading back would
    // change the name: "a%41" is stored as "a%2541". A plain "100%" stays as it is.
    const bool escapedPercent =
        bytes[i] == '%' && i + 2 < bytes.size() && isHexDigit(bytes[i + 1]) && isHexDigit(bytes[i + 2]);
    if (length == 0 || escapedPercent) {
      out += '%' + QByteArray::number(uchar(bytes[i]), 16).toUpper().rightJustified(2, '0');
      // Moves on by a single byte, so that a valid character right after a bad byte is still
      // recognised.
      ++i;
    } else {
      out += bytes.mid(i, length);
      i += length;
    }
  }
  return QString::fromUtf8(out);
}

// The reverse of remoteText in one pass. A decoded percent sign is not looked at again: "a%2541"
// gives "a%41" and not "aA".
QString TransferManager::pathFromRemoteText(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && isHexDigit(bytes[i + 1]) && isHexDigit(bytes[i + 2])) {
      out += char(bytes.mid(i + 1, 2).toInt(nullptr, 16));
      // Skips the two digits; the loop's own step skips the percent sign.
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return NativePath::decode(out);
}

// Reports the first clash in list order, with the earlier file named first. Names are compared
// exactly, letter case included, and the paths are not compared, so the same file listed twice is
// a clash too.
std::optional<QString> TransferManager::nameClash(const QList<QPair<QString, QString>>& destinations) {
  QHash<QString, QString> taken;  // name -> the file stored under it
  for (const auto& [path, name] : destinations) {
    const auto it = taken.constFind(name);
    if (it == taken.constEnd()) {
      taken.insert(name, path);
      continue;
    }
    // The three texts go in with one arg call, so that a "%2" inside a file name is not taken for
    // a placeholder.
    return QStringLiteral("%1 and %2 would be stored under the same name, %3; nothing was sent")
        .arg(quotedName(*it), quotedName(path), QStringLiteral("“") + name + QStringLiteral("”"));
  }
  return std::nullopt;
}

void TransferManager::uploadToS3(const Transfer& transfer, const RemoteAccount& account,
                                 IsCancelled isCancelled, WorkDone done) {
  const std::optional<S3Client> client = store_.s3Client(account);
  if (!client) return done(std::unexpected(workError(S3Client::Failure::invalidURL())));
  const QString prefix = account.prefix;
  // Shared by the upload and naming functions and empty until naming.stamp() fills it.
  // uploadSource calls that before it asks for a name or starts an upload; in another order the
  // keys would lack their dated folder.
  auto stamp = std::make_shared<QString>();
  UploadOne one = [client = *client, prefix, stamp, isCancelled](
                      const ExpandedFile& file, const std::function<void(qint64)>& sent) -> WorkResult {
    const auto r = client.upload(
        file.url, objectKey(prefix, *stamp, file.relativePath),
        [&sent](qint64 bytes, qint64) { sent(bytes); }, isCancelled);
    if (!r) return std::unexpected(workError(r.error()));
    return {};
  };
  // The stamp is taken once, when the upload begins (after the source was measured).
  Naming naming{account.id,
                [stamp, clock = clock_] {
                  *stamp = dateStamp(clock());
                  return *stamp;
                },
                [prefix, stamp](const ExpandedFile& f) { return objectKey(prefix, *stamp, f.relativePath); }};
  uploadSource(transfer.id, transfer.source, isCancelled, std::move(one), std::move(naming), std::move(done));
}

void TransferManager::uploadToDrive(const Transfer& transfer, const RemoteAccount& account,
                                    IsCancelled isCancelled, WorkDone done) {
  const std::optional<GoogleDriveClient> client = store_.driveClient(account);
  if (!client) return done(std::unexpected(workError(GoogleDriveClient::Failure::notConfigured())));
  const QString backupFolder = account.driveFolder.isEmpty() ? kBackupFolder : account.driveFolder;
  // Taken here, unlike for S3, because it names the run's folder, which must exist before the
  // upload. The same text later goes into Naming, so names are compared per folder.
  const QString stamp = dateStamp(clock_());
  const QUuid id = transfer.id;
  const QString source = transfer.source;
  QPointer<TransferManager> self(this);
  // Both folders are found or made before the source is looked at.
  detached(
      [client = *client, backupFolder, stamp]() -> std::expected<QString, WorkError> {
        const auto top = client.folderId(backupFolder, std::nullopt);
        if (!top) return std::unexpected(workError(top.error()));
        // The dated folder is looked up inside the backup folder, so the first lookup has to
        // succeed before this one.
        const auto run = client.folderId(stamp, *top);
        if (!run) return std::unexpected(workError(run.error()));
        return *run;
      },
      [self, id, source, isCancelled, done, client = *client, account = account.id,
       stamp](std::expected<QString, WorkError> folder) {
        if (!folder) return done(std::unexpected(folder.error()));
        // If the manager is gone by now, the work ends as a cancellation, with no text to show.
        if (!self) return done(std::unexpected(WorkError{{}, true}));
        UploadOne one = [client, parent = *folder, isCancelled](
                            const ExpandedFile& file, const std::function<void(qint64)>& sent) -> WorkResult {
          const auto r = client.upload(
              file.url, driveFileName(file.relativePath), parent,
              [&sent](qint64 bytes, qint64) { sent(bytes); }, isCancelled);
          if (!r) return std::unexpected(workError(r.error()));
          return {};
        };
        Naming naming{account, [stamp] { return stamp; },
                      [](const ExpandedFile& f) { return driveFileName(f.relativePath); }};
        self->uploadSource(id, source, isCancelled, std::move(one), std::move(naming), done);
      });
}

// Checks everything before the first byte is sent: the source exists, all of it can be read, no
// two names clash and there is at least one file. Only then is the total set and the first file
// started.
void TransferManager::uploadSource(const QUuid& id, const QString& source, IsCancelled isCancelled,
                                   UploadOne one, Naming naming, WorkDone done) {
  if (!NativePath::exists(source))
    return done(
        std::unexpected(localFailure(QStringLiteral("source not found: ") + NativePath::display(source))));
  struct Expansion {
    QList<ExpandedFile> files;
    QStringList unreadable;
  };
  QPointer<TransferManager> self(this);
  detached(
      [source] {
        Expansion e;
        e.files = expand(source, &e.unreadable);
        return e;
      },
      [self, id, source, isCancelled, one, naming, done](Expansion expansion) {
        if (!self) return done(std::unexpected(WorkError{{}, true}));
        // A backup that leaves out what it could not read would look complete: nothing is sent.
        if (auto unreadable = unreadableFailure(expansion.unreadable))
          return done(std::unexpected(localFailure(*unreadable)));
        // The names of the run's earlier transfers come first, so a clash names what was there.
        const QString stamp = naming.stamp();
        // Transfers to one account within the same second share a stamp and so a folder. Their
        // names are therefore checked together: "/x/a.txt" and "/y/a.txt" queued at once would
        // otherwise land on one name. A new stamp starts an empty list.
        RunNames& run = self->runNames_[naming.account];
        if (run.stamp != stamp) run = {stamp, {}};
        QList<QPair<QString, QString>> destinations = run.files;
        for (const ExpandedFile& f : expansion.files) destinations.append({f.url, naming.name(f)});
        if (auto clash = nameClash(destinations)) return done(std::unexpected(localFailure(*clash)));
        // Stored after the check has passed, so a refused transfer reserves no names. Accepted
        // names stay reserved until the stamp changes, even if the upload then fails.
        run.files = std::move(destinations);
        QList<ExpandedFile> files = std::move(expansion.files);
        if (files.isEmpty())
          return done(std::unexpected(
              localFailure(QStringLiteral("source is empty or unreadable: ") + NativePath::display(source))));
        qint64 total = 0;
        for (const ExpandedFile& f : files) total += f.size;
        // Set before the first upload, so that its progress has a total to be measured against.
        self->update(id, [total](Transfer& r) { r.total = total; });
        self->uploadNext(id, std::make_shared<const QList<ExpandedFile>>(std::move(files)), 0, 0, isCancelled,
                         one, done);
      });
}

// Sends one file and, from its result, starts the next, so files go one after another and the
// first failure ends the chain. `done` is the byte count of the files before this one, `finished`
// the function called at the end.
void TransferManager::uploadNext(const QUuid& id, std::shared_ptr<const QList<ExpandedFile>> files,
                                 qsizetype index, qint64 done, IsCancelled isCancelled, UploadOne one,
                                 WorkDone finished) {
  // Tested before cancellation: once all files are sent the chain ends as a success, and perform
  // still turns that into cancelled if the id was cancelled.
  if (index == files->size()) return finished({});
  if (isCancelled()) return finished(std::unexpected(WorkError{QStringLiteral("Cancelled"), true}));
  QPointer<TransferManager> self(this);
  // Progress of this file reaches the record through the main thread; a report that arrives
  // after the file was counted is dropped.
  auto current = std::make_shared<std::atomic<bool>>(true);
  auto sent = [self, id, done, current](qint64 bytes) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, id, done, current, bytes] {
          // Sets the count instead of adding to it: with 100 bytes done and 40 sent of this file
          // the record shows 140. A skipped report thus leaves no lasting error.
          if (self && current->load()) self->update(id, [&](Transfer& r) { r.transferred = done + bytes; });
        },
        Qt::QueuedConnection);
  };
  const ExpandedFile file = files->at(index);
  detached([one, file, sent] { return one(file, sent); },
           [self, id, files, index, done, isCancelled, one, finished, current, file](WorkResult result) {
             // Cleared before the record is touched, because reports of this file may still wait
             // in the event queue and would set the count back.
             current->store(false);
             if (!result) return finished(std::move(result));
             if (!self) return finished(std::unexpected(WorkError{{}, true}));
             // The size is read again after the upload and is 0 if the file has gone, so the sum
             // can differ from the total measured at the start.
             const qint64 counted = done + fileSize(file.url);
             self->update(id, [counted](Transfer& r) { r.transferred = counted; });
             self->uploadNext(id, files, index + 1, counted, isCancelled, one, finished);
           });
}

// Copies to a hidden temporary name beside the destination and renames at the end, so an
// unfinished copy does not appear under its final name.
void TransferManager::copyToMount(const Transfer& transfer, const QString& root, IsCancelled isCancelled,
                                  WorkDone done) {
  const QString folder =
      QDir::cleanPath(root) + QLatin1Char('/') + kBackupFolder + QLatin1Char('/') + dateStamp(clock_());
  const QString source = transfer.source;
  const QUuid id = transfer.id;
  const QString final =
      FileSystemService::uniqueURL(folder + QLatin1Char('/') + FileSystemService::lastComponent(source));
  // The transfer's id makes the name its own, so two sources with the same last component in one
  // folder do not write into each other.
  const QString temp = folder + QLatin1Char('/') + QLatin1Char('.') +
                       FileSystemService::lastComponent(final) + QStringLiteral(".partial-") + uuidText(id);
  QPointer<TransferManager> self(this);
  // The measurement and the copy run side by side; the rename waits for both, so the total is
  // always reported before the copy is.
  struct Join {
    // Unset means the measurement is still running; a total of 0 is a valid result.
    std::optional<qint64> total;
    std::optional<QString> failure;  // empty: the copy arrived
  };
  auto join = std::make_shared<Join>();
  auto finish = [self, id, temp, final, isCancelled, done, join] {
    // finish is called by both halves, and the first call returns here. The halves share `join`
    // without a lock, so both result functions must run on the same thread.
    if (!join->total || !join->failure) return;
    if (!join->failure->isEmpty()) return done(std::unexpected(WorkError{*join->failure, false}));
    // The copy itself is not given this test, so a cancel during it takes effect here: the
    // temporary tree is removed instead of renamed.
    if (isCancelled()) {
      FileSystemService::removeTree(temp);
      return done(std::unexpected(WorkError{{}, true}));
    }
    // The final name was free when the copy began but may be taken by now, so a way to get another
    // one is passed along.
    const auto renamed = moveToFreeName(temp, final, [final] { return FileSystemService::uniqueURL(final); });
    if (!renamed)
      return done(std::unexpected(WorkError{
          QStringLiteral("%1 could not be renamed: %2")
              .arg(quotedName(FileSystemService::lastComponent(temp)), systemErrorText(renamed.error())),
          false}));
    // No bytes are reported while the tree is copied, so the count goes to the total in one step
    // here.
    if (self) self->update(id, [](Transfer& r) { r.transferred = r.total; });
    done({});
  };
  detached([source] { return totalSize(source); },
           [self, id, join, finish](qint64 total) {
             join->total = total;
             if (self) self->update(id, [total](Transfer& r) { r.total = total; });
             finish();
           });
  detached(
      [folder, source, temp]() -> QString {
        // The folder comes first, as the temporary copy is made inside it. An empty text stands
        // for success, which finish relies on.
        if (const int err = makePath(folder))
          return QStringLiteral("The folder %1 could not be created: %2")
              .arg(quotedName(folder), systemErrorText(err));
        if (const int err = FileSystemService::copyTree(source, temp))
          return QStringLiteral("%1 could not be copied: %2")
              .arg(quotedName(FileSystemService::lastComponent(source)), systemErrorText(err));
        return {};
      },
      [join, finish](QString failure) {
        join->failure = failure;
        finish();
      });
}

void TransferManager::cancel(const QUuid& id) {
  // The id is remembered first: perform looks it up when a job starts after this, and again when
  // the work reports success. The flag below reaches work that is already running.
  cancelledIDs_.insert(id);
  if (auto flag = cancellationFlags_.value(id)) flag->set();
  jobs_.cancel(id);
  if (auto caller = runningTasks_.value(id)) caller->cancel();
  const Transfer* t = record(id);
  // A queued transfer shows as cancelled at once. A running one keeps its state until its
  // completion arrives, and a finished one is left as it is.
  if (t && t->state.value == Transfer::StateCase::queued)
    update(id, [](Transfer& r) { r.state = {Transfer::StateCase::cancelled, {}}; });
}

QString TransferManager::dateStamp() {
  return dateStamp(QDateTime::currentDateTime());
}

QString TransferManager::dateStamp(const QDateTime& local) {
  // Local time in the C locale, so the digits do not follow the user's language and the names sort
  // by time, as in "2024-05-01 14.03.09". It is exact to the second, so runs within one second
  // share a stamp.
  return QLocale::c().toString(local.toLocalTime(), QStringLiteral("yyyy-MM-dd HH.mm.ss"));
}

QList<TransferManager::ExpandedFile> TransferManager::expand(const QString& url, QStringList* unreadable) {
  QList<ExpandedFile> out;
  struct stat st {};
  // A source that can't be examined gives an empty list and no entry in `unreadable`; uploadSource
  // refuses it through its test for an empty list.
  if (::stat(NativePath::encode(url).constData(), &st) != 0) return out;
  // Relative paths start with the source's own name: for "/home/docs" the file "a/b.txt" in it
  // becomes "docs/a/b.txt".
  const QString base = FileSystemService::lastComponent(url);
  // A file this process may not read fails the backup as a locked folder does, before anything is
  // sent: found only when its turn came, it left a partial set of copies behind.
  QStringList unexamined;
  const auto take = [&](const QString& path, const QString& relative, qint64 size) {
    // AT_EACCESS tests with the effective user and group, the ones an open would use; plain access
    // tests the real ones.
    if (::faccessat(AT_FDCWD, NativePath::encode(path).constData(), R_OK, AT_EACCESS) != 0)
      unexamined.append(path);
    else
      out.append({path, relative, size});
  };
  if (!S_ISDIR(st.st_mode)) {
    take(url, base, qint64(st.st_size));
    if (unreadable) *unreadable += unexamined;
    return out;
  }
  TreeWalkOptions options;
  // Hidden files belong in a backup, so the walk must not skip them.
  options.skipHidden = false;
  const TreeWalkResult walked = walkTree(url, options, [&](const TreeEntry& e) {
    // Entries that are neither files nor unknown add nothing, so a folder without files yields an
    // empty list. Unknown ones are reported, since leaving them out silently would make the backup
    // look complete.
    if (e.type == TreeEntry::Type::file) take(e.path, base + QLatin1Char('/') + e.relative, e.size);
    if (e.type == TreeEntry::Type::unknown) unexamined.append(e.path);
    return true;
  });
  // What the walk itself could not read comes first, so unreadableFailure names one of those if
  // there are any.
  if (unreadable) *unreadable += walked.unreadable + unexamined;
  return out;
}

std::optional<QString> TransferManager::unreadableFailure(const QStringList& unreadable) {
  if (unreadable.isEmpty()) return std::nullopt;
  const QString first = NativePath::display(unreadable.first());
  if (unreadable.size() == 1) return QStringLiteral("1 item of the source could not be read: ") + first;
  // The path is filled in last, so that a "%2" in it is not replaced by a later arg.
  return QStringLiteral("%1 items of the source could not be read, the first: %2")
      .arg(unreadable.size())
      .arg(first);
}

qint64 TransferManager::fileSize(const QString& url) {
  struct stat st {};
  return ::stat(NativePath::encode(url).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

qint64 TransferManager::totalSize(const QString& url) {
  qint64 sum = 0;
  // Leaves out files that can't be read and does not report them, so the sum covers readable files
  // alone.
  for (const ExpandedFile& f : expand(url)) sum += f.size;
  return sum;
}

}  // namespace navrillo
