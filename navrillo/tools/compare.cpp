/*
 * Compares two files by size and digest, or two folder trees by relative path, and holds the state
 * of that comparison for the window. Adding a second item starts a run: the engine's static
 * functions work in the background on copies of the items, and the store then takes the result and
 * announces it with `changed`. Folder entries are matched by kind, size and modification time,
 * without reading their contents. Each run owns one token, and a result whose token has expired is
 * dropped.
 */
#include "tools/compare.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <vector>

#include "foundation/background.hpp"
#include "foundation/native_path.hpp"
#include "tools/tree_walk.hpp"

namespace navrillo {
namespace {

std::optional<QDateTime> dateOf(const std::optional<qint64>& ns) {
  if (!ns) return std::nullopt;
  // Whole milliseconds only: 1,999,999 ns becomes 1 ms. `folders` compares the raw nanoseconds, so
  // two entries can differ and still show the same date.
  return QDateTime::fromMSecsSinceEpoch(*ns / 1000000, Qt::UTC);
}

// Code-point order: UTF-8 bytes compare in code-point order, UTF-16 units do not.
QStringList sortedByCodePoint(const QStringList& list) {
  std::vector<std::pair<QByteArray, QString>> keyed;
  keyed.reserve(list.size());
  // The key is the composed form, the returned string is the untouched original. An "e" followed
  // by U+0301 is keyed as U+00E9 (bytes C3 A9) and so sorts after "z", wherever its precomposed
  // twin would.
  for (const QString& s : list) keyed.emplace_back(s.normalized(QString::NormalizationForm_C).toUtf8(), s);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList out;
  out.reserve(list.size());
  for (auto& [key, s] : keyed) out.append(std::move(s));
  return out;
}

ItemKind kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return ItemKind::folder;
  if (S_ISFIFO(mode)) return ItemKind::pipe;
  if (S_ISSOCK(mode)) return ItemKind::socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return ItemKind::device;
  return ItemKind::file;
}

// A directory would also come out as `file` here, so callers must filter directories out first, as
// `walk` does.
ItemKind kindOfEntry(TreeEntry::Type type) {
  switch (type) {
    case TreeEntry::Type::pipe:
      return ItemKind::pipe;
    case TreeEntry::Type::socket:
      return ItemKind::socket;
    case TreeEntry::Type::device:
      return ItemKind::device;
    default:
      return ItemKind::file;
  }
}

}  // namespace

ItemKind CompareEngine::kindOf(const QString& path) {
  struct stat st {};
  if (::stat(NativePath::encode(path).constData(), &st) != 0) return ItemKind::file;
  return kindOfMode(st.st_mode);
}

std::optional<QString> CompareEngine::sha256(const QString& path) {
  // A pipe, socket or device is not even opened (opening a pipe waits for a writer, a device may
  // act on being opened); the check after opening catches an item swapped in between, and opening
  // without blocking keeps that case from waiting too.
  if (kindOf(path) != ItemKind::file) return std::nullopt;
  // O_NOCTTY keeps a terminal swapped in at this path from becoming the process's controlling
  // terminal.
  const int fd = ::open(NativePath::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that is checked is the one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), size_t(block.size()));
    // A signal interrupted the call before any data arrived, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A digest of the part read so far would claim contents the file may not have.
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    hash.addData(QByteArrayView(block.constData(), n));
  }
  ::close(fd);
  return QString::fromLatin1(hash.result().toHex());
}

Comparison::Side CompareEngine::side(const QString& path) {
  Comparison::Side s;
  s.name = FileSystemService::lastComponent(path);
  s.path = FileSystemService::parentOf(path);
  // A file's own size and date follow a link to its target, as the inspector shows them.
  const FileItem item = FileSystemService::makeItem(path);
  s.kind = item.isDirectory ? ItemKind::folder : kindOf(path);
  s.size = item.size;
  s.modified = item.modified;
  return s;
}

Comparison::Side CompareEngine::folderSide(const QString& path, const QHash<QString, Entry>& entries) {
  Comparison::Side s;
  s.kind = ItemKind::folder;
  s.name = FileSystemService::lastComponent(path);
  s.path = FileSystemService::parentOf(path);
  // Counts the folders that directly hold a listed entry: "a/b/c.txt" adds "a/b" but not "a", and
  // an entry at the root adds none.
  QSet<QString> parents;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    s.size += it.value().size;
    const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
    if (slash > 0) parents.insert(it.key().left(slash));
  }
  s.fileCount = int(entries.size());
  s.folderCount = int(parents.size());
  s.modified = dateOf(statEntry(path).modifiedNs);
  return s;
}

CompareEngine::Walk CompareEngine::walk(const QString& folder, Clock::time_point deadline) {
  Walk w;
  qint64 counter = 0;
  const TreeWalkResult r = walkTree(folder, {}, [&](const TreeEntry& e) {
    // The clock is read on every 256th entry, directories included, to keep the check cheap. A
    // tree with fewer entries is therefore walked to its end even when the deadline has passed.
    if (++counter % 256 == 0 && Clock::now() > deadline) return false;
    // Directories get no entry, so an empty folder present on one side only does not show up as a
    // difference.
    if (e.type != TreeEntry::Type::directory)
      w.entries.insert(e.relative, Entry{e.size, e.modifiedNs, kindOfEntry(e.type)});
    return true;
  });
  w.stopped = r.stopped;
  // The root itself not being listable is an empty side, not a skipped part.
  for (const QString& p : r.unreadable)
    if (p != folder) w.unreadable.append(p);
  return w;
}

Comparison CompareEngine::folders(const QString& left, const QString& right,
                                  std::chrono::milliseconds limit) {
  // Both walks share this moment: if the left one takes 7 of 8 seconds, about one is left for the
  // right. Names that a stopped walk did not reach are listed as only on the other side, so the
  // lists must be read together with `truncated`.
  const auto deadline = Clock::now() + limit;
  Walk l = walk(left, deadline);
  Walk r = walk(right, deadline);
  Comparison c;
  c.isFolder = true;
  // Both summaries must be made before the loop below, which erases the matched entries from
  // `r.entries`.
  c.left = folderSide(left, l.entries);
  c.right = folderSide(right, r.entries);
  c.truncated = l.stopped || r.stopped;
  c.skipped = l.unreadable + r.unreadable;
  for (auto it = l.entries.begin(); it != l.entries.end(); ++it) {
    if (it.value().kind != ItemKind::file) c.specialKinds.insert(it.key(), it.value().kind);
    auto other = r.entries.find(it.key());
    if (other == r.entries.end()) {
      c.onlyLeft.append(it.key());
      continue;
    }
    if (it.value().kind == ItemKind::file && other.value().kind != ItemKind::file)
      c.specialKinds.insert(it.key(), other.value().kind);
    // A file that became a pipe (or the like) differs even at the same size and date.
    if (it.value().kind == other.value().kind && it.value().size == other.value().size &&
        it.value().modifiedNs == other.value().modifiedNs)
      ++c.identical;
    else
      c.differing.append(it.key());
    // What remains after the loop exists only on the right, and the next loop and `onlyRight` rely
    // on that.
    r.entries.erase(other);
  }
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
    if (it.value().kind != ItemKind::file) c.specialKinds.insert(it.key(), it.value().kind);
  c.onlyRight = r.entries.keys();
  // The names come out of hash tables in no defined order; sorting makes the lists repeatable.
  c.onlyLeft = sortedByCodePoint(c.onlyLeft);
  c.onlyRight = sortedByCodePoint(c.onlyRight);
  c.differing = sortedByCodePoint(c.differing);
  return c;
}

Comparison CompareEngine::files(const QString& left, const QString& right) {
  Comparison c;
  c.left = side(left);
  c.right = side(right);
  // Different sizes already prove different contents, so nothing is read then. The digests stay
  // empty, and `hashesMatch` answers false, as it also does when reading fails.
  if (c.left.size == c.right.size && c.left.kind == ItemKind::file && c.right.kind == ItemKind::file) {
    c.left.sha256 = sha256(left);
    c.right.sha256 = sha256(right);
  }
  return c;
}

CompareStore::CompareStore(QObject* parent) : QObject(parent) {}

CompareStore::~CompareStore() {
  cancelJob();
}

void CompareStore::setOpen(bool open) {
  if (isOpen_ == open) return;
  isOpen_ = open;
  Q_EMIT changed();
}

bool CompareStore::contains(const FileItem& item) const {
  return std::any_of(slots_.begin(), slots_.end(), [&](const FileItem& s) { return s.url == item.url; });
}

// Two filled slots do not prevent adding, because `add` then replaces the older item.
bool CompareStore::canAdd(const FileItem& item) const {
  if (contains(item)) return false;
  if (slots_.isEmpty()) return true;
  return item.isDirectory == slots_.first().isDirectory;
}

void CompareStore::add(const FileItem& item) {
  if (contains(item)) return;
  // Checking the first slot is enough, since this test keeps both slots of the same sort.
  if (!slots_.isEmpty() && item.isDirectory != slots_.first().isDirectory) {
    rejection_ = item.isDirectory ? QStringLiteral("compare.reject.folderToFile")
                                  : QStringLiteral("compare.reject.fileToFolder");
    Q_EMIT changed();
    return;
  }
  // With A and B chosen, adding C leaves B and C: B moves to the left side and a new run compares
  // those two.
  if (slots_.size() >= 2) slots_.removeFirst();
  slots_.append(item);
  rejection_.reset();
  Q_EMIT changed();
  if (slots_.size() == 2) {
    isOpen_ = true;
    run();
  }
}

void CompareStore::remove(const FileItem& item) {
  slots_.removeIf([&](const FileItem& s) { return s.url == item.url; });
  result_.reset();
  // Comes before the signal so that listeners no longer see `isWorking` set for the dropped run.
  cancelJob();
  Q_EMIT changed();
}

void CompareStore::clear() {
  slots_.clear();
  result_.reset();
  rejection_.reset();
  cancelJob();
  Q_EMIT changed();
}

void CompareStore::cancelJob() {
  // A dropped run is no longer working; otherwise the window would wait for it forever.
  if (job_) isWorking_ = false;
  // This expires the weak token held by the run's callback. The background work itself is not
  // interrupted; only its result is ignored.
  job_.reset();
}

void CompareStore::run() {
  if (slots_.size() != 2) return;
  cancelJob();
  isWorking_ = true;
  result_.reset();
  Q_EMIT changed();
  const FileItem left = slots_[0];
  const FileItem right = slots_[1];
  // The number means nothing, only ownership counts: once `run` returns, `job_` is the sole owner.
  auto token = std::make_shared<int>(0);
  job_ = token;
  std::weak_ptr<int> weakToken = token;
  QPointer<CompareStore> self(this);
  const auto limit = limit_;
  detached(
      [left, right, limit] {
        return left.isDirectory ? CompareEngine::folders(left.url, right.url, limit)
                                : CompareEngine::files(left.url, right.url);
      },
      [self, weakToken](Comparison value) {
        // The store may be gone, or a newer run may have started. In the latter case `isWorking_`
        // belongs to that run and must stay as it is.
        if (!self || weakToken.expired()) return;
        self->result_ = std::move(value);
        self->isWorking_ = false;
        self->job_.reset();
        Q_EMIT self->changed();
      });
}

}  // namespace navrillo
