/*
 * Builds a notes panel from a header and tab bar, which it paints and hit-tests itself, and a
 * stack of child views below them. placement() computes the geometry that painting, hit testing
 * and the position of that stack all share. The state is selectedId_, draft_ and tab_: select()
 * loads a note into the editor, edits go back to the store through textChanged, and store signals
 * lead to refresh(), which picks the pages to show. The child widgets must exist before bind(),
 * applyLook(), retranslate() and refresh() run, since these use them without checks.
 */
#include "inspectors/notes_window.hpp"

#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

// A quiet message in the tertiary text colour: an optional symbol over lines of text, either
// centred in the space or from the top after a gap.
class NotesEmptyState : public QWidget {
 public:
  // Holds a localization key, not text: the key is looked up on every paint, so a language change
  // needs a repaint and nothing else.
  struct Line {
    QString key;
    double size;
  };
  // A topGap of zero or more is the distance from the top edge; a negative one, such as the -1
  // passed below, centres the block vertically. The localization manager is kept by reference and
  // must outlive the widget.
  NotesEmptyState(LocalizationManager& localization, QString symbol, QList<Line> lines, double topGap,
                  double padX, QWidget* parent)
      : QWidget(parent),
        localization_(localization),
        symbol_(std::move(symbol)),
        lines_(std::move(lines)),
        topGap_(topGap),
        padX_(padX) {}

  QStringList texts() const {
    QStringList out;
    for (const Line& l : lines_) out.append(localization_.t(l.key));
    return out;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette pal = environmentPalette(this);
    // The floor of 1 keeps the wrapping width positive when the widget is narrower than its two
    // side paddings.
    const double width = std::max(1.0, double(this->width()) - 2 * padX_);
    const double spacing = symbol_.isEmpty() ? 6 : 8;
    // The first pass measures each wrapped line, because centring needs the total height before
    // anything is drawn. boxes runs parallel to lines_ and gives the second pass its heights.
    QList<QRectF> boxes;
    double total = symbol_.isEmpty() ? 0 : 26 * 1.2;
    for (const Line& l : lines_) {
      const QRectF r = QFontMetricsF(kitFont(l.size))
                           .boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap,
                                         localization_.t(l.key));
      boxes.append(r);
      total += (total > 0 ? spacing : 0) + r.height();
    }
    double y = topGap_ >= 0 ? topGap_ : (height() - total) / 2;
    if (!symbol_.isEmpty()) {
      paintSymbol(p, symbol_, QRectF(0, y, this->width(), 26 * 1.2), 26, pal.textTertiary);
      y += 26 * 1.2 + spacing;
    }
    p.setPen(pal.textTertiary);
    for (qsizetype i = 0; i < lines_.size(); ++i) {
      p.setFont(kitFont(lines_[i].size));
      p.drawText(QRectF(padX_, y, width, boxes[i].height()), Qt::AlignHCenter | Qt::TextWordWrap,
                 localization_.t(lines_[i].key));
      y += boxes[i].height() + spacing;
    }
  }

 private:
  LocalizationManager& localization_;
  QString symbol_;
  QList<Line> lines_;
  double topGap_, padX_;
};

namespace {

constexpr double kHeaderPadX = 14, kHeaderPadY = 10, kHeaderSpacing = 10, kButtonH = 22;
// The values double as indexes into the array in hitTarget() and are what pressed_ stores, so the
// order here and the order there must change together.
enum Target { newNoteTarget, deleteTarget, closeTarget, notesTabTarget, foldersTabTarget };

double textWidth(const QString& text, const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

QString tabKey(NotesWindow::Tab tab) {
  return tab == NotesWindow::Tab::notes ? QStringLiteral("notes.tab.notes")
                                        : QStringLiteral("notes.tab.folders");
}

}  // namespace

NotesWindow::NotesWindow(NotesStore& notes, FolderNotesStore& folderNotes, LocalizationManager& localization,
                         AppState& appState, PeekController& peek, QWidget* parent)
    : QWidget(parent),
      notes_(notes),
      folderNotes_(folderNotes),
      localization_(localization),
      appState_(appState),
      peek_(peek) {
  setFixedSize(kSize);
  setAttribute(Qt::WA_Hover);
  pages_ = new QStackedWidget(this);

  // The notes tab: the list (or its empty text) beside the editor (or its placeholder).
  auto* split = new QSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  // Each two-page stack holds its empty state at index 0 and its real content at index 1.
  // refresh() switches by these numbers, so the order of the addWidget() calls matters.
  listStack_ = new QStackedWidget;
  listStack_->setMinimumWidth(180);
  listStack_->setMaximumWidth(280);
  listEmpty_ = new NotesEmptyState(localization, {}, {{"notes.empty", 11}}, 24 + 6, 6, listStack_);
  noteModel_ = new NotesListModel(notes, localization, this);
  noteList_ = new QListView;
  noteList_->setModel(noteModel_);
  // The selection lives in selectedId_, not in the view's selection model, which is why the view
  // is set to NoSelection. The delegate gets a callback and so reads the current value whenever it
  // asks.
  noteList_->setItemDelegate(new NoteRowDelegate([this] { return selectedId_; }, noteList_));
  noteList_->setFrameShape(QFrame::NoFrame);
  noteList_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  noteList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  noteList_->setSelectionMode(QAbstractItemView::NoSelection);
  // A plain box around the list supplies the margins. applyLook() reaches it as the list's parent
  // widget to give it the sidebar colour too.
  auto* listBox = new QWidget;
  auto* listLayout = new QVBoxLayout(listBox);
  listLayout->setContentsMargins(6, 5, 6, 5);
  listLayout->addWidget(noteList_);
  listStack_->addWidget(listEmpty_);
  listStack_->addWidget(listBox);
  editorStack_ = new QStackedWidget;
  editorStack_->setMinimumWidth(300);
  editorPlaceholder_ =
      new NotesEmptyState(localization, "note.text", {{"notes.placeholder", 12}}, -1, 10, editorStack_);
  editor_ = new QPlainTextEdit;
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setFont(kitFont(13));
  editor_->document()->setDocumentMargin(10);
  editorStack_->addWidget(editorPlaceholder_);
  editorStack_->addWidget(editor_);
  split->addWidget(listStack_);
  split->addWidget(editorStack_);
  split->setStretchFactor(1, 1);
  // Of the 620 units of width, 210 go to the list and 410 to the editor. The list can then be
  // dragged between its limits of 180 and 280.
  split->setSizes({210, kSize.width() - 210});
  // The splitter must stay page 0 of pages_: changeEvent() and applyLook() fetch it by that index,
  // and refresh() maps the notes tab to it.
  pages_->addWidget(split);

  // The folders tab.
  folderStack_ = new QStackedWidget;
  foldersEmpty_ = new NotesEmptyState(
      localization, {}, {{"notes.folders.empty", 11}, {"notes.folders.hint", 10}}, -1, 40, folderStack_);
  folderModel_ = new FolderNotesListModel(folderNotes, this);
  folderList_ = new QListView;
  folderList_->setModel(folderModel_);
  folderList_->setItemDelegate(new FolderNoteRowDelegate(folderList_));
  folderList_->setFrameShape(QFrame::NoFrame);
  folderList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  folderList_->setSelectionMode(QAbstractItemView::NoSelection);
  folderList_->setMouseTracking(true);
  folderList_->setContextMenuPolicy(Qt::CustomContextMenu);
  folderList_->setUniformItemSizes(false);
  folderStack_->addWidget(foldersEmpty_);
  folderStack_->addWidget(folderList_);
  pages_->addWidget(folderStack_);

  // retranslate() and refresh() both end in place(), which moves pages_, so these calls come after
  // the whole widget tree is built.
  bind();
  applyLook();
  retranslate();
  refresh();
}

void NotesWindow::bind() {
  connect(&notes_, &NotesStore::notesChanged, this, &NotesWindow::refresh);
  connect(&notes_, &NotesStore::fileStateChanged, this, &NotesWindow::refresh);
  connect(&folderNotes_, &FolderNotesStore::notesChanged, this, &NotesWindow::refresh);
  connect(&localization_, &LocalizationManager::languageChanged, this, &NotesWindow::retranslate);
  connect(&localization_, &LocalizationManager::directionPreferenceChanged, this, &NotesWindow::retranslate);
  connect(noteList_, &QListView::clicked, this,
          [this](const QModelIndex& index) { select(index.data(NoteIdRole).toUuid()); });
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    // setPlainText() in select() emits textChanged too. Without this guard, merely selecting a
    // note would write its text back to the store as if the user had edited it.
    if (loadingDraft_) return;
    draft_ = editor_->toPlainText();
    if (selectedId_) notes_.update(*selectedId_, draft_);
  });
  connect(folderList_, &QListView::clicked, this, &NotesWindow::openFolderNote);
  connect(folderList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // For a scroll area the requested position is in viewport coordinates, which is what indexAt()
    // expects and why the viewport maps it to the screen. A click below the last row gives an
    // invalid index and no menu.
    const QModelIndex index = folderList_->indexAt(pos);
    if (QMenu* menu = index.isValid() ? folderNoteMenu(index) : nullptr)
      menu->popup(folderList_->viewport()->mapToGlobal(pos));
  });
}

void NotesWindow::retranslate() {
  setLayoutDirection(localization_.layoutDirection());
  // Needed even when the direction stays the same and no direction event arrives: a translated
  // notice can wrap to another height and so move the content.
  place();
  update();
}

void NotesWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::LayoutDirectionChange) {
    // applyLook() sets palettes on child widgets only, never on this window, so it doesn't trigger
    // this branch again.
    applyLook();
    place();
  }
  QWidget::changeEvent(e);
  // The splitter places its panes when resized, not when the direction turns: the list goes to
  // the leading side now.
  if (e->type() == QEvent::LayoutDirectionChange)
    if (auto* split = qobject_cast<QSplitter*>(pages_->widget(0))) {
      split->setLayoutDirection(layoutDirection());
      // Handing the splitter its own sizes back keeps the widths and makes it lay the panes out
      // again.
      split->setSizes(split->sizes());
    }
}

void NotesWindow::applyLook() {
  const Palette pal = environmentPalette(this);
  // Remembers the palette just applied. paintEvent() compares against it, so the update() at the
  // end of this method leads to one more paint that finds no difference, and the cycle stops.
  applied_ = pal;
  auto paint = [&](QWidget* w, const QColor& background, const QColor& text) {
    QPalette qp = w->palette();
    // Both background roles are set because plain widgets fill themselves with Window while item
    // views and text editors use Base.
    for (auto role : {QPalette::Window, QPalette::Base}) qp.setColor(role, background);
    for (auto role : {QPalette::Text, QPalette::WindowText}) qp.setColor(role, text);
    qp.setColor(QPalette::Highlight, pal.selection);
    w->setPalette(qp);
    w->setAutoFillBackground(true);
  };
  paint(listStack_, pal.sidebarBackground, pal.textPrimary);
  for (QWidget* w : {static_cast<QWidget*>(noteList_), noteList_->viewport(), noteList_->parentWidget()})
    paint(w, pal.sidebarBackground, pal.textPrimary);
  for (QWidget* w :
       {static_cast<QWidget*>(editorStack_), static_cast<QWidget*>(editor_), editor_->viewport(),
        static_cast<QWidget*>(folderStack_), static_cast<QWidget*>(folderList_), folderList_->viewport()})
    paint(w, pal.windowBackground, pal.textPrimary);
  if (auto* split = qobject_cast<QSplitter*>(pages_->widget(0))) {
    QPalette qp = split->palette();
    qp.setColor(QPalette::Window, pal.separator);
    // Handle 1 is the one between the two panes; a splitter's handle 0 is always hidden. One unit
    // wide and filled, it serves as the dividing line.
    split->handle(1)->setPalette(qp);
    split->handle(1)->setAutoFillBackground(true);
  }
  update();
}

// Computes every rectangle afresh from the current tab, language, note count and file state, in
// window coordinates. Rectangles left null mean "not shown", and both button() in paintEvent() and
// hitTarget() skip them.
NotesWindow::Layout NotesWindow::placement() const {
  Layout l;
  const double w = width();
  const bool onNotes = tab_ == Tab::notes;
  const QFont titleFont = kitFont(14, QFont::DemiBold), countFont = kitFont(10.5), labelFont = kitFont(11);
  const double rowH = std::max(kButtonH, QFontMetricsF(titleFont).height());
  l.header = QRectF(0, 0, w, rowH + 2 * kHeaderPadY);
  const double y = kHeaderPadY;
  // Leading side: symbol, title, count.
  l.icon = QRectF(kHeaderPadX, y, 14 * 1.2, rowH);
  l.title =
      QRectF(l.icon.right() + kHeaderSpacing, y, textWidth(localization_.t("notes.title"), titleFont), rowH);
  l.count = QRectF(l.title.right() + kHeaderSpacing, y, textWidth(countText(), countFont), rowH);
  // Trailing side, from the edge inwards: Close, then delete and New Note on the notes tab.
  double x = w - kHeaderPadX;
  auto take = [&](double width) {
    // x moves inwards from the trailing edge. At a width of 620 it starts at 606; a Close button
    // 46 wide takes 560 to 606, x drops to 550, and the delete button then takes 522 to 550.
    x -= width;
    const QRectF r(x, y + (rowH - kButtonH) / 2, width, kButtonH);
    x -= kHeaderSpacing;
    return r;
  };
  l.close = take(textWidth(localization_.t("common.close"), labelFont) + 16);
  if (onNotes) {
    l.deleteNote = take(28);
    // Symbol, gap and label plus 16, so the centred content has 8 on either side. The 11 * 1.2 and
    // the 4 must match symbolW and gap in paintEvent().
    l.newNote = take(11 * 1.2 + 4 + textWidth(localization_.t("notes.new"), labelFont) + 16);
  }
  // The tab bar under a one-point divider.
  const QFont tabFont = kitFont(11.5, QFont::DemiBold);
  const double tabH = QFontMetricsF(tabFont).height() + 10;
  l.tabBar = QRectF(0, l.header.bottom() + 1, w, tabH + 14);
  double tx = 12;
  for (Tab t : {Tab::notes, Tab::folders}) {
    // Both tabs are measured in the demibold font, though only the current one is drawn in it, so
    // switching tabs shifts neither.
    const double tw = textWidth(localization_.t(tabKey(t)), tabFont) + 20;
    l.tabs[size_t(t)] = QRectF(tx, l.tabBar.y() + 7, tw, tabH);
    tx += tw + 4;
  }
  double top = l.tabBar.bottom() + 1;
  // The notice takes space on the notes tab only. Switching tabs can therefore change where the
  // content starts, which is why refresh() calls place().
  if (onNotes && notes_.fileState() != NotesStore::FileState::fine) {
    const double textW = w - 2 * kHeaderPadX;
    const double h = QFontMetricsF(kitFont(11))
                         .boundingRect(QRectF(0, 0, textW, 1e6), Qt::TextWordWrap, noticeText())
                         .height();
    l.notice = QRectF(0, top, w, h + 12);
    top = l.notice.bottom() + 1;
  }
  l.content = QRectF(0, top, w, height() - top);
  if (isRightToLeft()) {
    const QRectF bounds = rect();
    // The layout is worked out left to right and then flipped within the window. The header, tab
    // bar, notice and content span the full width, so mirroring would not change them and they are
    // left out.
    for (QRectF* r :
         {&l.icon, &l.title, &l.count, &l.newNote, &l.deleteNote, &l.close, &l.tabs[0], &l.tabs[1]})
      if (!r->isNull()) *r = mirrored(*r, bounds, true);
  }
  return l;
}

QString NotesWindow::countText() const {
  return localization_.plural(QStringLiteral("notes.count"), notes_.notes().size());
}

QString NotesWindow::noticeText() const {
  switch (notes_.fileState()) {
    case NotesStore::FileState::keptAside:
      // Shows the file name alone, without its directory: a backup at /a/b/kept.json appears as
      // kept.json.
      return localization_.t("notes.fileKept", {QFileInfo(notes_.backupPath()).fileName()});
    case NotesStore::FileState::withheld:
      return localization_.t("notes.fileWithheld");
    case NotesStore::FileState::fine:
      break;
  }
  return QString();
}

bool NotesWindow::showsEditor() const {
  return editorStack_->currentWidget() == editor_;
}

bool NotesWindow::showsFolderNotes() const {
  return folderStack_->currentWidget() == folderList_;
}

void NotesWindow::place() {
  // Rounds outwards to whole pixels: content from 80.6 to 480 becomes 80 to 480, so no uncovered
  // strip is left at an edge.
  pages_->setGeometry(placement().content.toAlignedRect());
}

void NotesWindow::resizeEvent(QResizeEvent* e) {
  place();
  QWidget::resizeEvent(e);
}

// Brings the visible pages in line with the stores, the selection and the tab. It leaves the
// editor's text alone, so a store signal that arrives while the user types doesn't reset the text
// or the cursor.
void NotesWindow::refresh() {
  listStack_->setCurrentIndex(notes_.notes().isEmpty() ? 0 : 1);
  editorStack_->setCurrentIndex(selectedId_ ? 1 : 0);
  folderStack_->setCurrentIndex(folderModel_->rowCount() ? 1 : 0);
  pages_->setCurrentIndex(tab_ == Tab::notes ? 0 : 1);
  place();
  // The list view can't notice a change of selectedId_, so its rows are repainted explicitly.
  noteList_->viewport()->update();
  update();
}

void NotesWindow::showEvent(QShowEvent* e) {
  // Picks the first note only when nothing is selected; hiding and showing the window again keeps
  // the user's note.
  if (!selectedId_) {
    const auto& list = notes_.notes();
    select(list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id));
  }
  QWidget::showEvent(e);
}

// Makes the given note current, or none for an empty id. The draft is copied from the store before
// the editor is filled, and refresh() runs before scrolling so that the right pages are already in
// front.
void NotesWindow::select(const std::optional<QUuid>& id) {
  selectedId_ = id;
  draft_.clear();
  if (id)
    for (const Note& n : notes_.notes())
      if (n.id == *id) {
        draft_ = n.text;
        break;
      }
  loadingDraft_ = true;
  editor_->setPlainText(draft_);
  loadingDraft_ = false;
  refresh();
  if (id) {
    const int row = noteModel_->rowOf(*id);
    // A negative row means the model has no such note, and the list then stays where it is.
    if (row >= 0) noteList_->scrollTo(noteModel_->index(row));
  }
}

void NotesWindow::setTab(Tab tab) {
  tab_ = tab;
  refresh();
}

void NotesWindow::newNote() {
  select(notes_.create().id);
  // Focus comes after select(), which has already brought the editor to the front of its stack.
  editor_->setFocus();
}

void NotesWindow::askDelete() {
  // One confirmation at a time. The box deletes itself on closing, which resets the QPointer to
  // null and lets the next click ask again. This check also covers clicks on the faded delete
  // button.
  if (!selectedId_ || confirmation_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, localization_.t("notes.delete"),
                              localization_.t("notes.delete"), QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* remove = box->addButton(localization_.t("common.delete"), QMessageBox::DestructiveRole);
  box->addButton(localization_.t("common.cancel"), QMessageBox::RejectRole);
  // open() returns at once, so the answer arrives through this signal. Only the Delete button
  // acts; any other way of closing the box leaves the note alone.
  connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
    if (button == remove) deleteSelected();
  });
  confirmation_ = box;
  box->open();
}

void NotesWindow::deleteSelected() {
  if (!selectedId_) return;
  notes_.remove(*selectedId_);
  // Selection moves to the first remaining note, not to a neighbour: with A, B and C listed,
  // deleting C selects A. With none left, the placeholder returns.
  const auto& list = notes_.notes();
  select(list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id));
}

void NotesWindow::openFolderNote(const QModelIndex& index) {
  if (!index.isValid()) return;
  const FolderNote& note = folderModel_->note(index.row());
  peek_.open(FileItem::folder(note.folderPath), QPointF(40, 40), std::nullopt, QSizeF(900, 600));
}

QMenu* NotesWindow::folderNoteMenu(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  // A copy, and the actions below capture the path and the id by value, so they stay valid if the
  // model changes while the menu is open.
  const FolderNote note = folderModel_->note(index.row());
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(localization_.t("cloud.openInPane"), this, [this, folder = note.folderPath] {
    // The active pane is looked up when the action is chosen, not when the menu is built; with no
    // active pane nothing happens.
    if (PaneModel* pane = appState_.activePane()) pane->navigate(folder);
  });
  menu->addSeparator();
  // Removes the folder note straight away, without the confirmation that plain notes get.
  menu->addAction(localization_.t("common.delete"), this, [this, id = note.id] { folderNotes_.remove(id); });
  return menu;
}

std::optional<int> NotesWindow::hitTarget(QPointF pos) const {
  const Layout l = placement();
  // The order follows the Target enum, since the index found is returned as the target: index 2 is
  // closeTarget.
  const std::array<QRectF, 5> targets{l.newNote, l.deleteNote, l.close, l.tabs[0], l.tabs[1]};
  for (size_t i = 0; i < targets.size(); ++i)
    if (!targets[i].isNull() && targets[i].contains(pos)) return int(i);
  return std::nullopt;
}

void NotesWindow::mousePressEvent(QMouseEvent* e) {
  // A press with another button, or away from every target, clears pressed_, so the release that
  // follows does nothing.
  pressed_ = e->button() == Qt::LeftButton ? hitTarget(e->position()) : std::nullopt;
  update();
}

void NotesWindow::mouseReleaseEvent(QMouseEvent* e) {
  const std::optional<int> target = pressed_;
  pressed_.reset();
  update();
  // A click counts only if it is released on the target it began on. Pressing Delete (1) and
  // letting go over Close (2) does nothing.
  if (!target || hitTarget(e->position()) != target) return;
  switch (*target) {
    case newNoteTarget:
      newNote();
      break;
    case deleteTarget:
      askDelete();
      break;
    case closeTarget:
      // The callback is optional; without one, Close has no effect.
      if (dismiss_) dismiss_();
      break;
    case notesTabTarget:
      setTab(Tab::notes);
      break;
    case foldersTabTarget:
      setTab(Tab::folders);
      break;
    default:
      break;
  }
}

void NotesWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Palette pal = environmentPalette(this);
  // The palette travels as a property of this window or an ancestor, which tells the children
  // nothing: their colours follow here, on the repaint a palette change asks for.
  if (pal != applied_) applyLook();
  const Layout l = placement();
  const bool rtl = isRightToLeft();
  const Qt::Alignment lead = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  p.fillRect(rect(), pal.windowBackground);
  p.fillRect(l.header, pal.sidebarBackground);
  paintSymbol(p, "note.text", l.icon, 14, pal.accent);
  p.setPen(pal.textPrimary);
  p.setFont(kitFont(14, QFont::DemiBold));
  p.drawText(l.title, lead, localization_.t("notes.title"));
  p.setPen(pal.textTertiary);
  p.setFont(kitFont(10.5));
  p.drawText(l.count, lead, countText());

  // Small bordered buttons; the delete button in the danger colour, faded while disabled.
  auto button = [&](const QRectF& r, int target, const QString& symbol, const QString& label,
                    const QColor& color, bool enabled) {
    // On the folders tab the New Note and delete rectangles are null, so those two buttons are not
    // drawn.
    if (r.isNull()) return;
    p.save();
    if (!enabled) p.setOpacity(0.4);
    p.fillPath(roundedRect(r, 5), pressed_ == target ? pal.surfaceHover : pal.surface);
    strokeInside(p, r, 5, pal.border, pal.cardStrokeWidth);
    const QFont font = kitFont(11);
    const double symbolW = symbol.isEmpty() ? 0 : 11 * 1.2;
    const double gap = label.isEmpty() || symbol.isEmpty() ? 0 : 4;
    // Symbol, gap and label are centred as one group. The gap counts only when both parts are
    // present, so a lone symbol or label sits exactly in the middle.
    const double contentW = symbolW + gap + textWidth(label, font);
    QRectF symbolBox(r.center().x() - contentW / 2, r.y(), symbolW, r.height());
    QRectF labelBox(symbolBox.right() + gap, r.y(), textWidth(label, font) + 1, r.height());
    if (rtl) {
      // Right to left, the group keeps its extent but swaps ends: the symbol's right edge lands
      // where the label would have ended, and the label sits to its left.
      symbolBox.moveLeft(r.center().x() + contentW / 2 - symbolW);
      labelBox.moveRight(symbolBox.left() - gap);
    }
    if (!symbol.isEmpty()) paintSymbol(p, symbol, symbolBox, 11, color);
    p.setPen(color);
    p.setFont(font);
    p.drawText(labelBox, Qt::AlignCenter, label);
    p.restore();
  };
  button(l.newNote, newNoteTarget, "square.and.pencil", localization_.t("notes.new"), pal.textPrimary, true);
  button(l.deleteNote, deleteTarget, "trash", {}, pal.danger, canDelete());
  button(l.close, closeTarget, {}, localization_.t("common.close"), pal.textPrimary, true);

  // Each divider fills the one-unit gap that placement() leaves between neighbouring bands.
  p.fillRect(QRectF(0, l.header.bottom(), width(), 1), pal.separator);
  for (Tab t : {Tab::notes, Tab::folders}) {
    const QRectF r = l.tabs[size_t(t)];
    const bool current = t == tab_;
    if (current) p.fillPath(roundedRect(r, 6), withOpacity(pal.accent, 0.15));
    p.setPen(current ? pal.accent : pal.textSecondary);
    p.setFont(kitFont(11.5, current ? QFont::DemiBold : QFont::Normal));
    p.drawText(r, Qt::AlignCenter, localization_.t(tabKey(t)));
  }
  p.fillRect(QRectF(0, l.tabBar.bottom(), width(), 1), pal.separator);
  if (!l.notice.isNull()) {
    p.fillRect(l.notice, withOpacity(pal.danger, 0.12));
    p.setPen(pal.textPrimary);
    p.setFont(kitFont(11));
    // Taking 14 off each side and 6 off top and bottom restores the width and height the text was
    // measured with in placement(), so it wraps into the same lines.
    p.drawText(l.notice.adjusted(kHeaderPadX, 6, -kHeaderPadX, -6), lead | Qt::TextWordWrap, noticeText());
    p.fillRect(QRectF(0, l.notice.bottom(), width(), 1), pal.separator);
  }
}

}  // namespace navrillo
