/*
 * Finds files and folders that meet a query by walking directory trees in the background.
 * SearchEngine holds the query and the results on the owner's side; run turns the scope into a
 * list of roots and passes copies to SearchWalker, which filters, collects and sorts. Setting a
 * query does not start a search, so run has to follow. A search is ended in two ways at once: the
 * cancellation flag stops the walk, and dropping job_ makes its outcome unwelcome if it still
 * arrives.
 */
#include "tools/search.hpp"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

#include "foundation/background.hpp"
#include "foundation/defaults.hpp"
#include "foundation/file_system.hpp"
#include "foundation/pane_model.hpp"
#include "tools/tree_walk.hpp"

namespace navrillo {
namespace {

QString trimSpacesTabs(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t'))) ++b;
  while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t'))) --e;
  return s.mid(b, e - b);
}

QString trimChars(const QString& s, const QString& chars) {
  qsizetype b = 0, e = s.size();
  while (b < e && chars.contains(s[b])) ++b;
  while (e > b && chars.contains(s[e - 1])) --e;
  return s.mid(b, e - b);
}

// Takes what follows the last dot, in lower case: "a.tar.GZ" gives "gz". A leading dot marks no
// extension, so ".bashrc" gives nothing, and neither does a name ending in a dot.
QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 && dot < name.size() - 1 ? name.mid(dot + 1).toLower() : QString();
}

}  // namespace

QSet<QString> SearchQuery::parsedExtensions() const {
  QSet<QString> out;
  static const QRegularExpression separators(QStringLiteral("[,; ]"));
  for (const QString& piece : extensions.split(separators, Qt::SkipEmptyParts)) {
    // Lets users write the dot or leave it out: ".JPG, png" gives jpg and png. A piece made up of
    // dots vanishes, so it does not count as a criterion.
    const QString clean = trimChars(piece, QStringLiteral(". ")).toLower();
    if (!clean.isEmpty()) out.insert(clean);
  }
  return out;
}

// Scope is left out on purpose of the test: it says where to look, not what for. A size limit
// counts as soon as it is set, even at 0.
bool SearchQuery::isEmpty() const {
  return trimSpacesTabs(text).isEmpty() && parsedExtensions().isEmpty() && !minBytes && !maxBytes &&
         kind == Kind::any && date == DateWindow::any;
}

// Today starts at midnight of the current date, while the other windows reach back a fixed span
// from this moment: 7, 30 or 365 days of 86,400 seconds.
std::optional<QDateTime> SearchQuery::since(DateWindow window, const QDateTime& now) {
  switch (window) {
    case DateWindow::any:
      return std::nullopt;
    case DateWindow::today:
      return QDateTime(now.date(), QTime(0, 0), now.timeSpec());
    case DateWindow::week:
      return now.addSecs(-604800);
    case DateWindow::month:
      return now.addSecs(-2592000);
    case DateWindow::year:
      return now.addSecs(-31536000);
  }
  return std::nullopt;
}

QString rawValue(SearchQuery::Scope v) {
  switch (v) {
    case SearchQuery::Scope::folder:
      return QStringLiteral("folder");
    case SearchQuery::Scope::subfolders:
      return QStringLiteral("subfolders");
    case SearchQuery::Scope::computer:
      return QStringLiteral("computer");
    case SearchQuery::Scope::cloud:
      return QStringLiteral("cloud");
  }
  return {};
}
QString rawValue(SearchQuery::Kind v) {
  switch (v) {
    case SearchQuery::Kind::any:
      return QStringLiteral("any");
    case SearchQuery::Kind::file:
      return QStringLiteral("file");
    case SearchQuery::Kind::folder:
      return QStringLiteral("folder");
  }
  return {};
}
QString rawValue(SearchQuery::DateWindow v) {
  switch (v) {
    case SearchQuery::DateWindow::any:
      return QStringLiteral("any");
    case SearchQuery::DateWindow::today:
      return QStringLiteral("today");
    case SearchQuery::DateWindow::week:
      return QStringLiteral("week");
    case SearchQuery::DateWindow::month:
      return QStringLiteral("month");
    case SearchQuery::DateWindow::year:
      return QStringLiteral("year");
  }
  return {};
}
// Builds on rawValue, giving for example "search.scope.folder", so changing a raw value also
// changes the key looked up for its label.
QString labelKey(SearchQuery::Scope v) {
  return QStringLiteral("search.scope.") + rawValue(v);
}
QString labelKey(SearchQuery::Kind v) {
  return QStringLiteral("search.kind.") + rawValue(v);
}
QString labelKey(SearchQuery::DateWindow v) {
  return QStringLiteral("search.date.") + rawValue(v);
}
QString symbol(SearchQuery::Scope v) {
  switch (v) {
    case SearchQuery::Scope::folder:
      return QStringLiteral("folder");
    case SearchQuery::Scope::subfolders:
      return QStringLiteral("folder.badge.gearshape");
    case SearchQuery::Scope::computer:
      return QStringLiteral("internaldrive");
    case SearchQuery::Scope::cloud:
      return QStringLiteral("cloud");
  }
  return {};
}

SearchWalker::Outcome SearchWalker::run(const SearchQuery& query, const QList<Root>& roots,
                                        const SearchCancellation& cancellation) {
  Outcome out;
  const QString needle = trimSpacesTabs(query.text).toLower();
  const QSet<QString> types = query.parsedExtensions();
  const std::optional<QDateTime> since = SearchQuery::since(query.date);
  // Brought to nanoseconds once, to compare directly with the entries' modification times.
  const std::optional<qint64> sinceNs =
      since ? std::optional<qint64>(since->toMSecsSinceEpoch() * 1000000) : std::nullopt;
  const bool sized = query.minBytes || query.maxBytes;
  TreeWalkOptions options;
  options.recursive = query.scope != SearchQuery::Scope::folder;
  // Size and date are read per entry only when a criterion needs them; otherwise only for hits.
  options.attributes = sized || sinceNs;
  options.relativePaths = false;
  bool cancelled = false;
  for (const Root& root : roots) {
    // Both conditions end the search as a whole; the remaining roots are not walked.
    if (cancelled || out.truncated) break;
    // The callback returns true to pass on to the next entry, whether or not this one matched, and
    // false to end the walk.
    const TreeWalkResult r = walkTree(root.url, options, [&](const TreeEntry& found) {
      if (cancellation.isCancelled()) {
        cancelled = true;
        return false;
      }
      if (found.type == TreeEntry::Type::unknown || found.type == TreeEntry::Type::symlink) return true;
      const TreeEntry& e = found;
      const bool folderLike = e.type == TreeEntry::Type::directory;
      if (query.kind == SearchQuery::Kind::file && folderLike) return true;
      if (query.kind == SearchQuery::Kind::folder && !folderLike) return true;
      if (!needle.isEmpty() && !e.name.contains(needle, Qt::CaseInsensitive)) return true;
      // An extension criterion leaves out folders, even one named "photos.jpg".
      if (!types.isEmpty() && (folderLike || !types.contains(extensionOf(e.name)))) return true;
      if (sized) {
        // A size criterion leaves out folders too. Both limits are inclusive: a minimum of 100
        // keeps a file of exactly 100 bytes.
        if (folderLike) return true;
        if (query.minBytes && e.size < *query.minBytes) return true;
        if (query.maxBytes && e.size > *query.maxBytes) return true;
      }
      // An entry without a known modification time cannot satisfy a date criterion.
      if (sinceNs && (!e.modifiedNs || *e.modifiedNs < *sinceNs)) return true;
      // Without a size or date criterion the attributes are fetched here, for hits alone. The
      // entry may have vanished or changed since the walk listed it, hence the second look at its
      // type.
      const TreeEntry full = e.attributesRead ? e : statEntry(e.path);
      if (full.type == TreeEntry::Type::unknown || full.type == TreeEntry::Type::symlink) return true;
      SearchHit hit;
      hit.url = e.path;
      hit.name = e.name;
      hit.isDirectory = folderLike;
      hit.size = full.size;
      if (full.modifiedNs) hit.modified = QDateTime::fromMSecsSinceEpoch(*full.modifiedNs / 1000000, Qt::UTC);
      hit.location = root.label.isEmpty() ? FileSystemService::parentOf(e.path) : root.label;
      out.hits.append(std::move(hit));
      // The count runs across the roots together, so an early root can use up the whole limit.
      if (out.hits.size() >= SearchEngine::limit) {
        out.truncated = true;
        return false;
      }
      return true;
    });
    out.skipped += r.unreadable;
  }
  // Partial hits go back unsorted; the engine drops the outcome of a search it cancelled.
  if (cancelled) return out;
  // Sorting comes after the limit, so a truncated result holds the first matches met in the walk,
  // not the first by name.
  std::stable_sort(out.hits.begin(), out.hits.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    return naturalCompare(a.name, b.name) < 0;
  });
  return out;
}

SearchEngine::SearchEngine(QObject* parent) : QObject(parent) {}

SearchEngine::~SearchEngine() {
  // Stops a walk still running. It shares ownership of the flag, so the flag outlives the engine
  // for as long as the walk needs it.
  cancellation_->cancel();
}

void SearchEngine::setQuery(const SearchQuery& query) {
  if (query_ == query) return;
  query_ = query;
  Q_EMIT changed();
}

void SearchEngine::setOpen(bool open) {
  if (isOpen_ == open) return;
  isOpen_ = open;
  Q_EMIT changed();
}

void SearchEngine::run(const QString& root, const QList<CloudRoot>& cloudMounts) {
  // The old search is ended before the query is examined, so an emptied query also stops it.
  cancellation_->cancel();
  job_.reset();
  if (query_.isEmpty()) {
    hits_.clear();
    truncated_ = false;
    isRunning_ = false;
    Q_EMIT changed();
    return;
  }
  QList<SearchWalker::Root> roots;
  switch (query_.scope) {
    // Both scopes start at the same root; the walker decides from the scope whether to descend.
    case SearchQuery::Scope::folder:
    case SearchQuery::Scope::subfolders:
      roots.append({root, FileSystemService::lastComponent(root)});
      break;
    case SearchQuery::Scope::computer:
      // An empty label makes each hit show its parent folder as the location.
      roots.append({home_.value_or(UserPaths::home()), QString()});
      break;
    case SearchQuery::Scope::cloud:
      for (const CloudRoot& m : cloudMounts)
        roots.append({m.url, m.subtitle ? m.title + QStringLiteral(" · ") + *m.subtitle : m.title});
      break;
  }
  isRunning_ = true;
  truncated_ = false;
  hits_.clear();
  skipped_.clear();
  // A new flag for each search: the old one stays cancelled for the walk that may still be reading
  // it.
  cancellation_ = std::make_shared<SearchCancellation>();
  auto token = std::make_shared<int>(0);
  job_ = token;
  // job_ becomes the sole owner once this function returns, so resetting or replacing it expires
  // the weak pointer. Capturing the shared pointer in the callback would keep it alive and let
  // outdated results through.
  std::weak_ptr<int> weakToken = token;
  QPointer<SearchEngine> self(this);
  Q_EMIT changed();
  detached([query = query_, roots, c = cancellation_] { return SearchWalker::run(query, roots, *c); },
           [self, weakToken](SearchWalker::Outcome outcome) {
             if (!self || weakToken.expired()) return;
             self->hits_ = std::move(outcome.hits);
             self->truncated_ = outcome.truncated;
             self->skipped_ = std::move(outcome.skipped);
             self->isRunning_ = false;
             self->job_.reset();
             Q_EMIT self->changed();
           });
}

// Hits already shown stay; those the stopped walk had gathered are not delivered.
void SearchEngine::stop() {
  cancellation_->cancel();
  job_.reset();
  isRunning_ = false;
  Q_EMIT changed();
}

void SearchEngine::clear() {
  // Comes first so that no running search can fill the lists again after they are emptied.
  // Listeners hear changed twice, first with the old hits still present.
  stop();
  hits_.clear();
  truncated_ = false;
  skipped_.clear();
  // The chosen scope survives the reset of the other criteria.
  const SearchQuery::Scope scope = query_.scope;
  query_ = SearchQuery{};
  query_.scope = scope;
  Q_EMIT changed();
}

}  // namespace navrillo
