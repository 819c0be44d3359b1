/*
 * Shows two chosen items side by side in a fixed-size dialog: a verdict, a table of their fields
 * and, for folders, lists of the paths that set them apart. The comparison itself belongs to
 * CompareStore; Recompute and Clear only call the store, and its changed signal leads back to
 * sync(). There present() turns the store's state into texts, flags and rows without touching a
 * widget, and sync() applies them to the header and picks one of three pages. buildResult() makes
 * the widgets of the result page, and showsResult_ tells later syncs that this page already
 * stands. A change of language or direction clears that flag, so the page is made again with new
 * texts.
 */
#include "windows/compare_window.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/formatters.hpp"
#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "windows/detail/selectable_lines.hpp"
#include "windows/detail/sheet_header.hpp"

namespace navrillo {

using sheet::SelectableLines;
using sheet::ToneLabel;

namespace {

// The family comes from the system's fixed-width font and the point size from kitFont, so
// monospaced text follows the same sizing as the kit text beside it.
QFont monoFont(double size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(kitFont(size).pointSizeF());
  return font;
}

// A box with the card border behind it: the field table and each path list.
class Card : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    strokeInside(p, QRectF(rect()), 8, palette.border, palette.cardStrokeWidth);
  }
};

// The verdict: a tinted rounded band behind the symbol and the text.
class VerdictBar : public QWidget {
 public:
  // The tint is a pointer to a Palette member, not a colour: it is looked up in the palette at
  // each paint, so a bar that outlives a palette change repaints in the new colour.
  VerdictBar(QColor Palette::*tint, QWidget* parent) : QWidget(parent), tint_(tint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF(rect()), 8), withOpacity(environmentPalette(this).*tint_, 0.12));
  }

 private:
  QColor Palette::*tint_;
};

// A table row with the separator hairline over its top edge, or the header row on its band.
class TableRow : public QWidget {
 public:
  TableRow(bool header, QWidget* parent) : QWidget(parent), header_(header) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    if (header_) {
      p.setRenderHint(QPainter::Antialiasing);
      // The band follows the card's rounded top corners.
      QPainterPath band = roundedRect(QRectF(rect()).adjusted(0, 0, 0, 8), 8);
      // The band's shape reaches 8 below the row and the clip cuts it back to the row. For a row
      // 30 high the shape is 38 high, so its rounded lower corners fall in the part cut away and
      // the bottom edge stays straight against the first field row.
      QPainterPath clip;
      clip.addRect(QRectF(rect()));
      p.fillPath(band.intersected(clip), withOpacity(palette.surfaceHover, 0.5));
    } else {
      // Drawn without antialiasing, one unit high across the full width; since each field row
      // draws only its top edge, the last row leaves no line at the bottom of the table.
      p.fillRect(QRectF(0, 0, width(), 1), palette.separator);
    }
  }

 private:
  bool header_;
};

// A pipe, socket or device shows its kind in place of a byte count; files and folders show the
// formatted size.
QString sizeText(const Comparison::Side& side, const LocalizationManager& texts) {
  if (auto kind = CompareWindow::kindText(side.kind, texts)) return *kind;
  return Formatters::bytes(side.size);
}

// Sameness is judged on the displayed texts, not the raw values: two sizes or times that format to
// the same text count as the same, and the row is then not tinted as a difference.
CompareWindow::Row makeRow(const char* key, const QString& left, const QString& right, bool mono = false) {
  return {QLatin1String(key), left, right, CompareWindow::sameText(left, right), mono};
}

// Prepares one path list. The header counts all entries while only the first kListLimit are drawn,
// so the number stays true for a long list.
CompareWindow::PathList makeList(const char* key, const QStringList& entries, const char* symbol,
                                 QColor Palette::*tint, const Comparison& c,
                                 const LocalizationManager& texts) {
  CompareWindow::PathList list;
  list.titleKey = QLatin1String(key);
  list.header = texts.t(list.titleKey) + QStringLiteral(" · ") + QString::number(entries.size());
  list.symbol = QLatin1String(symbol);
  list.tint = tint;
  // If the limit were 100, 130 entries would give 100 lines, a header ending in 130 and the
  // overflow text "+ 30". At or below the limit there is no overflow text.
  const qsizetype drawn = std::min(entries.size(), CompareWindow::kListLimit);
  list.shown.reserve(drawn);
  for (qsizetype i = 0; i < drawn; ++i) {
    const QString& path = entries[i];
    // specialKinds is keyed by the same path strings as the lists. A path found there with a
    // special kind gets the kind's word appended; a path missing from it, or mapped to a file or
    // folder, stays bare.
    const auto kind = c.specialKinds.constFind(path);
    const auto text =
        kind == c.specialKinds.constEnd() ? std::nullopt : CompareWindow::kindText(*kind, texts);
    list.shown.append(text ? path + QStringLiteral(" · ") + *text : path);
  }
  if (entries.size() > drawn) list.overflow = QStringLiteral("+ ") + QString::number(entries.size() - drawn);
  return list;
}

}  // namespace

// Builds the fixed parts once: the header, a placeholder page, a scroll area for results and a
// blank page. The result widgets wait for the first sync() that needs them. sync() comes last
// because it writes to the widgets made above it.
CompareWindow::CompareWindow(CompareStore& compare, LocalizationManager& texts, QWidget* parent)
    : QDialog(parent), compare_(compare), texts_(texts) {
  setFixedSize(kWidth, kHeight);
  setWindowTitle(texts.t(QStringLiteral("compare.title")));
  setLayoutDirection(texts.layoutDirection());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new sheet::SheetHeader(QStringLiteral("arrow.left.arrow.right.square"),
                                   texts.t(QStringLiteral("compare.title")), true, this);
  recompute_ = header_->addButton(texts.t(QStringLiteral("compare.recompute")));
  clear_ = header_->addButton(texts.t(QStringLiteral("compare.clear")));
  close_ = header_->addButton(texts.t(QStringLiteral("common.close")));
  connect(recompute_, &QPushButton::clicked, this, [this] { compare_.run(); });
  connect(clear_, &QPushButton::clicked, this, [this] { compare_.clear(); });
  // reject() ends in done(), so the button takes the same way out as Escape and the store is told
  // in both cases.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  column->addWidget(header_);
  column->addWidget(new PanelDivider(this));

  pages_ = new QStackedWidget(this);
  placeholderPage_ = new QWidget(pages_);
  auto* placeholder = new QVBoxLayout(placeholderPage_);
  placeholder->setContentsMargins(24, 24, 24, 24);
  placeholder->setSpacing(10);
  placeholder->addStretch(1);
  spinner_ = new BusyRing(16, role(&Palette::textSecondary), false, placeholderPage_);
  placeholder->addWidget(spinner_, 0, Qt::AlignHCenter);
  placeholderText_ = new ToneLabel(QString(), kitFont(12), &Palette::textTertiary, placeholderPage_);
  placeholderText_->setAlignment(Qt::AlignCenter);
  placeholderText_->setWordWrap(true);
  placeholder->addWidget(placeholderText_);
  placeholder->addStretch(1);
  pages_->addWidget(placeholderPage_);

  resultArea_ = new QScrollArea(pages_);
  resultArea_->setFrameShape(QFrame::NoFrame);
  resultArea_->setWidgetResizable(true);
  resultArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the viewport unfilled, the window background painted in paintEvent() shows behind the
  // results.
  resultArea_->viewport()->setAutoFillBackground(false);
  pages_->addWidget(resultArea_);
  emptyPage_ = new QWidget(pages_);
  pages_->addWidget(emptyPage_);
  column->addWidget(pages_, 1);

  connect(&compare_, &CompareStore::changed, this, &CompareWindow::sync);
  auto relabel = [this] {
    setLayoutDirection(texts_.layoutDirection());
    header_->title()->setText(texts_.t(QStringLiteral("compare.title")));
    recompute_->setText(texts_.t(QStringLiteral("compare.recompute")));
    clear_->setText(texts_.t(QStringLiteral("compare.clear")));
    close_->setText(texts_.t(QStringLiteral("common.close")));
    // The result page holds translated texts and alignments fixed when it was built. Clearing the
    // flag makes the sync() below build it anew; without this the header would change language and
    // the results would not.
    showsResult_ = false;
    sync();
  };
  connect(&texts_, &LocalizationManager::languageChanged, this, relabel);
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, relabel);
  sync();
}

CompareWindow::~CompareWindow() = default;

// Compares after canonical composition, so "é" stored as one code point equals "e" followed by a
// combining accent. File systems can hand out either form for the same visible name. The plain
// comparison first spares the normalization when the texts already match.
bool CompareWindow::sameText(const QString& a, const QString& b) {
  return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Gives a word only for the kinds that are neither file nor folder. Callers use the empty answer
// as the test for an ordinary item, so a text returned for files or folders would alter the size
// row, the path lists and the hash note.
std::optional<QString> CompareWindow::kindText(ItemKind kind, const LocalizationManager& texts) {
  switch (kind) {
    case ItemKind::pipe:
      return texts.t(QStringLiteral("kind.pipe"));
    case ItemKind::socket:
      return texts.t(QStringLiteral("kind.socket"));
    case ItemKind::device:
      return texts.t(QStringLiteral("kind.device"));
    case ItemKind::file:
    case ItemKind::folder:
      break;
  }
  return std::nullopt;
}

// The checks run in order and the first that fits decides the content: no items, one item, work in
// progress, no result, result. The button flags are set before them, so they hold for each
// outcome. Being free of widgets and members, it depends on its arguments alone.
CompareWindow::Presentation CompareWindow::present(const QList<FileItem>& items, bool working,
                                                   const std::optional<Comparison>& result,
                                                   const LocalizationManager& texts) {
  Presentation out;
  out.slotsLine = texts.t(QStringLiteral("compare.slots"), {int(items.size())});
  // Recompute shows only with both slots filled, and stays visible but disabled while a comparison
  // runs.
  out.showsRecompute = items.size() == 2;
  out.recomputeEnabled = out.showsRecompute && !working;
  out.clearEnabled = !items.isEmpty();
  if (items.isEmpty()) {
    out.content = Content::empty;
    out.placeholder = texts.t(QStringLiteral("compare.empty"));
    return out;
  }
  if (items.size() == 1) {
    out.content = Content::waiting;
    out.placeholder = texts.t(QStringLiteral("compare.waiting"));
    return out;
  }
  // Work in progress comes before the result, so a result still held from an earlier run is not
  // shown while a new one is being made.
  if (working) {
    out.content = Content::working;
    out.placeholder = texts.t(QStringLiteral("compare.working"));
    out.spinning = true;
    return out;
  }
  // Both slots are filled but nothing is running and no result exists; this leads to the blank
  // page, with no placeholder text.
  if (!result) {
    out.content = Content::nothing;
    return out;
  }
  out.content = Content::result;
  const Comparison& c = *result;
  Result r;
  // Folders are identical when no path is on one side only and none differs; other items depend on
  // their hashes. The table rows do not count: two folders with equal contents but different names
  // get the identical verdict, while the name row is still tinted.
  r.identical =
      c.isFolder ? c.onlyLeft.isEmpty() && c.onlyRight.isEmpty() && c.differing.isEmpty() : c.hashesMatch();
  r.verdict =
      texts.t(r.identical ? QStringLiteral("compare.identical") : QStringLiteral("compare.notIdentical"));
  r.verdictSymbol =
      r.identical ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.triangle.fill");
  r.tint = r.identical ? &Palette::network : &Palette::disk;
  // The column heads take the names from the slots; the earlier returns for zero and one item
  // guarantee that both indexes exist. The rows below take theirs from the comparison.
  r.leftName = items[0].name;
  r.rightName = items[1].name;
  const QLocale locale = texts.locale();
  r.rows = {makeRow("compare.field.name", c.left.name, c.right.name),
            makeRow("compare.field.location", c.left.path, c.right.path),
            makeRow("compare.field.size", sizeText(c.left, texts), sizeText(c.right, texts)),
            makeRow("compare.field.modified", Formatters::date(c.left.modified, locale),
                    Formatters::date(c.right.modified, locale))};
  // One special side is enough, since then there is no pair of contents to hash.
  const bool special = kindText(c.left.kind, texts) || kindText(c.right.kind, texts);
  if (c.isFolder) {
    r.rows.append(makeRow("compare.field.files", QString::number(c.left.fileCount),
                          QString::number(c.right.fileCount)));
    r.rows.append(makeRow("compare.field.folders", QString::number(c.left.folderCount),
                          QString::number(c.right.folderCount)));
  } else if (c.left.sha256 && c.right.sha256) {
    // The hash row needs both digests. Without them the branches below explain why, asking for a
    // special kind before unequal sizes so that a pipe is not described as a size mismatch. When
    // neither applies, no note is added.
    r.rows.append(makeRow("compare.field.hash", *c.left.sha256, *c.right.sha256, true));
  } else if (special) {
    // A pipe, socket or device is never read, whatever its size says.
    r.tailNote = texts.t(QStringLiteral("compare.hashSpecial"));
  } else if (c.left.size != c.right.size) {
    r.tailNote = texts.t(QStringLiteral("compare.hashSkipped"));
  }
  if (c.isFolder) {
    // A count of zero leaves the line out, just as an empty list below leaves out its card.
    if (c.identical > 0)
      r.identicalCount = texts.plural(QStringLiteral("compare.identicalCount"), c.identical);
    if (!c.onlyLeft.isEmpty())
      r.lists.append(makeList("compare.onlyLeft", c.onlyLeft, "arrow.left", &Palette::accent, c, texts));
    if (!c.onlyRight.isEmpty())
      r.lists.append(makeList("compare.onlyRight", c.onlyRight, "arrow.right", &Palette::accent, c, texts));
    if (!c.differing.isEmpty())
      r.lists.append(makeList("compare.differing", c.differing, "not.equal", &Palette::disk, c, texts));
  }
  if (c.truncated) r.truncatedNote = texts.t(QStringLiteral("compare.truncated"));
  out.result = std::move(r);
  return out;
}

CompareWindow::Presentation CompareWindow::presentation() const {
  return present(compare_.slotItems(), compare_.isWorking(), compare_.result(), texts_);
}

QWidget* CompareWindow::currentContent() const {
  return pages_->currentWidget();
}

// Brings the widgets in line with the store. It may run at any change, even an unrelated one, so
// it keeps a result page that is already showing, along with its scroll position and text
// selection. A new page is built only when the previous sync showed something else or relabeling
// cleared the flag.
void CompareWindow::sync() {
  const bool hadResult = showsResult_;
  // Only a result page that is not built yet needs the whole presentation (with its lists).
  const bool wantsResult = compare_.slotItems().size() == 2 && !compare_.isWorking() && compare_.result();
  Presentation shown;
  // Passing no result makes present() stop before building rows and lists, yet still fill the
  // header text and button flags. It answers Content::nothing, which is then set back to result.
  // The conditions in wantsResult must match the order of checks in present(), or this would force
  // the result page in the wrong state.
  if (wantsResult && hadResult) {
    shown = present(compare_.slotItems(), compare_.isWorking(), std::nullopt, texts_);
    shown.content = Content::result;
  } else {
    shown = presentation();
  }
  header_->subtitle()->setText(shown.slotsLine);
  recompute_->setVisible(shown.showsRecompute);
  recompute_->setEnabled(shown.recomputeEnabled);
  clear_->setEnabled(shown.clearEnabled);
  switch (shown.content) {
    case Content::empty:
    case Content::waiting:
    case Content::working:
      placeholderText_->setText(shown.placeholder);
      spinner_->setVisible(shown.spinning);
      pages_->setCurrentWidget(placeholderPage_);
      break;
    case Content::result:
      // shown.result is empty on the shortcut above, but that path requires hadResult, so the
      // dereference happens only after a full presentation() that filled it.
      if (!hadResult) buildResult(*shown.result);
      pages_->setCurrentWidget(resultArea_);
      break;
    case Content::nothing:
      pages_->setCurrentWidget(emptyPage_);
      break;
  }
  showsResult_ = shown.content == Content::result;
}

void CompareWindow::buildResult(const Result& r) {
  // These pointers belong to widgets of the old page, which is deleted near the end of this
  // method; they are dropped first and refilled as the new lists are made.
  lists_.clear();
  // Has no parent until the scroll area adopts it in setWidget(), so the old page stays in place
  // while this one is put together.
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(14);
  const Qt::LayoutDirection direction = layoutDirection();

  auto* verdict = new VerdictBar(r.tint, page);
  auto* verdictRow = new QHBoxLayout(verdict);
  verdictRow->setContentsMargins(10, 10, 10, 10);
  verdictRow->setSpacing(8);
  verdictRow->addWidget(new SymbolView(r.verdictSymbol, 13, role(r.tint), SymbolView::snug(13), verdict));
  verdictRow->addWidget(new ToneLabel(r.verdict, kitFont(13, QFont::Medium), &Palette::textPrimary, verdict));
  verdictRow->addStretch(1);
  stack->addWidget(verdict);

  auto* table = new Card(page);
  auto* rows = new QVBoxLayout(table);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  auto* head = new TableRow(true, table);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(10, 7, 10, 7);
  headRow->setSpacing(0);
  auto* corner = new QWidget(head);
  // An empty cell as wide as the label column puts each name above its column of values; the two
  // names share the remaining width equally, as the values do.
  corner->setFixedWidth(kLabelWidth);
  headRow->addWidget(corner);
  for (const QString& name : {r.leftName, r.rightName}) {
    auto* label = new ToneLabel(QString(), kitFont(10.5, QFont::DemiBold), &Palette::textTertiary, head);
    label->setElided(true);
    label->setFullText(name);
    label->setAlignment(sheet::leadingEdge(direction) | Qt::AlignVCenter);
    headRow->addWidget(label, 1);
  }
  rows->addWidget(head);
  for (const Row& row : r.rows) {
    auto* line = new TableRow(false, table);
    auto* cells = new QHBoxLayout(line);
    cells->setContentsMargins(10, 7, 10, 7);
    cells->setSpacing(0);
    auto* label = new ToneLabel(texts_.t(row.labelKey), kitFont(11), &Palette::textTertiary, line);
    label->setFixedWidth(kLabelWidth);
    label->setAlignment(sheet::leadingEdge(direction) | Qt::AlignTop);
    cells->addWidget(label, 0, Qt::AlignTop);
    for (const QString& value : {row.left, row.right}) {
      // Differing rows take the same tint as the verdict for items that are not identical, so the
      // eye finds the cause; matching rows stay in the secondary text colour.
      auto* cell = new SelectableLines(row.monospaced ? monoFont(11.5) : kitFont(11.5),
                                       row.same ? &Palette::textSecondary : &Palette::disk, line);
      cell->setObjectName(QStringLiteral("value"));
      cell->setLines({value});
      // Only the hash row is monospaced; its long unbroken digest gets two lines where the other
      // values get one.
      cell->setWrapLines(row.monospaced ? 2 : 1);
      cell->setAccessibleName(texts_.t(row.labelKey));
      auto* padded = new QHBoxLayout;
      padded->setContentsMargins(0, 0, 8, 0);
      padded->addWidget(cell);
      cells->addLayout(padded, 1);
    }
    rows->addWidget(line);
  }
  if (r.tailNote) {
    auto* note = new ToneLabel(*r.tailNote, kitFont(10.5), &Palette::textTertiary, table);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setContentsMargins(10, 8, 10, 8);
    rows->addWidget(note);
  }
  stack->addWidget(table);

  if (r.identicalCount)
    stack->addWidget(new ToneLabel(*r.identicalCount, kitFont(11), &Palette::textTertiary, page));
  for (const PathList& list : r.lists) {
    auto* box = new Card(page);
    // The untranslated key serves as the object name, so a list can be found by the same name in
    // each language.
    box->setObjectName(list.titleKey);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(10, 10, 10, 10);
    lines->setSpacing(5);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new SymbolView(list.symbol, 10, role(list.tint), SymbolView::snug(10), box));
    title->addWidget(new ToneLabel(list.header, kitFont(11, QFont::DemiBold), &Palette::textSecondary, box));
    title->addStretch(1);
    lines->addLayout(title);
    auto* entries = new SelectableLines(monoFont(11), &Palette::textPrimary, box);
    entries->setLines(list.shown);
    entries->setAccessibleName(list.header);
    lines->addWidget(entries);
    lists_.append(entries);
    if (list.overflow)
      lines->addWidget(new ToneLabel(*list.overflow, kitFont(10.5), &Palette::textTertiary, box));
    stack->addWidget(box);
  }
  if (r.truncatedNote) {
    auto* note = new ToneLabel(*r.truncatedNote, kitFont(10.5), &Palette::textTertiary, page);
    note->setObjectName(QStringLiteral("truncated"));
    note->setWordWrap(true);
    stack->addWidget(note);
  }
  // Takes up the spare height when the content is shorter than the area, keeping the cards at the
  // top instead of spreading them apart.
  stack->addStretch(1);
  // The old page goes with its widgets; the area takes the new one.
  delete resultArea_->takeWidget();
  resultArea_->setWidget(page);
  // QScrollArea::setWidget() turns background filling on for the widget it takes, so it has to be
  // turned off again here, after the call; the earlier setting does not survive it.
  page->setAutoFillBackground(false);
}

void CompareWindow::done(int result) {
  // Closed first, then the flag: whoever follows the flag finds the sheet already gone.
  QDialog::done(result);
  compare_.setOpen(false);
}

// The single backdrop for the sheet; the pages and the scroll viewport leave their own background
// unfilled and let it show through.
void CompareWindow::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).windowBackground);
}

}  // namespace navrillo
