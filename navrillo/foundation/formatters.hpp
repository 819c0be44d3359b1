// Short texts for byte counts, rates, percentages, dates, times of day, permission bits and names.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

#include "foundation/enums.hpp"

namespace navrillo {

struct Formatters {
  // File-size style: decimal units (1 KB = 1,000 bytes), a zero count reads "0 bytes".
  static QString bytes(qint64 count);
  static QString bytes(quint64 count);
  static QString rate(double bytesPerSecond);
  // A share in percent as the language writes it: "13.5%", "13,5 %" (German, with a no-break
  // space), "13,5 %" (French, with a narrow no-break space), "%13,5" (Turkish, the sign first). One
  // decimal below 100, none from 100 up; "—" for a value that is not a number.
  static QString percent(double value, AppLanguage language);
  // A whole percent in the same form ("24%", "%24").
  static QString wholePercent(qint64 value, AppLanguage language);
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
