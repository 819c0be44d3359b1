#include "foundation/type_by_name.hpp"

#include <QMimeDatabase>
#include <QThreadPool>
#include <atomic>
#include <mutex>

#include "foundation/background.hpp"

namespace navrillo {
namespace {

const QMimeDatabase& typeDatabase() {
  static const QMimeDatabase db;
  return db;
}

}  // namespace

TypePatterns TypePatterns::fromDatabase() {
  QStringList all;
  for (const QMimeType& type : typeDatabase().allMimeTypes()) all += type.globPatterns();
  return TypePatterns(all);
}

TypePatterns::TypePatterns(const QStringList& patterns) {
  for (const QString& raw : patterns) {
    const QString p = raw.toLower();
    if (p.isEmpty()) continue;
    const bool wild = p.contains(QLatin1Char('?')) || p.contains(QLatin1Char('['));
    const qsizetype stars = p.count(QLatin1Char('*'));
    if (stars == 0 && !wild) {
      wholeNames_.insert(p);
      continue;
    }
    if (stars == 1 && p.startsWith(QLatin1Char('*')) && p.size() > 1 && !wild) {
      const QString suffix = p.mid(1);
      suffixes_.insert(suffix);
      if (!suffixStarts_.contains(suffix[0])) suffixStarts_ += suffix[0];
      longestSuffix_ = std::max(longestSuffix_, suffix.size());
      continue;
    }
    // Cut at the stars, each wildcard character as one kAny.
    QStringList parts{QString()};
    for (qsizetype i = 0; i < p.size(); ++i) {
      const QChar c = p[i];
      if (c == QLatin1Char('*')) {
        parts.append(QString());
      } else if (c == QLatin1Char('?')) {
        parts.last() += QChar(kAny);
      } else if (const qsizetype close = c == QLatin1Char('[') ? p.indexOf(QLatin1Char(']'), i + 2) : -1;
                 close > 0) {
        parts.last() += QChar(kAny);
        i = close;
      } else {
        parts.last() += c;
      }
    }
    Glob g;
    g.starred = parts.size() > 1;
    g.first = parts.first();
    g.last = g.starred ? parts.last() : QString();
    for (qsizetype i = 1; i + 1 < parts.size(); ++i)
      for (const QString& run : parts[i].split(QChar(kAny), Qt::SkipEmptyParts)) g.runs.append(run);
    others_.append(g);
  }
}

const TypePatterns* TypePatterns::shared() {
  // Made once and kept for the life of the process.
  static std::atomic<const TypePatterns*> read{nullptr};
  static std::once_flag started;
  std::call_once(started, [] {
    workPool().start([] { read.store(new TypePatterns(fromDatabase()), std::memory_order_release); });
  });
  return read.load(std::memory_order_acquire);
}

bool TypePatterns::fits(QStringView part, QStringView text) {
  if (part.size() != text.size()) return false;
  for (qsizetype i = 0; i < part.size(); ++i)
    if (part[i].unicode() != kAny && part[i] != text[i]) return false;
  return true;
}

// Every condition here is one a match needs, so a pattern that matches always "may match".
bool TypePatterns::mayMatch(const Glob& g, QStringView lower) const {
  if (!g.starred) return fits(g.first, lower);
  if (lower.size() < g.first.size() + g.last.size()) return false;
  if (!fits(g.first, lower.left(g.first.size())) || !fits(g.last, lower.right(g.last.size()))) return false;
  for (const QString& run : g.runs)
    if (!lower.contains(run)) return false;
  return true;
}

std::optional<QString> TypePatterns::shape(const QString& name) const {
  // Case-insensitive patterns match the lower-case name; a name whose lower case changes its
  // length (a few letters lower to two characters) would shift what the ends hold.
  const QString lower = name.toLower();
  if (lower.size() != name.size() || wholeNames_.contains(lower)) return std::nullopt;
  for (const Glob& g : others_)
    if (mayMatch(g, lower)) return std::nullopt;
  // Only plain suffixes can match: the ending from the earliest one that does tells which do. A
  // name that is a suffix whole (".txt") is Qt's to judge: its star would stand for nothing.
  for (qsizetype i = std::max<qsizetype>(0, name.size() - longestSuffix_); i < name.size(); ++i)
    if (suffixStarts_.contains(lower[i]) && suffixes_.contains(lower.mid(i)))
      return i > 0 ? std::optional<QString>(name.mid(i)) : std::nullopt;
  return QString();
}

std::optional<QString> TypeLookup::direct(const QString& name) {
  const QMimeType type = typeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  if (type.isValid() && !type.isDefault()) return type.name();
  return std::nullopt;
}

std::optional<QString> TypeLookup::operator()(const QString& name) {
  const std::optional<QString> key = patterns_ ? patterns_->shape(name) : std::nullopt;
  if (!key) return direct(name);
  auto it = byShape_.constFind(*key);
  if (it == byShape_.constEnd()) it = byShape_.insert(*key, direct(name));
  return *it;
}

}  // namespace navrillo
