// Short texts for byte counts, rates, percentages, dates, times of day, permission bits and names.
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
  // A file or server name as one line that shows every character it holds: a line break as "↵",
  // another control character as U+FFFD, and an invisible format character (a direction override
  // or isolate, a zero-width character, a byte order mark...) as a visible "⟨U+202E⟩", so a name
  // cannot pose as another ("invoice⟨U+202E⟩txt.exe" stays what it is). Only for display: the name
  // itself is untouched.
  static QString shownName(const QString& name);
};

}  // namespace navrillo
