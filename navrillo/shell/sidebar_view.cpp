/*
 * Shows favourites, pinned folders, cloud mounts and volumes as tiles in one scrolling column, and
 * turns clicks, menus, drags and drops into navigation and pin changes. Rows for the first three
 * sit in rows_ under prefixed ids (fav:, pin:, mount:) and survive a rebuild while their id is
 * still listed; volume tiles are made anew. What is browsed, unfolded or active is kept in the
 * sidebar or the application state, and Row::sync() brings a row in line with it. Showing the view
 * starts the reads of favourites and volumes, whose results lead to the rebuild methods.
 */
#include "shell/sidebar_view.hpp"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "cloud/accounts.hpp"
#include "cloud/mounts.hpp"
#include "foundation/app_state.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/arrow_popover.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "foundation/localization.hpp"
#include "shell/detail/folder_reads.hpp"
#include "shell/detail/sidebar_controls.hpp"
#include "shell/inline_folder_tree.hpp"
#include "shell/mount_browser.hpp"

namespace navrillo {

using Shortcuts = QList<FileSystemService::Shortcut>;
using Volumes = QList<FileSystemService::VolumeInfo>;

// --- Row: a favourite, a pinned folder or a cloud tile, with its controls and its tree ---

class SidebarView::Row : public QWidget {
 public:
  // A row starts out inside favoritesBox_, so that box must exist first; rebuildMounts() moves
  // cloud rows to their own. The id, url, title and mount parameters have been moved from by the
  // time the body runs, hence this->id and the like below; symbol is not moved and can be read
  // directly.
  Row(SidebarView* sidebar, QString id, QString url, QString title, QString symbol, bool pinned,
      std::optional<CloudMount> mount)
      : QWidget(sidebar->favoritesBox_),
        id(std::move(id)),
        url(std::move(url)),
        title(std::move(title)),
        pinned(pinned),
        mount(std::move(mount)),
        sidebar_(sidebar) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    LocalizationManager& t = sidebar->texts_;
    auto* accessory = new QWidget;
    auto* buttons = new QHBoxLayout(accessory);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(1);
    // Pressing the button of the browsed row again clears the state and so closes its popover. The
    // tile's accessory action below just asks for this row, so repeating it leaves the popover
    // open.
    expand = new TileExpandButton(false, t.t(QStringLiteral("cloud.expandBox")), [this] {
      sidebar_->setBrowsing(sidebar_->browsing_ == this->id ? std::nullopt : std::optional(this->id));
    });
    treeButton = new TileTreeButton(false, t.t(QStringLiteral("tree.toggle")),
                                    [this] { sidebar_->toggleInline(this->id); });
    left = new TileSideButton(TileSideButton::Direction::left, t.t(QStringLiteral("sidebar.openLeft")),
                              [this] { sidebar_->openIn(this->url, 0); });
    right = new TileSideButton(TileSideButton::Direction::right, t.t(QStringLiteral("sidebar.openRight")),
                               [this] { sidebar_->openIn(this->url, 1); });
    for (QWidget* b : std::initializer_list<QWidget*>{expand, treeButton, left, right}) buttons->addWidget(b);
    PanelTile::Config config;
    // A provider without a drawing of its own shows the generic cloud.
    config.symbol = hasSymbol(symbol) ? symbol : QStringLiteral("cloud");
    config.title = this->title;
    if (this->mount) {
      config.subtitle = this->mount->subtitle();
      config.tint = navrillo::tint(this->mount->provider);
    } else {
      config.density = PanelTile::Density::compact;
    }
    config.primaryAction = [this] { sidebar_->openIn(this->url, std::nullopt); };
    config.accessoryActionName = t.t(QStringLiteral("cloud.expandBox"));
    config.accessoryAction = [this] { sidebar_->setBrowsing(this->id); };
    tile = new PanelTile(config, accessory);
    layout->addWidget(tile);
    if (pinned) tile->installEventFilter(sidebar);
    sync();
  }

  // Derives the look of the row from the sidebar's state, so it can be run again at no risk of
  // drifting. With a mount at /m/d, showing /m/d/x lights its tile; a favourite at /m/d stays dark
  // until /m/d itself is shown.
  void sync() {
    SidebarView& s = *sidebar_;
    const QString shown = s.app_.activePane()->directory();
    PanelTile::Config config = tile->config();
    // A cloud tile lights up anywhere inside its folder (a plain text prefix); a folder row only on
    // the folder itself.
    config.isActive = mount ? shown.startsWith(url) : shown == url;
    if (config.isActive != tile->config().isActive) tile->setConfig(config);
    expand->setExpanded(s.browsing_ == id);
    treeButton->setOpen(s.inlineOpen_.contains(id));
    treeButton->setVisible(s.measuredWidth_ >= kTreeButtonWidth);
    const bool sides = s.isBetweenPanes() && s.measuredWidth_ >= kSideButtonWidth;
    left->setVisible(sides);
    right->setVisible(sides);
    const bool open = s.inlineOpen_.contains(id);
    if (open && !tree) {
      // Built anew at each unfolding, so its own unfolded folders and listings start empty. It grows
      // out of the row: its holder's height opens from nothing to the tree's own.
      auto* holder = new QWidget(this);
      auto* box = new QVBoxLayout(holder);
      box->setContentsMargins(0, 0, 0, 0);
      tree = new InlineFolderTree(url, s.app_, s.texts_, holder);
      box->addWidget(tree);
      // Zero before it joins the layout, or the row could jump to its full height before the
      // animation begins.
      holder->setMaximumHeight(0);
      static_cast<QVBoxLayout*>(layout())->addWidget(holder);
      // Once unfolded, the cap is lifted: the height measured here would otherwise cut the tree
      // off if it grew.
      Motion::animate(holder, "maximumHeight", tree->height(), Motion::kUnfoldMs,
                      [holder] { holder->setMaximumHeight(QWIDGETSIZE_MAX); });
    } else if (!open && tree) {
      QWidget* holder = tree->parentWidget();
      // Cleared at once and not when the folding ends: if the row is unfolded again meanwhile,
      // sync() sees no tree and builds a new one, while the old holder finishes and deletes itself
      // with its tree.
      tree = nullptr;
      Motion::animate(holder, "maximumHeight", 0, Motion::kUnfoldMs, [holder] { holder->deleteLater(); });
    }
  }

  // The id is the key in rows_, a section prefix followed by the folder, so one folder can stand
  // among both the favourites and the pins. These fields are fixed for the row's life: another
  // folder means another row.
  const QString id, url, title;
  const bool pinned;
  const std::optional<CloudMount> mount;
  PanelTile* tile;
  TileExpandButton* expand;
  TileTreeButton* treeButton;
  TileSideButton *left, *right;
  QPointer<InlineFolderTree> tree;

 private:
  SidebarView* sidebar_;
};

// --- SidebarView ---

SidebarView::SidebarView(const Graph& graph, Places places, QWidget* parent)
    : QWidget(parent),
      app_(graph.appState),
      texts_(graph.localization),
      cloud_(graph.cloud),
      drag_(graph.drag),
      defaults_(graph.defaults),
      places_(std::move(places)),
      favoritesCollapsed_(defaults_.favoritesCollapsed()) {
  browserFactory = [this](const QString& folder, const QString& title, const CloudMount* mount) -> QWidget* {
    if (mount) return new MountBrowser(*mount, app_, texts_, drag_);
    return new MountBrowser(folder, title, app_, texts_, drag_);
  };
  // exec() runs its own event loop and returns when the drag is over, so the sidebar may have
  // changed by then. The drag takes ownership of the data, and the tile's own picture follows the
  // pointer.
  startDrag = [](QWidget* source, QMimeData* data) {
    auto* drag = new QDrag(source);
    drag->setMimeData(data);
    drag->setPixmap(source->grab());
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(column);
  list->setContentsMargins(10, 0, 10, 16);
  list->setSpacing(0);

  collapseRow_ = new QWidget;
  auto* collapse = new QHBoxLayout(collapseRow_);
  collapse->setContentsMargins(0, 4, 0, 0);
  // Made without a symbol: updateCollapseRow() chooses the chevron, at the end of the constructor
  // and again when the sidebar's place or the layout direction changes.
  auto* collapseButton = new SymbolButton({}, QSizeF(26, 22), 11, Tone::secondary);
  collapseButton->setHelp(texts_.t(QStringLiteral("panel.collapse")));
  connect(collapseButton, &QAbstractButton::clicked, this, [this] { app_.setSidebarCollapsed(true); });
  collapseButton_ = collapseButton;
  collapse->addWidget(collapseButton_);
  list->addWidget(collapseRow_);

  favoritesHeader_ =
      new detail::SectionToggle(texts_.t(QStringLiteral("sidebar.favorites")), [this] { toggleFavorites(); });
  list->addWidget(favoritesHeader_);
  favoritesBox_ = new QWidget;
  favoritesLayout_ = new QVBoxLayout(favoritesBox_);
  favoritesLayout_->setContentsMargins(0, 0, 0, 0);
  favoritesLayout_->setSpacing(4);
  dropZone_ = new detail::PinDropZone(this, texts_.t(QStringLiteral("sidebar.dropToPin")));
  favoritesLayout_->addWidget(dropZone_);
  list->addWidget(favoritesBox_);

  auto* refresh = new SymbolButton(QStringLiteral("arrow.clockwise"), QSizeF(18, 18), 9, Tone::tertiary);
  refresh->setHelp(texts_.t(QStringLiteral("toolbar.refresh")));
  connect(refresh, &QAbstractButton::clicked, this, [this] { refreshMounts(); });
  refreshMounts_ = refresh;
  list->addWidget(new PanelSectionHeader(texts_.t(QStringLiteral("cloud.local")), refreshMounts_));
  cloudBox_ = new QWidget;
  cloudLayout_ = new QVBoxLayout(cloudBox_);
  cloudLayout_->setContentsMargins(0, 0, 0, 0);
  cloudLayout_->setSpacing(6);
  cloudEmpty_ = new detail::TextRow(texts_.t(QStringLiteral("cloud.empty")), {}, 30);
  cloudLayout_->addWidget(cloudEmpty_);
  list->addWidget(cloudBox_);

  volumesHeader_ = new PanelSectionHeader(texts_.t(QStringLiteral("sidebar.volumes")));
  list->addWidget(volumesHeader_);
  volumesBox_ = new QWidget;
  volumesLayout_ = new QVBoxLayout(volumesBox_);
  volumesLayout_->setContentsMargins(0, 0, 0, 0);
  volumesLayout_->setSpacing(6);
  list->addWidget(volumesBox_);
  list->addStretch(1);
  scroll_->setWidget(column);
  column->setAutoFillBackground(false);  // the sidebar paints its own background

  volumeTimer_.setInterval(kVolumePollMs);
  connect(&volumeTimer_, &QTimer::timeout, this, &SidebarView::refreshVolumes);
  favoritesBox_->setVisible(!favoritesCollapsed_);
  static_cast<detail::SectionToggle*>(favoritesHeader_)->setOpen(!favoritesCollapsed_);
  bind();
  // favorites_ and volumes_ are still empty here, so this first pass lays out the pins and the
  // mounts already known; the rest arrives after the first showEvent().
  rebuildFavorites();
  rebuildMounts();
  rebuildVolumes();
  updateCollapseRow();
}

// The popover is closed while the members still exist, since its closing handler may read
// browsing_ and the rows; a handler that runs after the sidebar is gone stops at its guard.
SidebarView::~SidebarView() {
  if (popover_) popover_->close();
}

void SidebarView::bind() {
  connect(&app_, &AppState::pinnedFoldersChanged, this, [this] {
    if (app_.pinnedFolders() != shownPins_) rebuildFavorites();
    updateRows();
  });
  // The rows light up at the active pane's folder.
  connect(&app_, &AppState::tabsChanged, this, &SidebarView::updateRows);
  connect(&app_, &AppState::activeSideChanged, this, &SidebarView::updateRows);
  // Between the panes the rows offer a side each, and the collapse button faces the panes.
  const auto placement = [this] {
    updateRows();
    updateCollapseRow();
    update();
  };
  connect(&app_, &AppState::sidebarChanged, this, placement);
  connect(&app_, &AppState::dualPaneChanged, this, placement);
  connect(&cloud_, &CloudAccountStore::mountsChanged, this, &SidebarView::rebuildMounts);
}

// A centred sidebar with a single pane does not count: it gets no side buttons, and frame() treats
// it like one on the leading edge.
bool SidebarView::isBetweenPanes() const {
  return app_.sidebarEdge() == SidebarEdge::center && app_.isDualPane();
}

// Deletes the layout items, not the widgets: these keep their parent and are added again in the
// new order, so a row that moves keeps its unfolded tree. A widget left out of the order stays
// alive but is no longer placed.
void SidebarView::reconcile(QVBoxLayout* layout, const QList<QWidget*>& order) {
  while (layout->count() > 0) delete layout->takeAt(0);
  for (QWidget* w : order) layout->addWidget(w);
}

// A row with this id is reused as it is, with its tree; the other arguments count for a new row
// alone. The mount is copied into the row's own optional, so the pointer need only hold during the
// call.
SidebarView::Row* SidebarView::makeRow(const QString& id, const QString& url, const QString& title,
                                       const QString& symbol, bool pinned, const CloudMount* mount) {
  if (Row* existing = rows_.value(id)) return existing;
  Row* r = new Row(this, id, url, title, symbol, pinned, mount ? std::optional(*mount) : std::nullopt);
  rows_.insert(id, r);
  return r;
}

// Lays out the favourites, then the pins with an insertion slot before each and one after the
// last, then the drop zone. Two pins A and B give slot 0, A, slot 1, B, slot 2, so a slot's index
// is the position a drop there asks for.
void SidebarView::rebuildFavorites() {
  shownPins_ = app_.pinnedFolders();
  QList<QWidget*> order;
  QSet<QString> wanted;
  for (const auto& f : favorites_) {
    const QString id = QStringLiteral("fav:") + f.url;
    wanted.insert(id);
    order.append(makeRow(id, f.url, texts_.t(f.labelKey), f.symbol, false, nullptr));
  }
  // Slots are added and removed at the end, so their indexes stay equal to their places in the
  // list.
  while (slots_.size() < shownPins_.size() + 1)
    slots_.append(new detail::InsertionSlot(this, int(slots_.size())));
  while (slots_.size() > shownPins_.size() + 1) delete slots_.takeLast();
  for (qsizetype i = 0; i < shownPins_.size(); ++i) {
    const QString& url = shownPins_[i];
    const QString id = QStringLiteral("pin:") + url;
    wanted.insert(id);
    order.append(slots_[i]);
    order.append(
        makeRow(id, url, FileSystemService::lastComponent(url), QStringLiteral("folder"), true, nullptr));
  }
  order.append(slots_.last());
  order.append(dropZone_);
  for (auto it = rows_.begin(); it != rows_.end();) {
    // rows_ is shared with the cloud section, whose rows are left to rebuildMounts(). A deleted
    // row's id stays in inlineOpen_, so a folder that is listed again comes back unfolded.
    if (!it.key().startsWith(QLatin1String("mount:")) && !wanted.contains(it.key())) {
      delete it.value();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  reconcile(favoritesLayout_, order);
  updateRows();
  updateDropMarks();
}

void SidebarView::rebuildMounts() {
  QList<QWidget*> order;
  QSet<QString> wanted;
  for (const CloudMount& m : cloud_.mounts()) {
    const QString id = QStringLiteral("mount:") + m.url;
    wanted.insert(id);
    Row* r = makeRow(id, m.url, m.title(), navrillo::symbol(m.provider), false, &m);
    // makeRow() puts a new row in the favourites box. A reused row already has this parent, and
    // the call changes nothing.
    r->setParent(cloudBox_);
    order.append(r);
  }
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it.key().startsWith(QLatin1String("mount:")) && !wanted.contains(it.key())) {
      delete it.value();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  cloudEmpty_->setVisible(order.isEmpty());
  if (order.isEmpty()) order.append(cloudEmpty_);
  reconcile(cloudLayout_, order);
  updateRows();
}

void SidebarView::rebuildVolumes() {
  // Volume tiles are all thrown away and made again, on the timer's ticks too, so a pointer to one
  // must not be kept across a refresh.
  qDeleteAll(volumeTiles_);
  volumeTiles_.clear();
  const Palette palette = environmentPalette(this);
  for (const auto& v : volumes_) {
    PanelTile::Config c;
    c.symbol = QStringLiteral("externaldrive");
    c.title = v.name;
    if (v.totalCapacity > 0) {
      c.subtitle =
          Formatters::bytes(v.availableCapacity) + QStringLiteral(" / ") + Formatters::bytes(v.totalCapacity);
      c.backdrop = PanelTile::Backdrop::fill(v.usedFraction());
    }
    // A fraction of 0.95 gives the danger colour; exactly 0.9 still gives the accent.
    c.tint = v.usedFraction() > 0.9 ? palette.danger : palette.accent;
    c.isActive = app_.activePane()->directory() == v.url;
    c.primaryAction = [this, url = v.url] { app_.activePane()->navigate(url); };
    auto* tile = new PanelTile(c, nullptr, volumesBox_);
    volumesLayout_->addWidget(tile);
    volumeTiles_.insert(v.id, tile);
  }
  volumesHeader_->setVisible(!volumes_.isEmpty());
  volumesBox_->setVisible(!volumes_.isEmpty());
}

// A tile gets a new configuration only if its active flag has changed, which keeps frequent calls
// cheap. Trees are opened and closed from here too, through Row::sync().
void SidebarView::updateRows() {
  for (Row* r : std::as_const(rows_)) r->sync();
  const QString shown = app_.activePane()->directory();
  for (auto it = volumeTiles_.begin(); it != volumeTiles_.end(); ++it) {
    PanelTile::Config c = (*it)->config();
    const bool active = shown == it.key();
    if (c.isActive != active) {
      c.isActive = active;
      (*it)->setConfig(c);
    }
  }
}

void SidebarView::updateDropMarks() {
  for (QWidget* s : std::as_const(slots_)) s->update();
  dropZone_->update();
}

void SidebarView::updateCollapseRow() {
  const bool trailing = app_.sidebarEdge() == SidebarEdge::trailing;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The button faces the panes: "forward" at a sidebar on the trailing edge, "backward" otherwise.
  auto* button = static_cast<SymbolButton*>(collapseButton_);
  // For a trailing sidebar, left to right gives true != false and the right chevron; right to left
  // gives the left one. The order of spacer and button below needs no such test, as Qt mirrors
  // horizontal layouts itself.
  button->setSymbol((trailing != rtl) ? QStringLiteral("chevron.right") : QStringLiteral("chevron.left"));
  // A spacer before the button, after it at a trailing sidebar: the button stands on the panes' side.
  auto* row = static_cast<QHBoxLayout*>(collapseRow_->layout());
  while (row->count() > 0) delete row->takeAt(0);
  if (!trailing) row->addStretch(1);
  row->addWidget(collapseButton_);
  if (trailing) row->addStretch(1);
}

void SidebarView::toggleInline(const QString& id) {
  if (inlineOpen_.contains(id))
    inlineOpen_.remove(id);
  else
    inlineOpen_.insert(id);
  if (Row* r = rows_.value(id)) r->sync();
}

void SidebarView::toggleFavorites() {
  favoritesCollapsed_ = !favoritesCollapsed_;
  defaults_.setFavoritesCollapsed(favoritesCollapsed_);
  static_cast<detail::SectionToggle*>(favoritesHeader_)->setOpen(!favoritesCollapsed_);
  if (favoritesCollapsed_) {
    Motion::animate(favoritesBox_, "maximumHeight", 0, Motion::kUnfoldMs,
                    [box = QPointer(favoritesBox_), this] {
                      // A second click may have unfolded the section before this animation ends,
                      // so the state is tested again. The box is tested first: it goes with the
                      // sidebar, whose member is read next.
                      if (box && favoritesCollapsed_) box->hide();
                    });
  } else {
    // Zero height before show(), so the section does not flash at full size. The end of the
    // animation lifts the cap, which leaves room for rows added later.
    favoritesBox_->setMaximumHeight(0);
    favoritesBox_->show();
    Motion::animate(favoritesBox_, "maximumHeight", favoritesBox_->sizeHint().height(), Motion::kUnfoldMs,
                    [box = QPointer(favoritesBox_)] {
                      if (box) box->setMaximumHeight(QWIDGETSIZE_MAX);
                    });
  }
}

// Without a side the active pane navigates and stays active. With one, 0 means the left pane and
// any other number the right, and that pane becomes the active one.
void SidebarView::openIn(const QString& url, std::optional<int> side) {
  if (!side) return app_.activePane()->navigate(url);
  const auto s = *side == 0 ? AppState::PaneSide::left : AppState::PaneSide::right;
  (s == AppState::PaneSide::left ? app_.left() : app_.right())->navigate(url);
  app_.activate(s);
}

void SidebarView::setBrowsing(const std::optional<QString>& id) {
  // Set before the old popover is closed: going from A to B, the closing handler for A finds B
  // here and leaves it alone. No id counts as an empty string below, which differs from a row's
  // id, so the popover closes.
  browsing_ = id;
  if (popover_ && popoverId_ != id.value_or(QString())) {
    popover_->close();
    popover_ = nullptr;
  }
  if (id && !popover_) openPopover(*id);
  updateRows();
}

void SidebarView::openPopover(const QString& id) {
  Row* r = rows_.value(id);
  if (!r || !browserFactory) return;
  QWidget* content = browserFactory(r->url, r->title, r->mount ? &*r->mount : nullptr);
  if (!content) return;
  content->resize(500, 470);
  const auto edge = app_.sidebarEdge() == SidebarEdge::trailing ? ArrowPopover::ArrowEdge::leading
                                                                : ArrowPopover::ArrowEdge::trailing;
  popoverId_ = id;
  // The handler may be called when the sidebar is gone, hence the guard; the id is copied, so it
  // does not depend on the row.
  popover_ = ArrowPopover::open(r->tile, content, edge, texts_.layoutDirection(),
                                [this, id, guard = QPointer(this)] {
                                  if (!guard) return;
                                  // A popover closed from outside clears the state only while it is still the
                                  // one browsed.
                                  if (browsing_ == id) {
                                    browsing_.reset();
                                    updateRows();
                                  }
                                });
}

// Tells whether the drop was accepted. The mark is cleared first, also for an empty drop. With B
// pinned, dropping B and X moves B and ignores X; dropping an unpinned X and then B hands both to
// pin().
bool SidebarView::dropOnSlot(int index, const QList<QString>& paths) {
  dropIndex_.reset();
  updateDropMarks();
  if (paths.isEmpty()) return false;
  // Only the first item decides: a pinned one moves alone, else the whole list is pinned here.
  if (app_.isPinned(paths.first()))
    app_.movePinned(paths.first(), index);
  else
    app_.pin(paths, index);
  return true;
}

void SidebarView::dropOnZone(const QList<QString>& paths) {
  setDropTargeted(false);
  app_.pin(paths);
}

void SidebarView::leaveSlot(int index) {
  // Entering the next slot may be reported before leaving the last one: if slot 1 is marked by
  // then, leaving slot 0 must not wipe its mark.
  if (dropIndex_ == index) setDropIndex(std::nullopt);
}

void SidebarView::setDropTargeted(bool on) {
  isDropTargeted_ = on;
  dropZone_->update();
}

// Both reads go to FolderReads with a copy of the function, so the read itself needs no member of
// the sidebar. No result leaves the old list in place. Cloud mounts are not read here: their
// refresh button asks for them, and mountsChanged brings the result.
void SidebarView::refresh() {
  FolderReads::shared().run(
      this, [f = places_.favorites] { return QVariant::fromValue(f()); },
      [this](std::optional<QVariant> v) {
        if (!v) return;
        favorites_ = v->value<Shortcuts>();
        rebuildFavorites();
      });
  refreshVolumes();
}

void SidebarView::refreshVolumes() {
  FolderReads::shared().run(
      this, [f = places_.volumes] { return QVariant::fromValue(f()); },
      [this](std::optional<QVariant> v) {
        // A volume read that hangs (a dead network mount) keeps the last list.
        if (!v) return;
        volumes_ = v->value<Volumes>();
        rebuildVolumes();
      });
}

void SidebarView::refreshMounts() {
  // The store's result, not the sidebar's: a sidebar folded and shown again still gets it.
  refreshMountsOffTheMainThread(cloud_);
}

QWidget* SidebarView::row(const QString& id) const {
  return rows_.value(id);
}
PanelTile* SidebarView::tile(const QString& id) const {
  if (Row* r = rows_.value(id)) return r->tile;
  return volumeTiles_.value(id);
}
QWidget* SidebarView::insertionSlot(int index) const {
  return slots_.value(index);
}

// Reads the layouts because they hold the order shown. Slots, the drop zone and the empty notice
// fail the cast and are skipped; volumes are not included.
QStringList SidebarView::rowIds() const {
  QStringList out;
  for (QVBoxLayout* l : {favoritesLayout_, cloudLayout_})
    for (int i = 0; i < l->count(); ++i)
      if (auto* r = dynamic_cast<Row*>(l->itemAt(i)->widget())) out.append(r->id);
  return out;
}

// Null for an unknown id. The actions copy the url and the id, not the row, as a rebuild can
// delete it while the menu is open. The side entries just need two panes, whereas the row's side
// buttons also need a centred sidebar and enough width.
QMenu* SidebarView::rowMenu(const QString& id, QWidget* parent) {
  Row* r = rows_.value(id);
  if (!r) return nullptr;
  auto* menu = new QMenu(parent);
  const QString url = r->url;
  if (r->pinned) {
    menu->addAction(texts_.t(QStringLiteral("menu.unpin")), this, [this, url] { app_.unpin(url); });
    menu->addSeparator();
  }
  if (r->mount)
    menu->addAction(texts_.t(QStringLiteral("cloud.openInPane")), this, [this, url] { openIn(url, {}); });
  menu->addAction(texts_.t(QStringLiteral("cloud.expandBox")), this, [this, id] { setBrowsing(id); });
  menu->addAction(texts_.t(QStringLiteral("tree.toggle")), this, [this, id] { toggleInline(id); });
  if (app_.isDualPane()) {
    menu->addSeparator();
    menu->addAction(texts_.t(QStringLiteral("sidebar.openLeft")), this, [this, url] { openIn(url, 0); });
    menu->addAction(texts_.t(QStringLiteral("sidebar.openRight")), this, [this, url] { openIn(url, 1); });
  }
  return menu;
}

QMenu* SidebarView::edgeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addSection(texts_.t(QStringLiteral("sidebar.move")));
  auto* group = new QActionGroup(menu);
  for (SidebarEdge edge : kSidebarEdges) {
    QAction* a = menu->addAction(texts_.t(labelKey(edge)));
    a->setCheckable(true);
    a->setChecked(app_.sidebarEdge() == edge);
    a->setData(rawValue(edge));
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, edge] { app_.setSidebarEdge(edge); });
  }
  return menu;
}

void SidebarView::contextMenuEvent(QContextMenuEvent* e) {
  QWidget* hit = childAt(e->pos());
  Row* row = nullptr;
  // Climbs from the widget under the pointer, so a click on a button inside a row still finds the
  // row. If there is none on the way up, the menu for moving the sidebar is used.
  for (QWidget* w = hit; w && w != this && !row; w = w->parentWidget()) row = dynamic_cast<Row*>(w);
  // A row's own menu wins over the sidebar's; volume tiles have none of their own.
  QMenu* menu = row ? rowMenu(row->id, this) : edgeMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
  // Pinned rows can be dragged: the folder's URL is the payload.
  auto* tile = qobject_cast<PanelTile*>(watched);
  if (!tile) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    dragFrom_ = static_cast<QMouseEvent*>(event)->position().toPoint();
  } else if (event->type() == QEvent::MouseMove) {
    auto* m = static_cast<QMouseEvent*>(event);
    // The distance is the sum of both axes: with a threshold of 10, a move of 6 across and 5 down
    // makes 11 and starts the drag.
    if ((m->buttons() & Qt::LeftButton) &&
        (m->position().toPoint() - dragFrom_).manhattanLength() >= QApplication::startDragDistance()) {
      for (Row* r : std::as_const(rows_))
        if (r->tile == tile && r->pinned) {
          if (!startDrag) return true;
          auto* data = new QMimeData;
          data->setUrls({QUrl::fromLocalFile(r->url)});
          // A drop on the sidebar itself can change the pins and rebuild rows_ during this call,
          // so the loop is left right after it without touching the row or the tile again.
          startDrag(tile, data);
          return true;
        }
    }
  }
  return false;
}

void SidebarView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The width decides which row buttons are visible; a change of height alone needs no pass over
  // the rows.
  if (measuredWidth_ != width()) {
    measuredWidth_ = width();
    updateRows();
  }
}

void SidebarView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Reads at once, since the timer's first tick comes a full period later. hideEvent() stops the
  // timer, so a hidden sidebar does not poll.
  refresh();
  volumeTimer_.start();
}

void SidebarView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  volumeTimer_.stop();
}

void SidebarView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::LayoutDirectionChange) updateCollapseRow();
}

// Gives the one-pixel separators on the sides that face a pane, as physical left and right. Left
// to right, a trailing sidebar gets the left line and a leading one the right; right to left these
// swap, and between two panes both are set.
SidebarView::Frame SidebarView::frame() const {
  const bool trailing = app_.sidebarEdge() == SidebarEdge::trailing;
  const bool between = isBetweenPanes();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF leftLine(0, 0, 1, height()), rightLine(width() - 1, 0, 1, height());
  Frame f;
  if (between || trailing) (rtl ? f.rightLine : f.leftLine) = rtl ? rightLine : leftLine;
  if (between || !trailing) (rtl ? f.leftLine : f.rightLine) = rtl ? leftLine : rightLine;
  return f;
}

void SidebarView::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  fillRectInBands(p, rect(), palette.sidebarBackground);
  const Frame f = frame();
  for (const auto& line : {f.leftLine, f.rightLine})
    if (line) fillRectInBands(p, *line, palette.separator);
}

}  // namespace navrillo
