/*
 * Turns the page's colour text into numbers, an unreadable piece giving 0 so that later colours
 * keep their slots.
 */
#include "embedding/host_theme.hpp"

namespace navrillo {
namespace {

quint32 readHex(QStringView piece) {
  if (piece.startsWith(u'+')) piece = piece.mid(1);
  if (piece.isEmpty()) return 0;
  quint64 value = 0;
  for (QChar c : piece) {
    int digit = -1;
    if (c >= u'0' && c <= u'9')
      digit = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c.unicode() - u'A' + 10;
    if (digit < 0) return 0;
    value = value * 16 + quint64(digit);
    // Checked after each digit, so value never exceeds 32 bits before the next multiplication and
    // the 64-bit sum cannot wrap.
    if (value > 0xFFFFFFFFull) return 0;
  }
  return quint32(value);
}

QStringView trimmed(QStringView s) {
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (!s.isEmpty() && blank(s.front())) s = s.mid(1);
  while (!s.isEmpty() && blank(s.back())) s.chop(1);
  return s;
}

}  // namespace

QList<quint32> parseHostColors(const QString& text) {
  QList<quint32> out;
  // "ff,, ,zz" gives 255, 0, 0: the empty piece is dropped, the blank one is not.
  for (QStringView piece : QStringView(text).split(u',', Qt::SkipEmptyParts))
    out.append(readHex(trimmed(piece)));
  return out;
}

}  // namespace navrillo
