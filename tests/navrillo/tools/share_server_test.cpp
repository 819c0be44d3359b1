#include "tools/share_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "test_output.hpp"
#include "tools/support.hpp"

namespace navrillo {
namespace {

// A server on 127.0.0.1 (an ephemeral port unless a test asks otherwise) whose links use loopback.
struct Served {
  QTemporaryDir dir;
  QString shared = dir.filePath("Shared Stuff");
  LocalShareServer server;

  Served() {
    server.setListenAddress(QHostAddress::LocalHost);
    server.setPreferredPort(0);
    server.setAddressProvider([] { return std::optional<QString>("127.0.0.1"); });
    QDir().mkpath(shared);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }
  SharedItem shareOne(const QString& path) {
    server.share({path});
    return server.items().last();
  }
};

// One raw exchange: sends `request`, collects everything until the server closes (bounded).
struct Raw {
  QTcpSocket socket;
  QByteArray received;
  bool closed = false;
  Raw(quint16 port, const QByteArray& request) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
  }
  bool waitClosed(int boundMs = 10000) {
    return test::waitUntil([this] { return closed; }, boundMs);
  }
  QByteArray status() const { return received.left(received.indexOf("\r\n")); }
  QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
};

// 127.0.0.n: every address of 127.0.0.0/8 is this machine's, so loopback clients can come from many.
QByteArray loopbackHost(int n) {
  return "127.0.0." + QByteArray::number(n);
}

// A blocking client socket from `from` to the server on 127.0.0.1, for clients on threads of their
// own (the server answers on this thread's event loop). Receives wait at most `boundMs` each.
struct RawFrom {
  int fd = -1;
  RawFrom(const QByteArray& from, quint16 port, const QByteArray& request = {}, int boundMs = 20000) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.constData(), &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const timeval bound{boundMs / 1000, (boundMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    if (!request.isEmpty()) (void)::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
  }
  ~RawFrom() {
    if (fd >= 0) ::close(fd);
  }
  RawFrom(const RawFrom&) = delete;
  RawFrom& operator=(const RawFrom&) = delete;
  // Whether the server closed the connection within `boundMs` (the event loop runs meanwhile).
  bool closedBy(int boundMs = 10000) const {
    return test::waitUntil(
        [&] {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 0) <= 0) return false;
          char c;
          return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        },
        boundMs);
  }
  // Reads until the server closes or a receive waits out its bound; the byte count.
  qint64 drain() const {
    static char sink[1 << 16];
    qint64 total = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return total;
      total += n;
    }
  }
};

QByteArray fetch(quint16 port, const QByteArray& target, const QByteArray& method = "GET") {
  Raw raw(port, method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(raw.waitClosed()) << target.constData();
  return raw.received;
}

QByteArray statusOf(quint16 port, const QByteArray& target, const QByteArray& method = "GET") {
  const QByteArray r = fetch(port, target, method);
  return r.left(r.indexOf("\r\n"));
}

TEST(ShareServer, RoutesStatusesAndRefusesEscapes) {
  Served s;
  test::writeFile(s.shared + "/a/inner.txt", "inner");
  test::writeFile(s.shared + "/b/x.txt", "bee");
  test::writeFile(s.shared + "/.git/config", "secret");
  test::writeFile(s.dir.filePath("outside.txt"), "outside");
  QFile::link(s.dir.filePath("outside.txt"), s.shared + "/out-link");
  QFile::link(s.shared + "/b/x.txt", s.shared + "/in-link");
  QFile::link(s.shared + "/.git", s.shared + "/git-link");
  const SharedItem item = s.shareOne(s.shared);
  ASSERT_TRUE(s.server.isRunning());
  const quint16 port = s.server.port();
  const QByteArray t = "/" + item.id.toLatin1();
  const struct {
    QByteArray target;
    QByteArray method;
    QByteArray status;
  } cases[] = {
      {t + "/", "GET", "HTTP/1.1 200 OK"},
      {t + "/?q=1&x", "GET", "HTTP/1.1 200 OK"},
      {t + "/a/inner.txt", "GET", "HTTP/1.1 200 OK"},
      {t + "/a", "GET", "HTTP/1.1 301 Moved Permanently"},
      {t, "GET", "HTTP/1.1 301 Moved Permanently"},
      {t + "/", "HEAD", "HTTP/1.1 405 Method Not Allowed"},
      {t + "/", "POST", "HTTP/1.1 405 Method Not Allowed"},
      {t + "/", "get", "HTTP/1.1 405 Method Not Allowed"},
      {"/", "GET", "HTTP/1.1 404 Not Found"},
      {"/0123456789abcdef01234567/", "GET", "HTTP/1.1 404 Not Found"},
      {t + "/a/..", "GET", "HTTP/1.1 403 Forbidden"},
      {t + "/%2e%2e/", "GET", "HTTP/1.1 403 Forbidden"},
      {t + "/a%2F..%2F..%2F..%2Fetc%2Fpasswd", "GET", "HTTP/1.1 403 Forbidden"},
      {t + "/a%2F..%2Fb%2Fx.txt", "GET", "HTTP/1.1 200 OK"},
      {t + "/out-link", "GET", "HTTP/1.1 403 Forbidden"},
      {t + "/in-link", "GET", "HTTP/1.1 200 OK"},
      {t + "/.git/config", "GET", "HTTP/1.1 404 Not Found"},
      {t + "/git-link/config", "GET", "HTTP/1.1 404 Not Found"},
      {t + "/a/inner.txt%00.png", "GET", "HTTP/1.1 404 Not Found"},
      {t + "/missing", "GET", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusOf(port, c.target, c.method), c.status) << c.target.constData();

  const QByteArray head = fetch(port, t + "/", "HEAD");
  EXPECT_TRUE(head.contains("\r\nContent-Length: 22\r\n"));
  EXPECT_TRUE(head.endsWith("\r\n\r\n405 Method Not Allowed"));
  EXPECT_TRUE(fetch(port, "/").endsWith("404 Not Found"));
  EXPECT_TRUE(fetch(port, t + "/a").contains("\r\nLocation: " + t + "/a/\r\n"));

  // A shared file answers at its token; a segment below it is not found.
  const SharedItem file = s.shareOne(s.dir.filePath("outside.txt"));
  const QByteArray ft = "/" + file.id.toLatin1();
  EXPECT_EQ(statusOf(port, ft), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusOf(port, ft + "/more"), "HTTP/1.1 404 Not Found");
}

TEST(ShareServer, DownloadsHaveTheirHeadersAndExactBytes) {
  Served s;
  QByteArray data(600 * 1024 + 3, Qt::Uninitialized);
  for (int i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
  const QString name = s.shared + "/it's a file.TXT";
  test::writeFile(name, data);
  test::writeFile(s.shared + "/empty.bin", "");
  const SharedItem item = s.shareOne(s.shared);
  const QString headers = s.dir.filePath("headers"), out = s.dir.filePath("body");
  int code = -1;
  test::runServed("curl",
                  {"-sS", "--max-time", "30", "-D", headers, "-o", out,
                   s.base() + "/" + item.id + "/it%27s%20a%20file.TXT"},
                  &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(test::readFile(out), data);
  EXPECT_EQ(test::readFile(headers),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(data.size()) +
                "\r\nConnection: close\r\nCache-Control: no-store\r\nContent-Disposition: attachment; "
                "filename*=UTF-8''it's%20a%20file.TXT\r\n\r\n");
  const QByteArray empty = fetch(s.server.port(), "/" + item.id.toLatin1() + "/empty.bin");
  EXPECT_TRUE(empty.contains("Content-Length: 0\r\n"));
  EXPECT_TRUE(empty.endsWith("\r\n\r\n"));
  EXPECT_TRUE(empty.contains("Content-Type: application/octet-stream\r\n"));
  EXPECT_EQ(s.server.items().first().downloads, 2);
}

// A file far larger than the socket buffers goes out whole and byte-exact, also to requests that ask
// for a range (every request gets the whole file, as a plain 200), and a client that hangs up part
// way through ends only its own download.
TEST(ShareServer, LargeFilesArriveWholeAndExactWhateverRangeIsAsked) {
  Served s;
  QByteArray data(64 * 1024 * 1024 + 5, Qt::Uninitialized);
  quint32 x = 2463534242u;  // xorshift: no block of the file repeats another
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  test::writeFile(s.shared + "/large.bin", data);
  const SharedItem item = s.shareOne(s.shared);
  const QString link = s.base() + "/" + item.id + "/large.bin";
  const QString headers = s.dir.filePath("headers"), out = s.dir.filePath("body");
  const QString ranges[] = {QString(),         "bytes=0-0", "bytes=1000-2000",
                            "bytes=67108000-", "bytes=-5",  "bytes=5-1,9-3"};
  for (const QString& range : ranges) {
    QStringList args = {"-sS", "--max-time", "60", "-D", headers, "-o", out, link};
    if (!range.isEmpty())
      args << "-H"
           << "Range: " + range;
    int code = -1;
    test::runServed("curl", args, &code);
    ASSERT_EQ(code, 0) << range.toStdString();
    const QByteArray head = test::readFile(headers);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n")) << range.toStdString();
    EXPECT_TRUE(head.contains("\r\nContent-Length: 67108869\r\n")) << range.toStdString();
    EXPECT_FALSE(head.contains("Content-Range")) << range.toStdString();
    EXPECT_TRUE(test::readFile(out) == data) << range.toStdString();
  }

  // Hanging up after the first mebibyte, politely and with a reset.
  for (const bool reset : {false, true}) {
    RawFrom early(loopbackHost(1), s.server.port(),
                  "GET /" + item.id.toLatin1() + "/large.bin HTTP/1.1\r\n\r\n");
    ASSERT_GE(early.fd, 0);
    QByteArray got;
    std::atomic<bool> read{false};
    std::thread reader([&] {
      char buffer[1 << 16];
      while (got.size() < (1 << 20)) {
        const ssize_t n = ::recv(early.fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, n);
      }
      read = true;
    });
    test::waitUntil([&] { return read.load(); }, 30000);  // each receive is bounded, so `read` comes
    reader.join();
    ASSERT_GE(got.size(), 1 << 20);
    const qsizetype body = got.indexOf("\r\n\r\n") + 4;
    EXPECT_EQ(got.mid(body), data.left(got.size() - body));
    if (reset) {
      const linger now{1, 0};
      ::setsockopt(early.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(early.fd);
    early.fd = -1;
    EXPECT_TRUE(test::waitUntil([&] { return s.server.activeConnectionCount() == 0; }, 20000)) << reset;
  }
  int code = -1;
  test::runServed("curl", {"-sS", "--max-time", "60", "-o", out, link}, &code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(test::readFile(out) == data);
  EXPECT_EQ(s.server.items().first().downloads, qint64(std::size(ranges)) + 3);
}

TEST(ShareServer, FolderPagesAndAWgetMirror) {
  Served s;
  test::writeFile(s.shared + "/file10", "ten");
  test::writeFile(s.shared + "/file2", "two");
  test::writeFile(s.shared + "/a<b\"&c;d.txt", "odd");
  test::writeFile(s.shared + "/.hidden", "no");
  test::writeFile(s.shared + "/Sub Folder/deep/leaf.bin", QByteArray(300000, 'L'));
  test::writeFile(s.shared + "/Sub Folder/ünï.txt", "utf");
  const SharedItem item = s.shareOne(s.shared);
  Raw raw(s.server.port(),
          "\r\n\r\nGET /" + item.id.toLatin1() + "/ HTTP/1.1\r\n\r\n");  // leading empty lines
  ASSERT_TRUE(raw.waitClosed());
  const QByteArray body = raw.body();
  EXPECT_TRUE(
      body.startsWith("<!doctype html><html><head><meta charset=\"utf-8\">\n<meta name=\"viewport\""));
  EXPECT_TRUE(body.contains("<title>Shared Stuff</title>"));
  EXPECT_TRUE(body.contains("<p>/" + item.id.toLatin1() + "</p>"));
  EXPECT_FALSE(body.contains("../"));  // no parent row at the root
  EXPECT_FALSE(body.contains("hidden"));
  EXPECT_LT(body.indexOf("file2"), body.indexOf("file10"));
  EXPECT_TRUE(body.contains("<a href=\"a%3Cb%22&c%3Bd.txt\">a&lt;b&quot;&amp;c;d.txt</a>"));
  EXPECT_TRUE(body.contains("<a href=\"Sub%20Folder/\">Sub Folder/</a></td><td></td>"));
  EXPECT_TRUE(body.contains("<td>3 bytes</td>"));
  const QByteArray subPage = fetch(s.server.port(), "/" + item.id.toLatin1() + "/Sub%20Folder/");
  EXPECT_TRUE(subPage.contains("<tr><td colspan=\"2\"><a href=\"../\">../</a></td></tr>"));
  EXPECT_TRUE(subPage.contains("<p>/" + item.id.toLatin1() + "/Sub Folder</p>"));
  EXPECT_TRUE(subPage.contains("<h1>Shared Stuff</h1>"));

  // wget follows the page links; the mirror equals the shared tree byte for byte (pages aside).
  const QString mirror = s.dir.filePath("mirror");
  int code = -1;
  test::runServed("wget",
                  {"-q", "-r", "-np", "-nH", "--cut-dirs=1", "-T", "20", "-P", mirror, "-R", "index.html*",
                   s.base() + "/" + item.id + "/"},
                  &code);
  EXPECT_EQ(code, 0);
  test::run("find", {mirror, "-name", "index.html*", "-delete"});
  int diff = -1;
  const QByteArray out = test::run("diff", {"-r", "-x", ".*", s.shared, mirror}, &diff);
  EXPECT_EQ(diff, 0) << out.constData();

  // Chromium renders the page (kept under the build folder for a person to look at).
  const QString shot = navrillo_test_output() + "/share-listing.png";
  QDir().mkpath(navrillo_test_output());
  QFile::remove(shot);
  test::runServed(
      "chromium",
      {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
       "--disable-component-update", "--disable-sync", "--user-data-dir=" + s.dir.filePath("chromium"),
       "--window-size=900,500", "--screenshot=" + shot, s.base() + "/" + item.id + "/"},
      nullptr, 90000);
  EXPECT_GT(QFileInfo(shot).size(), 5000);
}

TEST(ShareServer, SlowAndStuckClientsAreCutWithoutHoldingOthers) {
  Served s;
  s.server.setRequestTimeout(300);
  s.server.setStallTimeout(800);
  QFile big(s.shared + "/big.bin");
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.resize(256LL * 1024 * 1024);  // sparse: more than any socket buffer holds
  big.close();
  test::writeFile(s.shared + "/small.txt", "small");
  const SharedItem item = s.shareOne(s.shared);
  const quint16 port = s.server.port();

  Raw slow(port, "GET /" + item.id.toLatin1() + "/small.txt");  // never ends its line
  Raw longLine(port, "GET /" + QByteArray(9000, 'a'));
  ASSERT_TRUE(slow.waitClosed());
  EXPECT_TRUE(slow.received.isEmpty());
  ASSERT_TRUE(longLine.waitClosed());
  EXPECT_TRUE(longLine.received.isEmpty());

  // A client that asks for a large file and never reads it.
  QTcpSocket stuck;
  bool stuckClosed = false;
  QObject::connect(&stuck, &QTcpSocket::disconnected, [&] { stuckClosed = true; });
  stuck.setReadBufferSize(1);
  stuck.connectToHost(QHostAddress::LocalHost, port);
  stuck.write("GET /" + item.id.toLatin1() + "/big.bin HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(test::waitUntil([&] { return s.server.items().first().downloads == 1; }));
  EXPECT_EQ(fetch(port, "/" + item.id.toLatin1() + "/small.txt").right(5),
            "small");  // others are served meanwhile
  ASSERT_TRUE(test::waitUntil([&] { return s.server.activeConnectionCount() == 0; }, 20000));
  stuck.setReadBufferSize(0);
  test::waitUntil([&] { return stuckClosed; }, 10000);
  stuck.readAll();
  EXPECT_TRUE(stuckClosed);
}

// Strangers cannot hold the server shut: one without a link who keeps reconnecting and sending
// nothing, and 32 readers that ask for a file and then take no bytes, each from addresses of their
// own, beside one real download, which completes. One address never holds more than its share.
TEST(ShareServer, NeitherSilentNorStalledClientsKeepARealDownloadOut) {
  Served s;
  s.server.setMinimumRate(1 << 20, 500);
  constexpr qint64 kSize = 64LL * 1024 * 1024;  // sparse; more than the socket buffers hold
  {
    QFile big(s.shared + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.resize(kSize);
  }
  const SharedItem item = s.shareOne(s.shared);
  const quint16 port = s.server.port();
  const QByteArray get = "GET /" + item.id.toLatin1() + "/big.bin HTTP/1.1\r\n\r\n";

  // One address: at most its share of the slots, however many it opens.
  {
    std::vector<std::unique_ptr<RawFrom>> greedy;
    for (int i = 0; i < LocalShareServer::kMaxConnections; ++i)
      greedy.push_back(std::make_unique<RawFrom>(loopbackHost(3), port));
    ASSERT_TRUE(test::waitUntil(
        [&] { return s.server.activeConnectionCount() == LocalShareServer::kMaxPerAddress; }));
    EXPECT_TRUE(greedy.back()->closedBy());
    EXPECT_EQ(s.server.activeConnectionCount(), LocalShareServer::kMaxPerAddress);
  }
  ASSERT_TRUE(test::waitUntil([&] { return s.server.activeConnectionCount() == 0; }));

  // The slots full of readers that asked for the file and take no bytes.
  std::vector<std::unique_ptr<RawFrom>> stalled;
  for (int i = 0; i < LocalShareServer::kMaxConnections; ++i)
    stalled.push_back(std::make_unique<RawFrom>(loopbackHost(10 + i), port, get));
  ASSERT_TRUE(test::waitUntil(
      [&] { return s.server.items().first().downloads >= LocalShareServer::kMaxConnections; }));

  std::atomic<bool> stop = false;
  std::atomic<int> reconnects = 0;
  std::thread stranger([&] {
    while (!stop) {
      RawFrom silent(loopbackHost(4), port, {}, 200);
      if (silent.fd < 0) continue;
      ++reconnects;
      char c;
      while (!stop && ::recv(silent.fd, &c, 1, 0) < 0 && (errno == EAGAIN || errno == EINTR)) {
      }
    }
  });
  std::atomic<qint64> received = -1;
  std::thread real([&] {
    // Until it is let in: a refused attempt is closed at once and tried again.
    while (!stop && received.load() <= kSize) {
      RawFrom download(loopbackHost(1), port, get);
      const qint64 n = download.drain();
      if (n > received) received = n;
      if (received.load() <= kSize) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Well within the time a stalled reader could otherwise hold its slot.
  const bool finished = test::waitUntil([&] { return received.load() > kSize; }, 20000);
  stop = true;
  stranger.join();
  real.join();
  stalled.clear();
  EXPECT_TRUE(finished);
  EXPECT_GT(reconnects.load(), 0);
  EXPECT_GT(received.load(), kSize);  // the head and every byte
}

// A folder's page lists what its links would serve: a link out of the share, to a hidden entry or
// to nothing is left out, as are entries that are neither folders nor files.
TEST(ShareServer, FolderPagesLeaveOutLinksThatWouldBeRefused) {
  Served s;
  test::writeFile(s.shared + "/kept.txt", "kept");
  test::writeFile(s.shared + "/.private/key", "secret");
  test::writeFile(s.dir.filePath("outside.txt"), QByteArray(123457, 'o'));
  QFile::link(s.dir.filePath("outside.txt"), s.shared + "/out-link");
  QFile::link(s.dir.path(), s.shared + "/out-folder");
  QFile::link(s.shared + "/.private", s.shared + "/hidden-link");
  QFile::link(s.shared + "/gone", s.shared + "/dangling");
  QFile::link(s.shared + "/kept.txt", s.shared + "/in-link");
  test::Fifo pipe(s.shared + "/pipe");
  ASSERT_TRUE(pipe.made);
  const SharedItem item = s.shareOne(s.shared);
  const QByteArray page = fetch(s.server.port(), "/" + item.id.toLatin1() + "/");
  ASSERT_TRUE(page.startsWith("HTTP/1.1 200 OK"));
  EXPECT_TRUE(page.contains(">kept.txt</a>"));
  EXPECT_TRUE(page.contains(">in-link</a>"));
  for (const char* left : {"out-link", "out-folder", "hidden-link", "dangling", "pipe", "123.5 KB"})
    EXPECT_FALSE(page.contains(left)) << left;
}

TEST(ShareServer, AFileThatChangesSizeWhileStreamingEndsTheConnection) {
  Served s;
  const QString path = s.shared + "/growing.bin";
  test::writeFile(path, QByteArray(64 * 1024 * 1024, 'g'));
  const SharedItem item = s.shareOne(s.shared);
  Raw raw(s.server.port(), "GET /" + item.id.toLatin1() + "/growing.bin HTTP/1.1\r\n\r\n");
  raw.socket.setReadBufferSize(1);
  ASSERT_TRUE(test::waitUntil([&] { return s.server.items().first().downloads == 1; }));
  test::waitUntil([] { return false; }, 200);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.resize(1024);
  f.close();
  raw.socket.setReadBufferSize(0);
  raw.received += raw.socket.readAll();
  ASSERT_TRUE(raw.waitClosed(20000));
  EXPECT_TRUE(raw.received.contains("Content-Length: 67108864\r\n"));
  EXPECT_LT(raw.body().size(), 64 * 1024 * 1024);
}

TEST(ShareServer, ConnectionCapRemovalAndStopCutConnections) {
  Served s;
  QFile big(s.shared + "/big.bin");
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.resize(256LL * 1024 * 1024);
  big.close();
  const QString other = s.dir.filePath("other.bin");
  QFile::copy(s.shared + "/big.bin", other);
  const SharedItem a = s.shareOne(s.shared);
  const SharedItem b = s.shareOne(other);
  const quint16 port = s.server.port();

  // Every slot held by connections that send nothing, from enough addresses to fill them: a
  // newcomer still gets in, in the place of the one that waited longest.
  s.server.setRequestTimeout(300000);
  std::vector<std::unique_ptr<RawFrom>> silent;
  for (int i = 0; i < LocalShareServer::kMaxConnections; ++i)
    silent.push_back(
        std::make_unique<RawFrom>(loopbackHost(10 + i / LocalShareServer::kMaxPerAddress), port));
  ASSERT_TRUE(
      test::waitUntil([&] { return s.server.activeConnectionCount() == LocalShareServer::kMaxConnections; }));
  Raw served(port, "GET /" + a.id.toLatin1() + "/ HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(served.waitClosed());
  EXPECT_EQ(served.status(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(silent.front()->closedBy());
  EXPECT_FALSE(silent.back()->closedBy(0));
  silent.clear();
  ASSERT_TRUE(test::waitUntil([&] { return s.server.activeConnectionCount() == 0; }));

  Raw downA(port, "GET /" + a.id.toLatin1() + "/big.bin HTTP/1.1\r\n\r\n");
  Raw downB(port, "GET /" + b.id.toLatin1() + " HTTP/1.1\r\n\r\n");
  downA.socket.setReadBufferSize(1);
  downB.socket.setReadBufferSize(1);
  ASSERT_TRUE(test::waitUntil(
      [&] { return s.server.items()[0].downloads == 1 && s.server.items()[1].downloads == 1; }));
  s.server.remove(a);
  EXPECT_EQ(s.server.activeConnectionCount(), 1);  // only b's transfer goes on
  EXPECT_TRUE(s.server.isRunning());
  s.server.stop();
  EXPECT_EQ(s.server.activeConnectionCount(), 0);
  EXPECT_FALSE(s.server.isRunning());
  EXPECT_EQ(s.server.port(), 0);
  EXPECT_EQ(s.server.items().size(), 1);  // items survive a stop
}

// curl fetching one link into a file; `freeze` stops it (SIGSTOP), so it takes no more bytes.
struct Curl {
  QProcess process;
  QString out;
  Curl(const QString& url, const QString& outPath) : out(outPath) {
    process.start("curl", {"-sS", "--max-time", "60", "-o", out, url});
    process.waitForStarted(10000);
  }
  ~Curl() {
    thaw();
    process.kill();
    process.waitForFinished(5000);
  }
  void freeze() { ::kill(pid_t(process.processId()), SIGSTOP); }
  void thaw() {
    if (process.state() != QProcess::NotRunning) ::kill(pid_t(process.processId()), SIGCONT);
  }
  // Thaws and waits (bounded) for the end; the exit code, or -1 when it did not end.
  int finish() {
    thaw();
    if (!test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  qint64 received() const { return QFileInfo(out).size(); }
};

// Established TCP connections on loopback with `port` at either end, as the kernel lists them: a
// connection the server cut is gone even while its client is frozen and reads nothing.
int establishedOn(quint16 port) {
  QFile table("/proc/net/tcp");
  if (!table.open(QIODevice::ReadOnly)) return -1;
  const QByteArray hex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  // The table comes in several reads, between which another process's sockets can make a line come
  // twice: each socket counts once.
  QSet<QByteArray> open;
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() > 9 && f[3] == "01" && (f[1].endsWith(":" + hex) || f[2].endsWith(":" + hex)))
      open.insert(f[9]);
  }
  return int(open.size());
}

TEST(ShareServer, FrozenClientsNeitherHoldTheServerNorOutliveTheirShare) {
  auto s = std::make_unique<Served>();
  constexpr qint64 kSize = 256LL * 1024 * 1024;  // sparse; far more than the socket buffers hold
  for (const QString& path : {s->shared + "/big.bin", s->dir.filePath("other.bin")}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.resize(kSize);
  }
  test::writeFile(s->shared + "/small.txt", "small");
  const SharedItem a = s->shareOne(s->shared);
  const SharedItem b = s->shareOne(s->dir.filePath("other.bin"));
  const QString linkA = s->base() + "/" + a.id + "/big.bin", linkB = s->base() + "/" + b.id + "/";
  const auto downloadsOf = [&](const SharedItem& item) {
    for (const SharedItem& i : s->server.items())
      if (i.id == item.id) return i.downloads;
    return qint64(-1);
  };

  // Two transfers frozen mid-way: the GUI thread still serves others; removing one share cuts only
  // its own transfer, the other one completes once its client reads again.
  Curl toA(linkA, s->dir.filePath("a.out")), toB(linkB, s->dir.filePath("b.out"));
  ASSERT_TRUE(test::waitUntil([&] { return downloadsOf(a) == 1 && downloadsOf(b) == 1; }));
  toA.freeze();
  toB.freeze();
  EXPECT_EQ(fetch(s->server.port(), "/" + a.id.toLatin1() + "/small.txt").right(5), "small");
  const quint16 port = s->server.port();
  s->server.remove(a);
  EXPECT_TRUE(test::waitUntil([&] { return s->server.activeConnectionCount() == 1; }));
  EXPECT_TRUE(test::waitUntil([&] { return establishedOn(port) == 2; }));  // b's, seen from both ends
  EXPECT_NE(toA.finish(), 0);
  EXPECT_LT(toA.received(), kSize);
  EXPECT_EQ(toB.finish(), 0);
  EXPECT_EQ(toB.received(), kSize);

  // A client frozen for longer than the stall time-out is cut without any call.
  s->server.setStallTimeout(800);
  {
    Curl stalled(linkB, s->dir.filePath("stalled.out"));
    ASSERT_TRUE(test::waitUntil([&] { return downloadsOf(b) == 2; }));
    stalled.freeze();
    EXPECT_TRUE(test::waitUntil([&] { return s->server.activeConnectionCount() == 0; }));
    EXPECT_TRUE(test::waitUntil([&] { return establishedOn(port) == 0; }));
    EXPECT_NE(stalled.finish(), 0);
  }

  // Stopping the server with a frozen transfer returns with nothing left, and the client's
  // connection is gone when it wakes up.
  // The stall time-out now lies beyond the test's own time limit: only the cut can end these.
  s->server.setStallTimeout(300000);
  Curl frozen(linkB, s->dir.filePath("frozen.out"));
  ASSERT_TRUE(test::waitUntil([&] { return downloadsOf(b) == 3; }));
  frozen.freeze();
  s->server.stop();
  EXPECT_EQ(s->server.activeConnectionCount(), 0);
  EXPECT_FALSE(s->server.isRunning());
  EXPECT_TRUE(test::waitUntil([&] { return establishedOn(port) == 0; }));
  EXPECT_NE(frozen.finish(), 0);
  EXPECT_LT(frozen.received(), kSize);

  // Destroying the server under a frozen transfer ends that transfer too.
  s->server.start();
  Curl last(s->base() + "/" + b.id + "/", s->dir.filePath("last.out"));
  ASSERT_TRUE(test::waitUntil([&] { return downloadsOf(b) == 4; }));
  last.freeze();
  const quint16 lastPort = s->server.port();
  const QString keep = s->dir.filePath("last.out");
  s->dir.setAutoRemove(false);
  s.reset();
  EXPECT_TRUE(test::waitUntil([&] { return establishedOn(lastPort) == 0; }));
  EXPECT_NE(last.finish(), 0);
  EXPECT_LT(QFileInfo(keep).size(), kSize);
  QDir(QFileInfo(keep).path()).removeRecursively();
}

TEST(ShareServer, TokensLinksPortsAndReset) {
  Served s;
  test::writeFile(s.dir.filePath("one"));
  test::writeFile(s.dir.filePath("two"));
  QFile::link(s.dir.filePath("one"), s.dir.filePath("link"));
  int calls = 0;
  s.server.setRandomSource([&calls](unsigned char* bytes, size_t n) {
    return ++calls != 2 && LocalShareServer::systemRandom(bytes, n);
  });
  s.server.share({s.dir.filePath("link"), s.dir.filePath("two"), s.shared});
  ASSERT_EQ(s.server.items().size(), 2);  // the second token failed
  EXPECT_EQ(s.server.lastError(), "random_token_failed");
  EXPECT_EQ(s.server.items()[0].url, s.dir.filePath("one"));  // the link's target
  EXPECT_TRUE(s.server.items()[1].isDirectory);
  for (const SharedItem& i : s.server.items())
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{24}$").match(i.id).hasMatch());
  EXPECT_NE(s.server.items()[0].id, s.server.items()[1].id);
  s.server.setOpen(false);
  s.server.share({s.dir.filePath("one")});  // a duplicate: nothing added, the panel opens again
  EXPECT_EQ(s.server.items().size(), 2);
  EXPECT_TRUE(s.server.isOpen());

  const SharedItem first = s.server.items()[0];
  EXPECT_EQ(s.server.link(first),
            QStringLiteral("http://127.0.0.1:%1/%2/").arg(s.server.port()).arg(first.id));
  s.server.stop();
  EXPECT_FALSE(s.server.link(first).has_value());
  // The preferred port taken by someone else: the listener falls back to a free one; tokens stay.
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
  s.server.setPreferredPort(squatter.serverPort());
  s.server.start();
  ASSERT_TRUE(s.server.isRunning());
  EXPECT_NE(s.server.port(), squatter.serverPort());
  EXPECT_FALSE(s.server.lastError().has_value());
  EXPECT_EQ(s.server.items()[0].id, first.id);
  s.server.setAddressProvider([] { return std::nullopt; });
  s.server.stop();
  s.server.start();
  EXPECT_FALSE(s.server.link(first).has_value());  // no address found

  s.server.setShareDelay(100);
  s.server.shareAfterInspectorDismissal({s.dir.filePath("two")});
  s.server.resetForLogout();
  test::waitUntil([] { return false; }, 300);
  EXPECT_TRUE(s.server.items().isEmpty());  // the delayed share never happened
  EXPECT_FALSE(s.server.isRunning());
  EXPECT_FALSE(s.server.isOpen());
  s.server.shareAfterInspectorDismissal({s.dir.filePath("two")});
  ASSERT_TRUE(test::waitUntil([&] { return s.server.items().size() == 1; }));
  s.server.remove(s.server.items()[0]);
  EXPECT_FALSE(s.server.isRunning());  // the last item gone
}

TEST(ShareServer, AddressChoiceAndEncodings) {
  using I = LocalShareServer::Interface;
  const QList<I> list = {{"lo", true, true, "127.0.0.1"},        {"wlp2s0", true, false, "192.168.1.9"},
                         {"docker0", true, false, "172.17.0.1"}, {"enp3s0", false, false, "10.0.0.2"},
                         {"enp0s1", true, false, std::nullopt},  {"ens5", true, false, "10.1.2.3"}};
  EXPECT_EQ(LocalShareServer::chooseAddress(list), "10.1.2.3");
  EXPECT_EQ(LocalShareServer::chooseAddress(list.mid(0, 5)), "192.168.1.9");
  EXPECT_FALSE(LocalShareServer::chooseAddress({list[0], list[3]}).has_value());
  EXPECT_EQ(LocalShareServer::percentEncode("a b;c?d'é", true), "a%20b;c?d'%C3%A9");
  EXPECT_EQ(LocalShareServer::percentEncode("a b;c?d&", false), "a%20b%3Bc%3Fd&");
  EXPECT_EQ(LocalShareServer::htmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;'");
  EXPECT_EQ(LocalShareServer::mimeType("/x/Photo.JPEG"), "image/jpeg");
  EXPECT_EQ(LocalShareServer::mimeType("/x/noext"), "application/octet-stream");
  EXPECT_EQ(LocalShareServer::parseRequestLine("\r\n\r\nGET /a HTTP/1.1\r\n"),
            (HTTPRequestLine{"GET", "/a"}));
  EXPECT_FALSE(LocalShareServer::parseRequestLine("GET\r\n").has_value());
  EXPECT_FALSE(LocalShareServer::parseRequestLine("GET /\xff\xfe HTTP/1.1\r\n").has_value());
  EXPECT_FALSE(LocalShareServer::makeToken([](unsigned char*, size_t) { return false; }).has_value());
}

}  // namespace
}  // namespace navrillo
