// The file-system service on real folders: listing (hidden entries, odd names, links, unreadable
// folders), collision-free names, rename, copy, move (also across file systems), duplicate, Trash.
#include "foundation/file_system.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/defaults.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/localization.hpp"
#include "foundation/native_path.hpp"
#include "foundation/type_by_name.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::readFile;
using test::writeFile;

QStringList names(const QList<FileItem>& items) {
  QStringList out;
  for (const FileItem& i : items) out.append(i.name);
  out.sort();
  return out;
}

class FileSystemTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString p(const QString& rel) const { return dir.filePath(rel); }
};

TEST_F(FileSystemTest, ListingShowsHiddenOnlyWhenAskedAndFillsTheItem) {
  writeFile(p("f/.secret"));
  writeFile(p("f/report.pdf"), "12345");
  QDir().mkpath(p("f/sub"));
  ::symlink("sub", p("f/link").toLocal8Bit().constData());
  ::chmod(p("f/report.pdf").toLocal8Bit().constData(), 0640);

  auto plain = FileSystemService::contents(p("f"), false);
  ASSERT_TRUE(plain) << plain.error().localizedDescription().toStdString();
  EXPECT_EQ(names(*plain), (QStringList{"link", "report.pdf", "sub"}));
  auto all = FileSystemService::contents(p("f"), true);
  ASSERT_TRUE(all);
  EXPECT_EQ(names(*all), (QStringList{".secret", "link", "report.pdf", "sub"}));
  for (const FileItem& i : *all) {
    if (i.name == ".secret") {
      EXPECT_TRUE(i.isHidden);
    }
    if (i.name == "report.pdf") {
      EXPECT_EQ(i.size, 5);
      EXPECT_EQ(i.posixPermissions, 0640);
      EXPECT_EQ(i.contentType, QStringLiteral("application/pdf"));
      EXPECT_TRUE(i.modified.has_value());
      EXPECT_EQ(i.localizedKindKey(), "kind.file");
      EXPECT_FALSE(i.isNavigable());
    }
    if (i.name == "sub") {
      EXPECT_TRUE(i.isNavigable());
      EXPECT_EQ(i.localizedKindKey(), "kind.folder");
    }
    if (i.name == "link") {
      EXPECT_TRUE(i.isSymbolicLink);
      EXPECT_EQ(i.localizedKindKey(), "kind.alias");
      EXPECT_EQ(IconCache::key(i), i.url);
    }
  }
}

// A folder large enough to be read in pieces side by side, with the types by shape once the
// database's patterns are read: every entry once, with its own facts and the type Qt gives it.
TEST_F(FileSystemTest, EntryCountTakesHiddenEntriesAndNothingFromWhatIsNoReadableFolder) {
  writeFile(p("f/.secret"));
  writeFile(p("f/a.txt"));
  QDir().mkpath(p("f/sub/deeper"));
  QDir().mkpath(p("empty"));
  ::symlink("f", p("to-f").toLocal8Bit().constData());
  struct Case {
    const char* path;
    std::optional<qsizetype> count;
  } cases[] = {{"f", 3}, {"empty", 0}, {"to-f", 3}, {"f/a.txt", std::nullopt}, {"missing", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(FileSystemService::entryCount(p(c.path)), c.count) << c.path;
}

TEST_F(FileSystemTest, ALargeFolderIsListedWholeWithEachEntrysOwnFacts) {
  constexpr int kFiles = 20000;
  const char* const kinds[] = {"%1.txt", "README %1.txt", "%1", "pic %1.PNG", "lib%1.so.2", "x%1.tar.gz"};
  QDir().mkpath(p("big"));
  QHash<QString, qint64> made;
  for (int i = 0; i < kFiles; ++i) {
    const QString name = QString::fromLatin1(kinds[i % std::size(kinds)]).arg(i);
    const int fd = ::open(NativePath::encode(p("big/") + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, i % 13), 0);
    ::close(fd);
    made.insert(name, i % 13);
  }
  for (int waited = 0; !TypePatterns::shared() && waited < 600; ++waited) QThread::msleep(100);
  ASSERT_TRUE(TypePatterns::shared());
  const auto list = FileSystemService::contents(p("big"), false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), kFiles);
  QSet<QString> seen;
  for (const FileItem& i : *list) {
    ASSERT_TRUE(made.contains(i.name)) << i.name.toStdString();
    EXPECT_EQ(i.url, p("big/") + i.name);
    EXPECT_EQ(i.size, made.value(i.name)) << i.name.toStdString();
    EXPECT_EQ(i.contentType, TypeLookup::direct(i.name)) << i.name.toStdString();
    seen.insert(i.name);
  }
  EXPECT_EQ(seen.size(), kFiles);
}

TEST_F(FileSystemTest, OddNamesAreListedAndNamesThatAreNotUtf8DoNotBreakTheListing) {
  const QStringList odd = {"with space.txt", "ünïcødé.txt", "line\nbreak", "#hash?.txt", "-dash"};
  for (const QString& n : odd) writeFile(p("o/" + n));
  const QByteArray raw = QFile::encodeName(p("o")) + "/bad\xff\xfe.txt";
  ASSERT_GE(::open(raw.constData(), O_CREAT | O_WRONLY, 0644), 0);
  auto list = FileSystemService::contents(p("o"), false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), odd.size() + 1);
  for (const QString& n : odd) EXPECT_TRUE(names(*list).contains(n)) << n.toStdString();
}

TEST_F(FileSystemTest, ListingFollowsLinksInTheFolderPathAndWordsFailures) {
  QDir().mkpath(p("real"));
  writeFile(p("real/a"));
  ::symlink(p("real").toLocal8Bit().constData(), p("alias").toLocal8Bit().constData());
  auto list = FileSystemService::contents(p("alias"), false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1);
  EXPECT_EQ(list->first().url, QFileInfo(p("real")).canonicalFilePath() + "/a");

  auto missing = FileSystemService::contents(p("nope"), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), FileSystemError::Kind::operationFailed);
  EXPECT_TRUE(missing.error().localizedDescription().contains("could not be listed"));
}

// As root every folder is readable: the unreadable case runs in a child as nobody.
TEST_F(FileSystemTest, UnreadableFolderIsAccessDeniedWithThePathAsGiven) {
  QDir().mkpath(p("locked"));
  ::chmod(dir.path().toLocal8Bit().constData(), 0755);
  ::chmod(p("locked").toLocal8Bit().constData(), 0700);
  const QString given = p("locked") + "/.";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto r = FileSystemService::contents(given, false);
    const QByteArray text = r ? QByteArray("listed") : r.error().localizedDescription().toUtf8();
    (void)!::write(fds[1], text.constData(), size_t(text.size()));
    ::_exit(r ? 1 : (r.error().kind() == FileSystemError::Kind::accessDenied ? 0 : 2));
  }
  ::close(fds[1]);
  char buf[512] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(QString::fromUtf8(buf, n > 0 ? n : 0), "Access denied: " + given);
}

TEST_F(FileSystemTest, UniqueNames) {
  writeFile(p("notes.txt"));
  QDir().mkpath(p("New"));
  QDir().mkpath(p("New 2"));
  EXPECT_EQ(FileSystemService::uniqueURL(p("free.txt")), p("free.txt"));
  EXPECT_EQ(FileSystemService::uniqueURL(p("notes.txt")), p("notes 2.txt"));
  EXPECT_EQ(FileSystemService::uniqueURL(p("New")), p("New 3"));
  writeFile(p("full/x"));
  for (int n = 2; n <= 999; ++n) writeFile(p("full/x " + QString::number(n)));
  EXPECT_EQ(FileSystemService::uniqueURL(p("full/x")), p("full/x"));
}

TEST_F(FileSystemTest, RenameTrimsRefusesBadNamesAndNeverReplaces) {
  writeFile(p("a.txt"), "A");
  writeFile(p("b.txt"), "B");
  auto same = FileSystemService::rename(p("a.txt"), "a.txt");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, p("a.txt"));
  for (const QString& bad :
       {QString("x/y"), QString("   "), QString("."), QString(".."), QString("a") + QChar(0)}) {
    auto r = FileSystemService::rename(p("a.txt"), bad);
    ASSERT_FALSE(r) << bad.toStdString();
    EXPECT_EQ(r.error().localizedDescription(), "Invalid name");
  }
  auto clash = FileSystemService::rename(p("a.txt"), "b.txt");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), FileSystemError::Kind::platform);
  EXPECT_EQ(readFile(p("b.txt")), QByteArray("B"));
  auto ok = FileSystemService::rename(p("a.txt"), "  c.txt \n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, p("c.txt"));
  EXPECT_EQ(readFile(p("c.txt")), QByteArray("A"));
}

TEST_F(FileSystemTest, MakeFolderTakesTheNextFreeName) {
  QDir().mkpath(p("untitled folder"));
  auto made = FileSystemService::makeFolder(dir.path(), "untitled folder");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, p("untitled folder 2"));
  EXPECT_TRUE(QFileInfo(*made).isDir());
  EXPECT_FALSE(FileSystemService::makeFolder(p("missing/deeper"), "x"));
}

TEST_F(FileSystemTest, CopyKeepsBothAndCopiesTreesWithLinks) {
  writeFile(p("src/tree/a.txt"), "aaa");
  ::symlink("a.txt", p("src/tree/l").toLocal8Bit().constData());
  writeFile(p("dst/tree"), "existing");
  ASSERT_TRUE(FileSystemService::copy({p("src/tree"), p("src/tree")}, p("dst")));
  EXPECT_EQ(readFile(p("dst/tree")), QByteArray("existing"));
  EXPECT_EQ(readFile(p("dst/tree 2/a.txt")), QByteArray("aaa"));
  EXPECT_EQ(QFileInfo(p("dst/tree 3/l")).symLinkTarget(), p("dst/tree 3/a.txt"));
  EXPECT_FALSE(FileSystemService::copy({p("src")}, p("src/tree")));
}

// The copy of many items that opens each folder once gives every item what copy() of it alone
// gives: the same outcome in the same order, and the same tree (names taken, contents, modes,
// times, links, folders, names that are not UTF-8).
TEST_F(FileSystemTest, CopyEachLandsEveryItemAsCopyOfItAloneWould) {
  const QString odd = NativePath::decode("odd\xff.bin");
  writeFile(p("src/a.txt"), "aaa");
  writeFile(p("src/b.txt"), "bbb");
  const int oddFd = ::open(NativePath::encode(p("src/") + odd).constData(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(::write(oddFd, "odd", 3), 3);
  ::close(oddFd);
  writeFile(p("other/a.txt"), "other a");
  writeFile(p("src/tree/inner.txt"), "inner");
  ::symlink("a.txt", p("src/link").toLocal8Bit().constData());
  ::chmod(p("src/b.txt").toLocal8Bit().constData(), 0750);
  const timespec old[2] = {{1000000000, 0}, {1200000000, 500000000}};
  ::utimensat(AT_FDCWD, p("src/b.txt").toLocal8Bit().constData(), old, 0);
  const QList<QString> sources = {p("src/a.txt"),  p("src/a.txt"), p("other/a.txt"), p("src/b.txt"),
                                  p("src/") + odd, p("src/tree"),  p("src/link"),    p("src/missing"),
                                  p("src"),        p("src/") + odd};
  for (const QString& d : {p("each"), p("alone")}) {
    writeFile(d + "/a.txt", "taken");
    writeFile(d + "/src", "taken too");
    for (const char* taken : {"/a.txt", "/src"})
      ::utimensat(AT_FDCWD, (d + taken).toLocal8Bit().constData(), old, 0);
  }
  // "src" into a folder inside it: refused like a copy into itself.
  QDir().mkpath(p("src/tree/deeper"));
  QStringList each, alone;
  FileSystemService::copyEach(sources, p("each"), [&](const FsResult<void>& r) {
    each.append(r ? QStringLiteral("ok") : r.error().localizedDescription());
  });
  for (const QString& s : sources) {
    const auto r = FileSystemService::copy({s}, p("alone"));
    alone.append(r ? QStringLiteral("ok") : r.error().localizedDescription());
  }
  EXPECT_EQ(each, alone);
  EXPECT_EQ(each.count(QStringLiteral("ok")), sources.size() - 1) << each.join('\n').toStdString();
  std::vector<FsResult<void>> intoItself;
  FileSystemService::copyEach({p("src")}, p("src/tree/deeper"),
                              [&](const FsResult<void>& r) { intoItself.push_back(r); });
  ASSERT_EQ(intoItself.size(), 1u);
  EXPECT_FALSE(intoItself[0]);
  // The two trees alike, entry by entry.
  const auto tree = [](const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      struct stat st {};
      ::lstat(NativePath::encode(path).constData(), &st);
      const QString rel = path.mid(root.size());
      out.append(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(NativePath::display(rel))
                     .arg(st.st_mode, 0, 8)
                     .arg(S_ISREG(st.st_mode) ? QString::fromLatin1(readFile(path))
                                              : QFileInfo(path).symLinkTarget().mid(root.size()))
                     // A link's own time is when it was made, by either copy: only its target counts.
                     .arg(S_ISLNK(st.st_mode) ? 0 : qint64(st.st_mtim.tv_sec))
                     .arg(S_ISLNK(st.st_mode) ? 0 : qint64(st.st_mtim.tv_nsec)));
    }
    out.sort();
    return out;
  };
  const QStringList landed = tree(p("each"));
  EXPECT_EQ(landed, tree(p("alone")));
  EXPECT_TRUE(landed.contains(QStringLiteral("/b.txt 100750 bbb 1200000000 500000000")))
      << landed.join('\n').toStdString();
  // Each "a.txt" took the next free name, the one from the other folder the last of them.
  EXPECT_EQ(landed.filter(QStringLiteral("/a 4.txt 100644 other a ")).size(), 1)
      << landed.join('\n').toStdString();
}

// Copies, moves and duplicates started at once into one folder each pick "the next free name"
// before writing: whoever loses the race for a name must take the next one, not fail.
TEST_F(FileSystemTest, ConcurrentWritersIntoOneFolderAllLand) {
  constexpr int kWriters = 24;
  writeFile(p("src/x.txt"), "x");
  for (int i = 0; i < kWriters; ++i) writeFile(p(QStringLiteral("m%1/x.txt").arg(i)), "m");
  QDir().mkpath(p("dst"));
  struct Case {
    const char* name;
    std::function<bool(int)> run;
    QString folder;
    int files;  // in the folder afterwards
  } cases[] = {
      {"copy", [&](int) { return bool(FileSystemService::copy({p("src/x.txt")}, p("dst"))); }, p("dst"),
       kWriters},
      {"move",
       [&](int i) {
         return bool(FileSystemService::move({p(QStringLiteral("m%1/x.txt").arg(i))}, p("dst")));
       },
       p("dst"), 2 * kWriters},
      {"duplicate", [&](int) { return bool(FileSystemService::duplicate({p("src/x.txt")})); }, p("src"),
       kWriters + 1},
      {"copy each",
       [&](int) {
         bool ok = true;
         FileSystemService::copyEach({p("src/x.txt")}, p("dst"),
                                     [&](const FsResult<void>& r) { ok = ok && r; });
         return ok;
       },
       p("dst"), 3 * kWriters},
  };
  for (const auto& c : cases) {
    std::atomic<int> ready{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kWriters) std::this_thread::yield();
        if (!c.run(i)) failed.fetch_add(1);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0) << c.name;
    EXPECT_EQ(QDir(c.folder).entryList(QDir::Files).size(), c.files) << c.name;
  }
}

TEST_F(FileSystemTest, DuplicateSplitsOnlyTheLastExtension) {
  writeFile(p("a.tar.gz"), "z");
  ASSERT_TRUE(FileSystemService::duplicate({p("a.tar.gz")}));
  EXPECT_TRUE(QFileInfo::exists(p("a.tar copy.gz")));
  ASSERT_TRUE(FileSystemService::duplicate({p("a.tar.gz")}));
  EXPECT_TRUE(QFileInfo::exists(p("a.tar copy 2.gz")));
}

TEST_F(FileSystemTest, MoveSkipsItemsAlreadyThereAndNeverReplaces) {
  writeFile(p("d/here.txt"), "h");
  writeFile(p("s/here.txt"), "s");
  ASSERT_TRUE(FileSystemService::move({p("d/here.txt")}, p("d")));
  EXPECT_EQ(readFile(p("d/here.txt")), QByteArray("h"));
  ASSERT_TRUE(FileSystemService::move({p("s/here.txt")}, p("d")));
  EXPECT_EQ(readFile(p("d/here.txt")), QByteArray("h"));
  EXPECT_EQ(readFile(p("d/here 2.txt")), QByteArray("s"));
  EXPECT_FALSE(QFileInfo::exists(p("s/here.txt")));
}

// /dev/shm is a tmpfs here while the temp folder is not: a move between them copies, then deletes.
bool secondFileSystem(const QString& here) {
  struct stat a {
  }, b{};
  return ::stat("/dev/shm", &b) == 0 && ::stat(QFile::encodeName(here).constData(), &a) == 0 &&
         a.st_dev != b.st_dev;
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsCopiesThenDeletesAndCleansUpAFailedCopy) {
  if (!secondFileSystem(dir.path()))
    GTEST_SKIP() << "no second file system (tmpfs at /dev/shm) on this machine";
  QTemporaryDir other(QStringLiteral("/dev/shm/navrillo-test-XXXXXX"));
  writeFile(p("tree/x/y.txt"), "yy");
  ASSERT_TRUE(FileSystemService::move({p("tree")}, other.path()));
  EXPECT_FALSE(QFileInfo::exists(p("tree")));
  EXPECT_EQ(readFile(other.filePath("tree/x/y.txt")), QByteArray("yy"));
  if (::geteuid() == 0) return;  // the superuser reads every file; run as nobody below
  // A file that cannot be read stops the copy: the partial copy goes, the source stays whole.
  writeFile(p("bad/first.txt"), "1");
  writeFile(p("bad/sealed.txt"), "2");
  ::chmod(p("bad/sealed.txt").toLocal8Bit().constData(), 0);
  auto r = FileSystemService::move({p("bad")}, other.path());
  ASSERT_FALSE(r);
  EXPECT_FALSE(QFileInfo::exists(other.filePath("bad")));
  EXPECT_TRUE(QFileInfo::exists(p("bad/first.txt")));
  EXPECT_TRUE(QFileInfo::exists(p("bad/sealed.txt")));
}

// Pipes, sockets and links in a folder moved to another file system arrive as what they were; a
// device file is made anew where the process may make one, else it stays behind and is named.
// Also run as an unprivileged user (see tests/navrillo/CMakeLists.txt).
TEST_F(FileSystemTest, SpecialFilesMoveAcrossFileSystemsAsWhatTheyAre) {
  if (!secondFileSystem(dir.path()))
    GTEST_SKIP() << "no second file system (tmpfs at /dev/shm) on this machine";
  QTemporaryDir other(QStringLiteral("/dev/shm/navrillo-test-XXXXXX"));
  const auto mode = [](const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  writeFile(p("box/first.txt"), "1");
  ASSERT_EQ(::mkfifo(QFile::encodeName(p("box/pipe")).constData(), 0640), 0);
  ASSERT_EQ(::mknod(QFile::encodeName(p("box/socket")).constData(), S_IFSOCK | 0600, 0), 0);
  ASSERT_EQ(::symlink("first.txt", QFile::encodeName(p("box/link")).constData()), 0);
  ASSERT_TRUE(FileSystemService::move({p("box")}, other.path()));
  EXPECT_FALSE(QFileInfo::exists(p("box")));
  EXPECT_EQ(readFile(other.filePath("box/first.txt")), QByteArray("1"));
  EXPECT_EQ(mode(other.filePath("box/pipe")), unsigned(S_IFIFO));
  EXPECT_EQ(mode(other.filePath("box/socket")), unsigned(S_IFSOCK));
  EXPECT_EQ(mode(other.filePath("box/link")), unsigned(S_IFLNK));
  struct stat pipe {};
  ASSERT_EQ(::lstat(QFile::encodeName(other.filePath("box/pipe")).constData(), &pipe), 0);
  EXPECT_EQ(pipe.st_mode & 07777, 0640u);

  // The null device itself: the superuser copies it as a device, anyone else is told why not.
  auto r = FileSystemService::copy({"/dev/null"}, other.path());
  if (::geteuid() == 0) {
    ASSERT_TRUE(r) << r.error().localizedDescription().toStdString();
    EXPECT_EQ(mode(other.filePath("null")), unsigned(S_IFCHR));
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().localizedDescription(),
              "“null” could not be copied: only the administrator can create device files");
    EXPECT_FALSE(QFileInfo::exists(other.filePath("null")));
  }
}

// A move into the folder that already holds the item, through a link to that folder (from this
// file system or from another), leaves the item as it is instead of renaming it.
TEST_F(FileSystemTest, MoveThroughALinkIntoTheItemsOwnFolderLeavesItAlone) {
  writeFile(p("real/report.pdf"), "r");
  QTemporaryDir shm(QStringLiteral("/dev/shm/navrillo-test-XXXXXX"));
  const QString links[] = {p("alias"), shm.filePath("alias")};
  for (const QString& link : links) {
    if (!shm.isValid() && link != links[0]) continue;
    ASSERT_EQ(::symlink(QFile::encodeName(p("real")).constData(), QFile::encodeName(link).constData()), 0);
    for (const QString& into : {link, link + "/"}) {
      QList<QString> landed;
      ASSERT_TRUE(FileSystemService::move({p("real/report.pdf")}, into, &landed)) << into.toStdString();
      EXPECT_EQ(QDir(p("real")).entryList(QDir::Files), QStringList{"report.pdf"}) << into.toStdString();
      EXPECT_EQ(landed, QList<QString>{p("real/report.pdf")});
    }
  }
}

// A name of 255 bytes, the most one name may have, still gets a next free name (and a copy name):
// the base is shortened so the number fits, the extension stays, no UTF-8 sequence is cut.
TEST_F(FileSystemTest, LongestNamesGetAFreeNameThatFits) {
  const QString ascii = QString(251, 'a') + ".txt";
  const QString accented = QString(125, QChar(0xE9)) + ".txt";  // 250 bytes of "é", then the extension
  const struct {
    QString name;
    bool duplicate;
    QString expected;
  } cases[] = {
      {ascii, false, QString(249, 'a') + " 2.txt"},
      {ascii, true, QString(246, 'a') + " copy.txt"},
      {accented, false, QString(124, QChar(0xE9)) + " 2.txt"},
      {QString(255, 'b'), false, QString(253, 'b') + " 2"},
  };
  for (const auto& c : cases) {
    QTemporaryDir scratch;
    ASSERT_EQ(QFile::encodeName(c.name).size() <= 255, true);
    writeFile(scratch.filePath("src/" + c.name), "new");
    writeFile(scratch.filePath("dst/" + c.name), "old");
    const auto r =
        c.duplicate ? FileSystemService::duplicate({scratch.filePath("src/" + c.name)})
                    : FileSystemService::copy({scratch.filePath("src/" + c.name)}, scratch.filePath("dst"));
    ASSERT_TRUE(r) << r.error().localizedDescription().toStdString();
    const QString folder = scratch.filePath(c.duplicate ? "src" : "dst");
    EXPECT_EQ(readFile(folder + "/" + c.expected), QByteArray("new")) << c.expected.toStdString();
    EXPECT_EQ(readFile(folder + "/" + c.name), QByteArray(c.duplicate ? "new" : "old"));
  }
}

// Sets XDG_DATA_HOME for one test and puts the old value back.
struct DataHome {
  QByteArray saved = qgetenv("XDG_DATA_HOME");
  explicit DataHome(const QString& path) { qputenv("XDG_DATA_HOME", QFile::encodeName(path)); }
  ~DataHome() {
    if (saved.isNull()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", saved);
    }
  }
};

// The .trashinfo lines of a trashed item, Path decoded.
struct TrashInfo {
  QByteArray path, deletionDate;
  int lines = 0;
};
TrashInfo trashInfo(const QString& file) {
  TrashInfo info;
  const QList<QByteArray> lines = readFile(file).split('\n');
  for (const QByteArray& line : lines) {
    if (line.startsWith("Path=")) info.path = QByteArray::fromPercentEncoding(line.mid(5));
    if (line.startsWith("DeletionDate=")) info.deletionDate = line.mid(13);
  }
  info.lines = int(lines.size());
  EXPECT_EQ(lines.value(0), "[Trash Info]");
  EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(info.deletionDate), Qt::ISODate).isValid())
      << info.deletionDate.toStdString();
  return info;
}

// Names that other file managers must read back as they are: a line feed would split the Path line
// and "%41" would turn into "A" unless the path is escaped. A second item of an equal name takes
// the next free name in files/ and info/ alike.
TEST_F(FileSystemTest, TrashMovesIntoTheXdgTrashWithAnEscapedInfoFile) {
  DataHome data(p("data"));  // missing on purpose: the trash folders are made first
  const QString trash = p("data/Trash");
  const struct {
    const char* source;
    const char* entry;
  } cases[] = {{"junk.txt", "junk.txt"},
               {"line\nbreak.txt", "line\nbreak.txt"},
               {"100%41.txt", "100%41.txt"},
               {"again/junk.txt", "junk 2.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    writeFile(p(c.source), c.source);
    auto r = FileSystemService::moveToTrash({p(c.source)});
    ASSERT_TRUE(r) << r.error().localizedDescription().toStdString();
    EXPECT_FALSE(QFileInfo::exists(p(c.source)));
    EXPECT_EQ(readFile(trash + "/files/" + c.entry), QByteArray(c.source));
    const TrashInfo info = trashInfo(trash + "/info/" + c.entry + ".trashinfo");
    EXPECT_EQ(info.path, QFile::encodeName(p(c.source)));
    EXPECT_EQ(info.lines, 4) << "three lines and the final line feed";
  }
  EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/files/junk.txt"));
  auto gone = FileSystemService::moveToTrash({p("gone.txt")});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), ENOENT);
  EXPECT_EQ(QDir(trash + "/info").entryList(QDir::Files).size(), 4);
}

// An item that cannot leave its folder takes its just-written info file back out. Also run as an
// unprivileged user (see tests/navrillo/CMakeLists.txt): the superuser may write anywhere.
TEST_F(FileSystemTest, TrashFailureLeavesNoInfoFileBehind) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write into every folder";
  DataHome data(p("data"));
  writeFile(p("locked/keep.txt"), "k");
  ::chmod(QFile::encodeName(p("locked")).constData(), 0555);
  auto r = FileSystemService::moveToTrash({p("locked/keep.txt")});
  ::chmod(QFile::encodeName(p("locked")).constData(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), FileSystemError::Kind::needsWriteAccess);
  EXPECT_TRUE(QFileInfo::exists(p("locked/keep.txt")));
  EXPECT_EQ(QDir(p("data/Trash/info")).entryList(QDir::Files), QStringList());
}

TEST(FileItems, KindTextsIconKeysAndVolumes) {
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  LocalizationManager texts(Defaults(store), AppLanguage::en);
  const FileItem folder = FileItem::folder("/srv/data");
  EXPECT_EQ(folder.name, "data");
  EXPECT_EQ(folder.kindDescription(texts), "Folder");
  FileItem bare;
  bare.url = "/x/README";
  EXPECT_EQ(IconCache::key(bare), "type:");
  bare.url = "/x/photo.JPG";
  EXPECT_EQ(IconCache::key(bare), "type:jpg");
  bare.contentType = "image/jpeg";
  EXPECT_EQ(IconCache::key(bare), "type:image/jpeg");
  int asked = 0;
  IconCache cache([&](const QString&, const FileItem*) {
    ++asked;
    return QImage(32, 32, QImage::Format_ARGB32);
  });
  FileItem other = bare;
  other.url = "/y/other.jpg";
  cache.icon(bare);
  cache.icon(other);
  EXPECT_EQ(asked, 1);
  // A near-white icon gets a dark rim along its outline; a coloured one stays as it is.
  QImage page(8, 8, QImage::Format_ARGB32);
  page.fill(Qt::transparent);
  for (int y = 1; y < 7; ++y)
    for (int x = 2; x < 6; ++x) page.setPixelColor(x, y, QColor(250, 250, 250));
  const QImage rimmed = IconCache::withVisibleEdge(page);
  EXPECT_LT(rimmed.pixelColor(2, 3).lightnessF(), 0.5) << "the left edge";
  EXPECT_LT(rimmed.pixelColor(4, 1).lightnessF(), 0.5) << "the top edge";
  EXPECT_EQ(rimmed.pixelColor(3, 3), QColor(250, 250, 250)) << "the inside";
  EXPECT_EQ(rimmed.pixelColor(0, 0).alpha(), 0) << "the outside";
  QImage blue = page;
  for (int y = 1; y < 7; ++y)
    for (int x = 2; x < 6; ++x) blue.setPixelColor(x, y, QColor(40, 90, 200));
  EXPECT_EQ(IconCache::withVisibleEdge(blue), blue);
  // A folder's icon is the folder's, also after its path was looked up by name alone.
  IconCache kinds([](const QString&, const FileItem* item) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(item && item->isDirectory ? Qt::blue : Qt::gray);
    return image;
  });
  EXPECT_EQ(kinds.icon(QStringLiteral("/srv/data")).pixelColor(0, 0), QColor(Qt::gray));
  EXPECT_EQ(kinds.icon(folder).pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(kinds.icon(QStringLiteral("/srv/data")).pixelColor(0, 0), QColor(Qt::gray));
  FileSystemService::VolumeInfo v{"/", "/", "/", 0, 0};
  EXPECT_EQ(v.usedFraction(), 0.0);
  v.totalCapacity = 200;
  v.availableCapacity = 50;
  v.freeCapacity = 60;
  EXPECT_DOUBLE_EQ(v.usedFraction(), 140.0 / 190.0) << "the reserved blocks are neither used nor available";
  const auto vols = FileSystemService::volumes();
  EXPECT_TRUE(std::any_of(vols.begin(), vols.end(), [](const auto& x) { return x.id == "/"; }));
  const auto favs = FileSystemService::favorites();
  ASSERT_FALSE(favs.isEmpty());
  EXPECT_EQ(favs.first().id, "home");
  for (const auto& f : favs) EXPECT_TRUE(QFileInfo::exists(f.url)) << f.url.toStdString();
}

}  // namespace
}  // namespace navrillo

namespace navrillo {
namespace {

TEST(FolderSizes, MeasuresAllocatedBytesOnceAndServesTheNewestFirst) {
  QTemporaryDir dir;
  test::writeFile(dir.filePath("f/.hidden"), QByteArray(10000, 'h'));
  test::writeFile(dir.filePath("f/pkg/inner"), QByteArray(100000, 'p'));
  QDir().mkpath(dir.filePath("big"));
  test::writeFile(dir.filePath("big/blob"), QByteArray(500000, 'b'));
  ::symlink(dir.filePath("big").toLocal8Bit().constData(), dir.filePath("f/link").toLocal8Bit().constData());
  struct stat a {
  }, b{};
  ::stat(dir.filePath("f/.hidden").toLocal8Bit().constData(), &a);
  ::stat(dir.filePath("f/pkg/inner").toLocal8Bit().constData(), &b);
  EXPECT_EQ(FolderSizeCache::measure(dir.filePath("f")), qint64(a.st_blocks + b.st_blocks) * 512);
  EXPECT_EQ(FolderSizeCache::measure(dir.filePath("missing")), 0);

  FolderSizeCache cache;
  QStringList started;
  QObject::connect(&cache, &FolderSizeCache::measurementStarted,
                   [&](const QString& p) { started.append(p); });
  cache.request(FileSystemService::makeItem(dir.filePath("f/.hidden")));
  EXPECT_TRUE(started.isEmpty());
  QList<FileItem> folders;
  for (int i = 0; i < 5; ++i) {
    QDir().mkpath(dir.filePath("d" + QString::number(i)));
    folders.append(FileSystemService::makeItem(dir.filePath("d" + QString::number(i))));
  }
  for (const FileItem& f : folders) cache.request(f);
  cache.request(folders[0]);
  EXPECT_EQ(started.size(), 3);
  EXPECT_EQ(cache.inFlightCount(), 3);
  ASSERT_TRUE(test::waitUntil([&] { return cache.sizes().size() == 5; }));
  EXPECT_EQ(started.mid(3), (QStringList{folders[4].url, folders[3].url}));
  EXPECT_EQ(cache.size(folders[2]), 0);
}

}  // namespace
}  // namespace navrillo
