/*
 * Lays out, paints and hit-tests list rows that exist only as data. The delegate fetches a row's
 * Config from the model under ConfigRole, and the geometry function turns it and the row's
 * rectangle into the places of the parts. Painting and mouse handling both call that function with
 * the same rectangle, Config and direction, so a click lands on what was drawn. A part added to
 * the row has to be added to the geometry and, if it is taller, to the height as well.
 */
#include "monitor_panels/panel_file_row.hpp"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

namespace {
QFont titleFont() {
  return kitFont(11.5);
}
QFont subtitleFont() {
  return kitFont(9);
}
QFont valueFont() {
  return kitFont(11, QFont::Medium);
}
// Line height rounded up to whole units, so the height and the geometry add up the same numbers.
double lh(const QFont& f) {
  return std::ceil(QFontMetricsF(f).height());
}
constexpr double kPadX = 12, kPadY = 4, kSpacing = 8, kSymbolFrame = 15, kReveal = 18, kCheck = 16,
                 kMinGap = 8;
}  // namespace

// The check box size counts even in rows without one, so a toggle does not change the height. With
// a title line of 14 and a subtitle line of 11 the block is 26 and the row 34; the title alone
// gives 16 + 8 = 24, or 18 + 8 = 26 with a reveal button.
double PanelFileRow::height(const Config& config) {
  double block = lh(titleFont());
  if (config.showsSubtitle()) block += 1 + lh(subtitleFont());
  return kPadY + std::max({block, config.hasReveal ? kReveal : 0.0, kCheck}) + kPadY;
}

// Works inwards from both ends: x moves right past the check box and symbol, right moves left past
// the reveal button and value, and the title gets the rest. For a row 300 wide with both buttons
// and a value of 40, the check box is at 12, the symbol at 36 and the text at 59; reveal starts at
// 270 and the value at 222, leaving 222 - 8 - 59 = 155 for the title.
PanelFileRow::Geometry PanelFileRow::geometry(const QRectF& rect, const Config& config, bool rtl) {
  Geometry g;
  const double mid = rect.center().y();
  double x = rect.left() + kPadX;
  double right = rect.right() - kPadX;
  if (config.hasToggle) {
    g.check = QRectF(x, mid - kCheck / 2, kCheck, kCheck);
    x += kCheck + kSpacing;
  }
  g.symbol = QRectF(x, mid - kSymbolFrame / 2, kSymbolFrame, kSymbolFrame);
  x += kSymbolFrame + kSpacing;
  if (config.hasReveal) {
    g.reveal = QRectF(right - kReveal, mid - kReveal / 2, kReveal, kReveal);
    right -= kReveal + kSpacing;
  }
  const double vw = std::ceil(QFontMetricsF(valueFont()).horizontalAdvance(config.value));
  g.value = QRectF(right - vw, mid - lh(valueFont()) / 2, vw, lh(valueFont()));
  // The value keeps its full width and the title gives way, down to zero when the value is very
  // long.
  const double textW = std::max(0.0, g.value.left() - kMinGap - x);
  double block = lh(titleFont());
  if (config.showsSubtitle()) block += 1 + lh(subtitleFont());
  const double top = mid - block / 2;
  g.title = QRectF(x, top, textW, lh(titleFont()));
  if (config.showsSubtitle()) g.subtitle = QRectF(x, g.title.bottom() + 1, textW, lh(subtitleFont()));
  // Mirroring comes last, once every rectangle is final. Absent optional parts are skipped and
  // stay absent.
  if (rtl) {
    for (QRectF* r : {&g.symbol, &g.title, &g.value}) *r = mirrored(*r, rect, true);
    for (std::optional<QRectF>* r : {&g.check, &g.subtitle, &g.reveal})
      if (*r) **r = mirrored(**r, rect, true);
  }
  return g;
}

QColor PanelFileRow::symbolColor(const Config& config, const Palette& palette) {
  return config.tint.value_or(palette.textSecondary);
}

QColor PanelFileRow::checkColor(const Config& config, const Palette& palette) {
  return config.isSelected ? palette.accent : palette.textTertiary;
}

QColor PanelFileRow::revealColor(const Palette& palette, bool hovering) {
  return hovering ? palette.accent : palette.textTertiary;
}

QString PanelFileRow::shownTitle(const Config& config, double width) {
  return QFontMetricsF(titleFont()).elidedText(config.title, Qt::ElideMiddle, width);
}

void PanelFileRow::paint(QPainter& p, const QRectF& rect, const Config& config, const Palette& palette,
                         bool hovering, bool rtl) {
  const Geometry g = geometry(rect, config, rtl);
  // The view hands one painter to many rows, so pens, fonts and hints set here must not leak into
  // the next row.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering) p.fillRect(rect, palette.surfaceHover);
  if (g.check)
    paintSymbol(p, config.isSelected ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                *g.check, 12, checkColor(config, palette));
  paintSymbol(p, config.symbol, g.symbol, 11, symbolColor(config, palette));
  const Qt::Alignment leading = rtl ? Qt::AlignRight : Qt::AlignLeft;
  p.setFont(titleFont());
  p.setPen(palette.textPrimary);
  p.drawText(g.title, Qt::AlignVCenter | leading | Qt::TextSingleLine, shownTitle(config, g.title.width()));
  if (g.subtitle) {
    p.setFont(subtitleFont());
    p.setPen(palette.textTertiary);
    p.drawText(
        *g.subtitle, Qt::AlignVCenter | leading | Qt::TextSingleLine,
        QFontMetricsF(subtitleFont()).elidedText(*config.subtitle, Qt::ElideMiddle, g.subtitle->width()));
  }
  p.setFont(valueFont());
  p.setPen(palette.textSecondary);
  p.drawText(g.value, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, config.value);
  if (g.reveal)
    paintSymbol(p, QStringLiteral("arrow.up.forward.app"), *g.reveal, 10, revealColor(palette, hovering));
  p.restore();
}

namespace {
// A row without a Config under the role yields a default one: empty texts, no check box, no reveal
// button.
PanelFileRow::Config configOf(const QModelIndex& index) {
  return index.data(PanelFileRow::ConfigRole).value<PanelFileRow::Config>();
}
}  // namespace

void PanelFileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const QWidget* view = option.widget;
  // Without a widget in the option there is no environment to ask, so the dark palette stands in.
  const Palette palette = view ? environmentPalette(view) : Palette::dark();
  const bool rtl = option.direction == Qt::RightToLeft;
  PanelFileRow::Config config = configOf(index);
  // The row's own tint wins over the delegate's. Only this local copy is changed, so the colour is
  // worked out again from the current palette at each paint.
  if (!config.tint && tint_) config.tint = tint_(palette);
  PanelFileRow::paint(*painter, QRectF(option.rect), config, palette,
                      option.state.testFlag(QStyle::State_MouseOver), rtl);
}

QSize PanelFileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {option.rect.width(), int(std::ceil(PanelFileRow::height(configOf(index))))};
}

// Acts on the release of the left button only. A hit on the reveal button or check box emits its
// signal and reports the event as handled; anything else returns false.
bool PanelFileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const PanelFileRow::Geometry g =
      PanelFileRow::geometry(QRectF(option.rect), configOf(index), option.direction == Qt::RightToLeft);
  const QPointF at = mouse->position();
  if (g.reveal && g.reveal->contains(at)) {
    Q_EMIT revealClicked(index);
    return true;
  }
  if (g.check && g.check->contains(at)) {
    Q_EMIT toggleClicked(index);
    return true;
  }
  return false;
}

}  // namespace navrillo
