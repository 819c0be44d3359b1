/*
 * Edits the shared search engine's query and shows its hits. User input goes through edit() into
 * the engine, whose change signal runs sync() to copy the query back into the controls, so the
 * engine remains the source of truth. The size fields are the exception: the query holds only byte
 * counts, so their texts and units live in the window and commitSizes() converts them. Return and
 * the Search button go through start(), and every way of closing through done(), which stops a
 * running search.
 */
#include "windows/advanced_search_window.hpp"

#include <locale.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "foundation/kit/arrow_popover.hpp"
#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "inspectors/file_inspector.hpp"
#include "windows/detail/sheet_header.hpp"
#include "windows/search_results.hpp"

namespace navrillo {

using sheet::ToneLabel;

// A name that does not depend on the language, stored as item data beside the visible label in the
// unit pickers. The return after the switch covers values outside the enumeration.
QString rawValue(ByteUnit unit) {
  switch (unit) {
    case ByteUnit::kilobytes:
      return QStringLiteral("kilobytes");
    case ByteUnit::megabytes:
      return QStringLiteral("megabytes");
    case ByteUnit::gigabytes:
      return QStringLiteral("gigabytes");
  }
  return {};
}

QString label(ByteUnit unit) {
  switch (unit) {
    case ByteUnit::kilobytes:
      return QStringLiteral("KB");
    case ByteUnit::megabytes:
      return QStringLiteral("MB");
    case ByteUnit::gigabytes:
      return QStringLiteral("GB");
  }
  return {};
}

// Units are decimal: 1 KB is 1000 bytes, not 1024.
qint64 bytesPerUnit(ByteUnit unit) {
  switch (unit) {
    case ByteUnit::kilobytes:
      return 1000;
    case ByteUnit::megabytes:
      return 1000000;
    case ByteUnit::gigabytes:
      return 1000000000;
  }
  return 1;
}

namespace {

// The order of these four arrays is the order of the items on screen, and a picker's index leads
// straight back into its array. The handlers clamp that index to fixed bounds (2 or 4), so an
// added value needs its bound raised too.
constexpr ByteUnit kUnits[] = {ByteUnit::kilobytes, ByteUnit::megabytes, ByteUnit::gigabytes};
constexpr SearchQuery::Scope kScopes[] = {SearchQuery::Scope::folder, SearchQuery::Scope::subfolders,
                                          SearchQuery::Scope::computer, SearchQuery::Scope::cloud};
constexpr SearchQuery::Kind kKinds[] = {SearchQuery::Kind::any, SearchQuery::Kind::file,
                                        SearchQuery::Kind::folder};
constexpr SearchQuery::DateWindow kDates[] = {SearchQuery::DateWindow::any, SearchQuery::DateWindow::today,
                                              SearchQuery::DateWindow::week, SearchQuery::DateWindow::month,
                                              SearchQuery::DateWindow::year};

// A value not in the array gives 0, so a picker falls back to its first item.
template <class T, size_t N>
int indexOf(const T (&all)[N], T value) {
  for (size_t i = 0; i < N; ++i)
    if (all[i] == value) return int(i);
  return 0;
}

// The C library's number syntax, whatever locale the process runs in.
locale_t cLocale() {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return c;
}

// Line breaks are left in place on purpose: bytes() rejects a text that still begins with white
// space after this.
QString trimSpacesAndTabs(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t'))) ++b;
  while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t'))) --e;
  return s.mid(b, e - b);
}

// The name row's field: a rounded band behind the magnifier, the text and the buttons.
class NameBand : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF(rect()), 7), withOpacity(environmentPalette(this).surfaceHover, 0.6));
  }
};

// One scope: its symbol and text on a rounded chip, filled and outlined in the accent when chosen.
class ScopeButton : public QAbstractButton {
 public:
  ScopeButton(SearchQuery::Scope scope, const QString& text, QWidget* parent)
      : QAbstractButton(parent), scope_(scope) {
    setText(text);
    setCheckable(true);
    // The chips do not uncheck one another; sync() checks the one that matches the query.
    setAutoExclusive(false);
    setFont(kitFont(11));
    setCursor(Qt::PointingHandCursor);
  }
  SearchQuery::Scope scope() const { return scope_; }
  QSize sizeHint() const override {
    const QFontMetricsF m(font());
    // Edge 9, symbol 13, gap 5, text, edge 9: a text 40 wide makes 76. paintEvent() places its
    // parts with the same numbers, so both must change together.
    return {int(std::ceil(9 + 13 + 5 + m.horizontalAdvance(text()) + 9)), int(std::ceil(5 + m.height() + 5))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    if (isChecked()) p.fillPath(roundedRect(r, 6), withOpacity(palette.accent, 0.22));
    strokeInside(p, r, 6, isChecked() ? palette.accent : palette.border, palette.cardStrokeWidth);
    const QColor ink = isEnabled() ? palette.textPrimary : palette.textTertiary;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Both rectangles are laid out for left-to-right and mirrored within the chip when drawn.
    const QRectF symbol(9, 0, 13, height());
    const QRectF label(9 + 13 + 5, 0, width() - 9 - 13 - 5 - 9, height());
    // The qualified name is needed because the local rectangle `symbol` hides the function.
    paintSymbol(p, navrillo::symbol(scope_), mirrored(symbol, r, rtl), 10, ink);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(mirrored(label, r, rtl), Qt::AlignVCenter | Qt::AlignHCenter, text());
  }

 private:
  SearchQuery::Scope scope_;
};

QComboBox* picker(int width, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setFont(kitFont(11));
  box->setFixedWidth(width);
  return box;
}

QLineEdit* roundedField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setFont(kitFont(11));
  field->setClearButtonEnabled(false);
  return field;
}

}  // namespace

// Turns a size text into bytes, with a comma or a point as the decimal mark: "1,5" in MB becomes
// 1.5 and then 1500000. A comma never groups thousands, so "1,000" in KB is 1000 bytes, and
// "1,000.5" fails at its second point. No value means no bound.
std::optional<qint64> AdvancedSearchWindow::bytes(const QString& text, ByteUnit unit) {
  QString s = text;
  s.replace(QLatin1Char(','), QLatin1Char('.'));
  s = trimSpacesAndTabs(s);
  // The conversion skips leading white space itself; a line break before the number is not one.
  if (s.isEmpty() || s.front().isSpace()) return std::nullopt;
  const QByteArray raw = s.toUtf8();
  char* end = nullptr;
  const double value = ::strtod_l(raw.constData(), &end, cLocale());
  // The whole text must be the number (a NUL inside it ends the conversion early, so it fails too).
  if (end != raw.constData() + raw.size()) return std::nullopt;
  // Written as a negation so that NaN, which strtod accepts as text, fails along with zero and
  // negative numbers.
  if (!(value > 0)) return std::nullopt;
  const double scaled = value * double(bytesPerUnit(unit));
  // 2^63 is exactly representable as a double; anything at or above it (or infinite) is the cap.
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  // The fraction is cut: 0.0015 KB is 1.5 and gives 1. A positive text below one byte gives 0,
  // which is still a bound, unlike no value.
  return qint64(scaled);
}

AdvancedSearchWindow::AdvancedSearchWindow(const Graph& graph, QString root,
                                           std::function<void(const QString&)> onReveal, QWidget* parent)
    : QDialog(parent), graph_(graph), root_(std::move(root)), onReveal_(std::move(onReveal)) {
  setFixedSize(kWidth, kHeight);
  setWindowTitle(graph_.localization.t(QStringLiteral("search.advanced")));
  setLayoutDirection(graph_.localization.layoutDirection());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new sheet::SheetHeader(QStringLiteral("magnifyingglass.circle"),
                                   graph_.localization.t(QStringLiteral("search.advanced")), false, this);
  reset_ = header_->addButton(graph_.localization.t(QStringLiteral("search.reset")));
  close_ = header_->addButton(graph_.localization.t(QStringLiteral("common.close")));
  // Clearing the fields from code does not emit textEdited, so the stored texts have to be emptied
  // here as well. The engine goes first and syncReset() last, because the button's state depends
  // on the query and on both texts. The chosen units stay as they are.
  connect(reset_, &QPushButton::clicked, this, [this] {
    graph_.search.clear();
    minText_.clear();
    maxText_.clear();
    minField_->clear();
    maxField_->clear();
    syncReset();
  });
  // reject() ends in done(), where the search is stopped and the open flag cleared.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  column->addWidget(header_);
  column->addWidget(new PanelDivider(this));
  column->addWidget(buildCriteria());
  column->addWidget(new PanelDivider(this));
  results_ = new SearchResults(graph_.search, graph_.localization, &graph_.icons, this);
  results_->onReveal = [this](const SearchHit& hit) { reveal(hit); };
  results_->onInspect = [this](const SearchHit& hit) { inspect(hit); };
  column->addWidget(results_, 1);

  connect(&graph_.search, &SearchEngine::changed, this, &AdvancedSearchWindow::sync);
  // A cloud mount coming or going decides whether the cloud scope can be chosen.
  connect(&graph_.cloud, &CloudAccountStore::mountsChanged, this, &AdvancedSearchWindow::sync);
  sync();
}

AdvancedSearchWindow::~AdvancedSearchWindow() = default;

QWidget* AdvancedSearchWindow::buildCriteria() {
  LocalizationManager& texts = graph_.localization;
  auto* section = new QWidget(this);
  auto* rows = new QVBoxLayout(section);
  rows->setContentsMargins(16, 16, 16, 16);
  rows->setSpacing(12);
  auto rowLayout = [] {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    return row;
  };
  auto rowLabel = [&](const char* key) {
    auto* l = new ToneLabel(texts.t(QLatin1String(key)), kitFont(10.5, QFont::Medium), &Palette::textTertiary,
                            section);
    labels_.append(l);
    return l;
  };

  // The name row.
  auto* band = new NameBand(section);
  auto* nameRow = new QHBoxLayout(band);
  nameRow->setContentsMargins(10, 7, 10, 7);
  nameRow->setSpacing(8);
  nameRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 11, role(&Palette::textTertiary),
                                    SymbolView::snug(11), band));
  name_ = new QLineEdit(band);
  name_->setFrame(false);
  name_->setFont(kitFont(13));
  name_->setAttribute(Qt::WA_MacShowFocusRect, false);
  {
    // The field lies on the band: no fill of its own.
    QPalette clear = name_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    name_->setPalette(clear);
  }
  nameRow->addWidget(name_, 1);
  spinner_ = new BusyRing(16, role(&Palette::textSecondary), false, band);
  nameRow->addWidget(spinner_);
  stop_ = sheet::smallButton(texts.t(QStringLiteral("search.stop")), band);
  nameRow->addWidget(stop_);
  run_ = sheet::smallButton(texts.t(QStringLiteral("search.run")), band);
  nameRow->addWidget(run_);
  // textEdited fires for typing only, so the setText() calls in sync() do not come back here as
  // edits.
  connect(name_, &QLineEdit::textEdited, this,
          [this](const QString& t) { edit([&](SearchQuery& q) { q.text = t; }); });
  connect(name_, &QLineEdit::returnPressed, this, &AdvancedSearchWindow::start);
  connect(stop_, &QPushButton::clicked, this, [this] { graph_.search.stop(); });
  connect(run_, &QPushButton::clicked, this, &AdvancedSearchWindow::start);
  rows->addWidget(band);

  // The scope row.
  auto* scopeRow = rowLayout();
  scopeRow->addWidget(rowLabel("search.scope"));
  for (SearchQuery::Scope scope : kScopes) {
    auto* button = new ScopeButton(scope, texts.t(labelKey(scope)), section);
    connect(button, &QAbstractButton::clicked, this, [this, scope] {
      edit([&](SearchQuery& q) { q.scope = scope; });
      sync();  // a click on the chosen chip unchecks it: the chosen scope is checked again
    });
    scopes_.append(button);
    scopeRow->addWidget(button);
  }
  scopeRow->addStretch(1);
  rows->addLayout(scopeRow);

  // The kind and file-type row.
  auto* kindRow = rowLayout();
  kindRow->addWidget(rowLabel("search.kind"));
  kind_ = picker(130, section);
  for (SearchQuery::Kind k : kKinds) kind_->addItem(texts.t(labelKey(k)));
  kindRow->addWidget(kind_);
  kindRow->addWidget(rowLabel("search.extensions"));
  types_ = roundedField(section);
  types_->setPlaceholderText(texts.t(QStringLiteral("search.extensions.hint")));
  kindRow->addWidget(types_, 1);
  // activated fires for the user's choice only; currentIndexChanged would also answer to sync()
  // setting the index.
  connect(kind_, &QComboBox::activated, this,
          [this](int i) { edit([&](SearchQuery& q) { q.kind = kKinds[std::clamp(i, 0, 2)]; }); });
  connect(types_, &QLineEdit::textEdited, this,
          [this](const QString& t) { edit([&](SearchQuery& q) { q.extensions = t; }); });
  connect(types_, &QLineEdit::returnPressed, this, &AdvancedSearchWindow::start);
  rows->addLayout(kindRow);

  // The size and date row: each size field is its text and its unit, and the bound follows every
  // change of either.
  auto* sizeRow = rowLayout();
  sizeRow->addWidget(rowLabel("search.size"));
  // Builds one text and unit pair. The references stand for members of the window, so the handlers
  // that capture them stay valid after this function has returned.
  auto sizeField = [&](const char* placeholder, QLineEdit*& field, QComboBox*& unitPicker, QString& text,
                       ByteUnit& unit) {
    auto* pair = new QHBoxLayout;
    pair->setSpacing(3);
    field = roundedField(section);
    field->setFixedWidth(70);
    field->setPlaceholderText(texts.t(QLatin1String(placeholder)));
    unitPicker = picker(62, section);
    for (ByteUnit u : kUnits) unitPicker->addItem(label(u), rawValue(u));
    // Set before the handler below is connected, so building the row commits nothing to the query.
    unitPicker->setCurrentIndex(indexOf(kUnits, unit));
    pair->addWidget(field);
    pair->addWidget(unitPicker);
    sizeRow->addLayout(pair);
    connect(field, &QLineEdit::textEdited, this, [this, &text](const QString& t) {
      text = t;
      commitSizes();
      syncReset();  // a text that is no number changes no query, yet Reset clears it
    });
    connect(unitPicker, &QComboBox::currentIndexChanged, this, [this, &unit](int i) {
      // The clamp also covers the index -1 that a combo box reports when nothing is selected.
      unit = kUnits[std::clamp(i, 0, 2)];
      commitSizes();
    });
  };
  sizeField("search.size.min", minField_, minUnitPicker_, minText_, minUnit_);
  sizeField("search.size.max", maxField_, maxUnitPicker_, maxText_, maxUnit_);
  sizeRow->addWidget(rowLabel("search.date"));
  date_ = picker(130, section);
  for (SearchQuery::DateWindow d : kDates) date_->addItem(texts.t(labelKey(d)));
  sizeRow->addWidget(date_);
  sizeRow->addStretch(1);
  connect(date_, &QComboBox::activated, this,
          [this](int i) { edit([&](SearchQuery& q) { q.date = kDates[std::clamp(i, 0, 4)]; }); });
  rows->addLayout(sizeRow);

  cloudNote_ = new ToneLabel(texts.t(QStringLiteral("search.cloudNote")), kitFont(10), &Palette::textTertiary,
                             section);
  rows->addWidget(cloudNote_);
  return section;
}

// Changes a copy and hands it back whole, so the engine receives each edit as one complete query,
// with the criteria not touched by `change` kept as they were.
void AdvancedSearchWindow::edit(const std::function<void(SearchQuery&)>& change) {
  SearchQuery q = graph_.search.query();
  change(q);
  graph_.search.setQuery(q);
}

// Both bounds are worked out again whichever field changed. "10" in KB and "2" in MB give 10000
// and 2000000; an empty or unreadable text removes its bound.
void AdvancedSearchWindow::commitSizes() {
  edit([this](SearchQuery& q) {
    q.minBytes = bytes(minText_, minUnit_);
    q.maxBytes = bytes(maxText_, maxUnit_);
  });
}

// Sizes are committed first so that the run uses what the fields show, even if the query was
// replaced from elsewhere. The mounts are collected at this moment and passed along as a list.
void AdvancedSearchWindow::start() {
  commitSizes();
  QList<SearchEngine::CloudRoot> mounts;
  for (const CloudMount& m : graph_.cloud.mounts()) mounts.append({m.url, m.title(), m.subtitle()});
  graph_.search.run(root_, mounts);
}

void AdvancedSearchWindow::sync() {
  const SearchQuery& q = graph_.search.query();
  // Written only when different: setText() moves the cursor to the end, which would disturb
  // someone typing in the middle of the text.
  if (name_->text() != q.text) name_->setText(q.text);
  if (types_->text() != q.extensions) types_->setText(q.extensions);
  kind_->setCurrentIndex(indexOf(kKinds, q.kind));
  date_->setCurrentIndex(indexOf(kDates, q.date));
  for (QAbstractButton* b : scopes_) {
    const auto scope = static_cast<ScopeButton*>(b)->scope();
    b->setChecked(scope == q.scope);
    // The cloud chip needs at least one mount. If the last one goes while cloud is the chosen
    // scope, the chip stays checked but disabled, since the query is not changed here.
    b->setEnabled(scope != SearchQuery::Scope::cloud || !graph_.cloud.mounts().isEmpty());
  }
  const bool running = graph_.search.isRunning();
  spinner_->setVisible(running);
  // Stop and Search take turns in the name row, and keyPressEvent() relies on Search being hidden
  // during a run.
  stop_->setVisible(running);
  run_->setVisible(!running);
  run_->setEnabled(!q.isEmpty());
  cloudNote_->setVisible(q.scope == SearchQuery::Scope::cloud);
  syncReset();
}

void AdvancedSearchWindow::syncReset() {
  // What Reset clears: every criterion but the scope, the size texts, a running search and its hits.
  SearchQuery cleared;
  // The comparison is with a default query in the current scope, so choosing another scope does
  // not by itself enable Reset.
  cleared.scope = graph_.search.query().scope;
  reset_->setEnabled(graph_.search.query() != cleared || !minText_.isEmpty() || !maxText_.isEmpty() ||
                     graph_.search.isRunning() || !graph_.search.hits().isEmpty() ||
                     !graph_.search.skipped().isEmpty());
}

// Replaces the inspected items and their popover, or only closes it when there are no targets. The
// member is emptied before the old popover closes, so the old dismissal handler finds that it is
// no longer the current one and leaves the targets alone.
void AdvancedSearchWindow::setInspectorTargets(const std::optional<QList<FileItem>>& targets) {
  // The popover shown so far goes first, so that its going does not clear the new targets.
  if (QPointer<QWidget> old = std::exchange(inspectorPopover_, nullptr)) old->close();
  inspectorTargets_ = targets;
  if (targets) {
    // The inspector's close action needs the popover, which is created only afterwards with the
    // inspector as its content. Both closures share this holder, which is filled once open()
    // returns.
    auto popover = std::make_shared<QPointer<ArrowPopover>>();
    auto* inspector =
        new FileInspector(InspectorObjects(graph_), *targets, *graph_.appState.activePane(), [popover] {
          if (*popover) (*popover)->close();
        });
    inspector->adjustSize();
    // The window may be gone by the time the popover reports its dismissal.
    QPointer<AdvancedSearchWindow> self(this);
    *popover = ArrowPopover::open(this, QRect(mapToGlobal(QPoint(0, 0)), size()), inspector,
                                  ArrowPopover::ArrowEdge::trailing, graph_.localization.layoutDirection(),
                                  [self, popover] {
                                    // Dismissed any way: nothing is inspected any more, unless a newer
                                    // popover has taken its place.
                                    if (self && self->inspectorPopover_ == *popover) {
                                      self->inspectorTargets_.reset();
                                      Q_EMIT self->inspectorTargetsChanged();
                                    }
                                  });
    inspectorPopover_ = *popover;
  }
  Q_EMIT inspectorTargetsChanged();
}

void AdvancedSearchWindow::reveal(const SearchHit& hit) {
  // A folder is shown itself; a file (an application bundle too) by the folder that holds it.
  const QString folder = hit.isDirectory ? hit.url : FileSystemService::parentOf(hit.url);
  // The folder is revealed before the sheet closes; reject() then also stops a search that is
  // still running.
  if (onReveal_) onReveal_(folder);
  reject();
}

void AdvancedSearchWindow::inspect(const SearchHit& hit) {
  // The item is read afresh, because the file may have changed or vanished since the search found
  // it. In the latter case a popover already open stays as it is.
  const FileItem item = FileSystemService::makeItem(hit.url);
  // An item that can no longer be read has no attributes (every readable one has a date).
  if (!item.modified) return;
  setInspectorTargets(QList<FileItem>{item});
}

// The Close button, Escape and reveal() all arrive here through reject().
void AdvancedSearchWindow::done(int result) {
  // No result may arrive for a sheet that has gone: a search still running ends with it.
  if (graph_.search.isRunning()) graph_.search.stop();
  // Closed first, then the flag: whoever follows the flag finds the sheet already gone.
  QDialog::done(result);
  graph_.search.setOpen(false);
}

void AdvancedSearchWindow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Keypad Enter carries the keypad modifier, so that one is ignored; with Shift, Control or
  // another modifier the key goes to QDialog.
  if (enter && !(event->modifiers() & ~Qt::KeypadModifier)) {
    // The name and file-type fields started a search themselves; elsewhere Return is Search.
    QWidget* focus = focusWidget();
    // A line edit emits returnPressed and still lets the key travel on to the dialog, so without
    // the two focus checks one press would start the search twice. During a run the Search button
    // is hidden and Return does nothing.
    if (focus != name_ && focus != types_ && run_->isVisible() && run_->isEnabled()) start();
    // Accepted even when no search starts; otherwise QDialog would press its default button on
    // Return.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void AdvancedSearchWindow::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).windowBackground);
}

}  // namespace navrillo
