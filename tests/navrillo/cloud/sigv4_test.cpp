// The signer against botocore's S3 signer for the same requests, and the canonical forms that a
// store recomputes.
#include "cloud/sigv4.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>

#include "cloud/s3_client.hpp"
#include "foundation/support.hpp"
#include "support/paths.hpp"

namespace navrillo {
namespace {

// Signs fixed requests with SigV4Signer and checks the results against two references: botocore's
// answers, fetched once from a Python child process, and canonical forms written out here. Nothing
// is sent over a network; sign() changes the request in place and the tests read its headers back.
// A signature depends on its time, so both sides use this one instant. It lies two seconds before
// midnight UTC, where a shift to a zone ahead of UTC would change the date.
const QDateTime kInstant(QDate(2026, 3, 7), QTime(23, 59, 58), Qt::UTC);

// One request, described once and fed to both signers. The url is already percent-encoded, and the
// body holds raw bytes.
struct Case {
  const char* name;
  QByteArray method;
  QString url;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
};

// Returns one Authorization value per case, in the order of the cases. The list is empty if Python
// does not start or finish in time, so the caller must check the size before indexing.
QStringList botocoreAuthorizations(const std::vector<Case>& cases, const SigV4Signer& signer) {
  QJsonArray input;
  for (const Case& c : cases) {
    QJsonObject headers;
    // A JSON object holds one value per name, so a header listed twice in a case would reach the
    // script only once.
    for (const auto& [name, value] : c.headers) headers[QString::fromLatin1(name)] = QString::fromUtf8(value);
    // The body travels as base64 because a JSON string cannot carry arbitrary bytes. The date goes
    // along as 20260307T235958Z, so the script need not read a clock.
    input.append(QJsonObject{{"method", QString::fromLatin1(c.method)},
                             {"url", c.url},
                             {"headers", headers},
                             {"body", QString::fromLatin1(c.body.toBase64())},
                             {"date", SigV4Signer::amzDate(kInstant)},
                             {"access", signer.accessKey},
                             {"secret", signer.secretKey},
                             {"region", signer.region}});
  }
  QProcess python;
  python.start(
      QStringLiteral("/usr/bin/python3"),
      {QString::fromStdString(testsupport::source_dir() + "/tests/navrillo/cloud/sigv4_reference.py")});
  if (!python.waitForStarted(10000)) return {};
  python.write(QJsonDocument(input).toJson());
  // Ends the child's standard input; a reader waiting for the end of input would otherwise hang
  // until the timeout below.
  python.closeWriteChannel();
  if (!python.waitForFinished(30000)) {
    python.kill();
    python.waitForFinished(5000);
    return {};
  }
  QStringList out;
  // Output that is not a JSON array parses to an empty one, so a crashed script shows up as an
  // empty list and its error text is reported below.
  for (const auto& value : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
    out << value.toString();
  if (out.isEmpty()) ADD_FAILURE() << python.readAllStandardError().toStdString();
  return out;
}

TEST(SigV4Signer, SignaturesMatchBotocoreForTheClientsRequests) {
  const SigV4Signer signer{QStringLiteral("AKIDEXAMPLE"), QStringLiteral("wJalr/XUtnFEMI+K7MDENG"),
                           QStringLiteral("eu-central-1"), QStringLiteral("s3")};
  // The length must agree with the Content-Length of 1000 in the part upload case.
  const QByteArray part(1000, 'p');
  const QByteArray complete =
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"abc\"</ETag>"
      "</Part></CompleteMultipartUpload>";
  // Each case bends one canonical rule. For example, b=2&a=2&a=1 sorts to a=1&a=2&b=2, by name and
  // then by value.
  const std::vector<Case> cases = {
      {"list on a non-default port",
       "GET",
       "http://127.0.0.1:9000/bucket?list-type=2&max-keys=1&delimiter=%2F",
       {},
       {}},
      {"single upload of an awkward key",
       "PUT",
       "https://s3.example.com/bucket/dir/a%20b%2Bc%C3%A9~-_.txt",
       {{"Content-Length", "5"}, {"Content-Type", "text/plain"}},
       "hello"},
      {"part upload",
       "PUT",
       "http://[::1]:9443/bucket/big.bin?partNumber=3&uploadId=XyZ%2B1",
       {{"Content-Length", "1000"}},
       part},
      {"initiate with an empty value",
       "POST",
       "https://s3.example.com:443/bucket/big.bin?uploads=",
       {{"Content-Type", "application/octet-stream"}},
       {}},
      {"complete",
       "POST",
       "http://localhost:9000/bucket/big.bin?uploadId=XyZ",
       {{"Content-Length", QByteArray::number(complete.size())}, {"Content-Type", "application/xml"}},
       complete},
      {"abort with a doubled slash", "DELETE", "http://127.0.0.1:9000/bucket/a//b?uploadId=1", {}, {}},
      {"repeated names ordered by value", "GET", "http://bucket.s3.example.com/?b=2&a=2&a=1", {}, {}},
      {"header value with inner runs of spaces",
       "PUT",
       "http://127.0.0.1:9000/bucket/k",
       {{"Content-Type", "  text/plain;   charset=utf-8 "}, {"Content-Length", "0"}},
       {}},
  };
  const QStringList expected = botocoreAuthorizations(cases, signer);
  // Must stop the test here, since the loop indexes expected by case number.
  ASSERT_EQ(expected.size(), qsizetype(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    QNetworkRequest request{QUrl(cases[i].url)};
    // Headers go in before sign(), which can only cover what the request already holds.
    for (const auto& [name, value] : cases[i].headers) request.setRawHeader(name, value);
    signer.sign(request, cases[i].method, SigV4Signer::sha256Hex(cases[i].body), kInstant);
    EXPECT_EQ(QString::fromLatin1(request.rawHeader("Authorization")), expected[qsizetype(i)])
        << cases[i].name;
  }
}

TEST(SigV4Signer, HostCarriesThePortExactlyAsSent) {
  // A port is left out only when it is the default of its own scheme: 80 goes for http but stays
  // for https. The signed host must equal the one sent, or the store computes another signature.
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://127.0.0.1:9000/b", "127.0.0.1:9000"},  {"https://store.example:443/b", "store.example"},
      {"http://store.example:80/b", "store.example"}, {"https://store.example:80/b", "store.example:80"},
      {"http://[::1]:9000/b", "[::1]:9000"},          {"https://store.example/b", "store.example"}};
  const SigV4Signer signer{"a", "s", "auto", "s3"};
  for (const auto& c : cases) {
    QNetworkRequest request{QUrl(QString::fromLatin1(c.url))};
    signer.sign(request, "GET", SigV4Signer::sha256Hex(QByteArray()), kInstant);
    EXPECT_EQ(request.rawHeader("Host"), QByteArray(c.host)) << c.url;
  }
}

TEST(SigV4Signer, TestConnectionRequestHasTheDocumentedCanonicalForm) {
  S3Client::Configuration config;
  config.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9000/ignored/path/"));
  config.bucket = QStringLiteral("backups");
  S3Client client(config);
  // The parameters are given out of order on purpose of the check below: delimiter must come first
  // there, with its slash as %2F.
  const auto url = client.url(std::nullopt, {{QStringLiteral("list-type"), QStringLiteral("2")},
                                             {QStringLiteral("max-keys"), QStringLiteral("1")},
                                             {QStringLiteral("delimiter"), QStringLiteral("/")}});
  ASSERT_TRUE(url.has_value());
  QNetworkRequest request(*url);
  const QString empty = SigV4Signer::sha256Hex(QByteArray());
  // Signing comes first because canonicalRequest() takes no date and reads the host and x-amz
  // headers from the request.
  SigV4Signer{"a", "s", "auto", "s3"}.sign(request, "GET", empty, kInstant);
  // The endpoint's own path is absent from the expected /backups. The empty entry yields the blank
  // line that closes the header block.
  EXPECT_EQ(SigV4Signer::canonicalRequest(request, "GET", empty),
            QStringList({"GET", "/backups", "delimiter=%2F&list-type=2&max-keys=1", "host:127.0.0.1:9000",
                         "x-amz-content-sha256:" + empty, "x-amz-date:20260307T235958Z", "",
                         "host;x-amz-content-sha256;x-amz-date", empty})
                .join(u'\n'));
  EXPECT_TRUE(request.rawHeader("Authorization")
                  .startsWith("AWS4-HMAC-SHA256 Credential=a/20260307/auto/s3/aws4_request, "
                              "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="));
}

TEST(SigV4Signer, DateDropsTheFractionAndIgnoresTheLocalZone) {
  qputenv("TZ", "Pacific/Kiritimati");  // UTC+14: the local day is already the next one
  // In UTC+14 this is 13:59:59.900 on 8 March. Rounding instead of truncating would give
  // 20260308T000000Z.
  const QDateTime late = QDateTime(QDate(2026, 3, 7), QTime(23, 59, 59, 900), Qt::UTC).toLocalTime();
  EXPECT_EQ(SigV4Signer::amzDate(late), QStringLiteral("20260307T235959Z"));
  qunsetenv("TZ");
}

TEST(SigV4Signer, EncodingKeepsOnlyTheUnreservedSet) {
  // With true the slash is encoded too; with false, as below, it stays a path separator. é becomes
  // its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(SigV4Signer::uriEncode(QStringLiteral("a b+cé~-_./x"), true),
            QStringLiteral("a%20b%2Bc%C3%A9~-_.%2Fx"));
  EXPECT_EQ(SigV4Signer::uriEncode(QStringLiteral("a b/x"), false), QStringLiteral("a%20b/x"));
}

TEST(SigV4Signer, RequestWithoutHostStaysUnsigned) {
  // A file URL with three slashes has an empty host.
  QNetworkRequest request(QUrl(QStringLiteral("file:///tmp/x")));
  SigV4Signer{"a", "s", "auto", "s3"}.sign(request, "GET", SigV4Signer::sha256Hex(QByteArray()), kInstant);
  for (const char* name : {"Authorization", "X-Amz-Date", "X-Amz-Content-Sha256"})
    EXPECT_FALSE(request.hasRawHeader(name)) << name;
}

TEST(SigV4Signer, FileDigestStreamsAcrossChunksAndReportsMissingFiles) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  // Three bytes beyond one chunk force a second, short read.
  QByteArray bytes(SigV4Signer::kFileChunk + 3, '\0');
  // The value wraps at 256, so index 37 gives 259 - 256 = 3.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  file.write(bytes);
  // The digest opens the file by name, so bytes still in this object's buffer would be missed.
  file.flush();
  // The argument type picks the overload: a QString is a path to read, a QByteArray is the data
  // itself.
  EXPECT_EQ(SigV4Signer::sha256Hex(file.fileName()), SigV4Signer::sha256Hex(bytes));
  const auto missing = SigV4Signer::sha256Hex(QStringLiteral("/nonexistent/file"));
  // error() may be read only when there is no value, so this check has to be fatal.
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().contains(QStringLiteral("/nonexistent/file")));
}

}  // namespace
}  // namespace navrillo
