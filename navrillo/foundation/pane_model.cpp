/*
 * Keeps a pane's listing, selection, history and order in step with the disk. `reload` has a
 * worker arm a watch, then read, sort and diff the folder; `applyListing` accepts the result only
 * if its token is still the newest, and `itemsChanged` then makes `publishVisible` swap the shown
 * rows and report the difference. `DirectoryWatcher` gathers a burst of inotify events into one
 * delayed callback that leads back to `reload`, later still while `OwnWrites` counts the folder as
 * being written to. Workers get copies of the state; the model's own fields change on the main
 * thread.
 */
#include "foundation/pane_model.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/background.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {
namespace {

// The candidates `makeEnum` searches: a new enumerator has to be added here as well as in
// `rawValue`.
constexpr std::array kSortKeys{SortKey::name, SortKey::size, SortKey::modified, SortKey::kind};
constexpr std::array kItemFilters{ItemFilter::all, ItemFilter::folders, ItemFilter::files};
constexpr std::array kViewModes{ViewMode::list, ViewMode::grid};

// `stat` follows links, so a link whose target is gone counts as absent.
bool pathExists(const QString& path) {
  struct stat st {};
  return ::stat(NativePath::encode(path).constData(), &st) == 0;
}

// The natural order of names: case-insensitive, digit runs by value, in the user's locale.
QCollator makeNameCollator() {
  // The C locale has no collation rules (numeric mode is then ignored): fall back to English.
  const QLocale system = QLocale::system();
  QCollator c(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
  // Puts "img2" before "img10", which comparing digit by digit would reverse.
  c.setNumericMode(true);
  c.setCaseSensitivity(Qt::CaseInsensitive);
  return c;
}

// One collator for the whole program, built on first use. Code that runs on workers must not
// compare with it: `sortItems` makes one per piece and `naturalCompare` one per thread.
const QCollator& nameCollator() {
  static const QCollator collator = makeNameCollator();
  return collator;
}

QString extensionOf(const QString& url) {
  const QString last = FileSystemService::lastComponent(url);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  // A dot in first place starts a hidden name, not an extension: ".bashrc" has none,
  // ".config.json" gives "json" and "a.tar.GZ" gives "gz". Composing the letters makes two
  // spellings of the same accented extension equal.
  return dot > 0 ? last.mid(dot + 1).toLower().normalized(QString::NormalizationForm_C) : QString();
}

// `nameBefore()` tells whether a's name comes before b's: the collator's comparison, or (in a sort)
// the comparison of the names' collation keys made once per item. `ea` and `eb` are the extensions
// (read by kind only).
template <class NameBefore>
bool keyBefore(const FileItem& a, const FileItem& b, SortKey key, NameBefore nameBefore, const QString& ea,
               const QString& eb) {
  switch (key) {
    case SortKey::name:
      return nameBefore();
    case SortKey::size:
      if (a.size != b.size) return a.size < b.size;
      return nameBefore();
    case SortKey::modified: {
      // An item without a date gets the smallest value, so it comes first when ascending and last
      // when descending.
      const qint64 ma = a.modified ? a.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
      const qint64 mb = b.modified ? b.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
      if (ma != mb) return ma < mb;
      return nameBefore();
    }
    case SortKey::kind: {
      // Extensions are compared as plain text; items without one have an empty string and so lead
      // when ascending.
      if (ea != eb) return ea < eb;
      return nameBefore();
    }
  }
  return false;
}

}  // namespace

// These words are what `setSort` stores and the constructor parses back, and they end the label
// keys ("sort.name"). Changing one would make a stored setting unreadable.
QString rawValue(SortKey v) {
  switch (v) {
    case SortKey::name:
      return QStringLiteral("name");
    case SortKey::size:
      return QStringLiteral("size");
    case SortKey::modified:
      return QStringLiteral("modified");
    case SortKey::kind:
      return QStringLiteral("kind");
  }
  return {};
}

QString rawValue(ItemFilter v) {
  switch (v) {
    case ItemFilter::all:
      return QStringLiteral("all");
    case ItemFilter::folders:
      return QStringLiteral("folders");
    case ItemFilter::files:
      return QStringLiteral("files");
  }
  return {};
}

QString rawValue(ViewMode v) {
  return v == ViewMode::grid ? QStringLiteral("grid") : QStringLiteral("list");
}

template <>
std::optional<SortKey> makeEnum<SortKey>(const QString& raw) {
  return parseRawValue<SortKey>(raw, kSortKeys);
}
template <>
std::optional<ItemFilter> makeEnum<ItemFilter>(const QString& raw) {
  return parseRawValue<ItemFilter>(raw, kItemFilters);
}
template <>
std::optional<ViewMode> makeEnum<ViewMode>(const QString& raw) {
  return parseRawValue<ViewMode>(raw, kViewModes);
}

QString labelKey(SortKey v) {
  return QStringLiteral("sort.") + rawValue(v);
}
QString labelKey(ItemFilter v) {
  return QStringLiteral("filter.") + rawValue(v);
}
QString symbol(ItemFilter v) {
  switch (v) {
    case ItemFilter::all:
      return QStringLiteral("line.3.horizontal.decrease.circle");
    case ItemFilter::folders:
      return QStringLiteral("folder");
    case ItemFilter::files:
      return QStringLiteral("doc");
  }
  return {};
}

int naturalCompare(const QString& a, const QString& b) {
  // A collator is not safe to share between threads: each thread compares with its own copy.
  thread_local const QCollator collator = nameCollator();
  return collator.compare(a, b);
}

// `upper` is exclusive: 7 in 0 to 5 gives 4, and -2 gives 0. An empty range gives 0 whatever
// `lower` is, so the result is no valid index then.
qint64 clamped(qint64 value, qint64 lower, qint64 upper) {
  if (upper <= lower) return 0;
  return std::clamp(value, lower, upper - 1);
}

// --- DirectoryWatcher ---

DirectoryWatcher::DirectoryWatcher(std::function<void()> onChange, int debounceMs, Clock& clock)
    : clock_(&clock), debounceMs_(debounceMs), onChange_(std::move(onChange)) {}

// The notifier goes before the descriptor it listens on is closed.
DirectoryWatcher::~DirectoryWatcher() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

// Makes only a descriptor and no Qt object, so it can run on a worker. The caller owns the result
// and must pass it to `adopt` or `discard`, or the descriptor leaks.
DirectoryWatcher::Armed DirectoryWatcher::arm(const QString& folder) {
  const QByteArray path = NativePath::encode(folder);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return {};
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return {};
  // What a folder's listing shows changes with these (a file watched as such also with its data).
  const uint32_t mask = S_ISDIR(st.st_mode) ? IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE | IN_DELETE_SELF
                                            : IN_ATTRIB | IN_MODIFY | IN_MOVE | IN_MOVE_SELF | IN_DELETE_SELF;
  if (::inotify_add_watch(fd, path.constData(), mask) < 0) {
    ::close(fd);
    return {};
  }
  // Device and inode identify the folder itself, so `watches` can later tell whether the same path
  // still leads to it.
  return {fd, st.st_dev, st.st_ino};
}

void DirectoryWatcher::discard(Armed armed) {
  if (armed.fd >= 0) ::close(armed.fd);
}

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::create(const QString& folder,
                                                           std::function<void()> onChange, int debounceMs,
                                                           Clock& clock) {
  return adopt(arm(folder), std::move(onChange), debounceMs, clock);
}

// Takes over the armed descriptor, which the watcher's destructor then closes. The socket notifier
// needs the event loop of the thread it is made on, which is why this step is apart from `arm`.
std::unique_ptr<DirectoryWatcher> DirectoryWatcher::adopt(Armed armed, std::function<void()> onChange,
                                                          int debounceMs, Clock& clock) {
  if (armed.fd < 0) return nullptr;
  std::unique_ptr<DirectoryWatcher> w(new DirectoryWatcher(std::move(onChange), debounceMs, clock));
  w->fd_ = armed.fd;
  w->device_ = armed.device;
  w->inode_ = armed.inode;
  w->notifier_ = new QSocketNotifier(w->fd_, QSocketNotifier::Read, w.get());
  connect(w->notifier_, &QSocketNotifier::activated, w.get(), [self = w.get()] { self->drain(); });
  return w;
}

// Reads the queue until it is empty; the descriptor does not block, so the last read fails and
// ends the loop. The first change found arms one delayed callback, and those that follow before it
// is due are folded into it.
void DirectoryWatcher::drain() {
  bool changed = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length: the fixed part is followed by `len` bytes of name, padding
      // included. A 16-byte header with `len` 16 moves `at` on by 32.
      at += ssize_t(sizeof(inotify_event) + e->len);
      // After any of these the kernel reports nothing more for this watch, so a new one has to be
      // armed.
      if (e->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) ended_ = true;
      // An overflowing queue has lost events, which may have been changes.
      if (e->mask != IN_IGNORED) changed = true;
    }
  }
  if (ended_ && notifier_->isEnabled()) notifier_->setEnabled(false);
  if (!changed || std::exchange(armed_, true)) return;
  // The rest of the burst waits in the queue until the callback is due.
  notifier_->setEnabled(false);
  clock_->after(debounceMs_, this, [this] {
    // Empties what gathered during the wait. `armed_` is still true here, so this drain cannot
    // schedule a second callback; it is cleared only afterwards, for the next burst.
    drain();
    armed_ = false;
    if (!ended_) notifier_->setEnabled(true);
    // The callback may end this watcher (a reload that watches the folder anew).
    const std::function<void()> fire = onChange_;
    if (fire) fire();
  });
}

// Draining first brings `ended_` up to date even when the notifier has not fired yet. Changes
// found on the way still schedule the callback as usual.
bool DirectoryWatcher::watches(const QString& folder) {
  // The system ends the watch of a folder that was removed; one moved away is found by its inode.
  drain();
  if (ended_) return false;
  struct stat st {};
  return ::stat(NativePath::encode(folder).constData(), &st) == 0 && st.st_dev == device_ &&
         st.st_ino == inode_;
}

// --- OwnWrites ---

namespace {
// Counts the writes under way per folder, so overlapping ones each have to end before the folder
// is released. Nothing locks the table: calls belong on one thread.
QHash<QString, int>& ownWrites() {
  static QHash<QString, int> folders;
  return folders;
}
}  // namespace

void OwnWrites::begin(const QString& folder) {
  ++ownWrites()[QDir::cleanPath(folder)];
}

void OwnWrites::end(const QString& folder) {
  const auto it = ownWrites().find(QDir::cleanPath(folder));
  // Two `begin` calls need two `end` calls: the count goes 2, 1, and the entry is erased at 0. An
  // `end` without a `begin` changes nothing.
  if (it != ownWrites().end() && --*it <= 0) ownWrites().erase(it);
}

bool OwnWrites::into(const QString& folder) {
  // The text is looked up as given, so `folder` must already be a clean path, as `begin` and `end`
  // store it.
  return ownWrites().contains(folder);
}

// --- PaneModel ---

PaneModel::PaneModel(QString id, const QString& directory, Defaults defaults, QObject* parent)
    : QObject(parent), id_(std::move(id)), defaults_(defaults), directory_(QDir::cleanPath(directory)) {
  showHidden_ = defaults_.showHidden();
  foldersFirst_ = defaults_.foldersFirst();
  // A stored word that is missing or unknown falls back to sorting by name.
  sortKey_ = makeEnum<SortKey>(defaults_.sortKey().value_or(QString())).value_or(SortKey::name);
  sortAscending_ = defaults_.sortAscending();
  viewMode_ = defaults_.viewMode() == QStringLiteral("grid") ? ViewMode::grid : ViewMode::list;
  pulse_.setInterval(4000);
  connect(&pulse_, &QTimer::timeout, this, &PaneModel::checkExistence);
  // Before any other observer of these, so that publishedItems() is current when they run.
  connect(this, &PaneModel::itemsChanged, this, &PaneModel::publishVisible);
  connect(this, &PaneModel::searchTextChanged, this, &PaneModel::publishVisible);
}

namespace {
// Frees lists on a worker: releasing a hundred thousand items takes milliseconds of its own.
template <class... Held>
void releaseOffMainThread(Held&&... held) {
  // The arguments are moved into the task and emptied when it runs, so the items are released on
  // the worker. Callers must pass rvalues: a copy would only share the data, and the main thread
  // might still drop the last reference.
  workPool().start(
      [... held = std::forward<Held>(held)]() mutable { (static_cast<void>(std::exchange(held, {})), ...); });
}
}  // namespace

void PaneModel::publishVisible() {
  // Taken out at once, so prepared rows serve one publication at most.
  std::optional<Prepared> prepared = std::exchange(prepared_, std::nullopt);
  // The diff was made against the rows shown when the load began. Any publication since then has
  // raised `publication_`, and a new filter or search text picks other rows; in each case the diff
  // no longer fits and both are made afresh.
  const bool holds = prepared && prepared->publication == publication_ && prepared->filter == filter_ &&
                     prepared->searchText == searchText_;
  QList<FileItem> next = holds ? std::move(prepared->visible) : visibleItems();
  const RowDiff diff = holds ? std::move(prepared->diff) : diffByUrl(published_, next, Reorder::permute);
  QList<FileItem> old = std::exchange(published_, std::move(next));
  ++publication_;
  if (prepared)
    releaseOffMainThread(std::move(old), std::move(prepared->shown), std::move(prepared->visible));
  // `published_` is already the new list here, so a receiver can read the rows the diff leads to.
  if (!diff.isEmpty()) Q_EMIT visibleItemsChanged(diff);
}

PaneModel::~PaneModel() = default;

void PaneModel::setSelection(const QSet<QString>& selection) {
  if (selection == selection_) return;
  selection_ = selection;
  Q_EMIT selectionChanged();
}

void PaneModel::setAnchor(const std::optional<QString>& anchor) {
  if (anchor == anchor_) return;
  anchor_ = anchor;
  // The anchor has no signal of its own; it is reported as part of the selection.
  Q_EMIT selectionChanged();
}

void PaneModel::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  // Comes before `changed`, because `publishVisible` hangs on it: whoever hears `changed` finds
  // the rows already filtered.
  Q_EMIT searchTextChanged(text);
  Q_EMIT changed();
}

void PaneModel::setViewMode(ViewMode mode) {
  if (mode == viewMode_) return;
  viewMode_ = mode;
  Q_EMIT changed();
}

void PaneModel::setShowHidden(bool value) {
  if (value == showHidden_) return;
  showHidden_ = value;
  // Hidden entries are left out while the folder is read, so the held items cannot answer this and
  // the folder is listed again.
  reload();
}

void PaneModel::setFoldersFirst(bool value) {
  foldersFirst_ = value;
  // The items held are the same in any order, so sorting them is enough and no reload is needed.
  sortItems(items_, foldersFirst_, sortKey_, sortAscending_);
  Q_EMIT itemsChanged();
  Q_EMIT changed();
}

void PaneModel::setDirectoryInternal(const QString& folder) {
  directory_ = folder;
  Q_EMIT directoryChanged(folder);
}

void PaneModel::setLoading(bool loading) {
  if (loading == isLoading_) return;
  isLoading_ = loading;
  Q_EMIT isLoadingChanged(loading);
}

// Moves the pane to another folder and starts its listing. The old rows stay in `items_` until
// `applyResult` replaces them. A folder equal to the current one does nothing, not even a reload.
void PaneModel::navigate(const QString& folder, bool recordHistory) {
  const QString target = QDir::cleanPath(folder);
  if (target == directory_) return;
  if (recordHistory) {
    backStack_.append(directory_);
    // A fresh move makes the forward steps meaningless; `goBack` and `goForward` shift folders
    // between the two stacks themselves.
    forwardStack_.clear();
  }
  setDirectoryInternal(target);
  selection_.clear();
  anchor_.reset();
  searchText_.clear();
  Q_EMIT selectionChanged();
  Q_EMIT searchTextChanged(searchText_);
  Q_EMIT changed();
  if (onNavigate) onNavigate(directory_);
  reload();
}

void PaneModel::goBack() {
  if (backStack_.isEmpty()) return;
  const QString b = backStack_.takeLast();
  // The folder being left goes on the other stack before `setDirectoryInternal` overwrites it.
  forwardStack_.append(directory_);
  setDirectoryInternal(b);
  selection_.clear();
  Q_EMIT selectionChanged();
  Q_EMIT changed();
  if (onNavigate) onNavigate(directory_);
  reload();
}

void PaneModel::goForward() {
  if (forwardStack_.isEmpty()) return;
  const QString f = forwardStack_.takeLast();
  backStack_.append(directory_);
  setDirectoryInternal(f);
  selection_.clear();
  Q_EMIT selectionChanged();
  Q_EMIT changed();
  if (onNavigate) onNavigate(directory_);
  reload();
}

bool PaneModel::canGoUp() const {
  return directory_ != QLatin1String("/");
}

void PaneModel::goUp() {
  if (!canGoUp()) return;
  const QString current = directory_;
  navigate(FileSystemService::parentOf(current), true);
  // Set after `navigate`, which clears the selection: going up from /a/b shows /a with /a/b
  // selected. `applyResult` keeps it only if the new listing contains it.
  selection_ = {current};
  anchor_ = current;
  Q_EMIT selectionChanged();
  Q_EMIT changed();
}

void PaneModel::reveal(const QString& itemPath) {
  const QString item = QDir::cleanPath(itemPath);
  // Only noted here; `applyResult` selects the item and scrolls to it once a listing is in.
  pendingRevealPath_ = item;
  const QString parent = FileSystemService::parentOf(item);
  // `navigate` returns early for the folder already shown, so that case needs its own reload.
  if (parent == directory_)
    reload();
  else
    navigate(parent, true);
}

QList<PaneModel::Crumb> PaneModel::breadcrumbs() const {
  QList<Crumb> out;
  QString at = directory_;
  // Collects from the innermost folder outwards and reverses at the end: /a/b gathers b, a, / and
  // returns /, a, b. The test for an empty path keeps the loop from running on without end.
  while (at != QLatin1String("/") && !at.isEmpty()) {
    out.append({FileSystemService::lastComponent(at), at});
    at = FileSystemService::parentOf(at);
  }
  out.append({QStringLiteral("/"), QStringLiteral("/")});
  std::reverse(out.begin(), out.end());
  return out;
}

// Starts a load and returns; the rows change when `applyListing` accepts the result. Calls may
// overlap, and only the newest one counts.
void PaneModel::reload() {
  // Each load carries its own number, so results of an earlier one are recognised and dropped even
  // when both are for the same folder.
  const qint64 token = ++loadToken_;
  const QString folder = directory_;
  const bool hidden = showHidden_;
  // This listing starts after every change reported so far.
  changedDuringLoad_ = false;
  heldChange_ = false;
  setLoading(true);
  Q_EMIT changed();
  // A folder not watched yet is armed on the worker before it is read, so that the listing misses
  // no change the watch does not report; the watch is adopted as soon as it is armed.
  const bool arm = !(watchedURL_ == folder && watcher_ && watcher_->watches(folder));
  if (arm) {
    watchedURL_ = folder;
    // Dropped now rather than on adoption: `adoptWatch` refuses a new watch while one is still
    // held.
    watcher_.reset();
  }
  QPointer<PaneModel> self(this);
  // The listing task also sorts and indexes what it read, picks the visible rows and diffs them
  // against the rows shown, so that the main thread only swaps them in.
  Listing order{{},
                {},
                sortKey_,
                sortAscending_,
                foldersFirst_,
                Prepared{{}, {}, published_, publication_, filter_, searchText_}};
  detached(
      [self, token, arm, folder, hidden, order, lister = lister_, hook = preparedHook_]() mutable {
        // The watch is posted back before the reading starts, so a change during a long listing
        // can already reach the model and set `changedDuringLoad_`.
        if (arm) {
          const DirectoryWatcher::Armed armed = DirectoryWatcher::arm(folder);
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [self, token, folder, armed] {
                if (self)
                  self->adoptWatch(token, folder, armed);
                else
                  DirectoryWatcher::discard(armed);
              },
              Qt::QueuedConnection);
        }
        order.result = lister ? lister(folder, hidden) : FileSystemService::contents(folder, hidden);
        if (order.result) {
          sortItems(*order.result, order.foldersFirst, order.key, order.ascending);
          order.urls.reserve(order.result->size());
          for (const FileItem& i : *order.result) order.urls.insert(i.url);
          Prepared& p = order.prepared;
          // Uses the filter and text copied when the load began; `publishVisible` checks later
          // that they still apply.
          p.visible = visibleOf(*order.result, p.filter, p.searchText);
          p.diff = diffByUrl(p.shown, p.visible, Reorder::permute);
        }
        if (hook) hook();
        return order;
      },
      [self, token, folder](Listing listing) {
        if (self)
          self->applyListing(token, folder, std::move(listing));
        else
          releaseOffMainThread(std::move(listing));
      });
}

void PaneModel::adoptWatch(qint64 token, const QString& folder, DirectoryWatcher::Armed armed) {
  // A newer load (of this or another folder) has armed a watch of its own.
  if (token != loadToken_ || watchedURL_ != folder || watcher_) {
    DirectoryWatcher::discard(armed);
    return;
  }
  // The callback is bound to this folder, so it asks `OwnWrites` about the folder watched, not the
  // one shown by then.
  watcher_ = DirectoryWatcher::adopt(armed, onWatchedChange(folder), debounceMs_, *watchClock_);
}

void PaneModel::applyListing(qint64 token, const QString& folder, Listing listing) {
  if (token != loadToken_) {
    releaseOffMainThread(std::move(listing));
    return;
  }
  // Cleared before the result is applied: recovery from a vanished folder calls `reload`, which
  // sets it again, and the test below relies on seeing that.
  setLoading(false);
  applyResult(folder, std::move(listing));
  // The listing shown may predate a change reported meanwhile: one more load catches up (unless
  // applying started a load of its own, as the recovery from a vanished folder does).
  if (std::exchange(changedDuringLoad_, false) && !isLoading_) reload();
}

// Swaps in a finished listing, or handles its failure. A folder that still exists shows the error
// with no items; one that is gone sends the pane to its nearest existing parent.
void PaneModel::applyResult(const QString& folder, Listing listing) {
  FsResult<QList<FileItem>>& result = listing.result;
  if (!result) {
    if (pathExists(folder)) {
      loadError_ = result.error();
      items_.clear();
      Q_EMIT itemsChanged();
      Q_EMIT changed();
    } else {
      recoverFromMissingDirectory(folder);
    }
    return;
  }
  loadError_.reset();
  // The old list is kept in hand so that its items can be released on a worker.
  QList<FileItem> old = std::exchange(items_, std::move(*result));
  if (listing.key != sortKey_ || listing.ascending != sortAscending_ ||
      listing.foldersFirst != foldersFirst_) {
    // The order changed while it was read: the rows prepared in the old order no longer hold.
    sortItems(items_, foldersFirst_, sortKey_, sortAscending_);
    releaseOffMainThread(std::move(listing.prepared));
  } else {
    prepared_ = std::move(listing.prepared);
  }
  // The selection is by path, so items that vanished or were renamed drop out. The set of paths
  // came ready from the worker, which saves a walk over all items.
  QSet<QString> kept;
  for (const QString& s : selection_)
    if (listing.urls.contains(s)) kept.insert(s);
  releaseOffMainThread(std::move(old), std::move(listing.urls));
  const bool selectionShrank = kept != selection_;
  selection_ = std::move(kept);
  if (pendingRevealPath_) {
    const QString wanted = *pendingRevealPath_;
    // Cleared whether or not the item is listed, so a reveal is tried on one successful listing
    // and does not steal the selection at a later one.
    pendingRevealPath_.reset();
    for (const FileItem& i : items_) {
      if (i.url != wanted) continue;  // listed paths are clean
      selection_ = {i.url};
      anchor_ = i.url;
      issueScroll(i.url);
      break;
    }
  }
  // Runs `publishVisible` first, which uses up `prepared_`; the selection is already final, so
  // observers see rows and selection that match.
  Q_EMIT itemsChanged();
  if (selectionShrank || !selection_.isEmpty()) Q_EMIT selectionChanged();
  Q_EMIT changed();
}

void PaneModel::recoverFromMissingDirectory(const QString& missing) {
  // The check may come back after the user has moved on; the pane then stays where it is.
  if (directory_ != missing) return;
  QString c = FileSystemService::parentOf(missing);
  while (c != QLatin1String("/") && !pathExists(c)) c = FileSystemService::parentOf(c);
  // No history entry is made, so going back does not lead to the folder that vanished.
  setDirectoryInternal(c);
  selection_.clear();
  anchor_.reset();
  searchText_.clear();
  Q_EMIT selectionChanged();
  Q_EMIT changed();
  if (onNavigate) onNavigate(directory_);
  reload();
}

// Builds what the watcher calls after a burst. It holds a guarded pointer and the folder's path,
// so it does nothing once the model is gone.
std::function<void()> PaneModel::onWatchedChange(const QString& folder) {
  QPointer<PaneModel> self(this);
  return [self, folder] {
    if (!self) return;
    Q_EMIT self->folderChanged();
    if (OwnWrites::into(folder)) {
      // While the folder is being written to, changes only leave a mark, and one timer serves
      // however many arrive. A `reload` meanwhile clears the mark, and the timer then finds
      // nothing to do.
      self->heldChange_ = true;
      if (std::exchange(self->heldReloadArmed_, true)) return;
      self->watchClock_->after(OwnWrites::kHeldReloadMs, self, [self] {
        self->heldReloadArmed_ = false;
        if (!std::exchange(self->heldChange_, false)) return;  // a reload has caught up already
        if (self->isLoading_)
          self->changedDuringLoad_ = true;
        else
          self->reload();
      });
      return;
    }
    // A second load is not started over a running one; `applyListing` sees the mark and loads once
    // more.
    if (self->isLoading_)
      self->changedDuringLoad_ = true;
    else
      self->reload();
  };
}

void PaneModel::startExistencePulse() {
  if (pulse_.isActive()) return;
  pulse_.start();
}

void PaneModel::checkExistence() {
  // One check at a time: on a slow or hanging mount the pulse would otherwise pile up waiting
  // workers.
  if (pulseChecking_) return;
  pulseChecking_ = true;
  const QString folder = directory_;
  QPointer<PaneModel> self(this);
  detached([folder] { return pathExists(folder); },
           [self, folder](bool exists) {
             if (!self) return;
             self->pulseChecking_ = false;
             if (!exists) self->recoverFromMissingDirectory(folder);
           });
}

void PaneModel::issueScroll(const QString& url) {
  // A new number each time, so asking twice for the same item still counts as two requests.
  ++scrollToken_;
  scrollRequest_ = ScrollRequest{url, scrollToken_};
  Q_EMIT scrollRequested(url, scrollToken_);
}

void PaneModel::requestScroll(const QString& url) {
  issueScroll(url);
}

// Toggling flips one item, extending selects from the anchor to the item, and anything else
// selects the item alone. Extending without an anchor, or with one that is not visible, falls
// through to the plain case.
void PaneModel::select(const FileItem& item, bool extending, bool toggling) {
  if (toggling) {
    if (selection_.contains(item.url)) {
      selection_.remove(item.url);
    } else {
      selection_.insert(item.url);
      anchor_ = item.url;
    }
    Q_EMIT selectionChanged();
    return;
  }
  if (extending && anchor_) {
    const QList<FileItem> visible = visibleItems();
    qsizetype a = -1, b = -1;
    for (qsizetype i = 0; i < visible.size(); ++i) {
      if (a < 0 && visible[i].url == *anchor_) a = i;
      if (b < 0 && visible[i].url == item.url) b = i;
    }
    if (a >= 0 && b >= 0) {
      QSet<QString> range;
      for (qsizetype i = std::min(a, b); i <= std::max(a, b); ++i) range.insert(visible[i].url);
      // The range replaces the selection and the anchor stays. With the anchor in row 5, extending
      // to row 2 selects 2 to 5, and then to row 7 selects 5 to 7.
      selection_ = std::move(range);
      Q_EMIT selectionChanged();
      return;
    }
  }
  selection_ = {item.url};
  anchor_ = item.url;
  Q_EMIT selectionChanged();
}

void PaneModel::selectAll() {
  QSet<QString> all;
  for (const FileItem& i : visibleItems()) all.insert(i.url);
  setSelection(all);
}

// Moves the anchor by `step` visible rows, selects the row it reaches and scrolls there. When
// extending, rows are added to the selection and never taken out.
void PaneModel::moveSelection(qint64 step, bool extending) {
  const QList<FileItem> visible = visibleItems();
  const qint64 n = visible.size();
  if (n == 0) return;
  // The start when no anchor is visible: stepping down begins at the first row, stepping up at the
  // last.
  qint64 target = step <= 0 ? n - 1 : 0;
  if (anchor_) {
    for (qint64 i = 0; i < n; ++i)
      if (visible[i].url == *anchor_) {
        // Stops at the ends instead of wrapping: among 5 rows, row 3 plus 4 gives row 4.
        target = clamped(i + step, 0, n);
        break;
      }
  }
  const QString url = visible[target].url;
  if (extending)
    selection_.insert(url);
  else
    selection_ = {url};
  anchor_ = url;
  issueScroll(url);
  Q_EMIT selectionChanged();
}

QList<FileItem> PaneModel::selectedItems() const {
  QList<FileItem> out;
  // Walking the items rather than the set gives the listing's order, which a hash set does not
  // have.
  for (const FileItem& i : items_)
    if (selection_.contains(i.url)) out.append(i);
  return out;
}

bool PaneModel::applySort(const FileItem& a, const FileItem& b, bool foldersFirst, SortKey key,
                          bool ascending) {
  // Decided before the direction is looked at, so folders lead in descending order too.
  if (foldersFirst && a.isNavigable() != b.isNavigable()) return a.isNavigable();
  const auto before = [key](const FileItem& x, const FileItem& y) {
    const bool byKind = key == SortKey::kind;
    return keyBefore(
        x, y, key, [&] { return nameCollator().compare(x.name, y.name) < 0; },
        byKind ? extensionOf(x.url) : QString(), byKind ? extensionOf(y.url) : QString());
  };
  // Descending swaps the two items instead of negating the answer: equal items must compare false
  // both ways, or the sort's order would be invalid.
  return ascending ? before(a, b) : before(b, a);
}

void PaneModel::sortItems(QList<FileItem>& items, bool foldersFirst, SortKey key, bool ascending) {
  // The same order as applySort, with each name's collation key (and, by kind, its extension) made
  // once per item: a collator comparison per pair would run the collation again for every compare.
  // Keys and sort in pieces side by side (a collator each: one collator is not for two threads),
  // the sorted pieces then merged; merging keeps the stable order.
  const qsizetype n = items.size();
  const QList<FileItem>& all = items;
  std::vector<std::optional<QCollatorSortKey>> names(static_cast<size_t>(n));
  std::vector<QString> extensions(key == SortKey::kind ? static_cast<size_t>(n) : 0);
  inPieces(n, [&](qsizetype from, qsizetype to) {
    const QCollator collator = makeNameCollator();
    for (qsizetype i = from; i < to; ++i) {
      names[size_t(i)].emplace(collator.sortKey(all[i].name));
      if (key == SortKey::kind) extensions[size_t(i)] = extensionOf(all[i].url);
    }
  });
  // Positions are sorted, not items, so the merges move small numbers and `names` and `extensions`
  // keep their indexes.
  std::vector<qsizetype> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), qsizetype(0));
  const QString none;
  const auto before = [&](qsizetype x, qsizetype y) {
    const bool byKind = key == SortKey::kind;
    return keyBefore(
        all[x], all[y], key, [&] { return names[size_t(x)]->compare(*names[size_t(y)]) < 0; },
        byKind ? extensions[size_t(x)] : none, byKind ? extensions[size_t(y)] : none);
  };
  const auto less = [&](qsizetype x, qsizetype y) {
    const FileItem& a = all[x];
    const FileItem& b = all[y];
    if (foldersFirst && a.isNavigable() != b.isNavigable()) return a.isNavigable();
    return ascending ? before(x, y) : before(y, x);
  };
  std::vector<qsizetype> bounds = inPieces(n, [&](qsizetype from, qsizetype to) {
    std::stable_sort(order.begin() + from, order.begin() + to, less);
  });
  // Merges neighbouring pieces, doubling the width each round. Three pieces have four bounds:
  // width 1 joins the first two and leaves the third, then width 2 joins that pair with it, the
  // `min` holding the end at the last bound.
  for (size_t width = 1; width + 1 < bounds.size(); width *= 2)
    for (size_t p = 0; p + width + 1 < bounds.size(); p += 2 * width)
      std::inplace_merge(order.begin() + bounds[p], order.begin() + bounds[p + width],
                         order.begin() + bounds[std::min(p + 2 * width, bounds.size() - 1)], less);
  QList<FileItem> sorted;
  sorted.reserve(n);
  // A listing shared with the published rows is copied from, not detached and then moved from.
  if (items.isDetached())
    for (const qsizetype i : order) sorted.append(std::move(items[i]));
  else
    for (const qsizetype i : order) sorted.append(all[i]);
  items = std::move(sorted);
}

void PaneModel::setSort(SortKey key) {
  // The current key again turns the order round; another key starts ascending.
  if (key == sortKey_) {
    sortAscending_ = !sortAscending_;
  } else {
    sortKey_ = key;
    sortAscending_ = true;
  }
  defaults_.setSortKey(rawValue(sortKey_));
  defaults_.setSortAscending(sortAscending_);
  sortItems(items_, foldersFirst_, sortKey_, sortAscending_);
  Q_EMIT itemsChanged();
  Q_EMIT changed();
}

QList<FileItem> PaneModel::visibleItems() const {
  return visibleOf(items_, filter_, searchText_);
}

// Depends on its arguments alone, so the listing worker and the main thread pick rows by the same
// rule.
QList<FileItem> PaneModel::visibleOf(const QList<FileItem>& items, ItemFilter filter,
                                     const QString& searchText) {
  // Spaces and tabs are trimmed, line breaks are not.
  qsizetype from = 0, to = searchText.size();
  auto blank = [](QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
  };
  while (from < to && blank(searchText[from])) ++from;
  while (to > from && blank(searchText[to - 1])) --to;
  // Blanks inside stay: "  my file " searches for "my file". Text of blanks alone leaves nothing
  // and filters nothing.
  const QString needle = searchText.mid(from, to - from);
  // Nothing left out: the listing itself, sharing its items rather than copying them (a list of
  // a hundred thousand would otherwise be held twice).
  if (filter == ItemFilter::all && needle.isEmpty()) return items;
  QList<FileItem> out;
  out.reserve(items.size());
  for (const FileItem& i : items) {
    if (filter == ItemFilter::folders && !i.isDirectory) continue;
    if (filter == ItemFilter::files && i.isDirectory) continue;
    // The text may stand anywhere in the name, in either case: "port" finds "Report.txt".
    if (!needle.isEmpty() && !i.name.contains(needle, Qt::CaseInsensitive)) continue;
    out.append(i);
  }
  return out;
}

void PaneModel::setFilter(ItemFilter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  QSet<QString> visible;
  // Already uses the new filter, together with the search text, so selected items that are no
  // longer visible are dropped, and the anchor with them.
  for (const FileItem& i : visibleItems()) visible.insert(i.url);
  QSet<QString> kept;
  for (const QString& s : selection_)
    if (visible.contains(s)) kept.insert(s);
  selection_ = std::move(kept);
  if (anchor_ && !visible.contains(*anchor_)) anchor_.reset();
  // Called directly, since a change of filter emits neither of the signals it is connected to. The
  // selection is trimmed by now, so whoever hears of the new rows finds nothing selected outside
  // them.
  publishVisible();
  Q_EMIT selectionChanged();
  Q_EMIT changed();
}

}  // namespace navrillo
