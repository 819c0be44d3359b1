/*
 * Shows one folder as a panel and carries out what the user picks there. User input either acts at
 * once through the shared objects or opens a name prompt whose accepted text goes to a background
 * job; that job's outcome comes back through created(). What is shown flows one way: summary() and
 * tiles() derive plain values from the folder, the pane and the shared objects, and refresh()
 * copies them onto widgets that build() made once. The widgets must therefore exist before the
 * first refresh, and a change to directory_ needs another one to become visible.
 */
#include "inspectors/folder_inspector.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "foundation/background.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/native_path.hpp"
#include "inspectors/detail/inspector_controls.hpp"

namespace navrillo {
namespace {

using FolderAction = FolderInspector::Action;
// The order must match the Action enum, because build() creates the tiles in this order and tile()
// finds them by the enum's numeric value. For example, terminal is value 5 and has to stay at
// index 5; moving one entry alone would put the wrong label and enabled state on a button.
constexpr FolderAction kFolderActions[] = {
    FolderAction::selectAll, FolderAction::refresh,  FolderAction::pin,         FolderAction::note,
    FolderAction::copyPath,  FolderAction::terminal, FolderAction::closePanels, FolderAction::getInfo};

}  // namespace

// The path is cleaned here and in setDirectory(), so directory_ can be compared as plain text
// later. kinds_ is filled before build() runs, since build() makes one tile per kind, and it does
// not change afterwards.
FolderInspector::FolderInspector(InspectorObjects objects, QString directory, PaneModel& pane,
                                 bool composeOnly, std::function<void()> onClose, QWidget* parent)
    : InspectorPanel(objects, std::move(onClose), parent),
      directory_(QDir::cleanPath(directory)),
      pane_(&pane),
      composeOnly_(composeOnly),
      kinds_(DocumentTemplates::available(o_.opensType)) {
  build();
  // Each signal covers a part of the panel that can go stale: the peek panels decide whether
  // closePanels is enabled, the listed items feed the counts, and the pane's directory decides
  // whether counts are shown at all.
  connect(&o_.peek, &PeekController::changed, this, &FolderInspector::refresh);
  connect(&pane, &PaneModel::visibleItemsChanged, this, &FolderInspector::refresh);
  connect(&pane, &PaneModel::directoryChanged, this, &FolderInspector::refresh);
  refresh();
}

void FolderInspector::build() {
  QVBoxLayout* column = this->column();
  // Returns the divider so that callers can keep it and hide it along with the section it borders.
  const auto rule = [this] { return addRule(); };

  paste_ = new CapsuleButton({QStringLiteral("doc.on.clipboard"),
                              {},
                              CapsuleButton::Style::filled,
                              12,
                              QMarginsF(12, 7, 12, 7),
                              6,
                              false},
                             [this] { pressPaste(); });
  header_ = new InspectorHeader(paste_, Qt::ElideLeft, this);
  header_->setFixedWidth(kWidth);
  column->addWidget(header_);
  rule();
  strip_ = new SummaryStrip(this);
  strip_->setCellCount(4);
  column->addWidget(strip_);
  summaryRows_ = {strip_, rule()};

  auto* section = new QWidget(this);
  auto* sectionColumn = new QVBoxLayout(section);
  sectionColumn->setContentsMargins(0, 0, 0, 0);
  sectionColumn->setSpacing(7);
  auto* captionBox = new QWidget(section);
  auto* captionLine = new QHBoxLayout(captionBox);
  captionLine->setContentsMargins(14, 10, 14, 0);
  caption_ = new InspectorText(9.5, &Palette::textTertiary, true, captionBox, QFont::Medium);
  captionLine->addWidget(caption_);
  sectionColumn->addWidget(captionBox);
  auto* newGrid = new QWidget(section);
  QGridLayout* newCells = tileGrid(newGrid, QMargins(12, 0, 12, 11));
  QList<QWidget*> placed;
  auto* folderTile = new InspectorTile(newGrid);
  connect(folderTile, &QAbstractButton::clicked, this, [this] { promptFolder(); });
  newTiles_.append(folderTile);
  placed.append(folderTile);
  for (const DocumentTemplates::Kind& kind : kinds_) {
    auto* t = new InspectorTile(newGrid);
    // The kind is captured by value so that the click handler owns its copy instead of depending
    // on the loop's reference.
    connect(t, &QAbstractButton::clicked, this, [this, kind] { promptDocument(kind); });
    newTiles_.append(t);
    placed.append(t);
  }
  placeTiles(newCells, placed);
  sectionColumn->addWidget(newGrid);
  column->addWidget(section);

  PanelDivider* beforeGrid = rule();
  grid_ = new QWidget(this);
  QGridLayout* cells = tileGrid(grid_, QMargins(12, 11, 12, 11));
  placed.clear();
  for (Action a : kFolderActions) {
    auto* t = new InspectorTile(grid_);
    connect(t, &QAbstractButton::clicked, this, [this, a] { perform(a); });
    tiles_.append(t);
    placed.append(t);
  }
  placeTiles(cells, placed);
  column->addWidget(grid_);
  gridRows_ = {beforeGrid, grid_};

  // Compose mode hides the strip and the action grid together with their dividers, so no stray
  // line remains. The widgets are still built, which lets refresh() and tile() work in both modes
  // without null checks.
  for (QWidget* w : summaryRows_ + gridRows_) w->setVisible(!composeOnly_);
}

// Asked anew on each call instead of being stored, so a changed permission is picked up by the
// next refresh, paste or prompt.
bool FolderInspector::writable() const {
  return FileSystemService::isWritable(directory_);
}

// Builds the values from current state without touching a widget, which is why pressPaste() can
// also call it to recheck its condition.
FolderInspector::Summary FolderInspector::summary() const {
  const LocalizationManager& t = o_.localization;
  Summary s;
  s.name = NativePath::display(FileSystemService::lastComponent(directory_));
  s.location = NativePath::display(FileSystemService::parentOf(directory_));
  const bool canWrite = writable();
  // Two separate flags: with a full clipboard and a read-only folder the button keeps its filled
  // look but is disabled.
  s.pasteFilled = o_.appState.clipboard().has_value();
  s.pasteEnabled = s.pasteFilled && canWrite;
  const bool asked = measured();
  s.offersMeasure = !asked;
  const SelectionStats::Summary& m = stats().summary();
  // The value stays empty until a measurement was asked for. A partial total is a lower bound, so
  // it gets the "≥ " prefix.
  s.size = {t.t(QStringLiteral("inspector.size")), asked ? Formatters::bytes(m.totalSize) : QString(),
            asked && m.isPartial() ? QStringLiteral("≥ ") : QString()};
  // Counts describe the pane's list, so they are left unset when the pane is gone or shows another
  // folder. Cleaning the pane's path makes "/a/b/" match "/a/b". With 12 listed items of which 5
  // are directories, the cells read 5 folders, 7 files and 12 here.
  if (pane_ && QDir::cleanPath(pane_->directory()) == directory_) {
    const QList<FileItem> listed = pane_->visibleItems();
    const qint64 folders =
        std::count_if(listed.begin(), listed.end(), [](const FileItem& i) { return i.isDirectory; });
    s.folders = Metric{t.t(QStringLiteral("inspector.folders")), QString::number(folders), {}};
    s.files = Metric{t.t(QStringLiteral("inspector.files")), QString::number(listed.size() - folders), {}};
    s.here = Metric{t.t(QStringLiteral("pane.itemsHere")), QString::number(listed.size()), {}};
  }
  s.showsProgress = asked && m.isComputing;
  s.sectionCaption = t.t(canWrite ? QStringLiteral("new.section") : QStringLiteral("inspector.protected"));
  s.creates = canWrite;
  return s;
}

QList<FolderInspector::Tile> FolderInspector::tiles() const {
  const bool pinned = o_.appState.isPinned(directory_);
  return {
      {Action::selectAll, QStringLiteral("menu.selectAll"), QStringLiteral("checkmark.circle"), true},
      {Action::refresh, QStringLiteral("toolbar.refresh"), QStringLiteral("arrow.clockwise"), true},
      {Action::pin, pinned ? QStringLiteral("menu.unpin") : QStringLiteral("menu.pin"),
       pinned ? QStringLiteral("pin.slash") : QStringLiteral("pin"), true},
      {Action::note, QStringLiteral("note.addToFolder"), QStringLiteral("note.text"), true},
      {Action::copyPath, QStringLiteral("menu.copyPath"), QStringLiteral("doc.on.clipboard"), true},
      {Action::terminal, QStringLiteral("menu.openInTerminal"), QStringLiteral("terminal"),
       o_.desktop.canOpenTerminal()},
      {Action::closePanels, QStringLiteral("peek.closeAll"),
       QStringLiteral("rectangle.trailinghalf.inset.filled"), !o_.peek.isEmpty()},
      {Action::getInfo, QStringLiteral("menu.getInfo"), QStringLiteral("info.circle"), true},
  };
}

InspectorTile* FolderInspector::tile(Action action) const {
  // value() yields a null pointer for an index outside the list, which perform() checks before
  // using the button.
  return tiles_.value(qsizetype(action));
}

void FolderInspector::refresh() {
  const LocalizationManager& t = o_.localization;
  const Summary s = summary();
  CapsuleButton::Look look = paste_->look();
  look.text = t.t(QStringLiteral("menu.paste"));
  look.style = s.pasteFilled ? CapsuleButton::Style::filled : CapsuleButton::Style::muted;
  paste_->setLook(look);
  paste_->setEnabled(s.pasteEnabled);
  header_->setContent(s.name, s.location, {}, QStringLiteral("folder.fill"));

  // Without counts the strip shrinks to the size cell alone, so cells 1 to 3 may be filled only
  // under the same condition below.
  const int cells = s.folders ? 4 : 1;
  strip_->setCellCount(cells);
  MetricCell* size = strip_->cell(0);
  size->setValue({s.size.caption, s.size.value, s.size.prefix});
  // The measure button is set or removed only when the offer differs from what the cell already
  // shows, so repeated refreshes during a measurement leave it alone.
  if (s.offersMeasure != size->showsMeasure())
    size->setMeasure(s.offersMeasure ? std::optional(t.t(QStringLiteral("inspector.measure"))) : std::nullopt,
                     [this] { pressMeasure(); });
  if (s.folders) {
    strip_->cell(1)->setValue({s.folders->caption, s.folders->value, {}});
    strip_->cell(2)->setValue({s.files->caption, s.files->value, {}});
    strip_->cell(3)->setValue({s.here->caption, s.here->value, {}});
  }
  strip_->setBusy(s.showsProgress);

  caption_->setText(s.sectionCaption);
  newTiles_[0]->setLook(QStringLiteral("folder.badge.plus"), t.t(QStringLiteral("menu.newFolder")),
                        s.creates);
  // Index 0 of newTiles_ is the folder tile, so the tile for kind i sits at i + 1. With three
  // kinds, the document tiles are 1 to 3.
  for (qsizetype i = 0; i < kinds_.size(); ++i)
    newTiles_[i + 1]->setLook(kinds_[i].symbol, t.t(kinds_[i].labelKey), s.creates);
  // The loop variable hides the method of the same name, hence the explicit this.
  for (const Tile& tile : tiles())
    this->tile(tile.action)->setLook(tile.symbol, t.t(tile.titleKey), tile.enabled);
  // Without a terminal emulator the tile says why it is off.
  InspectorTile* terminal = this->tile(Action::terminal);
  terminal->setToolTip(terminal->isEnabled() ? QString() : t.t(QStringLiteral("tool.terminal.unavailable")));
}

// --- actions ---

void FolderInspector::pressPaste() {
  // Checks the state again at the moment of the press, since the method is public and the
  // clipboard or the folder's permission may have changed since the last refresh.
  if (!summary().pasteEnabled || !pane_) return;
  o_.appState.paste(*pane_, o_.localization);
  dismiss();
}

void FolderInspector::pressMeasure() {
  // Only starts the work; summary() reads progress and totals back through measured() and stats().
  measure({directory_});
}

void FolderInspector::perform(Action action) {
  InspectorTile* button = tile(action);
  // Callers other than a click reach this too, so a disabled tile has to be refused here.
  if (!button || !button->isEnabled()) return;
  switch (action) {
    case Action::selectAll:
      if (pane_) pane_->selectAll();
      break;
    case Action::refresh:
      if (pane_) pane_->reload();
      break;
    case Action::pin:
      // The pin state is read again now, so the toggle follows the actual state and not the label
      // last drawn.
      if (o_.appState.isPinned(directory_))
        o_.appState.unpin(directory_);
      else
        o_.appState.pin({directory_});
      break;
    case Action::note:
      o_.folderNotes.add(directory_, false, std::nullopt);
      break;
    case Action::copyPath:
      o_.appState.copyPath({FileItem::folder(directory_)});
      break;
    case Action::terminal:
      FileSystemService::openInTerminal(directory_, o_.desktop);
      break;
    case Action::closePanels:
      o_.peek.closeAll();
      break;
    case Action::getInfo:
      o_.appState.setInfoTarget(FileItem::folder(directory_));
      break;
  }
  // Every action that passes the guard ends here, even selectAll or refresh when the pane no
  // longer exists and there was nothing to do.
  dismiss();
}

void FolderInspector::promptFolder() {
  if (!writable()) return;
  const LocalizationManager& t = o_.localization;
  openPrompt(new PaneDialog({t.t(QStringLiteral("dialog.newFolder.title")), std::nullopt,
                             t.t(QStringLiteral("dialog.newFolder.prompt")),
                             t.t(QStringLiteral("dialog.newFolder.default")),
                             t.t(QStringLiteral("common.ok")), t.t(QStringLiteral("common.cancel")), false},
                            environmentPalette(this), t.layoutDirection(), this),
             [this](PaneDialog& d) {
               // The panel may be destroyed while the job runs. The job therefore works on copies
               // of the folder and name, and the result handler reaches the panel through a
               // guarded pointer that turns null. Copying directory_ on acceptance also means that
               // a later setDirectory() does not redirect a job already started.
               QPointer<FolderInspector> self(this);
               const QString folder = directory_, name = d.field()->text();
               detached([folder, name] { return FileSystemService::makeFolder(folder, name); },
                        [self](FsResult<QString> made) {
                          if (self) self->created(made, false);
                        });
             });
}

void FolderInspector::promptDocument(const DocumentTemplates::Kind& kind) {
  if (!writable()) return;
  const LocalizationManager& t = o_.localization;
  openPrompt(new PaneDialog({t.t(kind.labelKey), std::nullopt, t.t(QStringLiteral("new.namePrompt")),
                             t.t(QStringLiteral("new.defaultName")), t.t(QStringLiteral("common.ok")),
                             t.t(QStringLiteral("common.cancel")), false},
                            environmentPalette(this), t.layoutDirection(), this),
             [this, kind](PaneDialog& d) {
               QPointer<FolderInspector> self(this);
               const QString folder = directory_, name = d.field()->text();
               // Runs like the folder job, with the kind copied as well; passing true to created()
               // makes the new document open, while a new folder is only listed.
               detached([kind, folder, name] { return DocumentTemplates::makeDocument(kind, folder, name); },
                        [self](FsResult<QString> made) {
                          if (self) self->created(made, true);
                        });
             });
}

// Receives the outcome of both prompts. Success reloads the pane so the new item appears, opens it
// if asked, and dismisses last; failure returns early and skips all of that.
void FolderInspector::created(const FsResult<QString>& result, bool openIt) {
  if (!result) {
    // The panel stays, with the folder and the typed name as they were, and says why.
    failure_ = result.error().localizedDescription();
    const LocalizationManager& t = o_.localization;
    auto* alert = new PaneDialog({t.t(QStringLiteral("common.error")),
                                  *failure_,
                                  std::nullopt,
                                  {},
                                  t.t(QStringLiteral("common.ok")),
                                  {},
                                  false},
                                 environmentPalette(this), t.layoutDirection(), this);
    // failure_ lasts exactly as long as the alert: finished is emitted however the dialog is
    // closed, so the text is cleared on each way out.
    connect(alert, &QDialog::finished, this, [this] { failure_.reset(); });
    openPrompt(alert, [](PaneDialog&) {});
    return;
  }
  if (pane_) pane_->reload();
  if (openIt) o_.desktop.open(*result);
  dismiss();
}

void FolderInspector::setDirectory(const QString& directory) {
  const QString clean = QDir::cleanPath(directory);
  // The same folder in another spelling, such as "/a/b/" for "/a/b", returns here and keeps its
  // measurement.
  if (clean == directory_) return;
  directory_ = clean;
  // The old measurement belongs to the previous folder and has to go before refresh(), which would
  // otherwise show its size under the new name.
  forgetMeasurement();
  refresh();
}

}  // namespace navrillo
