/*
 * Builds the inspector panel for a selection of files and folders and carries out its actions.
 * build() creates the widgets once without their final texts; refresh() then fills them from
 * summary() and tiles(), which derive everything from the items, the pane and the shared stores. A
 * tile click goes to perform() or opens a menu from targetMenu(), whose entries end in transfer()
 * or backUp(). Actions that are done close the panel through dismiss(), while renaming and
 * trashing first ask through a prompt. A new selection comes in by setItems(), which also drops
 * measurements and questions about the old one.
 */
#include "inspectors/file_inspector.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/native_path.hpp"
#include "inspectors/detail/inspector_controls.hpp"

namespace navrillo {
namespace {

using FileAction = FileInspector::Action;
// tile() uses the enum value as an index into the tiles built in this order, so the array must
// follow the order of the enum's values; otherwise an action would reach another action's tile.
constexpr FileAction kFileActions[] = {FileAction::open,      FileAction::copy,   FileAction::cut,
                                       FileAction::duplicate, FileAction::rename, FileAction::copyTo,
                                       FileAction::moveTo,    FileAction::backUp, FileAction::share,
                                       FileAction::copyPath,  FileAction::pin,    FileAction::folderNote,
                                       FileAction::getInfo,   FileAction::compare};

// A partial measurement is a lower bound, so its figures are shown as "at least".
QString metricPrefix(bool partial) {
  return partial ? QStringLiteral("≥ ") : QString();
}

}  // namespace

// build() must come before refresh(), which uses the widgets without testing them. The compare
// store and the folder size cache can change while the panel is open, and both affect what is
// shown.
FileInspector::FileInspector(InspectorObjects objects, QList<FileItem> items, PaneModel& pane,
                             std::function<void()> onClose, QWidget* parent)
    : InspectorPanel(objects, std::move(onClose), parent), items_(std::move(items)), pane_(&pane) {
  build();
  connect(&o_.compare, &CompareStore::changed, this, &FileInspector::refresh);
  connect(&o_.folderSizes, &FolderSizeCache::sizesChanged, this, &FileInspector::refresh);
  refresh();
}

void FileInspector::build() {
  QVBoxLayout* column = this->column();
  const auto rule = [this] { return addRule(); };

  open_ = new CapsuleButton({}, [this] { pressOpen(); });
  header_ = new InspectorHeader(open_, Qt::ElideRight, this);
  header_->setFixedWidth(kWidth);
  column->addWidget(header_);
  rule();
  strip_ = new SummaryStrip(this);
  strip_->setCellCount(4);
  // Starts without a measure button; refresh() offers it when a folder's size is not known.
  strip_->cell(0)->setMeasure(std::nullopt, [this] { pressMeasure(); });
  column->addWidget(strip_);
  rule();

  auto* grid = new QWidget(this);
  QGridLayout* cells = tileGrid(grid, QMargins(12, 11, 12, 11));
  QList<QWidget*> placed;
  for (Action a : kFileActions) {
    auto* t = new InspectorTile(grid);
    // A menu tile's click is left to its menu, so perform() can click such a tile without being
    // called again.
    connect(t, &QAbstractButton::clicked, this, [this, a, t] {
      if (!t->isMenuTile()) perform(a);
    });
    tiles_.append(t);
    placed.append(t);
  }
  placeTiles(cells, placed);
  column->addWidget(grid);

  // The rule is kept so that it can be hidden together with the list below it.
  largestSeparator_.append(rule());
  largest_ = new QWidget(this);
  largestRows_ = new QVBoxLayout(largest_);
  largestRows_->setContentsMargins(0, 0, 0, 0);
  largestRows_->setSpacing(0);
  column->addWidget(largest_);

  rule();
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(14, 9, 14, 9);
  line->setSpacing(8);
  // The hint and the trash button's text stay empty until refresh() sets them, as they depend on
  // the language and on the folder's permissions.
  hint_ = new InspectorText(9.5, &Palette::textTertiary, true, row);
  trash_ = new CapsuleButton(
      {QStringLiteral("trash"), {}, CapsuleButton::Style::outlined, 11.5, QMarginsF(11, 6, 11, 6), 5, true},
      [this] { requestTrash(); }, row);
  line->addWidget(hint_, 1);
  line->addSpacing(8);
  line->addWidget(trash_, 0, Qt::AlignVCenter);
  column->addWidget(row);
}

// --- derived values ---

int FileInspector::folderCount() const {
  return int(std::count_if(items_.begin(), items_.end(), [](const FileItem& i) { return i.isNavigable(); }));
}

// Folders are left out because their own size says nothing of their contents; those come from the
// cache or a measurement.
qint64 FileInspector::fileBytes() const {
  qint64 sum = 0;
  for (const FileItem& i : items_)
    if (!i.isNavigable()) sum += i.size;
  return sum;
}

// One folder missing from the cache makes the whole sum unknown, since a total without it would
// read as complete. Files of 100 and 200 bytes with folders of 1000 and 50 give 1350; if the last
// is not cached the result is empty.
std::optional<qint64> FileInspector::knownSelectionSize() const {
  qint64 sum = fileBytes();
  for (const FileItem& i : items_) {
    if (!i.isNavigable()) continue;
    const std::optional<qint64> size = o_.folderSizes.size(i);
    if (!size) return std::nullopt;
    sum += *size;
  }
  return sum;
}

bool FileInspector::isCompared() const {
  return items_.size() == 1 && o_.compare.contains(items_.first());
}

// Looks at the parent of the first item and lets it stand for the selection, which holds for items
// of one folder. An empty selection counts as not writable, which disables the trash button.
bool FileInspector::parentWritable() const {
  return !items_.isEmpty() && FileSystemService::isWritable(FileSystemService::parentOf(items_.first().url));
}

QList<QString> FileInspector::urls() const {
  QList<QString> out;
  for (const FileItem& i : items_) out.append(i.url);
  return out;
}

// Gathers what the header, strip, hint and buttons show, without touching a widget. Figures come
// from the measurement once one was asked for, and before that from the items and the size cache.
FileInspector::Summary FileInspector::summary() const {
  const LocalizationManager& t = o_.localization;
  const qint64 count = items_.size();
  const int folders = folderCount();
  const SelectionStats::Summary& measuredSummary = stats().summary();
  const bool asked = measured();
  // A partial result counts only after a measurement was asked for, so figures taken from the
  // items never get the prefix.
  const bool partial = asked && measuredSummary.isPartial();
  Summary s;
  if (count == 1) {
    s.title = items_.first().name;
    s.subtitle = items_.first().kindDescription(t);
    s.iconSymbol = items_.first().isDirectory ? QStringLiteral("folder") : QStringLiteral("doc");
  } else {
    s.title = t.t(QStringLiteral("inspector.multi"), {count});
    s.subtitle = t.t(QStringLiteral("inspector.selection"), {count});
    s.iconSymbol = QStringLiteral("square.stack");
  }
  const QString sizeCaption = t.t(QStringLiteral("inspector.size"));
  if (asked) {
    s.size = {sizeCaption, Formatters::bytes(measuredSummary.totalSize), metricPrefix(partial)};
  } else if (folders > 0) {
    // With folders and no measurement, a size cached for each of them still gives an exact total;
    // failing that, the value stays empty and the measure button takes its place.
    if (const auto known = knownSelectionSize())
      s.size = {sizeCaption, Formatters::bytes(*known), {}};
    else {
      s.size = {sizeCaption, {}, {}};
      s.offersMeasure = true;
    }
  } else {
    s.size = {sizeCaption, Formatters::bytes(fileBytes()), {}};
  }
  // What a folder holds is known once it is measured: until then its counts read as unknown, not as
  // the selection's own (a folder of three files is no "0 files, 1 folder").
  const bool countsKnown = asked || folders == 0;
  const QString unknown = QStringLiteral("—");
  // Two files and no folder read "2" and "0" at once. Three files and one folder read as unknown
  // until measured, and then show the measured counts, which may already be partial ones.
  s.files = {
      t.t(QStringLiteral("inspector.files")),
      countsKnown ? QString::number(asked ? qint64(measuredSummary.fileCount) : count - folders) : unknown,
      metricPrefix(partial)};
  s.folders = {t.t(QStringLiteral("inspector.folders")),
               countsKnown ? QString::number(asked ? measuredSummary.folderCount : folders) : unknown,
               metricPrefix(partial)};
  // Several items have no single date, so the cell gets none.
  s.modified = {t.t(QStringLiteral("inspector.modified")),
                Formatters::compactDate(count == 1 ? items_.first().modified : std::nullopt, t.locale()),
                {}};
  s.showsProgress = asked && measuredSummary.isComputing;
  const bool allNavigable = folders == count;
  s.openSymbol = allNavigable ? QStringLiteral("rectangle.trailinghalf.inset.filled") : QStringLiteral("eye");
  s.openText = t.t(allNavigable ? QStringLiteral("menu.openInPanel") : QStringLiteral("menu.quickLook"));
  s.largest = measuredSummary.largest;
  const bool writable = parentWritable();
  s.hint = t.t(writable ? QStringLiteral("inspector.trashHint") : QStringLiteral("inspector.protected"));
  s.trashEnabled = writable;
  return s;
}

// States for each action its title, symbol, whether it is enabled and whether it opens a menu.
// Actions that take items out of their folder or write into it need the writable parent, copying
// needs nothing, and those about a single item need exactly one. Moving is a menu only while the
// parent is writable, so a disabled tile has no menu to open.
QList<FileInspector::Tile> FileInspector::tiles() const {
  const qint64 count = items_.size();
  const bool one = count == 1;
  const bool parent = parentWritable();
  // No tile acts on a missing first item: with no items the navigable test fails too.
  const bool navigable = count > 0 && std::all_of(items_.begin(), items_.end(),
                                                  [](const FileItem& i) { return i.isNavigable(); });
  const bool pinned = count > 0 && o_.appState.isPinned(items_.first().url);
  const bool compared = isCompared();
  return {
      {Action::open, QStringLiteral("menu.open"),
       navigable ? QStringLiteral("arrow.forward.circle") : QStringLiteral("arrow.up.forward.app"), one,
       false},
      {Action::copy, QStringLiteral("menu.copy"), QStringLiteral("doc.on.doc"), true, false},
      {Action::cut, QStringLiteral("menu.cut"), QStringLiteral("scissors"), parent, false},
      {Action::duplicate, QStringLiteral("menu.duplicate"), QStringLiteral("plus.square.on.square"), parent,
       false},
      {Action::rename, QStringLiteral("menu.rename"), QStringLiteral("pencil"), one && parent, false},
      {Action::copyTo, QStringLiteral("menu.copyTo"), QStringLiteral("arrow.right.doc.on.clipboard"), true,
       true},
      {Action::moveTo, QStringLiteral("menu.moveTo"), QStringLiteral("arrow.right.square"), parent, parent},
      {Action::backUp, QStringLiteral("menu.backupTo"), QStringLiteral("externaldrive.badge.timemachine"),
       true, true},
      {Action::share, QStringLiteral("share.menu"), QStringLiteral("square.and.arrow.up"), true, false},
      {Action::copyPath, QStringLiteral("menu.copyPath"), QStringLiteral("doc.on.clipboard"), true, false},
      {Action::pin, pinned ? QStringLiteral("menu.unpin") : QStringLiteral("menu.pin"),
       pinned ? QStringLiteral("pin.slash") : QStringLiteral("pin"), navigable, false},
      {Action::folderNote, QStringLiteral("note.addToFolder"), QStringLiteral("note.text"), one && navigable,
       false},
      {Action::getInfo, QStringLiteral("menu.getInfo"), QStringLiteral("info.circle"), one, false},
      {Action::compare, compared ? QStringLiteral("compare.remove") : QStringLiteral("compare.add"),
       QStringLiteral("arrow.left.arrow.right.square"),
       one && (compared || o_.compare.canAdd(items_.first())), false},
  };
}

// An index out of range gives null, which perform() tests.
InspectorTile* FileInspector::tile(Action action) const {
  return tiles_.value(qsizetype(action));
}

// --- drawing state ---

void FileInspector::refresh() {
  const Summary s = summary();
  // The look is copied, changed and set again, which keeps the style and padding the button was
  // created with.
  CapsuleButton::Look look = open_->look();
  look.symbol = s.openSymbol;
  look.text = s.openText;
  open_->setLook(look);
  QImage icon;
  // Only a single item has an icon of its own; a null image goes with the symbol otherwise.
  if (items_.size() == 1) icon = o_.iconCache.icon(items_.first());
  header_->setContent(s.title, s.subtitle, icon, s.iconSymbol);

  MetricCell* size = strip_->cell(0);
  size->setValue({s.size.caption, s.size.value, s.size.prefix});
  // The button is touched only when it has to appear or disappear, as refresh() also runs for each
  // change in the stores.
  if (s.offersMeasure != size->showsMeasure())
    size->setMeasure(s.offersMeasure ? std::optional(o_.localization.t(QStringLiteral("inspector.measure")))
                                     : std::nullopt,
                     [this] { pressMeasure(); });
  strip_->cell(1)->setValue({s.files.caption, s.files.value, s.files.prefix});
  strip_->cell(2)->setValue({s.folders.caption, s.folders.value, s.folders.prefix});
  strip_->cell(3)->setValue({s.modified.caption, s.modified.value, s.modified.prefix});
  strip_->setBusy(s.showsProgress);

  const QList<Tile> all = tiles();
  for (const Tile& t : all) {
    InspectorTile* button = tile(t.action);
    button->setLook(t.symbol, o_.localization.t(t.titleKey), t.enabled);
    // The factory is set anew each time because the move tile turns from a menu into a plain tile
    // when its folder is no longer writable.
    if (t.isMenu)
      button->setMenuFactory([this, a = t.action](InspectorTile& at) {
        // popup() returns at once, so the menu has to outlive this call: it is released from its
        // owner here and deletes itself when closed.
        QMenu* menu = targetMenu(a).release();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at.mapToGlobal(QPoint(0, at.height())));
      });
    else
      button->setMenuFactory({});
  }

  // The rows are rebuilt only when the entries differ. The visibility below reads shownLargest_,
  // so it has to follow the rebuild.
  if (s.largest != shownLargest_) rebuildLargest();
  const bool showsLargest = !shownLargest_.isEmpty();
  largest_->setVisible(showsLargest);
  for (QWidget* w : largestSeparator_) w->setVisible(showsLargest);

  hint_->setText(s.hint);
  look = trash_->look();
  look.text = o_.localization.t(QStringLiteral("menu.moveToTrash"));
  trash_->setLook(look);
  trash_->setEnabled(s.trashEnabled);
}

// Records the entries first, so that the next refresh() can compare against what is on screen.
void FileInspector::rebuildLargest() {
  shownLargest_ = stats().summary().largest;
  // A layout item does not own its widget, so both are deleted; deleting only the item would leave
  // old rows on the panel.
  while (QLayoutItem* item = largestRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto* heading = new InspectorText(9.5, &Palette::textTertiary, false, largest_, QFont::Medium);
  heading->setText(o_.localization.t(QStringLiteral("inspector.largest")));
  heading->setContentsMargins(0, 0, 0, 0);
  auto* headingBox = new QWidget(largest_);
  auto* headingLine = new QHBoxLayout(headingBox);
  headingLine->setContentsMargins(14, 9, 14, 5);
  headingLine->addWidget(heading);
  largestRows_->addWidget(headingBox);
  for (const SelectionStats::Entry& e : shownLargest_)
    largestRows_->addWidget(
        new LargestRow(NativePath::display(e.name), Formatters::bytes(e.size), e.isDirectory, largest_));
}

// --- actions ---

void FileInspector::pressOpen() {
  if (items_.isEmpty()) return;
  const FileItem& first = items_.first();
  if (items_.size() == 1 && first.isNavigable()) {
    o_.peek.open(first, QPointF(40, 40), std::nullopt, QSizeF(900, 600));
  } else if (pane_ && std::any_of(pane_->items().begin(), pane_->items().end(),
                                  [&](const FileItem& i) { return i.url == first.url; })) {
    const QList<QString> all = urls();
    pane_->setSelection(QSet<QString>(all.begin(), all.end()));
    // The preview belongs to the active side, so the pane's own side is made active before the
    // preview is turned on.
    o_.appState.activate(pane_ == o_.appState.left() ? AppState::PaneSide::left : AppState::PaneSide::right);
    o_.appState.setShowPreview(true);
  } else {
    o_.quickLook.present(urls());
  }
  dismiss();
}

void FileInspector::pressMeasure() {
  measure(urls());
}

// Runs an action only if the last refresh() enabled its tile. The cases below rely on this:
// pinning and adding a folder note read the first item without testing for one, and their tiles
// are disabled for an empty selection. Cases that break close the panel at the end; those that
// return handle it themselves.
void FileInspector::perform(Action action) {
  InspectorTile* button = tile(action);
  if (!button || !button->isEnabled()) return;
  if (button->isMenuTile()) {
    button->click();
    return;
  }
  AppState& app = o_.appState;
  const LocalizationManager& texts = o_.localization;
  const bool one = items_.size() == 1;
  switch (action) {
    case Action::open:
      if (one && pane_) app.open(items_.first(), *pane_);
      break;
    case Action::copy:
    case Action::cut:
      app.copyToClipboard(
          items_, action == Action::cut ? AppState::ClipboardMode::cut : AppState::ClipboardMode::copy);
      break;
    case Action::duplicate:
      if (pane_) app.duplicate(items_, *pane_, texts);
      break;
    case Action::rename: {
      // The item is copied, so the answer applies to the one the question was about even if the
      // selection changes meanwhile.
      const FileItem item = one ? items_.first() : FileItem{};
      const QString title = texts.t(QStringLiteral("menu.rename"));
      openPrompt(new PaneDialog(
                     {title, std::nullopt, title, one ? item.name : QString(),
                      texts.t(QStringLiteral("common.ok")), texts.t(QStringLiteral("common.cancel")), false},
                     environmentPalette(this), texts.layoutDirection(), this),
                 [this, item, one](PaneDialog& d) {
                   if (one && pane_) {
                     // The name as shown stands for the bytes it was shown for: an unchanged field
                     // keeps a name that is not text as it is on disk.
                     const QString typed = d.field()->text();
                     o_.appState.rename(
                         item, typed == item.name ? FileSystemService::lastComponent(item.url) : typed,
                         *pane_, o_.localization);
                   }
                   dismiss();
                 });
      return;
    }
    case Action::share: {
      // The paths and the server are taken out before dismiss(), so nothing after it reads this
      // panel; the server is to start only once the panel has been dismissed.
      const QList<QString> shared = urls();
      LocalShareServer& server = o_.share;
      dismiss();
      server.shareAfterInspectorDismissal(shared);
      return;
    }
    case Action::copyPath:
      app.copyPath(items_);
      break;
    case Action::pin:
      // The first item's state chooses between pinning and unpinning, just as it chooses the
      // tile's title.
      if (app.isPinned(items_.first().url))
        app.unpin(items_.first().url);
      else
        app.pin(urls());
      break;
    case Action::folderNote:
      o_.folderNotes.add(items_.first().url, false, std::nullopt);
      break;
    case Action::getInfo:
      app.setInfoTarget(one ? std::optional(items_.first()) : std::nullopt);
      break;
    case Action::compare:
      if (!one) return;
      if (isCompared())
        o_.compare.remove(items_.first());
      else
        o_.compare.add(items_.first());
      break;
    // These are handled by their menus; the case is here so that a tile without its menu neither
    // acts nor closes the panel.
    case Action::copyTo:
    case Action::moveTo:
    case Action::backUp:
      return;
  }
  dismiss();
}

// Returns a menu the caller owns. It has no parent, so palette and direction are passed on by
// hand. Its entries hold a weak pointer to the panel and copies of their targets, since the menu
// can still be open when the panel or the lists it was built from have changed.
std::unique_ptr<QMenu> FileInspector::targetMenu(Action action) {
  auto menu = std::make_unique<QMenu>();
  setEnvironmentPalette(menu.get(), environmentPalette(this));
  menu->setPalette(widgetPalette(environmentPalette(this)));
  menu->setLayoutDirection(layoutDirection());
  QPointer<FileInspector> self(this);
  const LocalizationManager& t = o_.localization;
  if (action == Action::backUp) {
    // Where a backup can go: the cloud folders on this computer, then the usable remote accounts.
    for (const CloudMount& m : o_.cloud.mounts()) {
      const QString label = m.account ? m.title() + QStringLiteral(" · ") + *m.account : m.title();
      menu->addAction(label, this, [self, target = BackupTarget::mount(m), label] {
        if (self) self->backUp(target, label);
      });
    }
    for (const RemoteAccount& a : o_.cloud.usableAccounts())
      menu->addAction(a.name, this, [self, target = BackupTarget::remote(a.id), name = a.name] {
        if (self) self->backUp(target, name);
      });
    // An empty menu would show nothing at all, so one disabled line says there is no target.
    if (menu->actions().isEmpty())
      menu->addAction(t.t(QStringLiteral("backup.noTargets")))->setEnabled(false);
    return menu;
  }
  const bool move = action == Action::moveTo;
  // Makes the handler for one destination; the path is copied into it because the strings in the
  // loops below do not last until the click.
  auto to = [self, move](const QString& destination) {
    return [self, move, destination] {
      if (self) self->transfer(destination, move);
    };
  };
  // The other pane is offered only when there are two, and comes first, set off from the pinned
  // and cloud folders by a separator.
  if (o_.appState.isDualPane()) {
    const QString other = o_.appState.inactivePane()->directory();
    menu->addAction(t.t(QStringLiteral("target.otherPane")) + QStringLiteral(" — ") +
                        NativePath::display(FileSystemService::lastComponent(other)),
                    this, to(other));
    menu->addSeparator();
  }
  for (const QString& pinned : o_.appState.pinnedFolders())
    menu->addAction(NativePath::display(FileSystemService::lastComponent(pinned)), this, to(pinned));
  for (const CloudMount& m : o_.cloud.mounts()) menu->addAction(m.title(), this, to(m.url));
  menu->addSeparator();
  menu->addAction(t.t(QStringLiteral("inspector.chooseTarget")), this, [self, move] {
    if (!self) return;
    // The chooser can stay open for a long time, so the panel is tested again once it returns.
    const QStringList chosen = self->o_.bookmarks.requestAccess(std::nullopt);
    // A cancelled chooser leaves the panel open and nothing moved.
    if (self && !chosen.isEmpty()) self->transfer(chosen.first(), move);
  });
  return menu;
}

void FileInspector::transfer(const QString& destination, bool move) {
  o_.appState.transfer(items_, destination, move, o_.localization);
  dismiss();
}

// The job is queued before the transfer list is shown, so the list already has it; `name` is the
// label the user picked in the menu.
void FileInspector::backUp(const BackupTarget& target, const QString& name) {
  o_.transfers.enqueue(urls(), target, name);
  o_.appState.setShowTransfers(true);
  dismiss();
}

// --- the trash confirmation ---

void FileInspector::requestTrash() {
  if (!parentWritable() || !pane_) return;
  const LocalizationManager& t = o_.localization;
  // What the user confirms: these items, chosen while the pane showed this selection.
  const QList<FileItem> seen = items_;
  const QSet<QString> selection = pane_->selection();
  auto* dialog = new PaneDialog({t.plural(QStringLiteral("dialog.trash.title"), seen.size()),
                                 t.t(QStringLiteral("dialog.trash.message")),
                                 std::nullopt,
                                 {},
                                 t.t(QStringLiteral("menu.moveToTrash")),
                                 t.t(QStringLiteral("common.cancel")),
                                 true},
                                environmentPalette(this), t.layoutDirection(), this);
  // A selection that changes under the confirmation withdraws it: it asked about other items.
  connect(pane_, &PaneModel::selectionChanged, dialog, [this, dialog, selection] {
    if (pane_ && pane_->selection() != selection) dialog->reject();
  });
  openPrompt(dialog, [this, seen, selection](PaneDialog&) {
    // The last check before the move: if the pane is gone, or the items or the selection differ
    // from those asked about, confirming does nothing. The move then takes the copied list.
    if (!pane_ || items_ != seen || pane_->selection() != selection) return;
    o_.appState.moveToTrash(seen, *pane_, o_.localization);
    dismiss();
  });
}

// The same paths in the same order count as the same selection, so a new size or date is shown
// without losing the measurement or an open prompt. Going from a, b to b, a counts as a change.
// Comparing the lengths first also keeps std::equal from reading past the end of the shorter list.
void FileInspector::setItems(QList<FileItem> items) {
  const bool changed = items.size() != items_.size() ||
                       !std::equal(items.begin(), items.end(), items_.begin(),
                                   [](const FileItem& a, const FileItem& b) { return a.url == b.url; });
  items_ = std::move(items);
  if (changed) {
    forgetMeasurement();
    // An open prompt asked about the old items, so it is turned down instead of being answered for
    // the new ones.
    if (prompt()) prompt()->reject();
  }
  refresh();
}

}  // namespace navrillo
