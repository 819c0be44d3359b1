/*
 * Shows the hits of a SearchEngine as a list with a summary line above it. Each change the engine
 * signals runs sync, which rereads the engine's state, hands the hits to the model and picks
 * either the list or the "no results" page. The model tells the view about changed rows, and the
 * delegate paints each row from the model's hit in the rectangles rowLayout computes.
 * Double-clicks and context-menu requests go out through the onReveal and onInspect callbacks,
 * which may be unset.
 */
#include "windows/search_results.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"
#include "foundation/pane_icons.hpp"
#include "windows/detail/sheet_header.hpp"

namespace navrillo {

using sheet::ToneLabel;

namespace {

constexpr double kPadX = 16, kPadY = 5, kSpacing = 8;

// A hit as the icon loader knows items.
FileItem itemOf(const SearchHit& hit) {
  // Fields not set here keep FileItem's defaults.
  FileItem item;
  item.url = hit.url;
  item.name = hit.name;
  item.isDirectory = hit.isDirectory;
  item.size = hit.size;
  item.modified = hit.modified;
  return item;
}

// Paints one hit straight from the model's SearchHit rather than through data(). The view is both
// its parent and the widget whose palette it looks up at each paint. Without an icon loader it
// draws a plain folder or document symbol.
class HitDelegate : public QStyledItemDelegate {
 public:
  HitDelegate(const SearchHitModel& model, const LocalizationManager& texts, PaneIcons* icons, QWidget* view)
      : QStyledItemDelegate(view), model_(model), texts_(texts), icons_(icons), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {100, int(SearchResults::kRowHeight)};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const SearchHit& hit = model_.hit(index.row());
    const Palette palette = environmentPalette(view_);
    const bool rtl = option.direction == Qt::RightToLeft;
    const auto g = SearchResults::rowLayout(QRectF(option.rect), rtl);
    // The view paints its rows with one painter, so fonts, pens and hints set here must not carry
    // over to the next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    if (icons_) {
      // The image is requested in device pixels, twice kIconSize at a ratio of 2, and drawn into
      // the logical rectangle, so it stays sharp.
      const int pixels = int(SearchResults::kIconSize * p->device()->devicePixelRatioF());
      p->drawImage(g.icon, icons_->icon(itemOf(hit), pixels, palette.textSecondary));
    } else {
      paintSymbol(*p, hit.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"), g.icon,
                  SearchResults::kIconSize / 1.3, palette.textSecondary);
    }
    const Qt::Alignment leading = sheet::leadingEdge(option.direction) | Qt::AlignVCenter;
    const Qt::Alignment trailing = sheet::trailingEdge(option.direction) | Qt::AlignVCenter;
    auto text = [&](const QRectF& r, const QString& s, const QFont& font, const QColor& color,
                    Qt::Alignment a) {
      p->setFont(font);
      p->setPen(color);
      p->drawText(r, a, QFontMetricsF(font).elidedText(s, Qt::ElideMiddle, r.width()));
    };
    text(g.name, Formatters::shownName(hit.name), kitFont(12), palette.textPrimary, leading);
    text(g.location, hit.location, kitFont(10), palette.textTertiary, leading);
    text(g.size, SearchResults::sizeText(hit), kitFont(10.5), palette.textSecondary, trailing);
    text(g.date, SearchResults::dateText(hit, texts_.locale()), kitFont(10.5), palette.textSecondary,
         leading);
    p->restore();
  }

 private:
  const SearchHitModel& model_;
  const LocalizationManager& texts_;
  PaneIcons* icons_;
  QWidget* view_;
};

}  // namespace

int SearchHitModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows, and an item has no children.
  return parent.isValid() ? 0 : int(hits_.size());
}

QVariant SearchHitModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= hits_.size()) return {};
  const SearchHit& hit = hits_[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    return role == Qt::DisplayRole ? hit.name : plainTip(hit.url);
  if (role == Qt::UserRole) return hit.url;
  return {};
}

void SearchHitModel::setHits(const QList<SearchHit>& hits) {
  // SearchHit's == compares the URL alone: a list with other values in the same rows is another list.
  const bool same =
      hits.size() == hits_.size() &&
      std::equal(hits.begin(), hits.end(), hits_.begin(), [](const SearchHit& a, const SearchHit& b) {
        return a.url == b.url && a.name == b.name && a.size == b.size && a.modified == b.modified &&
               a.location == b.location && a.isDirectory == b.isDirectory;
      });
  // sync runs on every engine signal; returning here spares the view a removal and insertion of
  // all rows when nothing changed.
  if (same) return;
  // Row ranges include their last index, so an empty list must be skipped: it would give 0 to -1.
  // Going from 3 hits to 5 removes rows 0 to 2, then inserts 0 to 4. The list itself may change
  // only between the begin and end calls.
  if (!hits_.isEmpty()) {
    beginRemoveRows({}, 0, int(hits_.size()) - 1);
    hits_.clear();
    endRemoveRows();
  }
  if (!hits.isEmpty()) {
    beginInsertRows({}, 0, int(hits.size()) - 1);
    hits_ = hits;
    endInsertRows();
  }
}

SearchResults::SearchResults(SearchEngine& search, LocalizationManager& texts, PaneIcons* icons,
                             QWidget* parent)
    : QWidget(parent), search_(search), texts_(texts) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* summary = new QHBoxLayout;
  summary->setContentsMargins(16, 6, 16, 6);
  summary->setSpacing(8);
  summary_ = new ToneLabel(QString(), kitFont(10.5), &Palette::textTertiary, this);
  truncation_ = new ToneLabel(QString(), kitFont(10.5), &Palette::disk, this);
  summary->addWidget(summary_);
  summary->addWidget(truncation_);
  summary->addStretch(1);
  column->addLayout(summary);

  pages_ = new QStackedWidget(this);
  model_ = new SearchHitModel(this);
  list_ = new QListView(pages_);
  list_->setModel(model_);
  list_->setItemDelegate(new HitDelegate(*model_, texts_, icons, list_));
  // The view may take one row's size for all, which holds because the delegate's sizeHint is
  // constant.
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && onReveal) onReveal(model_->hit(index.row()));
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    // A request over the blank space below the rows gives an invalid index and is dropped.
    const QModelIndex index = list_->indexAt(at);
    if (index.isValid() && onInspect) onInspect(model_->hit(index.row()));
  });
  // An icon that arrives after its row was painted shows up only through this repaint.
  if (icons) connect(icons, &PaneIcons::iconsArrived, list_->viewport(), qOverload<>(&QWidget::update));
  pages_->addWidget(list_);
  empty_ = new ToneLabel(QString(), kitFont(12), &Palette::textTertiary, pages_);
  empty_->setAlignment(Qt::AlignCenter);
  pages_->addWidget(empty_);
  column->addWidget(pages_, 1);
  connect(&search_, &SearchEngine::changed, this, &SearchResults::sync);
  // The engine may already hold hits or be running, so the first state is read without waiting for
  // a signal.
  sync();
}

// Works from both ends of a left-to-right row: the icon from the left, date and then size from the
// right, with name and location sharing what remains between.
SearchResults::RowGeometry SearchResults::rowLayout(const QRectF& row, bool rtl) {
  RowGeometry g;
  const double top = row.top() + kPadY, h = row.height() - 2 * kPadY;
  const double left = row.left() + kPadX, right = row.right() + 1 - kPadX;
  g.icon = QRectF(left, row.center().y() - kIconSize / 2, kIconSize, kIconSize);
  g.date = QRectF(right - kDateWidth, top, kDateWidth, h);
  g.size = QRectF(g.date.left() - kSpacing - kSizeWidth, top, kSizeWidth, h);
  // The name column takes what is left, with at least the spacer's 8 points before the size.
  const double textLeft = g.icon.right() + kSpacing;
  // In a row too narrow for all columns the text width stops at 0 instead of going negative.
  const double textWidth = std::max(0.0, g.size.left() - kSpacing - textLeft);
  const double nameHeight = std::ceil(QFontMetricsF(kitFont(12)).height());
  const double locationHeight = std::ceil(QFontMetricsF(kitFont(10)).height());
  // Centres the two lines and the 1 point between them: heights of 15 and 12 make a block of 28,
  // which starts 14 above the middle.
  const double textTop = row.center().y() - (nameHeight + 1 + locationHeight) / 2;
  g.name = QRectF(textLeft, textTop, textWidth, nameHeight);
  g.location = QRectF(textLeft, textTop + nameHeight + 1, textWidth, locationHeight);
  // Mirroring comes last, so the arithmetic above has to handle one direction only.
  if (rtl)
    for (QRectF* r : {&g.icon, &g.name, &g.location, &g.size, &g.date}) *r = mirrored(*r, row, true);
  return g;
}

QString SearchResults::sizeText(const SearchHit& hit) {
  return hit.isDirectory ? QStringLiteral("\u2014") : Formatters::bytes(hit.size);
}

QString SearchResults::dateText(const SearchHit& hit, const QLocale& locale) {
  return Formatters::date(hit.modified, locale);
}

QString SearchResults::summaryText() const {
  return search_.isRunning() ? texts_.t(QStringLiteral("search.searching"))
                             : texts_.plural(QStringLiteral("search.results"), search_.hits().size());
}

std::optional<QString> SearchResults::truncationText() const {
  if (!search_.truncated()) return std::nullopt;
  return texts_.t(QStringLiteral("search.truncated"), {SearchEngine::limit});
}

bool SearchResults::showsList() const {
  // A running search keeps the list page even with no hits yet, so "no results" appears only once
  // it has ended empty.
  return !search_.hits().isEmpty() || search_.isRunning();
}

void SearchResults::sync() {
  summary_->setText(summaryText());
  const auto note = truncationText();
  // Hidden rather than blanked, so the label takes no room in the summary line.
  truncation_->setVisible(bool(note));
  if (note) truncation_->setText(*note);
  model_->setHits(search_.hits());
  empty_->setText(texts_.t(QStringLiteral("search.noResults")));
  // The two pages have different pointer types, and the cast gives the conditional a common one.
  pages_->setCurrentWidget(showsList() ? static_cast<QWidget*>(list_) : empty_);
}

}  // namespace navrillo
