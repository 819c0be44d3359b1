// Byte counts, rates, percentages, dates and permission bits.
#include "foundation/formatters.hpp"

#include <gtest/gtest.h>

#include <QThread>
#include <limits>

namespace navrillo {
namespace {

// Units step by 1000, not 1024, and the decimals grow with the unit: none for KB, up to one for
// MB, up to two for GB.
TEST(Formatters, Bytes) {
  struct Case {
    qint64 n;
    const char* text;
  };
  // The rounding edges: 1499 falls to 1 KB, and 999500 would round to 1000 KB, so it moves up a
  // unit and reads 1 MB. A negative count keeps its sign.
  for (const Case& c : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{999, "999 bytes"}, Case{1000, "1 KB"},
                        Case{1499, "1 KB"}, Case{999499, "999 KB"}, Case{999500, "1 MB"},
                        Case{1500000, "1.5 MB"}, Case{1234567890, "1.23 GB"}, Case{-2000, "-2 KB"}})
    EXPECT_EQ(Formatters::bytes(c.n), QString(c.text)) << c.n;
  // A count above the signed range must read as the largest signed one; wrapped into qint64 it
  // would turn into -1.
  EXPECT_EQ(Formatters::bytes(std::numeric_limits<quint64>::max()),
            Formatters::bytes(std::numeric_limits<qint64>::max()));
}

TEST(Formatters, RatesAndPercentages) {
  const QString zero = Formatters::bytes(qint64(0)) + "/s";
  // A negative, infinite or NaN rate has no meaningful byte count, so each one shows as zero.
  for (double bad : {-5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(Formatters::rate(bad), zero);
  EXPECT_EQ(Formatters::rate(1500000.7), Formatters::bytes(qint64(1500000)) + "/s");
  struct Case {
    double v;
    const char* text;
  };
  // The value before rounding decides the decimals: 99.96 is below 100 and keeps one, giving
  // 100.0%, while 100 itself has none. NaN gives a dash.
  for (const Case& c : {Case{99.94, "99.9%"}, Case{99.96, "100.0%"}, Case{100, "100%"}, Case{250.4, "250%"},
                        Case{-3.24, "-3.2%"}, Case{std::numeric_limits<double>::quiet_NaN(), "—"}})
    EXPECT_EQ(Formatters::percent(c.v, AppLanguage::en), QString::fromUtf8(c.text)) << c.v;
}

// Each language writes the sign where it belongs: after the number in English, after a no-break
// space in German and a narrow one in French, before the number in Turkish.
TEST(Formatters, PercentInEachLanguage) {
  struct Case {
    AppLanguage language;
    const char *share, *whole, *negative;
  };
  // The decimal mark changes with the language too, and in Turkish the minus stays in front of the
  // percent sign.
  for (const Case& c : {Case{AppLanguage::en, "13.5%", "24%", "-3.2%"},
                        Case{AppLanguage::de, "13,5\u00a0%", "24\u00a0%", "-3,2\u00a0%"},
                        Case{AppLanguage::fr, "13,5\u202f%", "24\u202f%", "-3,2\u202f%"},
                        Case{AppLanguage::tr, "%13,5", "%24", "-%3,2"}}) {
    SCOPED_TRACE(rawValue(c.language).toStdString());
    EXPECT_EQ(Formatters::percent(13.5, c.language), QString::fromUtf8(c.share));
    EXPECT_EQ(Formatters::wholePercent(24, c.language), QString::fromUtf8(c.whole));
    EXPECT_EQ(Formatters::percent(-3.24, c.language), QString::fromUtf8(c.negative));
    EXPECT_EQ(Formatters::percent(std::numeric_limits<double>::quiet_NaN(), c.language), "—");
  }
}

TEST(Formatters, PermissionsAndMissingDates) {
  EXPECT_EQ(Formatters::permissions(0755), "rwxr-xr-x");
  EXPECT_EQ(Formatters::permissions(0644), "rw-r--r--");
  EXPECT_EQ(Formatters::permissions(0), "---------");
  // Only the nine permission bits are shown: the directory type (040000) and the sticky bit
  // (01000) leave no trace in the text.
  EXPECT_EQ(Formatters::permissions(040000 | 01000 | 0750), "rwxr-x---");
  EXPECT_EQ(Formatters::date(std::nullopt, QLocale("en")), "—");
  EXPECT_EQ(Formatters::compactDate(std::nullopt, QLocale("en")), "—");
}

TEST(Formatters, EachThreadGetsItsOwnLocale) {
  const QDateTime when(QDate(2026, 3, 9), QTime(14, 5, 7));
  const QString en = Formatters::date(when, QLocale("en"));
  const QString de = Formatters::date(when, QLocale("de"));
  // If both languages gave the same text, a mix-up between the threads below could not be noticed.
  ASSERT_NE(en, de);
  EXPECT_TRUE(en.startsWith("Mar 9, 2026"));
  EXPECT_TRUE(de.startsWith("09.03.2026"));
  bool mismatch = false;
  auto run = [&](const char* lang, const QString& expected) {
    // The language and the expected text are captured by value because they are parameters of run,
    // which returns before the thread starts.
    return QThread::create([&, lang, expected] {
      for (int i = 0; i < 2000; ++i)
        if (Formatters::date(when, QLocale(lang)) != expected) mismatch = true;
    });
  };
  QThread* a = run("en", en);
  QThread* b = run("de", de);
  a->start();
  b->start();
  // Both threads must end before they are deleted, since destroying a running QThread aborts the
  // program, and before the result is read.
  a->wait();
  b->wait();
  delete a;
  delete b;
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(Formatters::clock(when, QLocale("de")), "14:05:07");
}

// A name shows every character it holds: what would reorder or hide text shows as its code point,
// so "invoice\u202Etxt.exe" cannot read as "invoiceexe.txt".
TEST(Formatters, ShownNamesMakeInvisibleCharactersVisible) {
  // A character beyond U+FFFF shows as one code point, not as two surrogates. A line feed becomes
  // an arrow and a tab the replacement character, while accents, emoji and Hebrew letters stay as
  // they are.
  const struct {
    QString name, shown;
  } cases[] = {
      {u"plain name.txt"_qs, u"plain name.txt"_qs},
      {u"invoice\u202Etxt.exe"_qs, u"invoice\u27E8U+202E\u27E9txt.exe"_qs},
      {u"a\u2066b\u2069c\u202Ad"_qs, u"a\u27E8U+2066\u27E9b\u27E8U+2069\u27E9c\u27E8U+202A\u27E9d"_qs},
      {u"zero\u200Bwidth\u200Fmark\u061C\uFEFF"_qs,
       u"zero\u27E8U+200B\u27E9width\u27E8U+200F\u27E9mark\u27E8U+061C\u27E9\u27E8U+FEFF\u27E9"_qs},
      {QString::fromUcs4(U"tag\U000E0041"), u"tag\u27E8U+E0041\u27E9"_qs},
      {u"two\nlines\ttab"_qs, u"two\u21B5lines\uFFFDtab"_qs},
      {u"caf\u00E9 \U0001F600 \u05E9\u05DC\u05D5\u05DD"_qs,
       u"caf\u00E9 \U0001F600 \u05E9\u05DC\u05D5\u05DD"_qs},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatters::shownName(c.name), c.shown) << c.name.toStdString();
}

}  // namespace
}  // namespace navrillo
