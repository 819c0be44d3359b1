// The one state object of the module: both sides' tabs, the dual-pane flag and active side, the
// view settings all tabs share, the window options that survive a restart, the visible columns, the
// pinned folders, the internal clipboard, alert and get-info requests, and the file operations
// (transfer, drop, paste, new folder, rename, duplicate, Trash, open).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "foundation/activity.hpp"
#include "foundation/defaults.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/file_system.hpp"
#include "foundation/pane_model.hpp"
#include "foundation/transfer_jobs.hpp"

namespace navrillo {

class LocalizationManager;

enum class FileColumn { size, modified, firstSaved, kind };
QString rawValue(FileColumn v);
template <>
std::optional<FileColumn> makeEnum<FileColumn>(const QString& raw);
QString labelKey(FileColumn v);
inline size_t qHash(FileColumn c, size_t seed = 0) {
  return ::qHash(int(c), seed);
}

// The module's notifications, posted on one process-wide centre: "explorer.newFolder" and
// "explorer.focusSearch" with the raw value of the active side (the key router asks that side's pane
// for a new-folder prompt or its search field), "explorer.contentsChanged" with a folder path or
// nothing, "explorer.didReveal" with nothing.
class NotificationCenter : public QObject {
  Q_OBJECT
 public:
  static NotificationCenter& shared();
  void post(const QString& name, const std::optional<QString>& object = std::nullopt);
 Q_SIGNALS:
  void posted(const QString& name, const std::optional<QString>& object);
};

inline const QString kExplorerNewFolder = QStringLiteral("explorer.newFolder");
inline const QString kExplorerFocusSearch = QStringLiteral("explorer.focusSearch");
inline const QString kExplorerContentsChanged = QStringLiteral("explorer.contentsChanged");
inline const QString kExplorerDidReveal = QStringLiteral("explorer.didReveal");

class AppState : public QObject {
  Q_OBJECT
  // The panels' flags: not stored, announced on every real change so the shell and ribbon follow.
  Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
  Q_PROPERTY(bool showTransfers READ showTransfers WRITE setShowTransfers NOTIFY showTransfersChanged)
  Q_PROPERTY(bool showSchedule READ showSchedule WRITE setShowSchedule NOTIFY showScheduleChanged)
  Q_PROPERTY(bool showNotes READ showNotes WRITE setShowNotes NOTIFY showNotesChanged)

 public:
  enum class PaneSide { left, right };
  enum class ClipboardMode { copy, cut };
  struct Clipboard {
    QList<QString> urls;
    ClipboardMode mode = ClipboardMode::copy;
    bool operator==(const Clipboard&) const = default;
  };
  struct AlertContent {
    QUuid id;
    QString title;
    QString message;
  };

  // `home` is the user's home folder (UserPaths::home() in the app).
  AppState(Defaults defaults, QString home, DesktopServices& desktop, QObject* parent = nullptr);
  ~AppState() override;
  static AppState* shared();

  void start();

  // Tabs and sides.
  QList<PaneModel*> tabs(PaneSide side) const { return side == PaneSide::left ? leftTabs_ : rightTabs_; }
  qint64 tabIndex(PaneSide side) const;
  PaneModel* left() const { return tabs(PaneSide::left)[tabIndex(PaneSide::left)]; }
  PaneModel* right() const { return tabs(PaneSide::right)[tabIndex(PaneSide::right)]; }
  PaneModel* activePane() const { return activeSide_ == PaneSide::right ? right() : left(); }
  PaneModel* inactivePane() const { return activeSide_ == PaneSide::right ? left() : right(); }
  void addTab(PaneSide side, const std::optional<QString>& folder = std::nullopt);
  bool closeTab(PaneSide side, qint64 index);
  void selectTab(PaneSide side, qint64 index);
  void cycleTab(PaneSide side, bool forward);
  void activate(PaneSide side);
  void reveal(const QString& path);
  // Shows the user's Trash (its files folder, made when missing) in the active pane.
  void openTrash();
  PaneSide activeSide() const { return activeSide_; }
  void setActiveSide(PaneSide side);

  // View settings and window options (each write stores its setting).
  bool isDualPane() const { return isDualPane_; }
  void setDualPane(bool v);
  bool showHidden() const { return showHidden_; }
  void setShowHidden(bool v);
  bool foldersFirst() const { return foldersFirst_; }
  void setFoldersFirst(bool v);
  SidebarEdge sidebarEdge() const { return sidebarEdge_; }
  void setSidebarEdge(SidebarEdge v);
  bool toolPanelCollapsed() const { return toolPanelCollapsed_; }
  void setToolPanelCollapsed(bool v);
  bool sidebarCollapsed() const { return sidebarCollapsed_; }
  void setSidebarCollapsed(bool v);
  bool peekNavigation() const { return peekNavigation_; }
  void setPeekNavigation(bool v);
  double fontScale() const { return fontScale_; }
  void setFontScale(double v);
  double iconScale() const { return iconScale_; }
  void setIconScale(double v);
  bool showPreview() const { return showPreview_; }
  void setShowPreview(bool v);
  const QSet<FileColumn>& visibleColumns() const { return visibleColumns_; }
  void setVisibleColumns(const QSet<FileColumn>& v);
  void toggleColumn(FileColumn c);

  // Plain published values.
  const std::optional<Clipboard>& clipboard() const { return clipboard_; }
  const std::optional<AlertContent>& alert() const { return alert_; }
  void setAlert(const std::optional<AlertContent>& a);
  const std::optional<FileItem>& infoTarget() const { return infoTarget_; }
  void setInfoTarget(const std::optional<FileItem>& item);
  bool showSettings() const { return showSettings_; }
  void setShowSettings(bool v);
  bool showTransfers() const { return showTransfers_; }
  void setShowTransfers(bool v);
  bool showSchedule() const { return showSchedule_; }
  void setShowSchedule(bool v);
  bool showNotes() const { return showNotes_; }
  void setShowNotes(bool v);

  // Pinned folders, compared by path.
  const QList<QString>& pinnedFolders() const { return pinnedFolders_; }
  void setPinnedFolders(const QList<QString>& v);
  bool isPinned(const QString& path) const;
  void pin(const QList<QString>& paths);
  void pin(const QList<QString>& paths, qint64 index);
  void unpin(const QString& path);
  void movePinned(const QString& path, qint64 index);

  // File operations.
  QPointer<ActivityCenter> activity;
  // The file job queue, where a copy or move that lasts longer than a moment shows its row (set by
  // the graph; it outlives the state).
  TransferJobs* jobs = nullptr;
  // Re-points folder notes after a rename or move (set by the graph when the notes store exists).
  std::function<void(const QString& from, const QString& to)> relocateNotes;
  void transferFiles(const QList<QString>& sources, const QString& destination, bool move,
                     ActivityCenter* center, const LocalizationManager& texts);
  void transfer(const QList<FileItem>& items, const QString& destination, bool move,
                const LocalizationManager& texts);
  static QList<QString> droppable(const QList<QString>& urls, const QString& target);
  void drop(const QList<QString>& urls, const QString& target, bool move, ActivityCenter* center,
            const LocalizationManager& texts);
  void copyToClipboard(const QList<FileItem>& items, ClipboardMode mode);
  void paste(PaneModel& pane, const LocalizationManager& texts);
  void copyPath(const QList<FileItem>& items);
  void makeFolder(const QString& name, PaneModel& pane, const LocalizationManager& texts);
  void rename(const FileItem& item, const QString& name, PaneModel& pane, const LocalizationManager& texts);
  void duplicate(const QList<FileItem>& items, PaneModel& pane, const LocalizationManager& texts);
  void moveToTrash(const QList<FileItem>& items, PaneModel& pane, const LocalizationManager& texts);
  void open(const FileItem& item, PaneModel& pane);
  void notifyContentsChanged(const std::optional<QString>& folder);

 Q_SIGNALS:
  // Any of the state's own published values changed (never a tab's listing or selection: a view
  // listens to the targeted signals below and to the panes it shows).
  void changed();
  // The side's tabs changed: the list, the shown one, or the folder one of them shows.
  void tabsChanged(navrillo::AppState::PaneSide side);
  void activeSideChanged();
  void dualPaneChanged(bool dualPane);
  // The sidebar's edge, the sidebar's or the tool panel's collapsed flag.
  void sidebarChanged();
  // What every tab's list draws with: hidden files, folders first, peek navigation, font and icon
  // scale, the preview and the visible columns.
  void viewSettingsChanged();
  void alertChanged();
  void infoTargetChanged();
  void clipboardChanged();
  void pinnedFoldersChanged();
  void showSettingsChanged(bool shown);
  void showTransfersChanged(bool shown);
  void showScheduleChanged(bool shown);
  void showNotesChanged(bool shown);

 private:
  QList<QString> restore(const QStringList& saved, const QString& fallback) const;
  void relinkTabs(bool persist);
  // transferFiles() of sources already checked not to hold the destination.
  void startTransfer(const QList<QString>& kept, const QString& destination, bool move,
                     ActivityCenter* center, const LocalizationManager& texts);
  void persistTabs();
  void setIndex(PaneSide side, qint64 index);
  // Sets a panel flag and announces it (and changed()) only when the value differs.
  void setFlag(bool& field, bool value, void (AppState::*signal)(bool));
  // Emits `signal` and changed().
  void announce(void (AppState::*signal)());
  void transferWithoutProgress(const QList<QString>& sources, const QString& destination, bool move,
                               const LocalizationManager& texts);
  void reloadBoth();
  void showError(const QString& message, const LocalizationManager& texts);
  PaneModel* makePane(const QString& id, const QString& folder);

  Defaults defaults_;
  QString home_;
  DesktopServices* desktop_;
  QList<PaneModel*> leftTabs_;
  QList<PaneModel*> rightTabs_;
  qint64 leftTab_ = 0;
  qint64 rightTab_ = 0;
  bool isDualPane_ = false;
  PaneSide activeSide_ = PaneSide::left;
  bool showHidden_ = false;
  bool foldersFirst_ = true;
  std::optional<Clipboard> clipboard_;
  std::optional<AlertContent> alert_;
  std::optional<FileItem> infoTarget_;
  bool showSettings_ = false;
  bool showTransfers_ = false;
  bool showSchedule_ = false;
  bool showNotes_ = false;
  SidebarEdge sidebarEdge_ = SidebarEdge::leading;
  bool toolPanelCollapsed_ = false;
  bool sidebarCollapsed_ = false;
  bool peekNavigation_ = true;
  double fontScale_ = 1.0;
  double iconScale_ = 1.0;
  bool showPreview_ = false;
  QSet<FileColumn> visibleColumns_;
  QList<QString> pinnedFolders_;
  QList<QMetaObject::Connection> paneLinks_;
};

// "left" or "right": the object of the pane notifications.
QString rawValue(AppState::PaneSide side);

}  // namespace navrillo
