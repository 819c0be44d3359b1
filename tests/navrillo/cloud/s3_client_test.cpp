// The S3 client against a real S3-compatible store on 127.0.0.1 that checks every signature, and
// against the HTTP stand-in where a store's odd answers are needed.
#include "cloud/s3_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstring>

#include "cloud/s3_peer.hpp"
#include "foundation/support.hpp"
#include "support/http_fixture.hpp"

namespace navrillo {
namespace {

using test::S3Peer;
constexpr qint64 MiB = 1024 * 1024;

// A file of `size` bytes, mostly a hole, whose every 16 MiB block starts with its own number, so
// parts stored out of order or twice change the object.
QString makeFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
  QFile file(dir.filePath(name));
  file.open(QIODevice::WriteOnly);
  file.resize(size);
  for (qint64 at = 0; at < size; at += S3Client::kPartSize) {
    file.seek(at);
    file.write(QByteArray::number(at / S3Client::kPartSize).append(" block").left(size - at));
  }
  file.seek(qMax<qint64>(0, size - 4));
  file.write(QByteArray("tail").left(size));
  return file.fileName();
}

QByteArray digest(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
QByteArray fileDigest(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return digest(f.readAll());
}

// Established TCP connections of this process to 127.0.0.1:port, as the kernel lists them.
int connectionsTo(int port) {
  QSet<QByteArray> ours;
  char buf[64];
  for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
    const QByteArray path = QStringLiteral("/proc/self/fd/%1").arg(name).toLatin1();
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n > 8 && std::strncmp(buf, "socket:[", 8) == 0) ours.insert(QByteArray(buf + 8, int(n) - 9));
  }
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return -1;
  const QByteArray remote = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  // The kernel writes the table in several reads, and sockets that other processes open and close
  // meanwhile can make one line come twice: each socket counts once.
  QSet<QByteArray> open;
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() > 9 && f[2] == remote && f[3] == "01" && ours.contains(f[9])) open.insert(f[9]);
  }
  return int(open.size());
}

// The bytes-sent reports of an upload of `size` bytes: one per part, in part order.
QList<qint64> partReports(qint64 size) {
  QList<qint64> out;
  for (qint64 at = S3Client::kPartSize; at < size; at += S3Client::kPartSize) out << at;
  return out << size;
}

struct SizeCase {
  qint64 size;
  QList<qint64> progress;  // the bytes-sent values reported, in order
};

// Uploads a file of each size and checks the progress reports and the stored object. The sizes are
// split over two tests, so the store's slow multipart path does not hold the small cases up.
void uploadSizes(std::initializer_list<SizeCase> cases) {
  S3Peer peer;
  ASSERT_TRUE(peer.running());
  QTemporaryDir dir;
  const S3Client client(peer.configuration());
  for (const auto& c : cases) {
    const QString key = QStringLiteral("sizes/%1 bytes+é.bin").arg(c.size);
    const QString path = makeFile(dir, QString::number(c.size), c.size);
    QList<qint64> reported;
    QList<qint64> totals;
    const auto done = client.upload(
        path, key,
        [&](qint64 sent, qint64 total) {
          reported << sent;
          totals << total;
        },
        [] { return false; });
    ASSERT_TRUE(done.has_value()) << c.size << ": " << done.error().localizedDescription().toStdString();
    EXPECT_EQ(reported, c.progress) << c.size;
    EXPECT_EQ(totals, QList<qint64>(c.progress.size(), c.size)) << c.size;
    EXPECT_EQ(digest(peer.object(key)), fileDigest(path)) << c.size;
  }
  EXPECT_EQ(peer.pendingUploads(), QStringList());
}

TEST(S3Client, BelowTheThresholdOnePut) {
  uploadSizes({
      {0, {0}},
      {5, {5}},
      {S3Client::kMultipartThreshold - 1, {S3Client::kMultipartThreshold - 1}},
  });
}

TEST(S3Client, FromTheThresholdSixteenMebibyteParts) {
  uploadSizes({
      {S3Client::kMultipartThreshold, {16 * MiB, 32 * MiB, 48 * MiB, 64 * MiB}},
      {S3Client::kMultipartThreshold + 1, {16 * MiB, 32 * MiB, 48 * MiB, 64 * MiB, 64 * MiB + 1}},
  });
}

TEST(S3Client, InterruptedMultipartUploadIsAbortedOnTheStore) {
  QTemporaryDir dir;
  const QString path = makeFile(dir, QStringLiteral("big.bin"), S3Client::kMultipartThreshold + 1);
  // Cancelled before the second part is reported, and with several parts on their way: the parts
  // still going are stopped and the upload aborted.
  const struct {
    qint64 size;
    int reports;
  } cancels[] = {{S3Client::kMultipartThreshold + 1, 1}, {10 * S3Client::kPartSize, 2}};
  for (const auto& c : cancels) {
    S3Peer peer;
    ASSERT_TRUE(peer.running());
    int parts = 0;
    const auto done = S3Client(peer.configuration())
                          .upload(
                              makeFile(dir, QString::number(c.size), c.size), QStringLiteral("big.bin"),
                              [&](qint64, qint64) { ++parts; }, [&] { return parts == c.reports; });
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().isCancelled());
    EXPECT_EQ(done.error().localizedDescription(), QStringLiteral("Cancelled"));
    EXPECT_EQ(parts, c.reports);
    EXPECT_EQ(connectionsTo(peer.port()), 0);
    EXPECT_EQ(peer.pendingUploads(), QStringList());
    EXPECT_EQ(peer.object(QStringLiteral("big.bin")), QByteArray("<missing>"));
  }
  {  // the store fails the third part
    S3Peer peer(3);
    ASSERT_TRUE(peer.running());
    const auto done = S3Client(peer.configuration()).upload(path, QStringLiteral("big.bin"), {}, {});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), S3Client::Failure::Case::http);
    EXPECT_EQ(done.error().localizedDescription(),
              QStringLiteral("HTTP 500: We encountered an internal error. Please try again."));
    EXPECT_EQ(peer.pendingUploads(), QStringList());
  }
}

TEST(S3Client, StoreRefusalsCarryTheStoresMessage) {
  S3Peer peer;
  ASSERT_TRUE(peer.running());
  QTemporaryDir dir;
  auto wrongSecret = peer.configuration();
  wrongSecret.secretKey = QStringLiteral("not the secret");
  const auto refused = S3Client(wrongSecret).upload(makeFile(dir, "a", 3), QStringLiteral("a"), {}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status(), 403);
  EXPECT_EQ(refused.error().localizedDescription(),
            QStringLiteral("HTTP 403: The request signature we calculated does not match"));
  EXPECT_FALSE(S3Client(wrongSecret).testConnection().has_value());
  EXPECT_TRUE(S3Client(peer.configuration()).testConnection().has_value());

  auto otherBucket = peer.configuration();
  otherBucket.bucket = QStringLiteral("nobucket");
  const auto missing = S3Client(otherBucket).listObjects(std::nullopt, std::nullopt, 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().localizedDescription(),
            QStringLiteral("HTTP 404: The specified bucket does not exist"));
}

TEST(S3Client, ListingReturnsObjectsAndFoldersOfOnePage) {
  S3Peer peer;
  ASSERT_TRUE(peer.running());
  QTemporaryDir dir;
  const S3Client client(peer.configuration());
  for (const char* key : {"run/a b.txt", "run/sub/c.txt", "run/sub/d.txt", "other/e.txt"})
    ASSERT_TRUE(client.upload(makeFile(dir, QString::number(qHash(QString(key))), 7), QString::fromUtf8(key),
                              {}, {}));
  const auto listed = client.listObjects(QStringLiteral("run/"), QStringLiteral("/"), 100);
  ASSERT_TRUE(listed.has_value()) << listed.error().localizedDescription().toStdString();
  ASSERT_EQ(listed->size(), 2);
  EXPECT_EQ((*listed)[0].key, QStringLiteral("run/a b.txt"));
  EXPECT_EQ((*listed)[0].size, 7);
  EXPECT_TRUE((*listed)[0].modified.has_value());
  EXPECT_EQ((*listed)[1], (S3Client::Object{QStringLiteral("run/sub/"), 0, std::nullopt, true}));
  const auto all = client.listObjects(QStringLiteral("run/sub/"), std::nullopt, 10);
  ASSERT_TRUE(all.has_value()) << all.error().localizedDescription().toStdString();
  ASSERT_EQ(all->size(), 2);
  EXPECT_EQ((*all)[0].key, QStringLiteral("run/sub/c.txt"));
  EXPECT_EQ((*all)[1].key, QStringLiteral("run/sub/d.txt"));
}

// The store never takes a port another process holds for its own: the test's requests would go to
// that process (under load another test's server took the port the store had picked).
TEST(S3Peer, APortAnotherProcessHoldsIsLeftForAnother) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  S3Peer peer(0, false, false, taken.serverPort());
  ASSERT_TRUE(peer.running());
  EXPECT_NE(peer.port(), taken.serverPort());
  const auto listed = S3Client(peer.configuration(5000)).listObjects(std::nullopt, std::nullopt, 10);
  EXPECT_TRUE(listed.has_value()) << listed.error().localizedDescription().toStdString();
}

TEST(S3Client, FrozenStoreEndsTheCallWithinItsTimeOut) {
  S3Peer peer;
  ASSERT_TRUE(peer.running());
  QTemporaryDir dir;
  const QString big = makeFile(dir, QStringLiteral("big.bin"), S3Client::kMultipartThreshold);
  // Long enough that a loaded machine's store answers the parts before the freeze in time.
  const S3Client client(peer.configuration(5000));
  peer.freeze();
  const auto listed = client.listObjects(std::nullopt, std::nullopt, 10);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), S3Client::Failure::Case::platform);
  peer.thaw();

  // Frozen half way through a multipart upload: the part in flight, and then the abort, time out.
  std::atomic<bool> froze{false};
  std::optional<S3Client::Result<void>> result;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    result = client.upload(big, QStringLiteral("big.bin"),
                           [&](qint64, qint64) {
                             if (!froze.exchange(true)) peer.freeze();
                           },
                           {});
  }));
  worker->start();
  const bool ended = worker->wait(QDeadlineTimer(60000));
  peer.thaw();
  ASSERT_TRUE(ended);
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind(), S3Client::Failure::Case::platform);
  EXPECT_TRUE(froze.load());
}

TEST(S3Client, PartsSentSeveralAtOnceMakeTheSourceInOrder) {
  QTemporaryDir dir;
  // More parts than are on their way at once, the last one short.
  const qint64 size = 9 * S3Client::kPartSize + 3 * MiB + 5;
  const QString path = makeFile(dir, QStringLiteral("big.bin"), size);
  {
    S3Peer peer;
    ASSERT_TRUE(peer.running());
    QList<qint64> reported;
    const auto done =
        S3Client(peer.configuration())
            .upload(path, QStringLiteral("big.bin"), [&](qint64 sent, qint64) { reported << sent; }, {});
    ASSERT_TRUE(done.has_value()) << done.error().localizedDescription().toStdString();
    EXPECT_EQ(reported, partReports(size));
    EXPECT_EQ(digest(peer.object(QStringLiteral("big.bin"))), fileDigest(path));
    EXPECT_EQ(peer.pendingUploads(), QStringList());
  }
  {  // the completion lists every part once, in order, each with the ETag its own bytes got
    S3Peer peer(0, true);
    ASSERT_TRUE(peer.running());
    ASSERT_FALSE(S3Client(peer.configuration()).upload(path, QStringLiteral("big.bin"), {}, {}).has_value());
    QFile sent(peer.storeDir() + QStringLiteral("/last-complete.xml"));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    const QString body = QString::fromUtf8(sent.readAll());
    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QString expected = QStringLiteral("<CompleteMultipartUpload>");
    for (int number = 1; !source.atEnd(); ++number)
      expected += QStringLiteral("<Part><PartNumber>%1</PartNumber><ETag>\"%2\"</ETag></Part>")
                      .arg(number)
                      .arg(QString::fromLatin1(
                          QCryptographicHash::hash(source.read(S3Client::kPartSize), QCryptographicHash::Md5)
                              .toHex()));
    EXPECT_EQ(body, expected + QStringLiteral("</CompleteMultipartUpload>"));
  }
}

TEST(S3Client, FrozenStoreTimesOutEveryPartOnTheWay) {
  S3Peer peer;
  ASSERT_TRUE(peer.running());
  QTemporaryDir dir;
  const QString path = makeFile(dir, QStringLiteral("big.bin"), 10 * S3Client::kPartSize);
  const S3Client client(peer.configuration(3000));
  // Frozen as soon as the parts set off: the upload is begun, none of them is answered.
  std::atomic<bool> froze{false};
  std::optional<S3Client::Result<void>> result;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    result = client.upload(path, QStringLiteral("big.bin"), {}, [&] {
      if (!froze.exchange(true)) peer.freeze();
      return false;
    });
  }));
  worker->start();
  // The connections are counted until the first time-out can end a part: after it, the closing
  // part connections and the abort's own may overlap on a loaded machine.
  int most = 0;
  const QDeadlineTimer limit(60000);
  QElapsedTimer sinceFreeze;
  bool ended = false;
  while (!(ended = worker->wait(QDeadlineTimer(10))) && !limit.hasExpired()) {
    if (!froze.load()) continue;
    if (!sinceFreeze.isValid()) sinceFreeze.start();
    if (sinceFreeze.elapsed() < 3000) most = qMax(most, connectionsTo(peer.port()));
  }
  const int left = connectionsTo(peer.port());
  peer.thaw();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(froze.load());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind(), S3Client::Failure::Case::platform);
  EXPECT_EQ(result->error().localizedDescription(), QStringLiteral("The request timed out"));
  // Every part's connection was open at once, beside the one of the requests around the parts, and
  // none is left when the call returns.
  EXPECT_GE(most, S3Client::kPartsInFlight);
  EXPECT_LE(most, S3Client::kPartsInFlight + 1);
  EXPECT_EQ(left, 0);
}

TEST(S3Client, LocalFileProblemsFailBeforeAnyRequest) {
  testsupport::HttpServer stub({}, false);
  S3Client::Configuration c;
  c.endpoint = QUrl(QString::fromStdString(stub.base_url()));
  c.bucket = QStringLiteral("b");
  const auto missing =
      S3Client(c).upload(QStringLiteral("/nonexistent/report.pdf"), QStringLiteral("k"), {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), S3Client::Failure::Case::platform);
  EXPECT_TRUE(missing.error().localizedDescription().contains(QStringLiteral("/nonexistent/report.pdf")));
  EXPECT_TRUE(stub.requests().empty());
}

TEST(S3Client, CompleteAnsweredWithAnErrorBodyFailsAndAborts) {
  S3Peer peer(0, true);
  ASSERT_TRUE(peer.running());
  QTemporaryDir dir;
  const auto done =
      S3Client(peer.configuration())
          .upload(makeFile(dir, "big.bin", S3Client::kMultipartThreshold), QStringLiteral("big.bin"), {}, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().localizedDescription(),
            QStringLiteral("HTTP 200: CompleteMultipartUpload error in body: unknown"));
  EXPECT_EQ(peer.pendingUploads(), QStringList());
  // The store's ETags go back inside <ETag> exactly as received, quotes and all.
  QFile sent(peer.storeDir() + QStringLiteral("/last-complete.xml"));
  ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
  const QString body = QString::fromUtf8(sent.readAll());
  const QRegularExpression shape(
      QStringLiteral("^<CompleteMultipartUpload>(<Part><PartNumber>[1-4]</PartNumber><ETag>\"[0-9a-f]{32}\"</"
                     "ETag></Part>){4}"
                     "</CompleteMultipartUpload>$"));
  EXPECT_TRUE(shape.match(body).hasMatch()) << body.toStdString();
}

TEST(S3Client, UrlsPlaceBucketAndKeyAsSentAndSigned) {
  const struct {
    const char* endpoint;
    bool pathStyle;
    const char* key;
    const char* url;
  } cases[] = {
      {"https://s3.example.com/any/path/", true, "a b/c", "https://s3.example.com/bkt/a%20b/c"},
      {"https://s3.example.com", false, "x//y", "https://bkt.s3.example.com/x//y"},
      {"https://bkt.s3.example.com:8443", false, "k+1", "https://bkt.s3.example.com:8443/k%2B1"},
      {"http://127.0.0.1:9000", true, "", "http://127.0.0.1:9000/bkt"},
      {"http://127.0.0.1:9000", false, "", "http://bkt.127.0.0.1:9000/"},
  };
  for (const auto& c : cases) {
    S3Client::Configuration config;
    config.endpoint = QUrl(QString::fromLatin1(c.endpoint));
    config.bucket = QStringLiteral("bkt");
    config.usePathStyle = c.pathStyle;
    const auto url = S3Client(config).url(QString::fromLatin1(c.key), {});
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromLatin1(c.url)) << c.endpoint << " " << c.key;
  }
  S3Client::Configuration broken;
  broken.endpoint = QUrl(QStringLiteral("http://[::1"));
  EXPECT_EQ(S3Client(broken).url(std::nullopt, {}).error(), S3Client::Failure::invalidURL());
}

TEST(S3ListParser, ReadsEntriesAndRefusesABodyThatBreaksOff) {
  const QByteArray body =
      "<?xml version=\"1.0\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Prefix>run/</Prefix>"
      "<Contents><Key> run/a.txt "
      "</Key><Size>12</Size><LastModified>2026-01-02T03:04:05.123Z</LastModified></Contents>"
      "<Contents><Key>run/folder/</Key><Size>0</Size></Contents>"
      "<Contents><Key></Key><Size>3</Size></Contents>"
      "<Contents><Key>run/b.txt</Key><Size>lots</Size><LastModified>2026-01-02T03:04:05Z</LastModified></"
      "Contents>"
      "<Contents><Key>run/c.txt</Key><Size>-1</Size><LastModified>yesterday</LastModified></Contents>"
      "<CommonPrefixes><Prefix>run/sub/</Prefix></CommonPrefixes>"
      "</ListBucketResult>";
  const auto parsed = S3ListParser::parse(body);
  ASSERT_TRUE(parsed.has_value());
  const QDateTime withMs(QDate(2026, 1, 2), QTime(3, 4, 5, 123), Qt::UTC);
  const QDateTime whole(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
  EXPECT_EQ(*parsed, (QList<S3Client::Object>{{"run/a.txt", 12, withMs, false},
                                              {"run/b.txt", 0, whole, false},
                                              {"run/c.txt", -1, std::nullopt, false},
                                              {"run/sub/", 0, std::nullopt, true}}));
  const auto cut = S3ListParser::parse(body.left(body.indexOf("<CommonPrefixes>") + 20));
  EXPECT_FALSE(cut.has_value());
  EXPECT_FALSE(S3ListParser::parse("<Error><Code>AccessDenied</Code>").has_value());
}

TEST(S3ClientFailure, DescriptionTakesTheMessageOrTheFirst200Characters) {
  const QString longBody(500, u'x');
  const struct {
    S3Client::Failure failure;
    QString description;
  } cases[] = {
      {S3Client::Failure::http(403,
                               "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"),
       "HTTP 403: Access Denied"},
      {S3Client::Failure::http(502, longBody), "HTTP 502: " + longBody.left(200)},
      {S3Client::Failure::http(0, "source not found: /x"), "HTTP 0: source not found: /x"},
      {S3Client::Failure::invalidURL(), "Invalid endpoint URL"},
      {S3Client::Failure::cancelled(), "Cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure.localizedDescription(), c.description);
}

}  // namespace
}  // namespace navrillo
