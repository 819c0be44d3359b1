// The file type (MIME name) of many entries by their names. Qt 6.4's lookup by name compiles a
// regular expression anew for each of the database's unusual patterns ("*.[1-9]", "readme*") on
// every call, about 5 µs a name, under one lock: a folder of a hundred thousand files spends half a
// second there. The patterns are read once, and what a name's type can depend on follows from them:
// a name that no whole-name, prefix or wildcard pattern may match has the type of its ending from
// the earliest place where a plain "*.suffix" pattern matches, so names sharing that ending (all the
// "….txt") are looked up once. Every other name is asked of Qt as it is.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace navrillo {

class TypePatterns {
 public:
  // Reads the patterns of every type in the database (a few hundred milliseconds, once).
  static TypePatterns fromDatabase();
  explicit TypePatterns(const QStringList& patterns);
  // The patterns of the database once read: null until then. The first call starts the reading on
  // the thread pool; callers go on with direct lookups meanwhile.
  static const TypePatterns* shared();

  // What `name`'s type depends on (names with the same answer have the same type), or none when
  // only the whole name tells.
  std::optional<QString> shape(const QString& name) const;

 private:
  // A pattern cut at its stars; '?' and "[…]" stand as kAny. Lower case.
  struct Glob {
    bool starred = false;
    QString first, last;  // before the first and after the last star (the whole pattern if none)
    QStringList runs;     // literal runs between stars
  };
  static constexpr char16_t kAny = 0xFFFF;
  static bool fits(QStringView part, QStringView text);
  bool mayMatch(const Glob& g, QStringView lower) const;

  QSet<QString> wholeNames_;
  QList<Glob> others_;
  QSet<QString> suffixes_;  // of the "*.suffix" patterns, lower case
  QString suffixStarts_;    // the first characters of those suffixes
  qsizetype longestSuffix_ = 0;
};

// The type of entries of one listing: a pattern set (or none: every name asked of Qt) and the
// types found so far by shape. Not shared between threads.
class TypeLookup {
 public:
  explicit TypeLookup(const TypePatterns* patterns = TypePatterns::shared()) : patterns_(patterns) {}
  // The type of a file named `name`, none for the database's default type.
  std::optional<QString> operator()(const QString& name);
  // Qt's own answer, for comparison.
  static std::optional<QString> direct(const QString& name);

 private:
  const TypePatterns* patterns_;
  QHash<QString, std::optional<QString>> byShape_;
};

}  // namespace navrillo
