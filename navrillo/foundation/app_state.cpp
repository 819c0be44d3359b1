/*
 * Keeps the state of a two-sided file browser (tabs, view settings, pinned folders, clipboard) and
 * runs the file operations started from it. A setter changes its field, saves it through defaults_
 * if it is to outlast the run, then emits its own signal and changed(). Each side has at least one
 * tab from the constructor on, and a change to a tab list must be followed by relinkTabs(), which
 * wires the panes again. Transfers first drop sources that cannot go to the target, then run on a
 * worker that leaves outcomes under a mutex for the main thread. The main thread moves the
 * progress rows, and at the end reloads the panes and posts the change. Objects that may go away
 * before such work ends are held through QPointer.
 */
#include "foundation/app_state.hpp"

#include <sys/stat.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/background.hpp"
#include "foundation/localization.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {
namespace {

// The state built last, as returned by shared(). The QPointer turns null when that state is
// destroyed, even if an older one still lives.
QPointer<AppState> latest;

// The least time between two hand-overs of a transfer's outcomes to the main thread: one frame.
constexpr qint64 kOutcomeFrameMs = 16;
// How long a transfer runs before it shows its row in the file job queue.
constexpr int kTransferRowDelayMs = 300;

// stat() follows links, so a link to a folder counts as a folder. A path that is missing or cannot
// be read gives false.
bool isFolder(const QString& path) {
  struct stat st {};
  return ::stat(NativePath::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Links resolved, standardized, no trailing "/" (except the root).
QString normalized(const QString& path) {
  // canonicalFilePath() is empty for a path that does not exist; such a path is only cleaned, and
  // links in it stay unresolved.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  QString p = canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

// normalized() of many paths, most of them in one folder (a drop of ten thousand files): each folder
// is resolved once, and a clean path that is no link is its resolved folder and its own name, found
// with one lstat instead of a look-up of every component.
class Normalizer {
 public:
  QString operator()(const QString& path) { return withFolder(path).path; }
  // normalized() of a path, and of the folder that holds it (normalized() of its cleaned parent),
  // with the path cleaned once.
  struct Normal {
    QString path;
    QString folder;
  };
  // Takes the short way when it can. For "/home/a/x.txt" the last slash is at 7, so "/home/a" is
  // resolved (or remembered) and "/x.txt" is put back behind it.
  Normal withFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    // The root has no parent, so it stands as its own folder.
    if (clean == QLatin1String("/")) return {normalized(path), clean};
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    // A slash at 0, as in "/x.txt", means that the parent is the root; left(0) would give an empty
    // path instead.
    const QString base = folder(slash <= 0 ? QStringLiteral("/") : clean.left(slash));
    struct stat st {};
    // The short way holds only for a clean path that exists and is not itself a link. Anything
    // else gets the full look-up, but the folder stays the one that holds the entry, not the one a
    // link points into.
    if (path != clean || ::lstat(NativePath::encode(clean).constData(), &st) != 0 || S_ISLNK(st.st_mode))
      return {normalized(path), base};
    // The root already ends in a slash, so adding another would give "//x.txt", which would not
    // compare equal to the normalized path.
    return {(base == QLatin1String("/") ? base : base + QLatin1Char('/')) + clean.mid(slash + 1), base};
  }
  // normalized(), remembered.
  QString folder(const QString& path) {
    auto it = folders_.constFind(path);
    if (it == folders_.constEnd()) it = folders_.insert(path, normalized(path));
    return *it;
  }

 private:
  // Cleaned folder path to its normalized() form. Entries are not refreshed, so a Normalizer
  // should live for one operation only, as it does in transferFiles() and droppable().
  QHash<QString, QString> folders_;
};

// An empty text stands for success; the code that takes the result tests it with isEmpty().
QString failureText(const FsResult<void>& r) {
  return r ? QString() : r.error().localizedDescription();
}

}  // namespace

// These strings are saved by setVisibleColumns() and read back in the constructor, and labelKey()
// builds its keys from them. Changing one loses the saved choice of that column and its label.
QString rawValue(FileColumn v) {
  switch (v) {
    case FileColumn::size:
      return QStringLiteral("size");
    case FileColumn::modified:
      return QStringLiteral("modified");
    case FileColumn::firstSaved:
      return QStringLiteral("firstSaved");
    case FileColumn::kind:
      return QStringLiteral("kind");
  }
  return {};
}

template <>
std::optional<FileColumn> makeEnum<FileColumn>(const QString& raw) {
  // The values that can be read back from text. A new column has to be added here as well as in
  // rawValue(), or it would be saved but dropped at the next start.
  constexpr std::array cases{FileColumn::size, FileColumn::modified, FileColumn::firstSaved,
                             FileColumn::kind};
  return parseRawValue<FileColumn>(raw, cases);
}

QString labelKey(FileColumn v) {
  return QStringLiteral("column.") + rawValue(v);
}

QString rawValue(AppState::PaneSide side) {
  return side == AppState::PaneSide::right ? QStringLiteral("right") : QStringLiteral("left");
}

// Made at the first call and never deleted, so the reference stays valid even while static objects
// are being destroyed at exit.
NotificationCenter& NotificationCenter::shared() {
  static NotificationCenter* instance = new NotificationCenter;
  return *instance;
}

void NotificationCenter::post(const QString& name, const std::optional<QString>& object) {
  Q_EMIT posted(name, object);
}

// --- construction and tabs ---

AppState::AppState(Defaults defaults, QString home, DesktopServices& desktop, QObject* parent)
    : QObject(parent), defaults_(defaults), home_(QDir::cleanPath(home)), desktop_(&desktop) {
  // The fields are set directly and not through the setters, which would write each value straight
  // back and emit signals while the state is half built.
  sidebarEdge_ = defaults_.sidebarEdge();
  toolPanelCollapsed_ = defaults_.toolPanelCollapsed();
  sidebarCollapsed_ = defaults_.sidebarCollapsed();
  peekNavigation_ = defaults_.peekNavigation();
  fontScale_ = defaults_.fontScale();
  iconScale_ = defaults_.iconScale();
  showPreview_ = defaults_.showPreview();
  // A saved name that matches no column is left out.
  for (const QString& raw : defaults_.visibleColumns())
    if (auto c = makeEnum<FileColumn>(raw)) visibleColumns_.insert(*c);
  for (const QString& p : defaults_.pinnedPaths()) pinnedFolders_.append(p);
  // restore() gives at least one folder for each side, so neither tab list starts empty.
  const QList<QString> left = restore(defaults_.leftTabPaths(), home_);
  const QList<QString> right = restore(defaults_.rightTabPaths(), home_ + QStringLiteral("/Downloads"));
  for (qsizetype i = 0; i < left.size(); ++i)
    leftTabs_.append(makePane(QStringLiteral("left-%1").arg(i), left[i]));
  for (qsizetype i = 0; i < right.size(); ++i)
    rightTabs_.append(makePane(QStringLiteral("right-%1").arg(i), right[i]));
  // Saved tabs whose folder is gone were not restored, so the saved index may lie past the end of
  // the shorter list.
  leftTab_ = clamped(defaults_.leftTabIndex(), 0, leftTabs_.size());
  rightTab_ = clamped(defaults_.rightTabIndex(), 0, rightTabs_.size());
  isDualPane_ = defaults_.dualPane();
  showHidden_ = defaults_.showHidden();
  foldersFirst_ = defaults_.foldersFirst();
  // Has to come after showHidden_ and foldersFirst_ are read, as it hands both to every pane.
  // Nothing is saved here, since the tabs have just come from the settings.
  relinkTabs(false);
  for (PaneModel* t : leftTabs_ + rightTabs_) t->startExistencePulse();
  latest = this;
}

// The linked lambdas use this, so they are cut before the members go; a directoryChanged sent
// later in the destruction then reaches nobody.
AppState::~AppState() {
  for (const auto& c : paneLinks_) disconnect(c);
}

// Null before the first state is built and after the latest one is gone, so callers have to check.
AppState* AppState::shared() {
  return latest.data();
}

PaneModel* AppState::makePane(const QString& id, const QString& folder) {
  return new PaneModel(id, folder, defaults_, this);
}

// Keeps the saved folders that still exist, in their order. With none left the result is the
// fallback, or home when that is no folder either, so the list is never empty. The look-up of the
// current tab relies on this.
QList<QString> AppState::restore(const QStringList& saved, const QString& fallback) const {
  QList<QString> kept;
  for (const QString& p : saved)
    if (isFolder(p)) kept.append(QDir::cleanPath(p));
  if (!kept.isEmpty()) return kept;
  return {isFolder(fallback) ? fallback : home_};
}

// The constructor makes and links the panes but does not ask them to read their folders; that
// first reload() is done here.
void AppState::start() {
  for (PaneModel* t : leftTabs_ + rightTabs_) t->reload();
}

qint64 AppState::tabIndex(PaneSide side) const {
  return clamped(side == PaneSide::left ? leftTab_ : rightTab_, 0, tabs(side).size());
}

// Neither checks the index nor saves it; selectTab() does both around this call.
void AppState::setIndex(PaneSide side, qint64 index) {
  (side == PaneSide::left ? leftTab_ : rightTab_) = index;
  Q_EMIT tabsChanged(side);
  Q_EMIT changed();
}

// Emits the given signal, then changed(), so a listener that wants to hear of any change needs
// only the second. The field has to be set before the call, as directly connected slots read it at
// once.
void AppState::announce(void (AppState::*signal)()) {
  Q_EMIT(this->*signal)();
  Q_EMIT changed();
}

// Builds all links anew instead of patching them: the old connections are dropped first, or a pane
// that stays would report each directory change once more after every call. With persist the tab
// list is saved as well.
void AppState::relinkTabs(bool persist) {
  for (const auto& c : paneLinks_) disconnect(c);
  paneLinks_.clear();
  QPointer<AppState> self(this);
  for (PaneSide side : {PaneSide::left, PaneSide::right})
    for (PaneModel* t : tabs(side))
      paneLinks_.append(
          connect(t, &PaneModel::directoryChanged, this, [this, side] { Q_EMIT tabsChanged(side); }));
  for (PaneModel* t : leftTabs_ + rightTabs_) {
    // onNavigate is a plain callback and not a connection, so paneLinks_ does not cover it. The
    // QPointer keeps it harmless if a pane outlives the state.
    t->onNavigate = [self](const QString&) {
      if (self) self->persistTabs();
    };
    // Brings a newly added pane in line with the shared view settings; panes that already have the
    // right folder order are spared the call.
    t->setShowHidden(showHidden_);
    if (t->foldersFirst() != foldersFirst_) t->setFoldersFirst(foldersFirst_);
  }
  if (persist) persistTabs();
}

// Writes both sides in full, folders and current indexes together, so the saved indexes belong to
// the saved lists.
void AppState::persistTabs() {
  QStringList left, right;
  for (PaneModel* t : leftTabs_) left.append(t->directory());
  for (PaneModel* t : rightTabs_) right.append(t->directory());
  defaults_.setLeftTabPaths(left);
  defaults_.setRightTabPaths(right);
  defaults_.setLeftTabIndex(leftTab_);
  defaults_.setRightTabIndex(rightTab_);
}

void AppState::addTab(PaneSide side, const std::optional<QString>& folder) {
  QList<PaneModel*>& list = side == PaneSide::left ? leftTabs_ : rightTabs_;
  qint64& index = side == PaneSide::left ? leftTab_ : rightTab_;
  // Without a folder the new tab opens where the side's current tab is.
  const QString dir = folder ? QDir::cleanPath(*folder) : tabs(side)[tabIndex(side)]->directory();
  // A UUID rather than a position: after tabs are closed and added, a counted id such as "left-1"
  // could be given out twice.
  const QString id = (side == PaneSide::left ? QStringLiteral("left-") : QStringLiteral("right-")) +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  PaneModel* pane = makePane(id, dir);
  // The new tab goes right behind the current one and becomes current: with tabs A, B and index 0
  // the list becomes A, new, B and the index 1.
  list.insert(std::clamp<qint64>(index + 1, 0, list.size()), pane);
  index += 1;
  pane->startExistencePulse();
  // Before reload(), so the new pane has the settings for hidden files and folder order when it
  // first reads its folder.
  relinkTabs(true);
  pane->reload();
  activate(side);
  Q_EMIT tabsChanged(side);
  Q_EMIT changed();
}

bool AppState::closeTab(PaneSide side, qint64 index) {
  QList<PaneModel*>& list = side == PaneSide::left ? leftTabs_ : rightTabs_;
  // The last tab of a side cannot be closed; the current-tab look-up needs at least one.
  if (list.size() < 2 || index < 0 || index >= list.size()) return false;
  const qint64 current = tabIndex(side);
  PaneModel* gone = list.takeAt(index);
  // Keeps the same tab current when one before it goes. With three tabs and 2 current, closing 0
  // gives 1, the same pane at its new place. Closing 2 itself leaves 2, which the next line lowers
  // to 1, the new last tab.
  qint64 next = index < current ? current - 1 : current;
  next = std::min<qint64>(next, list.size() - 1);
  (side == PaneSide::left ? leftTab_ : rightTab_) = next;
  // Deleted from the event loop and not here, because the call may come from a slot or callback of
  // this very pane.
  gone->deleteLater();
  relinkTabs(true);
  Q_EMIT tabsChanged(side);
  Q_EMIT changed();
  return true;
}

void AppState::selectTab(PaneSide side, qint64 index) {
  // As an unsigned number a negative index becomes huge, so this one comparison turns away both
  // ends.
  if (quint64(index) >= quint64(tabs(side).size())) return;
  setIndex(side, index);
  persistTabs();
  activate(side);
}

void AppState::cycleTab(PaneSide side, bool forward) {
  const qint64 n = tabs(side).size();
  if (n < 2) return;
  const qint64 c = tabIndex(side);
  // Wraps at both ends. Adding n keeps the remainder from going negative: from 0 of 3 backwards,
  // (0 - 1 + 3) % 3 is 2.
  selectTab(side, forward ? (c + 1) % n : (c - 1 + n) % n);
}

void AppState::activate(PaneSide side) {
  // With a single pane the right side cannot become active; its tabs may still be changed.
  if (side == PaneSide::right && !isDualPane_) return;
  setActiveSide(side);
}

void AppState::setActiveSide(PaneSide side) {
  if (side == activeSide_) return;
  activeSide_ = side;
  announce(&AppState::activeSideChanged);
}

void AppState::reveal(const QString& path) {
  activePane()->reveal(path);
  NotificationCenter::shared().post(kExplorerDidReveal);
}

void AppState::openTrash() {
  // The desktop makes the folder at its first deletion; until then there is an empty Trash to show.
  const QString files = UserPaths::trash() + QStringLiteral("/files");
  QDir().mkpath(files);
  activePane()->navigate(files);
  NotificationCenter::shared().post(kExplorerDidReveal);
}

// --- settings ---

void AppState::setFlag(bool& field, bool value, void (AppState::*signal)(bool)) {
  // For flags that last only for this run: nothing is written to defaults_, and setting the value
  // already held emits nothing.
  if (field == value) return;
  field = value;
  Q_EMIT(this->*signal)(value);
  Q_EMIT changed();
}

void AppState::setShowSettings(bool v) {
  setFlag(showSettings_, v, &AppState::showSettingsChanged);
}
void AppState::setShowTransfers(bool v) {
  setFlag(showTransfers_, v, &AppState::showTransfersChanged);
}
void AppState::setShowSchedule(bool v) {
  setFlag(showSchedule_, v, &AppState::showScheduleChanged);
}
void AppState::setShowNotes(bool v) {
  setFlag(showNotes_, v, &AppState::showNotesChanged);
}

void AppState::setDualPane(bool v) {
  isDualPane_ = v;
  defaults_.setDualPane(v);
  // Noted before activeSide_ is changed. Leaving dual view makes the left side active, and both
  // fields are final before the first signal goes out, so no listener sees the right side active
  // in a single view.
  const bool sideMoved = !v && activeSide_ != PaneSide::left;
  if (!v) activeSide_ = PaneSide::left;
  Q_EMIT dualPaneChanged(v);
  if (sideMoved) Q_EMIT activeSideChanged();
  Q_EMIT changed();
}

void AppState::setShowHidden(bool v) {
  showHidden_ = v;
  defaults_.setShowHidden(v);
  for (PaneModel* t : leftTabs_ + rightTabs_) t->setShowHidden(v);
  announce(&AppState::viewSettingsChanged);
}

void AppState::setFoldersFirst(bool v) {
  foldersFirst_ = v;
  defaults_.setFoldersFirst(v);
  for (PaneModel* t : leftTabs_ + rightTabs_) t->setFoldersFirst(v);
  announce(&AppState::viewSettingsChanged);
}

void AppState::setSidebarEdge(SidebarEdge v) {
  sidebarEdge_ = v;
  defaults_.setSidebarEdge(v);
  announce(&AppState::sidebarChanged);
}

void AppState::setToolPanelCollapsed(bool v) {
  toolPanelCollapsed_ = v;
  defaults_.setToolPanelCollapsed(v);
  announce(&AppState::sidebarChanged);
}

void AppState::setSidebarCollapsed(bool v) {
  sidebarCollapsed_ = v;
  defaults_.setSidebarCollapsed(v);
  announce(&AppState::sidebarChanged);
}

void AppState::setPeekNavigation(bool v) {
  peekNavigation_ = v;
  defaults_.setPeekNavigation(v);
  announce(&AppState::viewSettingsChanged);
}

void AppState::setFontScale(double v) {
  fontScale_ = v;
  defaults_.setFontScale(v);
  announce(&AppState::viewSettingsChanged);
}

void AppState::setIconScale(double v) {
  iconScale_ = v;
  defaults_.setIconScale(v);
  announce(&AppState::viewSettingsChanged);
}

void AppState::setShowPreview(bool v) {
  showPreview_ = v;
  defaults_.setShowPreview(v);
  announce(&AppState::viewSettingsChanged);
}

void AppState::setVisibleColumns(const QSet<FileColumn>& v) {
  visibleColumns_ = v;
  QStringList raw;
  for (FileColumn c : v) raw.append(rawValue(c));
  // A QSet has no fixed order, so the names are sorted to save the same set as the same list each
  // time: size and kind are always stored as "kind", "size".
  std::sort(raw.begin(), raw.end());
  defaults_.setVisibleColumns(raw);
  announce(&AppState::viewSettingsChanged);
}

void AppState::toggleColumn(FileColumn c) {
  QSet<FileColumn> next = visibleColumns_;
  if (next.contains(c))
    next.remove(c);
  else
    next.insert(c);
  setVisibleColumns(next);
}

void AppState::setAlert(const std::optional<AlertContent>& a) {
  alert_ = a;
  announce(&AppState::alertChanged);
}

void AppState::setInfoTarget(const std::optional<FileItem>& item) {
  infoTarget_ = item;
  announce(&AppState::infoTargetChanged);
}

// --- pinned folders ---

void AppState::setPinnedFolders(const QList<QString>& v) {
  // Every change to the pinned list after construction goes through here, which keeps the saved
  // list and the listeners in step with it.
  pinnedFolders_ = v;
  defaults_.setPinnedPaths(QStringList(v.begin(), v.end()));
  announce(&AppState::pinnedFoldersChanged);
}

bool AppState::isPinned(const QString& path) const {
  // Compares the text of the paths only; another spelling of the same folder counts as not pinned.
  return pinnedFolders_.contains(path);
}

void AppState::pin(const QList<QString>& paths) {
  for (const QString& p : paths) {
    // The list is updated within the loop, so a path that appears twice in paths is pinned once.
    if (!isFolder(p) || isPinned(p)) continue;
    QList<QString> next = pinnedFolders_;
    next.append(p);
    setPinnedFolders(next);
  }
}

// Pins at the end first, which sorts out files and duplicates, then moves the new tail to the
// index. With A, B pinned, adding C, D at 1 gives A, B, C, D and then A, C, D, B. Listeners hear
// of each addition and of the final order.
void AppState::pin(const QList<QString>& paths, qint64 index) {
  const qsizetype before = pinnedFolders_.size();
  pin(paths);
  const qsizetype after = pinnedFolders_.size();
  if (after <= before) return;
  QList<QString> next = pinnedFolders_;
  const QList<QString> added = next.mid(before);
  next.remove(before, after - before);
  // Clamped to the old length, as the index refers to the list before anything was added.
  const qsizetype at = std::clamp<qint64>(index, 0, before);
  for (qsizetype i = 0; i < added.size(); ++i) next.insert(at + i, added[i]);
  setPinnedFolders(next);
}

void AppState::unpin(const QString& path) {
  QList<QString> next = pinnedFolders_;
  next.removeAll(path);
  setPinnedFolders(next);
}

void AppState::movePinned(const QString& path, qint64 index) {
  const qsizetype j = pinnedFolders_.indexOf(path);
  if (j < 0) return;
  QList<QString> next = pinnedFolders_;
  const QString moved = next.takeAt(j);
  // The index names a gap in the list as it was before the move. Taking out an earlier entry
  // shifts the gap down by one: in A, B, C, moving A to 2 gives the target 1 and the order B, A,
  // C.
  const qint64 target = std::clamp<qint64>(j < index ? index - 1 : index, 0, next.size());
  next.insert(target, moved);
  setPinnedFolders(next);
}

// --- file operations ---

void AppState::reloadBoth() {
  left()->reload();
  right()->reload();
}

void AppState::showError(const QString& message, const LocalizationManager& texts) {
  // A fresh id for each alert tells two errors with the same text apart.
  setAlert(AlertContent{QUuid::createUuid(), texts.t(QStringLiteral("common.error")), message});
}

void AppState::transferFiles(const QList<QString>& sources, const QString& destination, bool move,
                             ActivityCenter* center, const LocalizationManager& texts) {
  // Resolved once, links included, so a target reached through a link is still seen to lie inside
  // a source.
  const QString tp = normalized(destination);
  Normalizer normal;
  QList<QString> kept;
  for (const QString& s : sources) {
    const QString sp = normal(s);
    // Leaves out a folder put onto itself or into its own tree, which would copy into what it is
    // reading. The added slash keeps names that only begin alike: "/a/b" is left out for "/a/b/c"
    // but not for "/a/bc". Sources already in the destination stay, unlike in droppable().
    if (sp == tp || tp.startsWith(sp + QLatin1Char('/'))) continue;
    kept.append(s);
  }
  startTransfer(kept, destination, move, center, texts);
}

void AppState::startTransfer(const QList<QString>& kept, const QString& destination, bool move,
                             ActivityCenter* center, const LocalizationManager& texts) {
  // The code below relies on this: it takes the first source and divides by the count.
  if (kept.isEmpty()) return;
  // The center passed in wins over the state's own. With neither a center nor a job queue there is
  // nothing to show progress on, and the simpler way is taken.
  QPointer<ActivityCenter> rows = center ? QPointer<ActivityCenter>(center) : activity;
  if (!rows && !jobs) {
    transferWithoutProgress(kept, destination, move, texts);
    return;
  }
  const qint64 n = kept.size();
  const QString title = FileSystemService::lastComponent(n == 1 ? kept.first() : destination);
  // The id is needed even without a center, as the job queue's row is opened with it.
  const QUuid id = rows ? rows->begin(move ? Activity::Kind::move : Activity::Kind::copy, title,
                                      texts.t(QStringLiteral("activity.ofTotal"), {0, n}), 0.0)
                        : QUuid::createUuid();
  // Every source in turn on one worker, which hands the outcomes to the main thread as they land and
  // goes on without waiting for them: ten thousand small files would otherwise wait on the main
  // thread's event loop once per file. The outcomes arrive in order; the row follows them. The work
  // goes on (and finishes the row) even when the state is gone, but then reloads, posts and alerts
  // nothing.
  struct Run {
    QList<QString> sources;
    QString destination;
    bool move;
    QUuid id;
    qint64 index = 0;
    QStringList failures;
    QStringList written;
    bool cancelled = false;
  };
  // The panes showing the folders it writes into re-read them less often until it ends.
  QStringList written{destination};
  if (move) written.append(FileSystemService::parentOf(kept.first()));
  // Run keeps the same list, because landedSome calls end() for the folders begun here.
  for (const QString& folder : written) OwnWrites::begin(folder);
  // Used only on the main thread, by landedSome, so it needs no lock; what the worker shares is in
  // Waiting.
  auto run = std::make_shared<Run>(Run{kept, destination, move, id, 0, {}, written});
  QPointer<AppState> self(this);
  QPointer<const LocalizationManager> words(&texts);
  // The outcome of each source in turn: its failure text, and where it landed if it was moved (under
  // the next free name when its own was taken; notes follow the folder that is there, not the one
  // that held the name already). A source the user stopped is neither.
  struct Outcome {
    QString failure;
    QString landed;
    bool cancelled = false;
  };
  // Outcomes and the bytes done wait here until the main thread takes all that have come, at most
  // once a frame: a call is posted only when none is on its way, and a call that comes sooner than a
  // frame after the last one waits out the rest of it. A fast copy then wakes the main thread about
  // sixty times a second, not once per file (each wake-up also cost the worker a write to the event
  // loop), and the folder's watcher and the views get their turns between. The last outcome is
  // handed over at once.
  struct Waiting {
    std::mutex lock;
    QList<Outcome> outcomes;
    bool posted = false;
    qint64 done = 0;
    // Bytes to copy: 0 until the worker has measured the sources, -1 once the transfer has ended.
    qint64 total = 0;
    // The queue's row, made once the transfer has lasted a moment; its Cancel stops the worker.
    std::shared_ptr<TransferJobs::Run> job;
    QElapsedTimer sinceTaken;  // main thread only
  };
  const auto waiting = std::make_shared<Waiting>();
  waiting->sinceTaken.start();
  const auto landedSome = std::make_shared<const std::function<void(const QList<Outcome>&)>>(
      [run, self, rows, words, waiting](const QList<Outcome>& outcomes) {
        const qint64 total = run->sources.size();
        for (const Outcome& o : outcomes) {
          // Outcomes carry no path. They are matched to sources by their order alone, so the
          // worker has to report exactly one for each source, in turn.
          const QString& source = run->sources[run->index];
          if (!o.failure.isEmpty()) run->failures.append(o.failure);
          run->cancelled = run->cancelled || o.cancelled;
          if (!o.landed.isEmpty() && o.landed != QDir::cleanPath(source) && self && self->relocateNotes)
            self->relocateNotes(source, o.landed);
          run->index += 1;
        }
        std::shared_ptr<TransferJobs::Run> job;
        qint64 done = 0, bytes = 0;
        {
          // Copied out under the lock and used after it is released, so the worker is not held up
          // while the row is redrawn.
          const std::lock_guard held(waiting->lock);
          job = waiting->job;
          done = waiting->done;
          bytes = waiting->total;
        }
        if (job) job->progress(done, bytes);
        if (rows && words && !outcomes.isEmpty())
          rows->update(run->id, double(run->index) / double(total),
                       words->t(QStringLiteral("activity.ofTotal"), {run->index, total}));
        if (run->index < total) return;
        for (const QString& folder : run->written) OwnWrites::end(folder);
        if (rows) rows->finish(run->id);
        const QString failedTitle =
            words ? words->t(QStringLiteral("transfer.failedCount"), {run->failures.size(), total})
                  : QString();
        if (job)
          job->end(run->failures.isEmpty() ? std::nullopt : std::optional<QString>(failedTitle),
                   run->cancelled);
        {
          // No row is made after the end.
          const std::lock_guard held(waiting->lock);
          waiting->total = -1;
        }
        if (!self || !words) return;
        self->reloadBoth();
        NotificationCenter::shared().post(kExplorerContentsChanged, QDir::cleanPath(run->destination));
        if (run->move)
          NotificationCenter::shared().post(kExplorerContentsChanged,
                                            FileSystemService::parentOf(run->sources.first()));
        // The title counts all failures while the message shows the first three: of 5 failures
        // among 20 files, 5 are counted and 3 listed.
        if (!run->failures.isEmpty())
          self->setAlert(AlertContent{QUuid::createUuid(), failedTitle,
                                      QStringList(run->failures.mid(0, 3)).join(QLatin1Char('\n'))});
      });
  // Holds only a weak pointer to itself, as a strong one would keep it alive for good. The worker
  // and the queued calls hold the strong ones.
  const auto take = std::make_shared<std::function<void(bool)>>();
  *take = [waiting, landedSome, weak = std::weak_ptr(take)](bool now) {
    // If 5 ms have passed since the last take, a timer waits the other 11. posted stays true
    // meanwhile, so the worker adds outcomes without queueing more calls. With now set there is no
    // wait.
    if (const qint64 left = kOutcomeFrameMs - waiting->sinceTaken.elapsed(); !now && left > 0) {
      QTimer::singleShot(int(left), QCoreApplication::instance(), [weak] {
        if (const auto again = weak.lock()) (*again)(false);
      });
      return;
    }
    QList<Outcome> taken;
    {
      const std::lock_guard held(waiting->lock);
      // The swap empties the list in one short step; the slow part, landedSome, runs without the
      // lock.
      taken.swap(waiting->outcomes);
      waiting->posted = false;
    }
    waiting->sinceTaken.restart();
    (*landedSome)(taken);
  };
  // A transfer that lasts longer than a moment shows its row in the file job queue (the Transfers
  // panel and the ribbon's Transfers button), with bytes, rate and Cancel.
  if (jobs) {
    QPointer<AppState> owner(this);
    const QString source =
        NativePath::display(n == 1 ? kept.first() : FileSystemService::parentOf(kept.first()));
    QTimer::singleShot(kTransferRowDelayMs, this,
                       [owner, waiting, id, label = NativePath::display(title), source,
                        target = NativePath::display(destination)] {
                         if (!owner || !owner->jobs) return;
                         qint64 done = 0, total = 0;
                         {
                           const std::lock_guard held(waiting->lock);
                           // This callback and the end of the transfer both run on the main
                           // thread, so the end cannot come between this check and the storing of
                           // the job below.
                           if (waiting->total < 0) return;  // ended already
                           done = waiting->done;
                           total = waiting->total;
                         }
                         auto job = owner->jobs->begin(id, label, source, target);
                         // The row starts with what has been copied so far, not from zero.
                         job->progress(done, total);
                         const std::lock_guard held(waiting->lock);
                         waiting->job = std::move(job);
                       });
  }
  workPool().start([sources = kept, destination, move, waiting, take] {
    const qsizetype count = sources.size();
    qsizetype handled = 0;
    // The bytes each source holds that will be copied. A move within one file system is a rename,
    // which copies nothing: its tree is not walked to be measured.
    struct stat into {};
    // If the destination cannot be looked up, no source counts as a rename and all are measured.
    const bool intoKnown = move && ::stat(NativePath::encode(destination).constData(), &into) == 0;
    const auto renamed = [&](const QString& s) {
      struct stat st {};
      // lstat() looks at the entry itself: a link is moved as a link, so the device that counts is
      // its own and not that of its target.
      return intoKnown && ::lstat(NativePath::encode(s).constData(), &st) == 0 && st.st_dev == into.st_dev;
    };
    QList<qint64> sizes;
    sizes.reserve(count);
    qint64 all = 0;
    // One entry per source, in the order of sources; post() and the byte count look them up by
    // position.
    for (const QString& s : sources)
      all += sizes.emplace_back(renamed(s) ? 0 : FileSystemService::dataSize({s}));
    qint64 finished = 0;
    {
      const std::lock_guard held(waiting->lock);
      // Leaves the -1 of an ended transfer in place.
      if (waiting->total >= 0) waiting->total = all;
    }
    // Calls through the application object, which lives on the main thread, so the function runs
    // there even when the state is gone.
    const auto hand = [&](bool last) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [take, last] { (*take)(last); }, Qt::QueuedConnection);
    };
    // Called once for each source, after it is done. handled counts the finished ones, so the size
    // just completed is at handled - 1.
    const auto post = [&](const FsResult<void>& r, const QString& landed) {
      const bool last = ++handled == count;
      // A stop by the user comes back as a platform error with ECANCELED. It is passed on as a
      // flag with no text, so it does not count as a failure.
      const bool stopped =
          !r && r.error().kind() == FileSystemError::Kind::platform && r.error().code() == ECANCELED;
      // Adds the whole size even after a failure or a stop, so the bytes done catch up with the
      // total when the last source is through.
      finished += sizes[handled - 1];
      {
        const std::lock_guard held(waiting->lock);
        waiting->outcomes.append({stopped ? QString() : failureText(r), landed, stopped});
        waiting->done = finished;
        // If a call is already on its way it will take this outcome too. The last outcome posts
        // its own call regardless, since a waiting one may be held back for a frame.
        if (std::exchange(waiting->posted, true) && !last) return;
      }
      hand(last);
    };
    CopyControl control;
    control.isCancelled = [&waiting] {
      const std::lock_guard held(waiting->lock);
      // Until the row has been made there is no job, so nothing can have been cancelled.
      return waiting->job && waiting->job->isCancelled();
    };
    control.advanced = [&](qint64 bytes) {
      {
        const std::lock_guard held(waiting->lock);
        // handled is now the position of the source being copied, so the sum cannot run past its
        // end. With sizes 100 and 50 and the first one done, the bytes stop at 150 even if the
        // second file grew meanwhile.
        waiting->done = std::min(waiting->done + bytes, finished + sizes[handled]);
        if (std::exchange(waiting->posted, true)) return;
      }
      hand(false);
    };
    if (!move) {
      FileSystemService::copyEach(
          sources, destination, [&](const FsResult<void>& r) { post(r, {}); }, &control);
      return;
    }
    for (const QString& source : sources) {
      QList<QString> landed;
      // One source per call, so that each has its own result and landing place, and a failure does
      // not keep the next ones from being tried. value(0) is an empty string when nothing landed.
      const auto r = FileSystemService::move({source}, destination, &landed, &control);
      post(r, landed.value(0));
    }
  });
}

void AppState::transferWithoutProgress(const QList<QString>& sources, const QString& destination, bool move,
                                       const LocalizationManager& texts) {
  // Needs at least one source, which startTransfer() has checked: the first one's parent is posted
  // after a move. All sources go in a single call, so there is one result for the whole transfer.
  QPointer<AppState> self(this);
  QPointer<const LocalizationManager> words(&texts);
  detached(
      [sources, destination, move] {
        return failureText(move ? FileSystemService::move(sources, destination)
                                : FileSystemService::copy(sources, destination));
      },
      [self, words, sources, destination, move](QString failure) {
        if (!self || !words) return;
        self->reloadBoth();
        NotificationCenter::shared().post(kExplorerContentsChanged, QDir::cleanPath(destination));
        if (move)
          NotificationCenter::shared().post(kExplorerContentsChanged,
                                            FileSystemService::parentOf(sources.first()));
        if (!failure.isEmpty()) self->showError(failure, *words);
      });
}

void AppState::transfer(const QList<FileItem>& items, const QString& destination, bool move,
                        const LocalizationManager& texts) {
  QList<QString> urls;
  for (const FileItem& i : items) urls.append(i.url);
  // With no center passed, startTransfer() falls back on the state's own.
  transferFiles(urls, destination, move, nullptr, texts);
}

QList<QString> AppState::droppable(const QList<QString>& urls, const QString& target) {
  const QString tp = normalized(target);
  Normalizer normal;
  QList<QString> out;
  for (const QString& u : urls) {
    const auto [up, folder] = normal.withFolder(u);
    // An entry already in the target would be dropped where it lies. The folder compared is the
    // one that holds the entry, so a link from elsewhere that points into the target is still
    // accepted.
    if (folder == tp) continue;
    if (up == tp || tp.startsWith(up + QLatin1Char('/'))) continue;
    out.append(u);
  }
  return out;
}

void AppState::drop(const QList<QString>& urls, const QString& target, bool move, ActivityCenter* center,
                    const LocalizationManager& texts) {
  const QList<QString> kept = droppable(urls, target);
  // droppable() has left out every source that holds the target.
  startTransfer(kept, target, move, center, texts);
}

namespace {

// What the desktop's file managers put on the clipboard beside the URL list: GNOME's and the
// others' "copy"/"cut" line followed by the URLs, and KDE's cut mark.
const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCutSelection = QStringLiteral("application/x-kde-cutselection");

struct BoardFiles {
  QList<QString> paths;
  bool cut = false;
};

// The local files on the clipboard; none when it holds anything that is not a local file.
BoardFiles boardFiles(const QMimeData* data) {
  BoardFiles out;
  if (!data) return out;
  QList<QUrl> urls;
  if (data->hasFormat(kGnomeCopiedFiles)) {
    const QList<QByteArray> lines = data->data(kGnomeCopiedFiles).split('\n');
    out.cut = lines.value(0).trimmed() == "cut";
    for (qsizetype i = 1; i < lines.size(); ++i)
      if (const QByteArray line = lines[i].trimmed(); !line.isEmpty()) urls.append(QUrl::fromEncoded(line));
  }
  if (urls.isEmpty()) {
    urls = data->urls();
    out.cut = data->data(kKdeCutSelection).trimmed() == "1";
  }
  for (const QUrl& u : urls) {
    const std::optional<QString> path = NativePath::fromFileUrl(u);
    // One entry that is not a local file rejects the whole clipboard, so part of a mixed selection
    // is never pasted.
    if (!path) return {};
    out.paths.append(QDir::cleanPath(*path));
  }
  return out;
}

}  // namespace

void AppState::copyToClipboard(const QList<FileItem>& items, ClipboardMode mode) {
  if (items.isEmpty()) return;
  Clipboard c;
  c.mode = mode;
  QList<QUrl> urls;
  QByteArray gnome = mode == ClipboardMode::cut ? "cut" : "copy";
  for (const FileItem& i : items) {
    c.urls.append(i.url);
    urls.append(NativePath::fileUrl(i.url));
    gnome += '\n' + urls.last().toEncoded();
  }
  // The state's own copy lets paste() work when the clipboard gives no files, and recognize its
  // own cut.
  clipboard_ = c;
  auto* data = new QMimeData;
  data->setUrls(urls);
  data->setData(kGnomeCopiedFiles, gnome);
  if (mode == ClipboardMode::cut) data->setData(kKdeCutSelection, "1");
  // The clipboard takes ownership of data, so it must not be deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
  announce(&AppState::clipboardChanged);
}

void AppState::paste(PaneModel& pane, const LocalizationManager& texts) {
  const BoardFiles board = boardFiles(QGuiApplication::clipboard()->mimeData());
  const QList<QString> internal = clipboard_ ? clipboard_->urls : QList<QString>{};
  // The system clipboard goes first, since another program may have filled it after the last copy
  // made here.
  const QList<QString> sources = board.paths.isEmpty() ? internal : board.paths;
  if (sources.isEmpty()) return;
  // An earlier cut counts only if the files about to be pasted are the same set, in whatever
  // order. Otherwise files copied later in another program would be moved because of the old cut.
  const bool internalCut =
      clipboard_ && clipboard_->mode == ClipboardMode::cut &&
      QSet<QString>(internal.begin(), internal.end()) == QSet<QString>(sources.begin(), sources.end());
  const bool move = internalCut || board.cut;
  if (move) {
    // Cut files move once: a second paste would find them gone.
    if (board.cut) QGuiApplication::clipboard()->clear();
    // sources is a copy, so it is still whole after both clipboards are cleared.
    clipboard_.reset();
    announce(&AppState::clipboardChanged);
  }
  transferFiles(sources, pane.directory(), move, nullptr, texts);
}

void AppState::copyPath(const QList<FileItem>& items) {
  // Text for people to paste: bytes that are not UTF-8 read as replacement characters, as shown.
  QStringList paths;
  for (const FileItem& i : items) paths.append(NativePath::display(i.url));
  QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void AppState::makeFolder(const QString& name, PaneModel& pane, const LocalizationManager& texts) {
  auto made = FileSystemService::makeFolder(pane.directory(), name);
  if (!made) return showError(made.error().localizedDescription(), texts);
  const QString folder = *made;
  QPointer<PaneModel> p(&pane);
  // Runs from the event loop after this method has returned, when listeners have had the notice
  // posted below. The tab may be closed by then, hence the QPointer. The other file operations
  // here do the same.
  QMetaObject::invokeMethod(
      this,
      [p, folder] {
        if (!p) return;
        p->reload();
        p->setSelection({folder});
        p->setAnchor(folder);
      },
      Qt::QueuedConnection);
  notifyContentsChanged(pane.directory());
}

void AppState::rename(const FileItem& item, const QString& name, PaneModel& pane,
                      const LocalizationManager& texts) {
  auto renamed = FileSystemService::rename(item.url, name);
  if (!renamed) return showError(renamed.error().localizedDescription(), texts);
  const QString target = *renamed;
  // Only after the rename has succeeded, so notes do not move to a path that does not exist. The
  // callback is optional.
  if (relocateNotes) relocateNotes(item.url, target);
  QPointer<PaneModel> p(&pane);
  QMetaObject::invokeMethod(
      this,
      [p, target] {
        if (!p) return;
        p->reload();
        p->setSelection({target});
        p->setAnchor(target);
      },
      Qt::QueuedConnection);
  // Posts the parent of the old path, which need not be the pane's own folder.
  notifyContentsChanged(FileSystemService::parentOf(item.url));
}

void AppState::duplicate(const QList<FileItem>& items, PaneModel& pane, const LocalizationManager& texts) {
  if (items.isEmpty()) return;
  QList<QString> urls;
  for (const FileItem& i : items) urls.append(i.url);
  if (auto r = FileSystemService::duplicate(urls); !r)
    return showError(r.error().localizedDescription(), texts);
  QPointer<PaneModel> p(&pane);
  QMetaObject::invokeMethod(
      this,
      [p] {
        if (p) p->reload();
      },
      Qt::QueuedConnection);
  notifyContentsChanged(FileSystemService::parentOf(items.first().url));
}

void AppState::moveToTrash(const QList<FileItem>& items, PaneModel& pane, const LocalizationManager& texts) {
  if (items.isEmpty()) return;
  QList<QString> urls;
  for (const FileItem& i : items) urls.append(i.url);
  QPointer<AppState> self(this);
  QPointer<PaneModel> p(&pane);
  QPointer<const LocalizationManager> words(&texts);
  detached([urls] { return FileSystemService::moveToTrash(urls); },
           [self, p, words, urls](FsResult<void> r) {
             // The state and the texts are both needed to report anything, so without either the
             // result is dropped. The pane is optional: if its tab was closed meanwhile, the
             // notice still goes out.
             if (!self || !words) return;
             if (!r) return self->showError(r.error().localizedDescription(), *words);
             if (p) {
               // Cleared before the reload, as the selected files are no longer there.
               p->setSelection({});
               p->reload();
             }
             self->notifyContentsChanged(FileSystemService::parentOf(urls.first()));
           });
}

void AppState::open(const FileItem& item, PaneModel& pane) {
  if (item.isNavigable())
    pane.navigate(item.url, true);
  else
    FileSystemService::open(item, *desktop_);
}

void AppState::notifyContentsChanged(const std::optional<QString>& folder) {
  // Cleaned so that listeners can compare it with the cleaned folders of the tabs; nullopt is
  // passed on and names no single folder.
  NotificationCenter::shared().post(kExplorerContentsChanged,
                                    folder ? std::optional<QString>(QDir::cleanPath(*folder)) : std::nullopt);
}

}  // namespace navrillo
