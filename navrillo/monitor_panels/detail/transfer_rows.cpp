/*
 * Lays out, paints and hit-tests the rows of the two transfer lists. A model hands out a whole
 * record under kRecordRole, the delegate reads it back, and the JobRow or DownloadRow functions
 * turn the record and the row's rectangle into texts and rectangles. Painting, mouse handling and
 * tool tips each compute the geometry anew from the same inputs, so no layout is stored between
 * events. The height functions repeat the arithmetic of the geometry functions, and a change to
 * one needs the same change in the other. Button clicks leave the delegates as signals.
 */
#include "monitor_panels/detail/transfer_rows.hpp"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/localization.hpp"

namespace navrillo {

namespace {
// Measuring and painting both take the label font from here, so the height reserved for a label
// matches what is drawn.
QFont jobLabelFont() {
  return kitFont(13, QFont::DemiBold);
}
QFont captionFont() {
  return kitFont(10);
}
// Rounds the font's line height up to a whole unit: a height of 15.2 reserves 16, so stacked lines
// don't cut into each other.
double lineOf(const QFont& f) {
  return std::ceil(QFontMetricsF(f).height());
}
// Distances of a job row. The download row shares just kRowPadX and has its other distances
// written out in its own height and geometry functions, which must agree on them.
constexpr double kRowPadX = 12, kRowPadY = 5, kGap = 3, kBar = 5, kCancel = 20;

// `text` wrapped into at most two lines of `width`.
QStringList twoLines(const QString& text, double width) {
  QStringList lines;
  QTextLayout layout(text, captionFont());
  QTextOption option;
  // A route may run long without a space. This mode prefers word boundaries but breaks inside a
  // word when nothing else fits.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Setting the width is what makes QTextLayout break the line, so it has to happen before the
    // line's start and length are read. The floor of 1 keeps a zero or negative width out of the
    // layout.
    line.setLineWidth(std::max(1.0, width));
    // The second line takes all the remaining text and elides it, so a route that would wrap into
    // five lines still gives two entries, the last ending in an ellipsis. A route that fits on one
    // line never gets here and gives one entry.
    if (lines.size() == 1) {
      lines.append(
          QFontMetricsF(captionFont()).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return lines;
}

void paintBar(QPainter& p, const QRectF& r, double fraction, const QColor& fill, const Palette& palette) {
  p.fillPath(capsule(r), withOpacity(palette.textTertiary, 0.2));
  // NaN would pass through std::clamp unchanged, so a fraction that isn't finite counts as 0 and
  // leaves the bare track. Otherwise the fill is a share of the width: 0.25 of a 200 wide bar
  // fills 50, and 1.5 is cut to the full 200.
  const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  if (f > 0) p.fillPath(capsule(QRectF(r.left(), r.top(), r.width() * f, r.height())), fill);
}

template <class Record>
Record recordOf(const QModelIndex& index) {
  // When the model returns an empty variant, value() yields a default-constructed record, so
  // callers get a blank row and need no check for a missing one.
  return index.data(kRecordRole).value<Record>();
}
}  // namespace

QVariant JobListModel::data(const QModelIndex& index, int role) const {
  // A row past the end, as an outdated index can have after the list shrank, gives an empty
  // variant. The record role returns a copy, so a delegate works on one unchanging state for the
  // length of a paint or click.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return rows()[index.row()].label;
  if (role == kRecordRole) return QVariant::fromValue(rows()[index.row()]);
  return {};
}

QString JobRow::route(const NativeFileJobCenter::Job& job) {
  return job.source + QStringLiteral(" \u2192 ") + job.target;
}

QString JobRow::stateText(const NativeFileJobCenter::Job& job, const QDateTime& now) {
  return job.stateText(now);
}

// Depends on the width because the route may take one line or two. The sum has to follow
// geometry() step by step, and the progress part is added under the same total > 0 test that
// creates the bar there.
double JobRow::height(const NativeFileJobCenter::Job& job, double width) {
  // The text column is what remains beside both paddings, the cancel button and a gap of 8: a
  // width of 596 leaves 596 - 24 - 20 - 8 = 544. The cancel space is taken off for finished jobs
  // too, so the route doesn't rewrap when the button goes away.
  const double textW = std::max(1.0, width - 2 * kRowPadX - kCancel - 8);
  double h = kRowPadY + lineOf(jobLabelFont()) + kGap +
             twoLines(route(job), textW).size() * lineOf(captionFont()) + kGap + lineOf(captionFont());
  if (job.total > 0) h += kGap + kBar;
  // With a label line of 16, caption lines of 13 and a one-line route, this gives 5 + 16 + 3 + 13
  // + 3 + 13 + 5 + 10 = 68, or 76 with a progress bar.
  return h + kRowPadY + 10;
}

// Stacks the rectangles from top to bottom for a left-to-right row and flips them at the end.
// Callers pass the same rect and direction for painting and for hit tests, or the clickable area
// would part from the drawn button.
JobRow::Geometry JobRow::geometry(const QRectF& rect, const NativeFileJobCenter::Job& job, bool rtl) {
  Geometry g;
  const double left = rect.left() + kRowPadX;
  const double right = rect.right() - kRowPadX;
  const double textW = std::max(1.0, right - left - kCancel - 8);
  double y = rect.top() + kRowPadY;
  g.label = QRectF(left, y, textW, lineOf(jobLabelFont()));
  y = g.label.bottom() + kGap;
  const int lines = int(twoLines(route(job), textW).size());
  g.route = QRectF(left, y, textW, lines * lineOf(captionFont()));
  y = g.route.bottom() + kGap;
  g.state = QRectF(left, y, textW, lineOf(captionFont()));
  y = g.state.bottom();
  if (job.total > 0) g.progress = QRectF(left, y + kGap, textW, kBar);
  // The content ends at the bar if there is one, else at the state line; the cancel button is
  // centred between the top padding and this edge. With line heights of 16 and 13, a one-line
  // route and no bar, the content runs from 5 to 53, which puts the button at 19 to 39.
  const double bottom = g.progress ? g.progress->bottom() : y;
  if (!job.state.isFinished())
    g.cancel = QRectF(right - kCancel, (rect.top() + kRowPadY + bottom) / 2 - kCancel / 2, kCancel, kCancel);
  if (rtl) {
    for (QRectF* r : {&g.label, &g.route, &g.state}) *r = mirrored(*r, rect, true);
    // These two may be absent, and an absent one has to stay empty, since callers read its
    // presence as "draw this" or "this can be clicked".
    for (std::optional<QRectF>* r : {&g.progress, &g.cancel})
      if (*r) **r = mirrored(**r, rect, true);
  }
  return g;
}

void JobRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // An option without a widget has no environment to ask, so the dark palette stands in.
  const Palette palette = option.widget ? environmentPalette(option.widget) : Palette::dark();
  const auto job = recordOf<NativeFileJobCenter::Job>(index);
  const bool rtl = option.direction == Qt::RightToLeft;
  const JobRow::Geometry g = JobRow::geometry(QRectF(option.rect), job, rtl);
  const Qt::Alignment leading = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setFont(jobLabelFont());
  p->setPen(palette.textPrimary);
  p->drawText(g.label, leading | Qt::TextSingleLine,
              QFontMetricsF(jobLabelFont()).elidedText(job.label, Qt::ElideRight, g.label.width()));
  p->setFont(captionFont());
  p->setPen(palette.textSecondary);
  // Wraps again at the width geometry() used, which gives the same number of lines as the height
  // reserved for the route.
  const QStringList lines = twoLines(JobRow::route(job), g.route.width());
  for (int i = 0; i < lines.size(); ++i)
    p->drawText(QRectF(g.route.left(), g.route.top() + i * lineOf(captionFont()), g.route.width(),
                       lineOf(captionFont())),
                leading | Qt::TextSingleLine, lines[i]);
  // The clock is read during painting, so a state text that depends on the time moves on when the
  // row is repainted.
  p->drawText(g.state, leading | Qt::TextSingleLine,
              QFontMetricsF(captionFont())
                  .elidedText(JobRow::stateText(job, QDateTime::currentDateTimeUtc()), Qt::ElideRight,
                              g.state.width()));
  if (g.progress) paintBar(*p, *g.progress, job.fraction(), palette.accent, palette);
  if (g.cancel) paintSymbol(*p, QStringLiteral("xmark.circle"), *g.cancel, 13, palette.textSecondary);
  p->restore();
}

QSize JobRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The height needs a width to wrap the route at; 596 serves while the option carries none.
  const double w = option.rect.width() > 0 ? option.rect.width() : 596;
  return {int(w), int(std::ceil(JobRow::height(recordOf<NativeFileJobCenter::Job>(index), w)))};
}

bool JobRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  // The cast to QMouseEvent below relies on this test. Acting on the release and returning true
  // marks the event as handled; returning false leaves it to the view.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto job = recordOf<NativeFileJobCenter::Job>(index);
  const JobRow::Geometry g = JobRow::geometry(QRectF(option.rect), job, option.direction == Qt::RightToLeft);
  if (g.cancel && g.cancel->contains(static_cast<QMouseEvent*>(event)->position())) {
    Q_EMIT cancelClicked(job.id);
    return true;
  }
  return false;
}

bool JobRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
  const auto job = recordOf<NativeFileJobCenter::Job>(index);
  const JobRow::Geometry g = JobRow::geometry(QRectF(option.rect), job, option.direction == Qt::RightToLeft);
  // Anywhere else on the row, or when the job is finished and has no button, the base class
  // decides about the tip.
  if (!g.cancel || !g.cancel->contains(event->pos()))
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  // A fixed English text, as the queue's state labels are.
  QToolTip::showText(event->globalPos(), QStringLiteral("Cancel transfer"), view);
  return true;
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
  // Follows the rules of JobListModel::data. The display text is the plain file name, while the
  // painted one goes through Formatters::shownName.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return rows()[index.row()].fileName;
  if (role == kRecordRole) return QVariant::fromValue(rows()[index.row()]);
  return {};
}

QString DownloadRow::icon(const DownloadManager::Job& job) {
  switch (job.state.value) {
    case DownloadManager::Job::StateCase::completed:
      return QStringLiteral("checkmark.circle.fill");
    case DownloadManager::Job::StateCase::failed:
      return QStringLiteral("exclamationmark.triangle.fill");
    case DownloadManager::Job::StateCase::cancelled:
      return QStringLiteral("xmark.circle");
    // Running leaves the switch for the return below it, which also covers a value outside the
    // enumerators.
    case DownloadManager::Job::StateCase::running:
      break;
  }
  return QStringLiteral("arrow.down.circle");
}

QString DownloadRow::statusText(const DownloadManager::Job& job, const LocalizationManager& texts) {
  switch (job.state.value) {
    case DownloadManager::Job::StateCase::completed:
      return Formatters::bytes(job.received);
    case DownloadManager::Job::StateCase::failed:
      // The state's text is the message of a failed job; a completed job's text goes out through
      // revealClicked instead.
      return job.state.text;
    case DownloadManager::Job::StateCase::cancelled:
      return texts.t(QStringLiteral("transfers.state.cancelled"));
    case DownloadManager::Job::StateCase::running:
      break;
  }
  // An expected size of 0 or less counts as unknown, so just the received amount is shown;
  // height() and geometry() leave out the bar by the same test.
  if (job.expected > 0)
    return Formatters::bytes(job.received) + QStringLiteral(" / ") + Formatters::bytes(job.expected);
  return Formatters::bytes(job.received);
}

QColor DownloadRow::statusColor(const DownloadManager::Job::State& state, const Palette& palette) {
  switch (state.value) {
    case DownloadManager::Job::StateCase::failed:
      return palette.danger;
    case DownloadManager::Job::StateCase::cancelled:
      return palette.textTertiary;
    case DownloadManager::Job::StateCase::completed:
    case DownloadManager::Job::StateCase::running:
      break;
  }
  return palette.network;
}

QString DownloadRow::host(const DownloadManager::Job& job) {
  // A URL without a host part, such as a local file URL, is shown whole so that the line isn't
  // blank.
  return job.url.host().isEmpty() ? job.url.toString() : job.url.host();
}

// Needs no width, unlike a job row, because name and host are single elided lines. The bar adds
// its gap of 3 and thickness of 4, and the 5 of padding stays below it.
double DownloadRow::height(const DownloadManager::Job& job) {
  double h = 5 + lineOf(kitFont(11.5)) + 1 + lineOf(kitFont(9)) + 5;
  if (job.state.value == DownloadManager::Job::StateCase::running && job.expected > 0) h += 3 + 4;
  return h;
}

// Works inwards from the right edge: reveal button, then the status at its full width, and the
// name and host share what is left. In a completed row 596 wide starting at 0, the button spans
// 566 to 584 and a status 40 wide spans 518 to 558, so the texts start at 35 and get 518 - 8 - 35
// = 475.
DownloadRow::Geometry DownloadRow::geometry(const QRectF& rect, const DownloadManager::Job& job,
                                            const QString& status, bool rtl) {
  Geometry g;
  const double left = rect.left() + kRowPadX, right = rect.right() - kRowPadX;
  const double rowH = lineOf(kitFont(11.5)) + 1 + lineOf(kitFont(9));
  const double top = rect.top() + 5, mid = top + rowH / 2;
  g.icon = QRectF(left, mid - 7.5, 15, 15);
  double end = right;
  if (job.state.value == DownloadManager::Job::StateCase::completed) {
    g.reveal = QRectF(end - 18, mid - 9, 18, 18);
    end = g.reveal->left() - 8;
  }
  // Measured in the medium weight that paint() uses, because the status is drawn without eliding.
  const double sw = std::ceil(QFontMetricsF(kitFont(10.5, QFont::Medium)).horizontalAdvance(status));
  g.status = QRectF(end - sw, mid - lineOf(kitFont(10.5)) / 2, sw, lineOf(kitFont(10.5)));
  const double textLeft = g.icon.right() + 8;
  // A long status, such as an error message, can use up the whole row; the name and host then
  // shrink to nothing instead of getting a negative width.
  const double textW = std::max(0.0, g.status.left() - 8 - textLeft);
  g.name = QRectF(textLeft, top, textW, lineOf(kitFont(11.5)));
  g.host = QRectF(textLeft, g.name.bottom() + 1, textW, lineOf(kitFont(9)));
  if (job.state.value == DownloadManager::Job::StateCase::running && job.expected > 0)
    g.progress = QRectF(left, top + rowH + 3, right - left, 4);
  if (rtl) {
    for (QRectF* r : {&g.icon, &g.name, &g.host, &g.status}) *r = mirrored(*r, rect, true);
    for (std::optional<QRectF>* r : {&g.reveal, &g.progress})
      if (*r) **r = mirrored(**r, rect, true);
  }
  return g;
}

void DownloadRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const Palette palette = option.widget ? environmentPalette(option.widget) : Palette::dark();
  const auto job = recordOf<DownloadManager::Job>(index);
  const bool rtl = option.direction == Qt::RightToLeft;
  // The same string is measured by geometry() and drawn below, so the two can't differ.
  const QString status = DownloadRow::statusText(job, texts_);
  const DownloadRow::Geometry g = DownloadRow::geometry(QRectF(option.rect), job, status, rtl);
  const QColor color = DownloadRow::statusColor(job.state, palette);
  const Qt::Alignment leading = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  paintSymbol(*p, DownloadRow::icon(job), g.icon, 11, color);
  p->setFont(kitFont(11.5));
  p->setPen(palette.textPrimary);
  // Elided in the middle, which keeps both the start of the name and its extension readable.
  p->drawText(g.name, leading | Qt::TextSingleLine,
              QFontMetricsF(kitFont(11.5))
                  .elidedText(Formatters::shownName(job.fileName), Qt::ElideMiddle, g.name.width()));
  p->setFont(kitFont(9));
  p->setPen(palette.textTertiary);
  p->drawText(g.host, leading | Qt::TextSingleLine,
              QFontMetricsF(kitFont(9)).elidedText(DownloadRow::host(job), Qt::ElideRight, g.host.width()));
  p->setFont(kitFont(10.5, QFont::Medium));
  p->setPen(color);
  p->drawText(g.status, Qt::AlignCenter | Qt::TextSingleLine, status);
  if (g.reveal) paintSymbol(*p, QStringLiteral("arrow.up.forward.app"), *g.reveal, 10, palette.textTertiary);
  if (g.progress) paintBar(*p, *g.progress, job.fraction(), palette.network, palette);
  p->restore();
}

QSize DownloadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {option.rect.width(), int(std::ceil(DownloadRow::height(recordOf<DownloadManager::Job>(index))))};
}

bool DownloadRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto job = recordOf<DownloadManager::Job>(index);
  const DownloadRow::Geometry g = DownloadRow::geometry(
      QRectF(option.rect), job, DownloadRow::statusText(job, texts_), option.direction == Qt::RightToLeft);
  if (g.reveal && g.reveal->contains(static_cast<QMouseEvent*>(event)->position())) {
    // The button exists just for completed downloads, so the state's text is sent as the path here
    // and never a failure message.
    Q_EMIT revealClicked(job.state.text);
    return true;
  }
  return false;
}

bool DownloadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto job = recordOf<DownloadManager::Job>(index);
  const DownloadRow::Geometry g = DownloadRow::geometry(
      QRectF(option.rect), job, DownloadRow::statusText(job, texts_), option.direction == Qt::RightToLeft);
  // Rows without a reveal button and points outside it keep the default tip handling.
  if (!g.reveal || !g.reveal->contains(event->pos()))
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  QToolTip::showText(event->globalPos(), texts_.t(QStringLiteral("menu.showInPanel")), view);
  return true;
}

}  // namespace navrillo
