// The column of places beside the file panes: the user's standard folders and pinned folders (the
// favourites section, with the insertion slots between pinned rows and the zone that pins what is
// dropped on it), the cloud-provider folders found on this computer, and the mounted volumes. A
// click shows a place in the active pane; rows and cloud tiles also open a browse popover, unfold
// an inline folder tree, or open in the left or right pane. The view owns the state its rows share.
#pragma once

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/defaults.hpp"
#include "foundation/file_system.hpp"
#include "foundation/graph.hpp"
#include "foundation/kit/arrow_popover.hpp"

class QMenu;
class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace navrillo {

class AppState;
class CloudAccountStore;
class LocalizationManager;
class PanelTile;
class PanelSectionHeader;
struct CloudMount;

class SidebarView : public QWidget {
  Q_OBJECT
 public:
  // Where the favourites and the volumes come from (both may block on the file system and are read
  // off the main thread); the system's unless a test gives its own.
  struct Places {
    std::function<QList<FileSystemService::Shortcut>()> favorites;
    std::function<QList<FileSystemService::VolumeInfo>()> volumes;
    static Places system() { return {&FileSystemService::favorites, &FileSystemService::volumes}; }
  };
  static constexpr int kVolumePollMs = 45000;
  static constexpr double kTreeButtonWidth = 165, kSideButtonWidth = 210;

  explicit SidebarView(const Graph& graph, Places places = Places::system(), QWidget* parent = nullptr);
  ~SidebarView() override;

  // The state the rows share.
  const std::optional<QString>& browsing() const { return browsing_; }
  const QSet<QString>& inlineOpen() const { return inlineOpen_; }
  bool isDropTargeted() const { return isDropTargeted_; }
  const std::optional<int>& dropIndex() const { return dropIndex_; }
  double measuredWidth() const { return measuredWidth_; }
  bool favoritesCollapsed() const { return favoritesCollapsed_; }
  const QList<FileSystemService::Shortcut>& favorites() const { return favorites_; }
  const QList<FileSystemService::VolumeInfo>& volumes() const { return volumes_; }
  bool isBetweenPanes() const;
  // The divider lines at the sidebar's sides, on the sides that face the panes.
  struct Frame {
    std::optional<QRectF> leftLine, rightLine;
  };
  Frame frame() const;

  // What the rows do.
  void toggleInline(const QString& id);
  void setBrowsing(const std::optional<QString>& id);
  void toggleFavorites();
  void refresh();
  void refreshVolumes();
  // The "Refresh" button of the cloud section: detects the mounts again off the main thread and
  // publishes them through the store on the main thread; the latest refresh wins.
  void refreshMounts();
  // Drops: on insertion slot `index` (refused only when empty), and on the pin zone (always taken).
  bool dropOnSlot(int index, const QList<QString>& paths);
  void dropOnZone(const QList<QString>& paths);
  void setDropIndex(std::optional<int> index) {
    dropIndex_ = index;
    updateDropMarks();
  }
  // A slot that a drag leaves clears the mark only while the mark is its own.
  void leaveSlot(int index);
  void setDropTargeted(bool on);

  // The parts, for the tests and the popover's anchor. Row ids are "fav:", "pin:" or "mount:" and
  // the folder's path; volume tiles are found by the volume's id.
  QWidget* row(const QString& id) const;
  PanelTile* tile(const QString& id) const;
  QWidget* insertionSlot(int index) const;
  QWidget* dropZone() const { return dropZone_; }
  QWidget* favoritesHeader() const { return favoritesHeader_; }
  QWidget* favoritesBox() const { return favoritesBox_; }
  QWidget* collapseButton() const { return collapseButton_; }
  QWidget* cloudEmptyRow() const { return cloudEmpty_; }
  PanelSectionHeader* volumesHeader() const { return volumesHeader_; }
  QWidget* refreshMountsButton() const { return refreshMounts_; }
  ArrowPopover* popover() const { return popover_; }
  // The ids of the shown rows, top to bottom.
  QStringList rowIds() const;
  // The menus: of a row (pinned rows first offer to unpin) and of the whole sidebar.
  QMenu* rowMenu(const QString& id, QWidget* parent = nullptr);
  QMenu* edgeMenu(QWidget* parent = nullptr);

  // How a pinned row's drag starts (QDrag by default; tests catch the data).
  std::function<void(QWidget* source, QMimeData* data)> startDrag;
  // Builds a browse popover's content for a folder, its title and, for a cloud tile, its mount.
  std::function<QWidget*(const QString& folder, const QString& title, const CloudMount* mount)>
      browserFactory;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void changeEvent(QEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Row;
  friend class Row;
  void bind();
  void rebuildFavorites();
  void rebuildMounts();
  void rebuildVolumes();
  void updateRows();
  void updateDropMarks();
  void updateCollapseRow();
  Row* makeRow(const QString& id, const QString& url, const QString& title, const QString& symbol,
               bool pinned, const CloudMount* mount);
  void openIn(const QString& url, std::optional<int> side);
  void openPopover(const QString& id);
  void reconcile(QVBoxLayout* layout, const QList<QWidget*>& order);

  AppState& app_;
  LocalizationManager& texts_;
  CloudAccountStore& cloud_;
  DragState& drag_;
  Defaults defaults_;
  Places places_;
  QList<FileSystemService::Shortcut> favorites_;
  QList<FileSystemService::VolumeInfo> volumes_;
  bool isDropTargeted_ = false;
  std::optional<int> dropIndex_;
  std::optional<QString> browsing_;
  bool favoritesCollapsed_;
  QSet<QString> inlineOpen_;
  double measuredWidth_ = 240;
  QTimer volumeTimer_;
  QList<QString> shownPins_;

  QScrollArea* scroll_;
  QWidget* collapseButton_;
  QWidget* collapseRow_;
  QWidget* favoritesHeader_;
  QWidget* favoritesBox_;
  QVBoxLayout* favoritesLayout_;
  QWidget* dropZone_;
  QWidget* cloudBox_;
  QVBoxLayout* cloudLayout_;
  QWidget* cloudEmpty_;
  QWidget* refreshMounts_;
  PanelSectionHeader* volumesHeader_;
  QWidget* volumesBox_;
  QVBoxLayout* volumesLayout_;
  QHash<QString, Row*> rows_;
  QList<QWidget*> slots_;
  QHash<QString, PanelTile*> volumeTiles_;
  QPoint dragFrom_;
  QPointer<ArrowPopover> popover_;
  QString popoverId_;
};

}  // namespace navrillo
