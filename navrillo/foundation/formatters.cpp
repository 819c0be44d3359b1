/*
 * Turns raw values into the text shown to the user: byte counts and rates, percentages, dates and
 * times, permission bits and file names. Rates and unsigned counts are first brought into the
 * signed 64-bit range and then share one byte formatter. Percentages share one helper that places
 * the sign by language. The byte, date and clock formatters hold a common lock while they work;
 * missing dates and non-finite percentages become a dash.
 */
#include "foundation/formatters.hpp"

#include <QMutex>
#include <cmath>
#include <limits>

namespace navrillo {
namespace {

// One lock around the shared date patterns, as the formatting of one call must use that call's
// locale even while another thread formats in another.
QMutex formatLock;

QString trimmedNumber(double value, int decimals) {
  QString s = QString::number(value, 'f', decimals);
  // Without this check a whole number would lose its own zeros: "500" must not become "5".
  if (s.contains(QLatin1Char('.'))) {
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  }
  return s;
}

// The medium date pattern (month abbreviated) for each of our languages, else the locale's short one.
QString mediumDatePattern(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::English:
      return QStringLiteral("MMM d, yyyy");
    case QLocale::German:
      return QStringLiteral("dd.MM.yyyy");
    case QLocale::French:
      return QStringLiteral("d MMM yyyy");
    case QLocale::Turkish:
      return QStringLiteral("d MMM yyyy");
    default:
      return locale.dateFormat(QLocale::ShortFormat);
  }
}

QString timeWithSeconds(const QLocale& locale) {
  return locale.language() == QLocale::English ? QStringLiteral("h:mm:ss AP") : QStringLiteral("HH:mm:ss");
}

}  // namespace

// Uses decimal units, 1000 to the step. The lock is not recursive, so the overloads and rate()
// that end here must not hold it when they call.
QString Formatters::bytes(qint64 count) {
  QMutexLocker lock(&formatLock);
  const bool negative = count < 0;
  // Negated as a double, because the lowest qint64 has no positive counterpart; the integer
  // negation below is only reached for magnitudes under 1000.
  const double magnitude = negative ? -double(count) : double(count);
  const QString sign = negative ? QStringLiteral("-") : QString();
  if (magnitude < 1000) {
    const qint64 n = negative ? -count : count;
    return sign + QString::number(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  }
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = magnitude / 1000.0;
  int unit = 0;
  // Kilobytes without decimals, megabytes with one, larger units with two; a value that rounds up to
  // 1000 moves to the next unit.
  auto decimals = [](int u) { return u == 0 ? 0 : (u == 1 ? 1 : 2); };
  // For 999600 bytes the value is 999.6, which rounds to 1000 at no decimals, so it becomes 0.9996
  // of the next unit and prints as "1 MB". The bound keeps the index inside the unit table.
  while (unit < 5) {
    const double scale = std::pow(10.0, decimals(unit));
    if (std::round(value * scale) / scale < 1000.0) break;
    value /= 1000.0;
    ++unit;
  }
  return sign + trimmedNumber(value, decimals(unit)) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString Formatters::bytes(quint64 count) {
  // Larger counts are held at the signed maximum, as the plain conversion would turn them
  // negative.
  const quint64 max = quint64(std::numeric_limits<qint64>::max());
  return bytes(qint64(count > max ? max : count));
}

QString Formatters::rate(double bytesPerSecond) {
  double v = bytesPerSecond;
  // NaN, infinite and negative rates are shown as zero.
  if (!std::isfinite(v) || v < 0) v = 0;
  v = std::trunc(v);
  // The literal is 2^63, the first double beyond qint64; converting it or anything larger would be
  // undefined, so such rates get the maximum instead.
  const qint64 count = v >= 9.2233720368547758e18 ? std::numeric_limits<qint64>::max() : qint64(v);
  return bytes(count) + QStringLiteral("/s");
}

namespace {
// The number (with its sign) placed where the language puts it beside the percent sign.
QString percentForm(QString number, AppLanguage language) {
  if (language != AppLanguage::en) number.replace(QLatin1Char('.'), QLatin1Char(','));
  // The minus is taken off first so that it ends up ahead of a leading percent sign: -3.5 in
  // Turkish gives "-%3,5".
  const bool negative = number.startsWith(QLatin1Char('-'));
  if (negative) number.remove(0, 1);
  QString out;
  switch (language) {
    case AppLanguage::tr:
      out = QStringLiteral("%") + number;
      break;
    case AppLanguage::de:
      out = number + QStringLiteral("\u00a0%");
      break;
    case AppLanguage::fr:
      out = number + QStringLiteral("\u202f%");
      break;
    case AppLanguage::en:
      out = number + QStringLiteral("%");
      break;
  }
  return negative ? QStringLiteral("-") + out : out;
}
}  // namespace

QString Formatters::percent(double value, AppLanguage language) {
  if (!std::isfinite(value)) return QStringLiteral("—");
  // One decimal below 100, none from there on: 12.34 gives "12.3" and 250.4 gives "250".
  return percentForm(QString::number(value, 'f', value < 100 ? 1 : 0), language);
}

QString Formatters::wholePercent(qint64 value, AppLanguage language) {
  return percentForm(QString::number(value), language);
}

QString Formatters::date(const std::optional<QDateTime>& when, const QLocale& locale) {
  if (!when) return QStringLiteral("—");
  QMutexLocker lock(&formatLock);
  const QDateTime local = when->toLocalTime();
  return locale.toString(local.date(), mediumDatePattern(locale)) + QStringLiteral(" ") +
         locale.toString(local.time(), locale.timeFormat(QLocale::ShortFormat));
}

QString Formatters::compactDate(const std::optional<QDateTime>& when, const QLocale& locale) {
  if (!when) return QStringLiteral("—");
  QMutexLocker lock(&formatLock);
  const QDateTime local = when->toLocalTime();
  return locale.toString(local.date(), locale.dateFormat(QLocale::ShortFormat)) + QStringLiteral(" ") +
         locale.toString(local.time(), locale.timeFormat(QLocale::ShortFormat));
}

// 15:04:05 is shown on a 12-hour clock in English and as "15:04:05" in every other language.
QString Formatters::clock(const QDateTime& when, const QLocale& locale) {
  QMutexLocker lock(&formatLock);
  return locale.toString(when.toLocalTime().time(), timeWithSeconds(locale));
}

// Each octal digit picks one triplet, so 0644 gives "rw-r--r--". Bits above the lowest nine, such
// as the file type, are masked away.
QString Formatters::permissions(int mode) {
  static const char* triplets[] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
  return QLatin1String(triplets[(mode >> 6) & 7]) + QLatin1String(triplets[(mode >> 3) & 7]) +
         QLatin1String(triplets[mode & 7]);
}

// Makes characters visible that would otherwise break the line, vanish or reorder the text. The
// result is for display only, since it may no longer match the name on disk.
QString Formatters::shownName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    char32_t c = name[i].unicode();
    // Characters beyond U+FFFF take two QChars and are classified as one code point; the extra
    // step at the loop's end skips the second half.
    const bool pair = QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate();
    if (pair) c = QChar::surrogateToUcs4(name[i], name[i + 1]);
    if (c == U'\n') {
      out += QChar(0x21B5);
    } else if (QChar::category(c) == QChar::Other_Control) {
      out += QChar(0xFFFD);
    } else if (QChar::category(c) == QChar::Other_Format) {
      // The code is written as at least four hex digits in angle brackets, so a right-to-left
      // override appears as U+202E between them.
      out += QStringLiteral("\u27E8U+%1\u27E9").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += name[i];
      if (pair) out += name[i + 1];
    }
    if (pair) ++i;
  }
  return out;
}

}  // namespace navrillo
