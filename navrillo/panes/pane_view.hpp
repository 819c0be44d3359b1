// One file pane: the side's tab bar (with two or more tabs), the toolbar, the folder as a list or a
// grid (or its empty, unreadable or access-needed state), and a one-line status bar. It owns the
// pane's dialogs (new folder, rename, move to Trash), drops into the pane's folder, clicks that no
// child takes and its keys (the key table, and copy, cut and paste through the desktop's clipboard).
// It shows one tab of its side for its whole life: the content layout makes a new view for another
// tab. Every file operation goes to AppState, every selection or navigation change to the tab's
// PaneModel.
//
// Over its content the pane hosts the folder's notes (the banner above the list, the stickers over
// the whole area) and, while it is the active pane, the peek layer with the floating peek panels.
// A right click on items shows the file inspector of what it selected (inspectorTargets), on the
// background the folder inspector, each in a popover at the click, acting through the graph; a right click on
// a peek panel's row shows that row's file inspector.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/activity.hpp"
#include "foundation/app_state.hpp"
#include "foundation/bookmark_store.hpp"
#include "foundation/graph.hpp"
#include "foundation/kit/arrow_popover.hpp"
#include "foundation/kit/pane_dialog.hpp"
#include "foundation/localization.hpp"
#include "inspectors/folder_note_banner.hpp"
#include "inspectors/folder_sticker_layer.hpp"
#include "inspectors/inspector_objects.hpp"
#include "inspectors/peek_layer.hpp"
#include "panes/detail/item_interaction.hpp"
#include "panes/file_grid_view.hpp"
#include "panes/file_list_view.hpp"
#include "panes/pane_keys.hpp"
#include "panes/pane_tab_bar.hpp"
#include "panes/pane_toolbar.hpp"
#include "tools/peek.hpp"
#include "tools/search.hpp"

namespace navrillo {

// What a pane takes besides the graph: how it was built and the seams its tests set.
struct PaneSeams {
  // A confined build asks for folder access where an open build says the folder cannot be read.
  bool sandboxed = false;
  // The modifier keys held now (the system's, unless a test sets them).
  std::function<Qt::KeyboardModifiers()> modifiers;
  // Milliseconds of a monotonic clock, for type-ahead (the system's, unless a test sets it).
  std::function<qint64()> now;
  // The waits of the peek panels (the system's clock unless a test sets one).
  Clock* clock = nullptr;
};

class PaneView : public QWidget {
  Q_OBJECT
 public:
  PaneView(AppState::PaneSide side, const Graph& graph, PaneSeams seams, QWidget* parent = nullptr);
  PaneView(AppState::PaneSide side, const Graph& graph, QWidget* parent = nullptr);
  ~PaneView() override;

  AppState::PaneSide side() const { return side_; }
  PaneModel& pane() const { return *pane_; }
  bool isActive() const;

  enum class Content { list, grid, empty, unreadable, accessNeeded };
  struct EmptyState {
    QString symbol;
    QString title;
    std::optional<QString> subtitle;
    bool offersGrant = false;
    bool operator==(const EmptyState&) const = default;
  };
  struct StatusBar {
    std::optional<QRectF> dot;
    QColor dotColor;
    std::optional<QRectF> sideLabel;
    QString sideText;
    QRectF text;
    QString statusText;
    std::optional<QRectF> spinner;
  };
  struct Layout {
    bool showsTabBar = false;
    Content content = Content::list;
    std::optional<EmptyState> empty;
    bool activeBorder = false;
    bool dropOutline = false;
    StatusBar status;
  };
  Layout placement() const;
  QString statusText() const;
  static constexpr double kStatusHeight = 22;

  // What the key table and the clipboard keys did with a press.
  KeyResult handleKey(const QKeyEvent& event);
  void open(const FileItem& item);
  // Where a peek panel opened from row `row` of the visible items is anchored (-1: not among them).
  static QPointF peekAnchor(qsizetype row);
  void inspect(const FileItem& item);
  // The pane-wide drop into the pane's folder.
  void paneDrop(const QList<QString>& urls);
  void rowDrop(const QList<QString>& urls, const FileItem& target);

  // What the file inspector would show now (no popover is hosted yet).
  const std::optional<QList<FileItem>>& inspectorTargets() const { return inspectorTargets_; }
  bool showsFolderInspector() const { return showFolderInspector_; }
  // The inspector popover on screen, if any.
  ArrowPopover* inspectorPopover() const { return inspectorPopover_; }
  PaneDialog* dialog() const { return dialog_; }
  FileListView* listView() const { return list_; }
  FileGridView* gridView() const { return grid_; }
  PaneToolbar* toolbar() const { return toolbar_; }
  PaneTabBar* tabBar() const { return tabBar_; }
  PaneKeys& keys() { return *keys_; }
  // The folder's notes over the content (none without a notes store) and the peek layer.
  FolderNoteBanner* banner() const { return banner_; }
  FolderStickerLayer* stickerLayer() const { return stickers_; }
  PeekLayer* peekLayer() const { return peekLayer_; }
  QWidget* contentArea() const { return contentArea_; }
  // The line under the content with the side, the item count or the selection.
  QWidget* statusLine() const { return status_; }

  void openNewFolderDialog();
  void openRenameDialog(const FileItem& item);
  void openTrashDialog();

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The notes of the folder shown: the banner and the sticker layer follow the pane's folder.
  void hostNotes();
  // The peek layer over the content area, shown while the pane is active.
  void hostPeekLayer();
  void peekNavigate(const QString& url);
  void bind();
  // The links to the tab's model, made once: the view shows one tab for its whole life.
  void linkPane();
  void refresh();
  void setDropTargeted(bool on);
  void showDialog(PaneDialog* dialog, std::function<void(PaneDialog&)> onAccept);
  Qt::KeyboardModifiers modifiers() const;
  ItemViewCallbacks callbacks();
  QString rawNameOf(const FileItem& item) const;
  void presentInspector(QPoint globalAt);

  AppState::PaneSide side_;
  const Graph graph_;
  const PaneSeams seams_;
  AppState& app_;
  LocalizationManager& texts_;
  PaneModel* pane_;
  std::unique_ptr<PaneKeys> keys_;
  QElapsedTimer clock_;
  PaneTabBar* tabBar_ = nullptr;
  PaneToolbar* toolbar_ = nullptr;
  QWidget* contentArea_ = nullptr;
  QStackedWidget* content_ = nullptr;
  FolderNoteBanner* banner_ = nullptr;
  FolderStickerLayer* stickers_ = nullptr;
  std::optional<QString> notesFolder_;
  PeekLayer* peekLayer_ = nullptr;
  FileListView* list_ = nullptr;
  FileGridView* grid_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* status_ = nullptr;
  QWidget* overlay_ = nullptr;
  QPointer<PaneDialog> dialog_;
  std::optional<QList<FileItem>> inspectorTargets_;
  bool showFolderInspector_ = false;
  QPointer<ArrowPopover> inspectorPopover_;
  bool dropTargeted_ = false;
  QList<QMetaObject::Connection> paneLinks_;
  // The bytes of the selected files, summed once per change of the items or the selection: the
  // status bar is laid out on every paint of the pane's parts, and with ten thousand selected each
  // sum is ten thousand look-ups.
  mutable std::optional<qint64> selectedBytes_;
};

}  // namespace navrillo
