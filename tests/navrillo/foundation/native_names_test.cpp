// Names that are not UTF-8: the path codec keeps every byte, and the file-system service lists,
// copies, moves, renames, duplicates and trashes exactly the entry that was listed, even beside a
// neighbour whose name shows the same (photo\xe9.jpg beside photo\xef\xbf\xbd.jpg, which is U+FFFD).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <functional>
#include <set>
#include <string>

#include "foundation/defaults.hpp"
#include "foundation/file_system.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/native_path.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// Checks that file names which are not UTF-8 survive as exact bytes, first in the path codec alone
// and then through the file-system service. The fixture builds a temporary tree holding two files
// whose names look the same when shown but differ in bytes. The tests hand decoded paths to the
// service, then look at the result through plain system calls on byte paths. The trash lies in the
// same tree, because the fixture points XDG_DATA_HOME there until teardown restores it.
TEST(NativePath, EveryByteStringComesBackAndOnlyEscapesShowAsReplacement) {
  struct Case {
    QByteArray bytes;
    QString shown;
  };
  const QString r = QString(QChar(0xFFFD));
  // One replacement character stands for one undecodable byte, not for one broken sequence: the
  // two bytes e2 82 show as two, the four bytes of f5 80 80 80 as four. Valid characters beside a
  // bad byte stay whole, as in the last row.
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"\xc3\xbc.txt", QString::fromUtf8("\xc3\xbc.txt")},          // ü
      {"\xf0\x9f\x93\xb7", QString::fromUtf8("\xf0\x9f\x93\xb7")},  // a 4-byte character
      {"photo\xe9.jpg", "photo" + r + ".jpg"},                      // Latin-1
      {"photo\xef\xbf\xbd.jpg", "photo" + r + ".jpg"},              // a real U+FFFD
      {"\xc0\x80", r + r},                                          // overlong NUL
      {"\xed\xa0\x80", r + r + r},                                  // an encoded surrogate
      {"\xe2\x82", r + r},                                          // cut short
      {"\x80\xbf", r + r},                                          // lone continuation bytes
      {"\xf5\x80\x80\x80", r + r + r + r},                          // past U+10FFFF
      {"\xf0\x9f\x93\xb7\xff", QString::fromUtf8("\xf0\x9f\x93\xb7") + r},
  };
  // The set holds decoded paths, not shown names. The Latin-1 row and the real U+FFFD row show the
  // same text, so only the decoded form can keep them apart, and a repeated insert would mean that
  // encoding could not tell which file was meant.
  std::set<std::u16string> seen;
  for (const Case& c : cases) {
    const QString path = NativePath::decode(c.bytes);
    EXPECT_EQ(NativePath::encode(path), c.bytes) << c.bytes.toHex().toStdString();
    EXPECT_EQ(NativePath::display(path), c.shown) << c.bytes.toHex().toStdString();
    EXPECT_EQ(NativePath::hasEscapes(path), NativePath::display(path) != path)
        << c.bytes.toHex().toStdString();
    EXPECT_TRUE(seen.insert(path.toStdU16String()).second) << "two byte strings, one path";
  }
  // Every single byte and every pair of bytes round-trips.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const QByteArray bytes{char(a), char(b)};
      ASSERT_EQ(NativePath::encode(NativePath::decode(bytes)), bytes) << bytes.toHex().toStdString();
    }
  // Text typed by a person is its UTF-8.
  EXPECT_EQ(NativePath::encode(QString::fromUtf8("K\xc3\xa4se")), QByteArray("K\xc3\xa4se"));
}

class NativeNamesTest : public ::testing::Test {
 protected:
  static inline const QByteArray kLatin1 = "photo\xe9.jpg";
  static inline const QByteArray kReplacement = "photo\xef\xbf\xbd.jpg";

  // The variable is set before a test calls the service, so trashed files land in data/Trash under
  // the temporary folder and not in the user's own trash. root_ must be filled before the first
  // raw(), which builds on it.
  void SetUp() override {
    saved_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    root_ = NativePath::encode(dir_.path());
    ::mkdir(raw("src").constData(), 0755);
    ::mkdir(raw("dest").constData(), 0755);
    // The contents differ in text and length (6 and 11 bytes), so a test can tell from either one
    // which file it reached.
    write(raw("src/" + kLatin1), "latin1");
    write(raw("src/" + kReplacement), "replacement");
  }
  void TearDown() override {
    // QTemporaryDir's own removal would miss the names that are not UTF-8.
    FileSystemService::removeTree(dir_.path());
    // A null array means the variable was not set at all, which only unsetting restores; a
    // variable that was set gets its old value back.
    if (saved_.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", saved_);
  }

  // Joins bytes without decoding the relative part, so expected locations do not depend on how the
  // codec treats the name under test. path() is the decoded counterpart, for calls into the
  // service.
  QByteArray raw(const QByteArray& relative) const { return root_ + '/' + relative; }
  QString path(const QByteArray& relative) const { return NativePath::decode(raw(relative)); }
  // Truncates a file that exists already, and needs its parent folder to exist. A failed assertion
  // here leaves only this helper; the calling test runs on.
  static void write(const QByteArray& at, const QByteArray& bytes) {
    const int fd = ::open(at.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << at.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
  }
  // Gives a marker text for a file that cannot be opened, so a comparison with the expected
  // content fails and prints it. One read of at most 4096 bytes is enough for the small files used
  // here.
  static QByteArray read(const QByteArray& at) {
    QByteArray out(4096, '\0');
    const int fd = ::open(at.constData(), O_RDONLY);
    if (fd < 0) return "(missing)";
    const ssize_t n = ::read(fd, out.data(), size_t(out.size()));
    ::close(fd);
    out.truncate(n < 0 ? 0 : n);
    return out;
  }
  // The names in a folder, as the system lists them.
  static std::set<QByteArray> namesIn(const QByteArray& folder) {
    // Stays empty when the folder cannot be opened, so a count of 0 says that the name is not
    // there, not that the folder exists.
    std::set<QByteArray> out;
    if (DIR* d = ::opendir(folder.constData())) {
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.insert(QByteArray(e->d_name));
      ::closedir(d);
    }
    return out;
  }

  QTemporaryDir dir_;
  QByteArray root_;
  QByteArray saved_;
};

TEST_F(NativeNamesTest, TheListingHoldsTwoItemsThatNameTheirOwnBytes) {
  const auto list = FileSystemService::contents(path("src"), false);
  ASSERT_TRUE(list) << list.error().localizedDescription().toStdString();
  ASSERT_EQ(list->size(), 2);
  const FileItem& a = list->at(0);
  const FileItem& b = list->at(1);
  EXPECT_FALSE(a == b);
  EXPECT_NE(qHash(a), qHash(b));
  // Both show the same, each names its own file.
  EXPECT_EQ(a.name, QString::fromUtf8("photo\xef\xbf\xbd.jpg"));
  EXPECT_EQ(b.name, a.name);
  // Compared as a set, since two items with the same shown name give no order to rely on.
  const std::set<QByteArray> urls{NativePath::encode(a.url), NativePath::encode(b.url)};
  EXPECT_EQ(urls, (std::set<QByteArray>{raw("src/" + kLatin1), raw("src/" + kReplacement)}));
  for (const FileItem& i : *list) {
    EXPECT_EQ(FileSystemService::makeItem(i.url), i);
    EXPECT_EQ(FileSystemService::makeItem(i.url).size, i.size);
    // Ties the size in the listing to the file behind the url: 6 bytes for one, 11 for the other.
    // An item carrying its neighbour's size fails, and so does a url that opens nothing, as the
    // marker is 9 bytes long.
    EXPECT_EQ(i.size, read(NativePath::encode(i.url)).size());
  }
  // A folder whose own name is not UTF-8 lists its contents.
  ::mkdir(raw("src/album\xe9").constData(), 0755);
  write(raw("src/album\xe9/inner.txt"), "i");
  const auto inner = FileSystemService::contents(path("src/album\xe9"), false);
  ASSERT_TRUE(inner) << inner.error().localizedDescription().toStdString();
  ASSERT_EQ(inner->size(), 1);
  EXPECT_EQ(NativePath::encode(inner->first().url), raw("src/album\xe9/inner.txt"));
  EXPECT_GT(FolderSizeCache::measure(path("src/album\xe9")), 0);
}

// Runs each operation once per name, on folders built afresh, with the lookalike neighbour always
// present. A service that went by the shown name could take the wrong file, which the checks on
// content and on the neighbour would reveal.
TEST_F(NativeNamesTest, EachOperationActsOnExactlyTheChosenEntry) {
  struct Operation {
    const char* what;
    std::function<FsResult<void>(const QString& chosen)> run;
    // Where the chosen entry's content must be afterwards (the source folder loses it unless kept).
    std::function<QByteArray(const QByteArray& chosenName)> landed;
    bool sourceKept;
  };
  // The duplicate's expected name is cut in bytes: dropping the 4 of ".jpg" from the 10-byte
  // Latin-1 name leaves "photo" and e9, to which " copy.jpg" is added.
  const Operation operations[] = {
      {"copy", [&](const QString& c) { return FileSystemService::copy({c}, path("dest")); },
       [&](const QByteArray& n) { return raw("dest/" + n); }, true},
      {"move", [&](const QString& c) { return FileSystemService::move({c}, path("dest")); },
       [&](const QByteArray& n) { return raw("dest/" + n); }, false},
      {"rename",
       [&](const QString& c) -> FsResult<void> {
         // The success value of rename is dropped so that its result fits the common signature; an
         // error is passed on.
         auto r = FileSystemService::rename(c, "renamed.jpg");
         if (!r) return std::unexpected(r.error());
         return {};
       },
       [&](const QByteArray&) { return raw("src/renamed.jpg"); }, false},
      {"duplicate", [&](const QString& c) { return FileSystemService::duplicate({c}); },
       [&](const QByteArray& n) { return raw("src/" + n.left(n.size() - 4) + " copy.jpg"); }, true},
      {"trash", [&](const QString& c) { return FileSystemService::moveToTrash({c}); },
       [&](const QByteArray& n) { return raw("data/Trash/files/" + n); }, false},
  };
  const std::pair<QByteArray, QByteArray> choices[] = {{kLatin1, "latin1"}, {kReplacement, "replacement"}};
  for (const Operation& op : operations) {
    for (const auto& [chosen, content] : choices) {
      SCOPED_TRACE(std::string(op.what) + " of " + chosen.toHex().toStdString());
      // Clearing data empties the trash too. Otherwise an entry left by an earlier round could
      // already hold the name that the trash case expects.
      for (const char* folder : {"src", "dest", "data"}) FileSystemService::removeTree(path(folder));
      ::mkdir(raw("src").constData(), 0755);
      ::mkdir(raw("dest").constData(), 0755);
      write(raw("src/" + kLatin1), "latin1");
      write(raw("src/" + kReplacement), "replacement");
      const QByteArray other = chosen == kLatin1 ? kReplacement : kLatin1;

      // The entry as the listing gives it, as the user chose it.
      const auto list = FileSystemService::contents(path("src"), false);
      ASSERT_TRUE(list);
      // Stays empty if no listed item encodes to the chosen bytes, and the assertion after the
      // loop then stops the test before an operation gets an empty path.
      QString url;
      for (const FileItem& i : *list)
        if (NativePath::encode(i.url) == raw("src/" + chosen)) url = i.url;
      ASSERT_FALSE(url.isEmpty());

      const auto r = op.run(url);
      ASSERT_TRUE(r) << r.error().localizedDescription().toStdString();
      EXPECT_EQ(read(op.landed(chosen)), content);
      EXPECT_EQ(read(raw("src/" + other)), chosen == kLatin1 ? "replacement" : "latin1");
      EXPECT_EQ(namesIn(raw("src")).count(chosen), op.sourceKept ? 1u : 0u);
      // Shows that copy and move did not bring the neighbour along; the other operations do not
      // target dest.
      EXPECT_EQ(namesIn(raw("dest")).count(other), 0u);
    }
  }
}

TEST_F(NativeNamesTest, TheTrashRecordsTheOriginalBytes) {
  ASSERT_TRUE(FileSystemService::moveToTrash({path("src/" + kLatin1)}));
  const QByteArray info = read(raw("data/Trash/info/" + kLatin1 + ".trashinfo"));
  // The slash is exempt from percent-encoding, so the separators stay readable while the byte e9
  // becomes %E9.
  EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + raw("src/" + kLatin1).toPercentEncoding("/") + "\n"))
      << info.toStdString();
  EXPECT_TRUE(info.contains("%E9.jpg\nDeletionDate=")) << info.toStdString();
  // A second item of the same name takes another name in the trash; neither replaces the other.
  write(raw("src/" + kLatin1), "again");
  ASSERT_TRUE(FileSystemService::moveToTrash({path("src/" + kLatin1)}));
  // The first file must still read "latin1", not "again". The two counts below then show that the
  // second file was kept as well, with its own info entry.
  EXPECT_EQ(read(raw("data/Trash/files/" + kLatin1)), "latin1");
  EXPECT_EQ(namesIn(raw("data/Trash/files")).size(), 2u);
  EXPECT_EQ(namesIn(raw("data/Trash/info")).size(), 2u);
}

}  // namespace
}  // namespace navrillo
