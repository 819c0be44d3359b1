/*
 * Keeps the disk figures a view shows: volume facts, the largest files, folder sizes and the trash
 * contents. Slow work runs through `detached` on copied values, and its completion checks that the
 * object still exists before it touches members and emits `changed`. The two scans share one busy
 * state and one cancel flag, so a second scan cannot begin while one runs; facts and trash
 * listings use counters instead, and the newest request wins. Folder sizes are stored between
 * runs, and a delayed sweep decides by their age whether to measure them again.
 */
#include "monitor/disk_inventory.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "foundation/background.hpp"
#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

QString DiskEntry::name() const {
  return FileSystemService::lastComponent(url);
}

namespace {
const QString kScanKey = QStringLiteral("folderScan");
const QString kDateKey = QStringLiteral("folderScanDate");
}  // namespace

// All or nothing: one malformed entry discards the whole stored list, so the caller sees either a
// complete earlier scan or an empty list, which the sweep takes as a reason to scan.
QList<DiskEntry> FolderScanStore::read(const Defaults& d) {
  const auto text = d.readText(kScanKey);
  if (!text) return {};
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isArray()) return {};
  QList<DiskEntry> out;
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    const QJsonValue url = o.value("url"), size = o.value("size"), partial = o.value("isPartial");
    if (!url.isString() || !size.isDouble() || !partial.isBool()) return {};
    const QUrl u(url.toString(), QUrl::StrictMode);
    if (!u.isValid() || !u.isLocalFile()) return {};
    DiskEntry e{u.toLocalFile(), qint64(size.toDouble()), std::nullopt, partial.toBool()};
    // A missing subtitle is fine and stays unset; one that is present but not a string rejects the
    // list.
    if (o.contains("subtitle")) {
      if (!o.value("subtitle").isString()) return {};
      e.subtitle = o.value("subtitle").toString();
    }
    out.append(std::move(e));
  }
  return out;
}

void FolderScanStore::write(const Defaults& d, const QList<DiskEntry>& entries) {
  QJsonArray array;
  for (const DiskEntry& e : entries) {
    QJsonObject o{{"url", QString::fromUtf8(QUrl::fromLocalFile(e.url).toEncoded())},
                  {"size", double(e.size)},
                  {"isPartial", e.isPartial}};
    if (e.subtitle) o.insert("subtitle", *e.subtitle);
    array.append(o);
  }
  // List and date go out in one call, since the date is what the sweep later uses to judge the age
  // of this list.
  d.store().setValues(
      {{Defaults::key(kScanKey), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact))},
       {Defaults::key(kDateKey), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
}

// A missing or unreadable date gives nullopt, which the sweep treats as a scan that is due.
std::optional<QDateTime> FolderScanStore::date(const Defaults& d) {
  const auto text = d.readText(kDateKey);
  if (!text) return std::nullopt;
  const QDateTime when = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!when.isValid()) return std::nullopt;
  return when;
}

DiskInventory::DiskInventory(Defaults defaults, QString home, QString trash, Timings timings, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      rules_(home),
      trashFolder_(std::move(trash)),
      timings_(timings),
      folders_(FolderScanStore::read(defaults)) {}

DiskInventory::DiskInventory(Defaults defaults, QObject* parent)
    : DiskInventory(defaults, UserPaths::home(), UserPaths::trash(), Timings{}, parent) {}

DiskInventory::~DiskInventory() {
  flag_.cancel();
}

void DiskInventory::setScanning(bool on) {
  if (isScanning_ == on) return;
  isScanning_ = on;
  Q_EMIT changed();
}

// Works in two steps, volume facts first and then the trash totals, each announced on its own. A
// later call raises the generation, so an older one still under way drops its result at whichever
// step it has reached.
void DiskInventory::refreshFacts() {
  const int generation = ++factsGeneration_;
  QPointer<DiskInventory> self(this);
  const QString home = rules_.home, trash = trashFolder_;
  detached([home] { return DiskScanner::facts(home); },
           [self, generation, trash](VolumeFacts facts) {
             if (!self || self->factsGeneration_ != generation) return;
             self->facts_ = facts;
             Q_EMIT self->changed();
             detached([trash] { return DiskScanner::trashInfo(trash); },
                      [self, generation](TrashInfo info) {
                        if (!self || self->factsGeneration_ != generation) return;
                        self->trash_ = info;
                        Q_EMIT self->changed();
                      });
           });
}

// Frees the busy state at once, without waiting for the worker to stop. The raised stamp tells a
// sweep waiting in `waitForIdle` that the scan ended by cancelling, so it does not go on to the
// folders.
void DiskInventory::cancel() {
  flag_.cancel();
  isScanning_ = false;
  ++cancelStamp_;
  Q_EMIT changed();
}

std::optional<CancelFlag> DiskInventory::beginScan() {
  if (isScanning_) return std::nullopt;
  // Each scan gets a fresh flag: the old one may be cancelled, and its identity lets a completion
  // tell whether its own scan is still the current one.
  flag_ = CancelFlag();
  setScanning(true);
  return flag_;
}

void DiskInventory::scanLargest(int limit, DiskPace) {
  const auto began = beginScan();
  if (!began) return;
  const CancelFlag flag = *began;
  QPointer<DiskInventory> self(this);
  const DiskScanner::Rules rules = rules_;
  const qint64 threshold = threshold_;
  detached(
      [rules, limit, flag, threshold] { return DiskScanner::largestFiles(rules, limit, flag, threshold); },
      [self, flag](std::optional<QList<DiskScanner::Largest>> found) {
        if (!self) return;
        // A cancelled or failed scan leaves the previous list in place.
        if (!flag.isCancelled() && found) {
          self->scannedLargest_ = true;
          self->largest_.clear();
          for (const auto& f : *found)
            self->largest_.append({f.path, f.size, FileSystemService::parentOf(f.path), false});
          Q_EMIT self->changed();
        }
        // After a cancel and a restart `flag_` belongs to the newer scan, so this late completion
        // must not clear that scan's busy state.
        if (self->flag_ == flag) self->setScanning(false);
      });
}

void DiskInventory::scanFolders(DiskPace pace) {
  const auto began = beginScan();
  if (!began) return;
  const CancelFlag flag = *began;
  QPointer<DiskInventory> self(this);
  const DiskScanner::Rules rules = rules_;
  // `measured` holds the children that had a size above zero; `complete` turns false as soon as
  // any part of the walk was cut short.
  struct Outcome {
    QSet<QString> measured;
    bool complete = false;
  };
  detached(
      [rules, pace, flag, self] {
        Outcome out;
        struct stat home {};
        // An unreachable home returns with `complete` false, so the stored folders are not pruned
        // as if they had vanished.
        if (::stat(NativePath::encode(rules.home).constData(), &home) != 0) return out;
        const QStringList children = DiskScanner::entries(rules.home);
        // One deadline covers the whole walk, so a large early folder leaves less time for those
        // after it.
        const auto deadline = std::chrono::steady_clock::now() + DiskScanner::Pace::of(pace).folderDeadline;
        out.complete = true;
        for (const QString& child : children) {
          if (flag.isCancelled() || std::chrono::steady_clock::now() > deadline) {
            out.complete = false;
            break;
          }
          // Hidden names, protected folders and anything that is not a real directory are passed
          // over; `lstat` does not follow links, so a linked folder is not measured.
          struct stat st {};
          if (FileSystemService::lastComponent(child).startsWith(QLatin1Char('.')) ||
              ::lstat(NativePath::encode(child).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
              rules.isProtected(child))
            continue;
          const auto sum = DiskScanner::allocatedSize(child, deadline, flag, pace);
          if (!sum.complete) out.complete = false;
          if (sum.bytes <= 0) continue;
          out.measured.insert(child);
          // The blocking call below requires this code to run off the main thread; made from the
          // main thread it would wait for itself.
          const DiskEntry entry{child, sum.bytes, std::nullopt, !sum.complete};
          // One folder at a time: the walk waits until the main thread has placed the entry.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [self, flag, entry] {
                // The flag is checked again here because a cancel may have come while the call was
                // queued.
                if (self && !flag.isCancelled()) self->upsertFolder(entry);
              },
              Qt::BlockingQueuedConnection);
        }
        return out;
      },
      [self, flag](Outcome out) {
        if (!self) return;
        // Only a full walk may prune and save. With A and B listed and A and C measured, B goes;
        // after a partial walk B stays, since it may simply not have been reached.
        if (out.complete && !flag.isCancelled()) {
          self->folders_.removeIf([&](const DiskEntry& e) { return !out.measured.contains(e.url); });
          FolderScanStore::write(self->defaults_, self->folders_);
          Q_EMIT self->changed();
        }
        if (self->flag_ == flag) self->setScanning(false);
      });
}

// Replaces the entry for the same folder and keeps the list sorted by size, largest first. A
// partial sum never displaces a complete one, as it may be too low.
void DiskInventory::upsertFolder(const DiskEntry& e) {
  if (e.isPartial)
    for (const DiskEntry& old : folders_)
      if (old.url == e.url && !old.isPartial) return;
  folders_.removeIf([&](const DiskEntry& old) { return old.url == e.url; });
  // Equal sizes keep their order of arrival: a new 500 in 900, 500, 100 goes in at index 2.
  qsizetype at = 0;
  while (at < folders_.size() && folders_[at].size >= e.size) ++at;
  folders_.insert(at, e);
  Q_EMIT changed();
}

// Runs once per object. After the delay it refreshes the facts, looks for the largest files, and
// once that scan ends or the wait runs out decides on the folder scan.
void DiskInventory::startBackgroundSweep() {
  if (sweepStarted_) return;
  sweepStarted_ = true;
  QPointer<DiskInventory> self(this);
  // A timer of the inventory's own, gone with it: a graph released within the delay leaves no
  // pending timer behind.
  auto* delay = new QTimer(this);
  delay->setSingleShot(true);
  delay->start(timings_.sweepDelayMs);
  connect(delay, &QTimer::timeout, this, [self, delay] {
    delay->deleteLater();
    // If a scan is already running by now the sweep is dropped, and `sweepDecided` is not emitted.
    if (!self || self->isScanning_) return;
    const int stamp = self->cancelStamp_;
    self->refreshFacts();
    self->scanLargest(25, DiskPace::gentle);
    self->waitForIdle(0, [self, stamp] {
      if (!self) return;
      const auto date = FolderScanStore::date(self->defaults_);
      // The wait may have ended at its limit, so the busy state is checked again. A stored scan
      // 90000 seconds old is over a day and is redone; one 3600 seconds old is kept unless the
      // list is empty.
      const bool scan =
          !self->isScanning_ && self->cancelStamp_ == stamp &&
          (!date || date->secsTo(QDateTime::currentDateTimeUtc()) >= 86400 || self->folders_.isEmpty());
      if (scan) self->scanFolders(DiskPace::gentle);
      Q_EMIT self->sweepDecided(scan);
    });
  });
}

// Calls `then` directly when idle, otherwise polls. `waited` grows by 0.5 a poll, so with a limit
// of 2 `then` runs after four polls at the latest, even if the scan is still going.
void DiskInventory::waitForIdle(double waited, std::function<void()> then) {
  if (!isScanning_ || waited >= timings_.waitLimitSeconds) {
    then();
    return;
  }
  QPointer<DiskInventory> self(this);
  QTimer::singleShot(timings_.pollMs, this, [self, waited, then] {
    if (self) self->waitForIdle(waited + 0.5, then);
  });
}

// Accepts only a regular file of the current user outside the protected places; folders and
// symbolic links are refused, and so is a file that cannot be opened for reading.
bool DiskInventory::mayTrash(const DiskScanner::Rules& rules, const QString& path) {
  if (rules.isProtectedResolvingLinks(path)) return false;
  struct stat st {};
  const QByteArray native = NativePath::encode(path);
  if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return false;
  // The path may change after `lstat`: O_NOFOLLOW fails on a link put there since, and O_NONBLOCK
  // keeps the open from hanging on a FIFO.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int attrs = 0;
  const bool flagsRead = ::ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0;
  ::close(fd);
  // Immutable and append-only files cannot be moved; a file system without the flags has none set.
  return !(flagsRead && (attrs & (FS_IMMUTABLE_FL | FS_APPEND_FL)));
}

void DiskInventory::moveToTrash(const QStringList& paths, std::function<void(TrashResult)> done) {
  // Sizes are noted now, because the completion removes the moved entries from both lists before
  // it adds up the bytes. For a path in both, the size in `largest_` counts.
  QHash<QString, qint64> sizes;
  for (const QList<DiskEntry>* list : {&largest_, &folders_})
    for (const DiskEntry& e : *list)
      if (!sizes.contains(e.url)) sizes.insert(e.url, e.size);
  struct Moved {
    QStringList moved;
    int failed = 0;
  };
  QPointer<DiskInventory> self(this);
  const DiskScanner::Rules rules = rules_;
  detached(
      [paths, rules] {
        Moved m;
        for (const QString& p : paths) {
          // Files go one at a time, so a refusal or failure is counted and the rest still move.
          if (mayTrash(rules, p) && FileSystemService::moveToTrash({p}))
            m.moved.append(p);
          else
            ++m.failed;
        }
        return m;
      },
      [self, sizes, done](Moved m) {
        if (!self) return;
        const QSet<QString> moved(m.moved.begin(), m.moved.end());
        self->largest_.removeIf([&](const DiskEntry& e) { return moved.contains(e.url); });
        self->folders_.removeIf([&](const DiskEntry& e) { return moved.contains(e.url); });
        TrashResult r{int(m.moved.size()), 0, m.failed};
        // A moved path that was in neither list adds 0 bytes.
        for (const QString& p : m.moved) r.bytes += sizes.value(p, 0);
        self->lastTrashResult_ = r;
        Q_EMIT self->changed();
        self->refreshFacts();
        self->listTrash();
        if (done) done(r);
      });
}

void DiskInventory::clearTrashResult() {
  lastTrashResult_.reset();
  Q_EMIT changed();
}

void DiskInventory::listTrash() {
  const int listing = ++trashListing_;
  isListingTrash_ = true;
  Q_EMIT changed();
  QPointer<DiskInventory> self(this);
  const QString trash = trashFolder_;
  detached([trash] { return DiskScanner::trashItems(trash); },
           [self, listing](QList<DiskScanner::TrashItem> found) {
             // Only the newest listing may fill the list and end the listing state; an older one
             // leaves both to it.
             if (!self || self->trashListing_ != listing) return;
             QList<DiskEntry> items;
             for (const auto& item : found) items.append({item.path, item.size, item.origin, item.isPartial});
             std::stable_sort(items.begin(), items.end(),
                              [](const DiskEntry& a, const DiskEntry& b) { return a.size > b.size; });
             self->trashItems_ = std::move(items);
             self->isListingTrash_ = false;
             Q_EMIT self->changed();
           });
}

void DiskInventory::emptyTrash(const QStringList& paths, std::function<void(EmptyTrashResult)> done) {
  // A call during a running removal is ignored, and its `done` is not called.
  if (isEmptyingTrash_) return;
  // Only what the listing showed: an item that came later was never seen by the user.
  QSet<QString> listed;
  for (const DiskEntry& e : trashItems_) listed.insert(e.url);
  QStringList chosen;
  for (const QString& p : paths)
    if (listed.contains(p)) chosen.append(p);
  isEmptyingTrash_ = true;
  Q_EMIT changed();
  QPointer<DiskInventory> self(this);
  const QString trash = trashFolder_;
  detached([trash, chosen] { return DiskScanner::removeFromTrash(trash, chosen); },
           [self, chosen, done](QStringList left) {
             if (!self) return;
             // Five chosen with two left over gives three removed. Paths dropped by the filter
             // above count in neither number.
             const EmptyTrashResult r{int(chosen.size() - left.size()), left};
             self->isEmptyingTrash_ = false;
             self->lastEmptyResult_ = r;
             Q_EMIT self->changed();
             // The removal changed both the trash totals and its contents, so both are read again,
             // even when some items were left.
             self->refreshFacts();
             self->listTrash();
             if (done) done(r);
           });
}

void DiskInventory::clearEmptyResult() {
  lastEmptyResult_.reset();
  Q_EMIT changed();
}

}  // namespace navrillo
