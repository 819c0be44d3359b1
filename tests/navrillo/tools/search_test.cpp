/*
 * Checks file search in three layers: how a query is parsed, what a walk finds for it, and how the
 * engine runs walks in the background. Walks run directly on temporary trees, and their hits are
 * compared with find(1) or with known names. The engine takes its query through setQuery before
 * run, and its hits are read once the event loop has delivered them. A later run or a stop must
 * keep an earlier walk from publishing.
 */
#include "tools/search.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/file_system.hpp"
#include "tools/support.hpp"

namespace navrillo {
namespace {

// Sorted, so a comparison does not depend on the order of the walk; the ranking of hits has a test
// of its own.
QStringList paths(const QList<SearchHit>& hits) {
  QStringList out;
  for (const SearchHit& h : hits) out << h.url;
  out.sort();
  return out;
}

// Runs to the end on the calling thread, as nothing cancels it. The root's last component is the
// label that hits carry as their location.
SearchWalker::Outcome walk(const SearchQuery& q, const QString& root) {
  SearchCancellation c;
  return SearchWalker::run(q, {{root, FileSystemService::lastComponent(root)}}, c);
}

// Semicolons, commas and spaces separate types, and empty pieces are dropped. Case is folded and
// outer dots are removed while inner ones stay, so "..Tar.GZ." becomes "tar.gz".
TEST(SearchQuery, TypesAreNormalisedAndEmptinessIgnoresScope) {
  const struct {
    const char* typed;
    QSet<QString> types;
  } cases[] = {
      {".PDF; txt,,  md", {"pdf", "txt", "md"}},
      {"..Tar.GZ.", {"tar.gz"}},
      {" ;, . ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SearchQuery q;
    q.extensions = QString::fromUtf8(c.typed);
    EXPECT_EQ(q.parsedExtensions(), c.types) << c.typed;
  }
  SearchQuery q;
  q.text = " \t ";
  q.extensions = " ; ";
  // Scope says where to look, not what for, so a query with just a scope is still empty.
  q.scope = SearchQuery::Scope::computer;
  EXPECT_TRUE(q.isEmpty());
  q.text = "\n";  // line breaks are not trimmed
  EXPECT_FALSE(q.isEmpty());
  EXPECT_EQ(labelKey(SearchQuery::DateWindow::week), "search.date.week");
  EXPECT_EQ(symbol(SearchQuery::Scope::subfolders), "folder.badge.gearshape");
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_EQ(SearchQuery::since(SearchQuery::DateWindow::today, now)->time(), QTime(0, 0));
  // A month is a fixed 30 days, 30 * 86400 = 2592000 seconds, not a calendar month.
  EXPECT_EQ(SearchQuery::since(SearchQuery::DateWindow::month, now)->secsTo(now), 2592000);
}

// Hits agree with find(1) given the same criteria (hidden entries pruned as the walk skips them).
TEST(SearchWalker, AgreesWithFind) {
  QTemporaryDir dir;
  const QString root = dir.filePath("root");
  for (const char* rel : {"Report.TXT", "report-old.md", "sub/REPORT.txt", "sub/deeper/report.pdf",
                          "sub/other.txt", ".hidden/report.txt", "sub/.report.txt", "reports/x.bin"})
    test::writeFile(root + "/" + rel, "12345");
  test::writeFile(root + "/sub/report-big.txt", QByteArray(5000, 'b'));
  QFile::link(root + "/Report.TXT", root + "/sub/report-link.txt");
  // Points back at the root: a walk that followed links would go round in circles. The find
  // criteria by type f and d leave links out as well.
  QFile::link(root, root + "/sub/loop-report");
  // Starts the find expression: hidden entries are pruned with all they contain, and the criteria
  // after -o apply to the rest.
  const QStringList prune = {root, "(", "-name", ".*", "-prune", ")", "-o"};

  SearchQuery q;
  // Surrounding blanks are trimmed and case is ignored, so this has to match like *rep*.
  q.text = "  REP\t";
  auto find = [&](const QStringList& criteria) {
    QStringList out = test::lines(test::run("find", prune + criteria + QStringList{"-print"}));
    out.removeAll(root);
    return out;
  };
  EXPECT_EQ(paths(walk(q, root).hits), find({"(", "-type", "f", "-o", "-type", "d", ")", "-iname", "*rep*"}));

  q.kind = SearchQuery::Kind::file;
  // A hit needs the text and one of the listed types, whichever it is.
  q.extensions = ".TXT;md";
  EXPECT_EQ(paths(walk(q, root).hits),
            find({"-type", "f", "-iname", "*rep*", "(", "-iname", "*.txt", "-o", "-iname", "*.md", ")"}));

  // "12345" is exactly five bytes, so those files stay while the 5000-byte report drops out.
  q.minBytes = 5;
  q.maxBytes = 5;  // both bounds inclusive
  EXPECT_EQ(paths(walk(q, root).hits), find({"-type", "f", "-iname", "*rep*", "(", "-iname", "*.txt", "-o",
                                             "-iname", "*.md", ")", "-size", "5c"}));

  SearchQuery direct;
  direct.text = "rep";
  // This scope looks at direct children alone, which -maxdepth 1 reproduces.
  direct.scope = SearchQuery::Scope::folder;
  const QStringList top = test::lines(test::run("find", {root, "-mindepth", "1", "-maxdepth", "1", "-not",
                                                         "-name", ".*", "-iname", "*rep*", "-print"}));
  EXPECT_EQ(paths(walk(direct, root).hits), top);

  SearchQuery folderTyped;
  folderTyped.kind = SearchQuery::Kind::folder;
  // Types apply to files, so asking for folders of a type finds nothing in this tree.
  folderTyped.extensions = "txt";
  EXPECT_TRUE(walk(folderTyped, root).hits.isEmpty());
  SearchQuery sized;
  // Even a lower bound of zero leaves folders out: any size condition restricts the search to
  // files.
  sized.minBytes = 0;
  for (const SearchHit& h : walk(sized, root).hits) EXPECT_FALSE(h.isDirectory);
}

TEST(SearchWalker, OrderLocationDateAndCap) {
  QTemporaryDir dir;
  const QString root = dir.filePath("Docs");
  test::writeFile(root + "/item10");
  test::writeFile(root + "/item2");
  QDir().mkpath(root + "/item9 folder");
  SearchQuery q;
  q.text = "item";
  const auto out = walk(q, root);
  ASSERT_EQ(out.hits.size(), 3);
  EXPECT_EQ(out.hits[0].name, "item9 folder");
  EXPECT_EQ(out.hits[1].name, "item2");
  EXPECT_EQ(out.hits[2].name, "item10");
  EXPECT_EQ(out.hits[1].location, "Docs");
  SearchCancellation c;
  // Without a label the root's path itself serves as the location.
  EXPECT_EQ(SearchWalker::run(q, {{root, QString()}}, c).hits[1].location, root);

  // One second into today, so item2 lies just inside the window, while item10 is set 172800
  // seconds earlier.
  const QDateTime midnight(QDate::currentDate(), QTime(0, 0, 1));
  test::setModified(root + "/item2", midnight.toSecsSinceEpoch());
  test::setModified(root + "/item10", midnight.toSecsSinceEpoch() - 2 * 86400);
  q.date = SearchQuery::DateWindow::today;
  q.kind = SearchQuery::Kind::file;
  const auto today = walk(q, root);
  ASSERT_EQ(today.hits.size(), 1);
  EXPECT_EQ(today.hits[0].name, "item2");

  const QString many = dir.filePath("many");
  QDir().mkpath(many);
  // Exactly as many matching files as the limit allows, to test the edge and not an overflow.
  for (int i = 0; i < SearchEngine::limit; ++i) test::writeFile(QStringLiteral("%1/hit%2").arg(many).arg(i));
  SearchQuery all;
  all.text = "hit";
  const auto capped = walk(all, many);
  EXPECT_EQ(capped.hits.size(), SearchEngine::limit);
  EXPECT_TRUE(capped.truncated);  // the 2000th hit sets it even with nothing left
}

TEST(SearchWalker, UnreadableFoldersAreReportedAndPassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: a folder without permissions stays readable";
  QTemporaryDir dir;
  test::writeFile(dir.filePath("open/match-a"));
  test::writeFile(dir.filePath("closed/match-b"));
  ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0);
  SearchQuery q;
  q.text = "match";
  // Permissions are restored right after the walk, before the first ASSERT, which could return
  // early and leave the folder closed.
  const auto out = walk(q, dir.path());
  ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0755);
  ASSERT_EQ(out.hits.size(), 1);
  EXPECT_EQ(out.hits[0].name, "match-a");
  EXPECT_EQ(out.skipped, QStringList({dir.filePath("closed")}));
}

TEST(SearchEngine, RunStopClearAndSupersede) {
  QTemporaryDir dir;
  test::writeFile(dir.filePath("alpha"));
  test::writeFile(dir.filePath("beta"));
  SearchEngine engine;
  SearchQuery q;
  q.text = "alpha";
  q.scope = SearchQuery::Scope::folder;
  engine.setQuery(q);
  engine.run(dir.path(), {});
  EXPECT_TRUE(engine.isRunning());
  q.text = "beta";
  engine.setQuery(q);
  engine.run(dir.path(), {});  // supersedes the first: only beta may be published
  ASSERT_TRUE(test::waitUntil([&] { return !engine.isRunning(); }));
  // The condition never holds, so this simply pumps events for 200 ms and gives the superseded
  // walk time to deliver something wrong.
  test::waitUntil([] { return false; }, 200);
  ASSERT_EQ(engine.hits().size(), 1);
  EXPECT_EQ(engine.hits()[0].name, "beta");

  engine.run(dir.path(), {});
  engine.stop();
  EXPECT_FALSE(engine.isRunning());
  test::waitUntil([] { return false; }, 200);
  EXPECT_EQ(engine.hits().size(), 0);  // run cleared them; the stopped walk publishes nothing

  q.kind = SearchQuery::Kind::file;
  q.minBytes = 3;
  engine.setQuery(q);
  engine.clear();
  // clear() removes text, kind and sizes but keeps the chosen scope.
  EXPECT_EQ(engine.query().scope, SearchQuery::Scope::folder);
  EXPECT_TRUE(engine.query().isEmpty());
  engine.run(dir.path(), {});  // an empty query starts nothing
  EXPECT_FALSE(engine.isRunning());

  SearchQuery cloud;
  cloud.text = "a";
  cloud.scope = SearchQuery::Scope::cloud;
  engine.setQuery(cloud);
  // In this scope the mounts are searched, and a hit's location joins the mount's name and
  // account.
  engine.run(dir.path(), {{dir.path(), "Dropbox", QStringLiteral("me@example.org")}});
  ASSERT_TRUE(test::waitUntil([&] { return !engine.isRunning(); }));
  ASSERT_FALSE(engine.hits().isEmpty());
  EXPECT_EQ(engine.hits()[0].location, QStringLiteral("Dropbox · me@example.org"));
  // The folder passed first still contains matches, so the empty result shows that it is not
  // searched in this scope.
  engine.run(dir.path(), {});  // no mounts: an empty, finished search
  ASSERT_TRUE(test::waitUntil([&] { return !engine.isRunning(); }));
  EXPECT_TRUE(engine.hits().isEmpty());
}

}  // namespace
}  // namespace navrillo
