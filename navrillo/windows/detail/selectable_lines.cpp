/*
 * Draws texts as rows of equal height and lets whole texts be selected by mouse or keyboard and
 * copied. Rows are not stored: painting and hit testing both call layoutLines, so a click lands on
 * what is drawn. The selection is a range of indexes into lines_, not of drawn rows, and the mouse
 * handlers stretch it from an anchor. New lines or loss of focus empty it.
 */
#include "windows/detail/selectable_lines.hpp"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "foundation/kit/environment.hpp"

namespace navrillo::sheet {

SelectableLines::SelectableLines(const QFont& font, QColor Palette::*color, QWidget* parent)
    : QWidget(parent), font_(font), color_(color) {
  // Keys arrive only with focus, so a click has to give it for copying to work; Tab passes the
  // widget by.
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void SelectableLines::setLines(const QStringList& lines) {
  if (lines == lines_) return;
  lines_ = lines;
  // The old range could point past the end of a shorter list, and selectedText indexes lines_
  // without a check, so range and anchor go together.
  anchor_.reset();
  last_ = first_ - 1;
  updateGeometry();
  update();
}

void SelectableLines::setWrapLines(int maxLines) {
  wrapLines_ = std::max(1, maxLines);
  updateGeometry();
  update();
}

void SelectableLines::setColor(QColor Palette::*color) {
  if (color_ == color) return;
  color_ = color;
  update();
}

double SelectableLines::lineHeight() const {
  return std::ceil(QFontMetricsF(font_).height());
}

QList<SelectableLines::Line> SelectableLines::layoutLines(double width) const {
  const QFontMetricsF metrics(font_);
  const double h = lineHeight();
  QList<Line> out;
  auto add = [&](const QString& shown, qsizetype source) {
    out.append({QRectF(0, h * double(out.size()), std::max(0.0, width), h), shown, source});
  };
  // Only a list of exactly one text wraps. If that text is empty, no row comes out and lineAt
  // finds nothing.
  if (wrapLines_ > 1 && lines_.size() == 1) {
    // Character by character: a digest or a path has no word breaks to wait for.
    QString rest = lines_.first();
    while (!rest.isEmpty()) {
      // The last allowed row takes all that is left, cut if needed: with wrapLines_ at 3, rows 0
      // and 1 are filled and row 2 gets the rest.
      if (int(out.size()) == wrapLines_ - 1 || metrics.horizontalAdvance(rest) <= width) {
        add(metrics.elidedText(rest, Qt::ElideMiddle, width), 0);
        break;
      }
      // Each row takes at least one character, so the loop ends even in a width narrower than
      // that.
      qsizetype n = 1;
      while (n < rest.size() && metrics.horizontalAdvance(rest.left(n + 1)) <= width) ++n;
      add(rest.left(n), 0);
      rest = rest.mid(n);
    }
    return out;
  }
  for (qsizetype i = 0; i < lines_.size(); ++i) add(metrics.elidedText(lines_[i], Qt::ElideMiddle, width), i);
  return out;
}

int SelectableLines::heightForWidth(int width) const {
  // Layouts ask often and for many widths: only a wrapped text needs laying out for its height.
  const qsizetype count = wrapLines_ > 1 && lines_.size() == 1 ? layoutLines(width).size() : lines_.size();
  return int(std::ceil(lineHeight() * double(std::max<qsizetype>(1, count))));
}

QSize SelectableLines::sizeHint() const {
  // The lines take the width they are given (cut in the middle beyond it), so no width is asked.
  return {120, heightForWidth(width() > 0 ? width() : 400)};
}

QSize SelectableLines::minimumSizeHint() const {
  return {20, heightForWidth(width() > 0 ? width() : 400)};
}

QList<qsizetype> SelectableLines::selectedLines() const {
  QList<qsizetype> out;
  for (qsizetype i = first_; i <= last_; ++i) out.append(i);
  return out;
}

void SelectableLines::selectAll() {
  if (lines_.isEmpty()) return;
  anchor_ = 0;
  selectRange(0, lines_.size() - 1);
}

QString SelectableLines::selectedText() const {
  QStringList out;
  for (qsizetype i : selectedLines()) out.append(lines_[i]);
  return out.join(QLatin1Char('\n'));
}

void SelectableLines::selectRange(qsizetype from, qsizetype to) {
  // Either end may come first: dragging from an anchor at 4 up to 1 selects 1 to 4.
  first_ = std::min(from, to);
  last_ = std::max(from, to);
  update();
}

std::optional<qsizetype> SelectableLines::lineAt(QPointF at) const {
  const QList<Line> all = layoutLines(width());
  if (all.isEmpty()) return std::nullopt;
  for (const Line& l : all)
    if (at.y() < l.rect.bottom()) return l.source;
  // A point below the rows counts as the last text, one above them as the first, so a drag may
  // leave the widget.
  return all.last().source;
}

void SelectableLines::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const auto line = lineAt(event->position());
  if (!line) return;
  // The anchor stays through Shift-clicks: from 2, one at 5 selects 2 to 5 and a next one at 0
  // selects 0 to 2.
  if (!(event->modifiers() & Qt::ShiftModifier) || !anchor_) anchor_ = *line;
  selectRange(*anchor_, *line);
}

void SelectableLines::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !anchor_) return;
  if (const auto line = lineAt(event->position())) selectRange(*anchor_, *line);
}

void SelectableLines::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy && last_ >= first_) {
    QGuiApplication::clipboard()->setText(selectedText());
    return;
  }
  if (event == QKeySequence::SelectAll) {
    selectAll();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SelectableLines::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  anchor_.reset();
  last_ = first_ - 1;
  update();
}

void SelectableLines::paintEvent(QPaintEvent* event) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setFont(font_);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  for (const Line& l : layoutLines(width())) {
    if (!l.rect.intersects(QRectF(event->rect()))) continue;
    // All rows of a wrapped text have source 0, so they light up together.
    const bool selected = l.source >= first_ && l.source <= last_;
    if (selected) p.fillRect(l.rect, palette.selection);
    p.setPen(selected ? palette.textOnSelection : palette.*color_);
    // Paths and names read from their start at the leading edge, in either direction.
    p.drawText(l.rect, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
               l.shown);
  }
}

}  // namespace navrillo::sheet
