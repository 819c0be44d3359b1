// The model of one directory tab: the folder it shows, its listing (off the main thread, fenced by a
// load counter), the folder watcher and existence check, history, selection, scroll requests, the
// kind filter and search text, sort and view mode.
#pragma once

#include <sys/types.h>

#include <QList>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/clock.hpp"
#include "foundation/defaults.hpp"
#include "foundation/file_system.hpp"
#include "foundation/row_diff.hpp"

namespace navrillo {

enum class SortKey { name, size, modified, kind };
enum class ItemFilter { all, folders, files };
enum class ViewMode { list, grid };

QString rawValue(SortKey v);
QString rawValue(ItemFilter v);
QString rawValue(ViewMode v);
template <>
std::optional<SortKey> makeEnum<SortKey>(const QString& raw);
template <>
std::optional<ItemFilter> makeEnum<ItemFilter>(const QString& raw);
template <>
std::optional<ViewMode> makeEnum<ViewMode>(const QString& raw);
QString labelKey(SortKey v);
QString labelKey(ItemFilter v);
QString symbol(ItemFilter v);

// The natural order of names (case-insensitive, digit runs by value, in the user's locale); safe on
// any thread. Negative when `a` comes first.
int naturalCompare(const QString& a, const QString& b);

// A value limited to the half-open range [lower, upper); 0 for an empty range.
qint64 clamped(qint64 value, qint64 lower, qint64 upper);

// Watches one folder (inotify); a burst of changes gives one callback `debounceMs` after its first
// event, on `clock`. While a burst is pending the events wait in the kernel's queue and are read
// once when it ends: a copy of ten thousand files into the folder would otherwise wake the main
// thread for every few of its tens of thousands of events.
class DirectoryWatcher : public QObject {
  Q_OBJECT
 public:
  // A folder's watch as the kernel holds it, before a watcher follows it: arming a watch on a
  // folder of a hundred thousand files takes milliseconds in the kernel, so a pane arms it on a
  // worker (safe on any thread) and only adopts it on the main thread.
  struct Armed {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
  };
  // No watch (fd -1) when the folder cannot be watched.
  static Armed arm(const QString& folder);
  // Closes an armed watch no watcher adopted.
  static void discard(Armed armed);
  // No watcher (nullptr) when the folder cannot be watched.
  static std::unique_ptr<DirectoryWatcher> create(const QString& folder, std::function<void()> onChange,
                                                  int debounceMs = 350, Clock& clock = Clock::system());
  // The watcher of an armed watch, which it owns from now on; nullptr for a watch that failed.
  static std::unique_ptr<DirectoryWatcher> adopt(Armed armed, std::function<void()> onChange,
                                                 int debounceMs = 350, Clock& clock = Clock::system());
  ~DirectoryWatcher() override;
  // Still watching the folder now at `folder`: a folder removed (or moved away) and made again
  // under the same path is another folder, which this watcher does not see. Reads the events
  // queued so far to know.
  bool watches(const QString& folder);

 private:
  DirectoryWatcher(std::function<void()> onChange, int debounceMs, Clock& clock);
  // Reads every event queued so far; the first change of a burst arms the callback.
  void drain();
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  Clock* clock_;
  int debounceMs_;
  bool armed_ = false;
  bool ended_ = false;  // the system ended the watch (the folder removed or unmounted)
  std::function<void()> onChange_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The folders this process's own transfers are writing into, on the main thread. While one is
// written, a pane showing it re-reads it at most once per kHeldReloadMs instead of after every
// debounced burst: a copy of ten thousand files would otherwise have the pane list, sort and diff
// the growing folder every 0.35 s while the copy shares the folder's lock with those listings; the
// transfer's end reloads the panes anyway. A folder reached through a link is not matched.
class OwnWrites {
 public:
  static constexpr int kHeldReloadMs = 2000;
  static void begin(const QString& folder);
  static void end(const QString& folder);
  static bool into(const QString& folder);
};

class PaneModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString directory READ directory NOTIFY directoryChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)

 public:
  struct ScrollRequest {
    QString url;
    qint64 token = 0;
    bool operator==(const ScrollRequest&) const = default;
  };
  struct Crumb {
    QString name;
    QString url;
    bool operator==(const Crumb&) const = default;
  };

  PaneModel(QString id, const QString& directory, Defaults defaults, QObject* parent = nullptr);
  ~PaneModel() override;

  QString id() const { return id_; }
  QString directory() const { return directory_; }
  const QList<FileItem>& items() const { return items_; }
  const std::optional<FileSystemError>& loadError() const { return loadError_; }
  bool isLoading() const { return isLoading_; }
  const QSet<QString>& selection() const { return selection_; }
  void setSelection(const QSet<QString>& selection);
  const std::optional<QString>& anchor() const { return anchor_; }
  void setAnchor(const std::optional<QString>& anchor);
  const std::optional<ScrollRequest>& scrollRequest() const { return scrollRequest_; }
  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  ItemFilter filter() const { return filter_; }
  void setFilter(ItemFilter filter);
  SortKey sortKey() const { return sortKey_; }
  bool sortAscending() const { return sortAscending_; }
  ViewMode viewMode() const { return viewMode_; }
  void setViewMode(ViewMode mode);
  bool showHidden() const { return showHidden_; }
  void setShowHidden(bool value);
  bool foldersFirst() const { return foldersFirst_; }
  void setFoldersFirst(bool value);
  const QList<QString>& backStack() const { return backStack_; }
  const QList<QString>& forwardStack() const { return forwardStack_; }
  std::function<void(const QString&)> onNavigate;

  void navigate(const QString& folder, bool recordHistory = true);
  void goBack();
  void goForward();
  void goUp();
  bool canGoBack() const { return !backStack_.isEmpty(); }
  bool canGoForward() const { return !forwardStack_.isEmpty(); }
  bool canGoUp() const;
  void reveal(const QString& itemPath);
  QList<Crumb> breadcrumbs() const;
  void reload();
  void startExistencePulse();
  bool pulseRunning() const { return pulse_.isActive(); }

  void select(const FileItem& item, bool extending, bool toggling);
  void selectAll();
  void moveSelection(qint64 step, bool extending);
  QList<FileItem> selectedItems() const;
  void requestScroll(const QString& url);

  void setSort(SortKey key);
  QList<FileItem> visibleItems() const;
  // The items of `items` that the kind filter and the search text (spaces and tabs trimmed) let
  // through, in their order; `items` itself (shared) when nothing is left out. Safe on any thread.
  static QList<FileItem> visibleOf(const QList<FileItem>& items, ItemFilter filter,
                                   const QString& searchText);
  // The visible items as visibleItemsChanged last announced them (what a list view shows).
  const QList<FileItem>& publishedItems() const { return published_; }
  // Does `a` come before `b`?
  static bool applySort(const FileItem& a, const FileItem& b, bool foldersFirst, SortKey key, bool ascending);
  static void sortItems(QList<FileItem>& items, bool foldersFirst, SortKey key, bool ascending);

  // Seams for tests: how often the existence check runs, and the watcher's debounce.
  void setPulseInterval(int ms) { pulse_.setInterval(ms); }
  void setWatchDebounce(int ms) { debounceMs_ = ms; }
  // The clock the watcher's debounce runs on (the event loop's unless set); takes effect with the
  // next folder watched.
  void setWatchClock(Clock& clock) { watchClock_ = &clock; }
  // How a load lists the folder (off the main thread); FileSystemService::contents unless set.
  using Lister = std::function<FsResult<QList<FileItem>>(const QString& folder, bool includeHidden)>;
  void setLister(Lister lister) { lister_ = std::move(lister); }
  qint64 loadCount() const { return loadToken_; }
  // Runs on the load's worker once its visible rows and their diff are ready, before they are handed
  // to the main thread; nothing unless set.
  void setPreparedHook(std::function<void()> hook) { preparedHook_ = std::move(hook); }

 Q_SIGNALS:
  // The listing, the folder, the search text, the filter, the sort, the view mode or the loading
  // state changed; a change of the selection (or its anchor) alone sends selectionChanged() only.
  void changed();
  void directoryChanged(const QString& directory);
  void isLoadingChanged(bool loading);
  void searchTextChanged(const QString& text);
  void itemsChanged();
  // The visible items changed (a listing, the search text, the filter, the sort): `diff` turns the
  // previous publishedItems() into the current one. Not sent when nothing visible changed.
  void visibleItemsChanged(const navrillo::RowDiff& diff);
  // The selected items or the selection's anchor changed.
  void selectionChanged();
  void scrollRequested(const QString& url, qint64 token);
  // The watcher saw the shown folder change (a reload follows, at once or after the running load).
  void folderChanged();

 private:
  // The visible rows of a listing and the diff from the rows published before, made on the load's
  // worker: valid while nothing published meanwhile and the filter and search text are as they were.
  struct Prepared {
    QList<FileItem> visible;
    RowDiff diff;
    QList<FileItem> shown;  // the published rows the diff starts from
    qint64 publication = 0;
    ItemFilter filter = ItemFilter::all;
    QString searchText;
  };
  // A listing as its task hands it over: sorted in the order asked for when it began, indexed, and
  // with its visible rows prepared.
  struct Listing {
    FsResult<QList<FileItem>> result;
    QSet<QString> urls;
    SortKey key;
    bool ascending;
    bool foldersFirst;
    Prepared prepared;
  };
  void adoptWatch(qint64 token, const QString& folder, DirectoryWatcher::Armed armed);
  std::function<void()> onWatchedChange(const QString& folder);
  void applyListing(qint64 token, const QString& folder, Listing listing);
  void applyResult(const QString& folder, Listing listing);
  void recoverFromMissingDirectory(const QString& missing);
  void checkExistence();
  void setDirectoryInternal(const QString& folder);
  void setLoading(bool loading);
  void issueScroll(const QString& url);
  void publishVisible();

  QString id_;
  Defaults defaults_;
  QString directory_;
  QList<FileItem> items_;
  QList<FileItem> published_;
  // Counts the lists published, so that rows prepared against an older one are not applied.
  qint64 publication_ = 0;
  // The rows a load prepared for the next publication, when they still hold.
  std::optional<Prepared> prepared_;
  std::function<void()> preparedHook_;
  std::optional<FileSystemError> loadError_;
  bool isLoading_ = false;
  QSet<QString> selection_;
  std::optional<QString> anchor_;
  std::optional<ScrollRequest> scrollRequest_;
  qint64 scrollToken_ = 0;
  QString searchText_;
  ItemFilter filter_ = ItemFilter::all;
  SortKey sortKey_ = SortKey::name;
  bool sortAscending_ = true;
  ViewMode viewMode_ = ViewMode::list;
  QList<QString> backStack_;
  QList<QString> forwardStack_;
  QTimer pulse_;
  bool pulseChecking_ = false;
  std::optional<QString> pendingRevealPath_;
  std::unique_ptr<DirectoryWatcher> watcher_;
  std::optional<QString> watchedURL_;
  qint64 loadToken_ = 0;
  bool showHidden_ = false;
  bool foldersFirst_ = true;
  int debounceMs_ = 350;
  Clock* watchClock_ = &Clock::system();
  // A change the watcher reported while a load ran, which that load's listing may not hold.
  bool changedDuringLoad_ = false;
  // A change held back while one of our own transfers writes into the folder, and whether the
  // re-read that shows it is already due.
  bool heldChange_ = false;
  bool heldReloadArmed_ = false;
  Lister lister_;
};

}  // namespace navrillo
