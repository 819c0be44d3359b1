/*
 * Lays out and paints the rows of the connection list and the host name list, and serves their
 * data to views. A view asks the delegate to paint; the delegate fetches the whole record through
 * the model's role and hands it to the matching row struct, whose geometry function supplies the
 * rectangles for the text and icons. Layout is worked out left to right and mirrored at the end
 * for right-to-left. Row heights depend on fonts alone, so they are the same for each row of a
 * list.
 */
#include "monitor_panels/detail/network_rows.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

// Only the families are swapped for the system's fixed-pitch ones; size and weight stay as kitFont
// set them. The style hint guides font matching if those families cannot be found.
QFont monoFont(double size, QFont::Weight weight) {
  QFont font = kitFont(size, weight);
  font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
  font.setStyleHint(QFont::Monospace);
  return font;
}

namespace {
double networkLine(const QFont& f) {
  return std::ceil(QFontMetricsF(f).height());
}
QFont processFont() {
  return kitFont(10.5);
}
QFont columnFont() {
  return kitFont(10);
}
// Shortens the text with the painter's current font, so the caller has to set the font first. A
// trailing column sits right in left-to-right and left in right-to-left: the two flags cancel out
// when both are true.
void drawCut(QPainter& p, const QRectF& r, const QString& text, Qt::TextElideMode mode, bool rtl,
             bool trailing = false) {
  const Qt::Alignment side = (trailing != rtl) ? Qt::AlignRight : Qt::AlignLeft;
  p.drawText(r, Qt::AlignVCenter | side | Qt::TextSingleLine,
             QFontMetricsF(p.font()).elidedText(text, mode, r.width()));
}
}  // namespace

double ConnectionRow::height() {
  return kPadY * 2 + std::max(networkLine(processFont()), networkLine(columnFont()));
}

// Columns have fixed widths and do not stretch with the row. From a left edge of 0, the icon
// starts at 12, the process text at 27, local at 152, remote at 302, state at 462 and protocol at
// 552.
ConnectionRow::Geometry ConnectionRow::geometry(const QRectF& rect, const NetworkConnection& c, bool rtl) {
  Geometry g;
  const double top = rect.top() + kPadY, h = rect.height() - 2 * kPadY;
  double x = rect.left() + kPadX;
  g.icon = QRectF(x, rect.center().y() - kIcon / 2, kIcon, kIcon);
  g.process = QRectF(x + kIcon + kIconGap, top, kProcess - kIcon - kIconGap, h);
  x += kProcess;
  g.local = QRectF(x, top, kLocal, h);
  x += kLocal;
  g.remote = QRectF(x, top, kRemote, h);
  x += kRemote;
  g.state = QRectF(x, top, kState, h);
  x += kState;
  const double protoWidth = std::ceil(QFontMetricsF(columnFont()).horizontalAdvance(c.proto));
  // The protocol gets what is left before the right padding, at most its text width. A 600-wide
  // row leaves 588 - 552 = 36; a row of 564 or less leaves 0, and the clamp keeps the width from
  // going negative.
  g.proto = QRectF(x, top, std::min(protoWidth, std::max(0.0, rect.right() - kPadX - x)), h);
  if (rtl)
    for (QRectF* r : {&g.icon, &g.process, &g.local, &g.remote, &g.state, &g.proto})
      *r = mirrored(*r, rect, true);
  return g;
}

QString ConnectionRow::remoteText(const NetworkConnection& c) {
  return c.remoteAddress.value_or(QStringLiteral("\u2014"));
}

// A connection without a state shows its protocol here as well as in the last column.
QString ConnectionRow::stateText(const NetworkConnection& c) {
  return c.state.value_or(c.proto);
}

QString ConnectionRow::symbol(NetworkConnection::Direction d) {
  switch (d) {
    case NetworkConnection::Direction::incoming:
      return QStringLiteral("arrow.down");
    case NetworkConnection::Direction::outgoing:
      return QStringLiteral("arrow.up");
    case NetworkConnection::Direction::listening:
      // Listening takes the neutral symbol after the switch, just as color falls through to the
      // tertiary text colour.
      break;
  }
  return QStringLiteral("dot.radiowaves.left.and.right");
}

QColor ConnectionRow::color(NetworkConnection::Direction d, const Palette& palette) {
  switch (d) {
    case NetworkConnection::Direction::incoming:
      return palette.disk;
    case NetworkConnection::Direction::outgoing:
      return palette.network;
    case NetworkConnection::Direction::listening:
      break;
  }
  return palette.textTertiary;
}

void ConnectionRow::paint(QPainter& p, const QRectF& rect, const NetworkConnection& c, const Palette& palette,
                          bool hovering, bool rtl) {
  const Geometry g = geometry(rect, c, rtl);
  // The painter belongs to the caller and serves other rows too, so pen, font and render hints are
  // put back at the end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering) p.fillRect(rect, palette.surfaceHover);
  paintSymbol(p, symbol(c.direction), g.icon, 8, color(c.direction, palette));
  p.setFont(processFont());
  p.setPen(palette.textPrimary);
  drawCut(p, g.process, c.process, Qt::ElideRight, rtl);
  p.setFont(columnFont());
  p.setPen(palette.textSecondary);
  drawCut(p, g.local, c.localAddress, Qt::ElideMiddle, rtl);
  drawCut(p, g.remote, remoteText(c), Qt::ElideMiddle, rtl);
  drawCut(p, g.state, stateText(c), Qt::ElideMiddle, rtl);
  p.setPen(palette.textTertiary);
  drawCut(p, g.proto, c.proto, Qt::ElideMiddle, rtl);
  p.restore();
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const {
  // An invalid index, or a row past the current end, yields an empty variant and never reaches the
  // list.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const NetworkConnection& c = rows()[index.row()];
  if (role == Qt::DisplayRole) return c.process;
  if (role == ConnectionRole) return QVariant::fromValue(c);
  return {};
}

// Two text lines with a gap of 1 between them, plus padding. geometry builds its text block from
// the same fonts and gap, so a change to either belongs in both.
double DNSRow::height() {
  return kPadY * 2 + networkLine(kitFont(11.5)) + 1 + networkLine(monoFont(9.5));
}

// The fixed columns are placed from the right edge inwards and the name takes the rest. In a
// 500-wide row, time starts at 424, count at 376 and processes at 226, which leaves the host 226 -
// 12 = 214. Below a width of 286 nothing is left, and the host width is held at 0.
DNSRow::Geometry DNSRow::geometry(const QRectF& rect, bool rtl) {
  Geometry g;
  const double top = rect.top() + kPadY, h = rect.height() - 2 * kPadY;
  const double right = rect.right() - kPadX;
  g.time = QRectF(right - kTime, top, kTime, h);
  g.count = QRectF(g.time.left() - kCount, top, kCount, h);
  g.processes = QRectF(g.count.left() - kProcess, top, kProcess, h);
  const double left = rect.left() + kPadX, nameWidth = std::max(0.0, g.processes.left() - left);
  const double block = networkLine(kitFont(11.5)) + 1 + networkLine(monoFont(9.5));
  const double nameTop = rect.center().y() - block / 2;
  g.host = QRectF(left, nameTop, nameWidth, networkLine(kitFont(11.5)));
  g.addresses = QRectF(left, g.host.bottom() + 1, nameWidth, networkLine(monoFont(9.5)));
  if (rtl)
    for (QRectF* r : {&g.host, &g.addresses, &g.processes, &g.count, &g.time}) *r = mirrored(*r, rect, true);
  return g;
}

QString DNSRow::addressText(const DNSEntry& e) {
  QStringList sorted(e.addresses.begin(), e.addresses.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted.join(QStringLiteral(", "));
}

void DNSRow::paint(QPainter& p, const QRectF& rect, const DNSEntry& e, const QLocale& locale,
                   const Palette& palette, bool hovering, bool rtl) {
  const Geometry g = geometry(rect, rtl);
  p.save();
  if (hovering) p.fillRect(rect, palette.surfaceHover);
  p.setFont(kitFont(11.5));
  p.setPen(palette.textPrimary);
  drawCut(p, g.host, e.host, Qt::ElideMiddle, rtl);
  p.setFont(monoFont(9.5));
  p.setPen(palette.textTertiary);
  drawCut(p, g.addresses, addressText(e), Qt::ElideRight, rtl);
  p.setFont(kitFont(10.5));
  p.setPen(palette.textSecondary);
  drawCut(p, g.processes, e.processList(), Qt::ElideRight, rtl);
  // Count and time are trailing columns, so their digits line up at the outer edge.
  drawCut(p, g.count, QString::number(e.count), Qt::ElideRight, rtl, true);
  p.setFont(kitFont(10));
  p.setPen(palette.textTertiary);
  drawCut(p, g.time, Formatters::clock(e.lastSeen, locale), Qt::ElideRight, rtl, true);
  p.restore();
}

QVariant DNSListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const DNSEntry& e = rows()[index.row()];
  if (role == Qt::DisplayRole) return e.host;
  if (role == EntryRole) return QVariant::fromValue(e);
  return {};
}

NetworkRowDelegate::NetworkRowDelegate(bool dns, QLocale locale, QObject* parent)
    : QStyledItemDelegate(parent), dns_(dns), locale_(std::move(locale)) {}

// dns_ picks the role and the record type together, so it has to agree with the model in the view.
// The two models use different roles, and a mismatch would give an empty variant and a row painted
// from a default-constructed record. Without a widget there is no environment to ask, so the dark
// palette is used.
void NetworkRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const Palette palette = option.widget ? environmentPalette(option.widget) : Palette::dark();
  const bool rtl = option.direction == Qt::RightToLeft;
  const bool hovering = option.state.testFlag(QStyle::State_MouseOver);
  if (dns_)
    DNSRow::paint(*painter, QRectF(option.rect), index.data(DNSListModel::EntryRole).value<DNSEntry>(),
                  locale_, palette, hovering, rtl);
  else
    ConnectionRow::paint(*painter, QRectF(option.rect),
                         index.data(ConnectionListModel::ConnectionRole).value<NetworkConnection>(), palette,
                         hovering, rtl);
}

// Rounded up to whole pixels so that a fractional font-based height does not cut into the row's
// padding.
QSize NetworkRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), int(std::ceil(dns_ ? DNSRow::height() : ConnectionRow::height()))};
}

}  // namespace navrillo
