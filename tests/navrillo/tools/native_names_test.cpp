// Names that are not UTF-8 in the file tools: the tree walk enters and reports them by their own
// bytes, and the share server's page links lead back to exactly the listed file, beside a neighbour
// whose name shows the same (photo\xe9.jpg and photo\xef\xbf\xbd.jpg, that is U+FFFD).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"
#include "tools/share_server.hpp"
#include "tools/support.hpp"
#include "tools/tree_walk.hpp"

namespace navrillo {
namespace {

void writeRaw(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path.toStdString();
  ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
  ::close(fd);
}

struct Neighbours {
  QTemporaryDir dir;
  QByteArray root = NativePath::encode(dir.filePath("Shared"));
  Neighbours() {
    ::mkdir(root.constData(), 0755);
    ::mkdir((root + "/album\xe9").constData(), 0755);
    writeRaw(root + "/photo\xe9.jpg", "latin1");
    writeRaw(root + "/photo\xef\xbf\xbd.jpg", "replacement");
    writeRaw(root + "/album\xe9/inner.txt", "inner");
  }
  // QTemporaryDir's own removal would miss the names that are not UTF-8.
  ~Neighbours() { FileSystemService::removeTree(dir.path()); }
};

TEST(NativeNames, TheTreeWalkEntersAndReportsEveryNameByItsBytes) {
  Neighbours n;
  QList<QByteArray> files;
  const TreeWalkResult r = walkTree(NativePath::decode(n.root), {}, [&](const TreeEntry& e) {
    if (e.type == TreeEntry::Type::file) {
      files.append(NativePath::encode(e.path));
      EXPECT_EQ(statEntry(e.path).size, e.size) << e.relative.toStdString();
    }
    return true;
  });
  EXPECT_TRUE(r.unreadable.isEmpty()) << r.unreadable.join(", ").toStdString();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (QList<QByteArray>{n.root + "/album\xe9/inner.txt", n.root + "/photo\xe9.jpg",
                                      n.root + "/photo\xef\xbf\xbd.jpg"}));
}

TEST(NativeNames, ShareLinksLeadToTheFileTheyList) {
  Neighbours n;
  LocalShareServer server;
  server.setListenAddress(QHostAddress::LocalHost);
  server.setPreferredPort(0);
  server.setAddressProvider([] { return std::optional<QString>("127.0.0.1"); });
  server.share({NativePath::decode(n.root)});
  ASSERT_TRUE(server.isRunning());
  const QString base =
      QStringLiteral("http://127.0.0.1:%1/%2/").arg(server.port()).arg(server.items().last().id);

  const QByteArray page = test::runServed("curl", {"-sS", "--max-time", "20", base});
  // Two rows that show the same name, each linking its own bytes.
  EXPECT_EQ(page.count(QByteArray("photo\xef\xbf\xbd.jpg</a>")), 2) << page.constData();
  EXPECT_TRUE(page.contains("<a href=\"photo%E9.jpg\">")) << page.constData();
  EXPECT_TRUE(page.contains("<a href=\"photo%EF%BF%BD.jpg\">")) << page.constData();
  EXPECT_TRUE(page.contains("<a href=\"album%E9/\">album\xef\xbf\xbd/</a>")) << page.constData();
  struct Case {
    const char* link;
    QByteArray body;
  } cases[] = {
      {"photo%E9.jpg", "latin1"}, {"photo%EF%BF%BD.jpg", "replacement"}, {"album%E9/inner.txt", "inner"}};
  for (const Case& c : cases)
    EXPECT_EQ(test::runServed("curl", {"-sS", "--max-time", "20", base + c.link}), c.body) << c.link;
  server.stop();
}

}  // namespace
}  // namespace navrillo
