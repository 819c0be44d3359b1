// Short texts for byte counts, rates, percentages, dates, times of day and permission bits.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

namespace navrillo {

struct Formatters {
  // File-size style: decimal units (1 KB = 1,000 bytes), a zero count reads "0 bytes".
  static QString bytes(qint64 count);
  static QString bytes(quint64 count);
  static QString rate(double bytesPerSecond);
  static QString percent(double value);
  static QString date(const std::optional<QDateTime>& when, const QLocale& locale);
  static QString compactDate(const std::optional<QDateTime>& when, const QLocale& locale);
  static QString clock(const QDateTime& when, const QLocale& locale);
  static QString permissions(int mode);
};

}  // namespace navrillo
