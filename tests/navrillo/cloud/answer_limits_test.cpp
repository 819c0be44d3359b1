// Answers that never end, from the HTTP stand-in: every call that reads an answer into memory stops
// at the answer's limit with one sentence, in each way a body can go on (chunks, an announced
// length of 1 TiB, no length at all), and the process's memory stays far below what was sent.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <type_traits>

#include "cloud/cloud_http.hpp"
#include "cloud/drive_client.hpp"
#include "cloud/s3_client.hpp"
#include "support/http_fixture.hpp"

namespace navrillo {
namespace {

using testsupport::HttpRoute;
using testsupport::HttpServer;

// The resident set of this process, from /proc/self/status.
qint64 residentBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return -1;
}

S3Client s3(const HttpServer& server) {
  S3Client::Configuration c;
  c.endpoint = QUrl(QString::fromStdString(server.base_url()));
  c.region = QStringLiteral("auto");
  c.bucket = QStringLiteral("backups");
  c.accessKey = QStringLiteral("AKIA");
  c.secretKey = QStringLiteral("secret");
  c.usePathStyle = true;
  c.timeoutMs = 20000;
  c.extraCaCertificates = BlockingHttp::certificatesFrom(QString::fromStdString(server.ca_file()));
  return S3Client(c);
}

GoogleDriveClient drive(const HttpServer& server) {
  GoogleEndpoints e;
  e.oauth = e.drive = e.authorization = QUrl(QString::fromStdString(server.base_url()));
  e.timeoutMs = 20000;
  e.extraCaCertificates = BlockingHttp::certificatesFrom(QString::fromStdString(server.ca_file()));
  return GoogleDriveClient({QStringLiteral("client id"), QStringLiteral("secret"), QStringLiteral("r")}, e);
}

// The failure's text of a client call, or nothing when it succeeded.
template <class Result>
std::optional<QString> failureOf(const Result& result) {
  if (result) return std::nullopt;
  if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, QString>)
    return result.error();
  else
    return result.error().localizedDescription();
}

TEST(AnswerLimits, AnEndlessAnswerEndsTheCallAtItsLimit) {
  QTemporaryDir dir;
  QFile small(dir.filePath("notes.txt"));
  ASSERT_TRUE(small.open(QIODevice::WriteOnly));
  small.write("hello");
  small.close();
  const std::atomic<bool> never{false};

  const struct {
    const char* name;
    HttpRoute route;
    qint64 limit;
    std::function<std::optional<QString>(const HttpServer&)> call;  // the failure's text
  } calls[] = {
      {"S3 listing page",
       {"GET", "/backups", 200, {{"Content-Type", "application/xml"}}, "<ListBucketResult>"},
       kListingPageLimit,
       [](const HttpServer& server) {
         return failureOf(s3(server).listObjects(std::nullopt, std::nullopt, 1000));
       }},
      {"S3 upload answer",
       {"PUT", "/backups/notes.txt", 200, {}, "<x>"},
       kAnswerLimit,
       [&](const HttpServer& server) {
         return failureOf(s3(server).upload(small.fileName(), QStringLiteral("notes.txt"), {}, {}));
       }},
      {"Drive token exchange",
       {"POST", "/token", 200, {{"Content-Type", "application/json"}}, R"({"access_token":")"},
       kAnswerLimit,
       [](const HttpServer& server) { return failureOf(drive(server).accessToken()); }},
      {"a part's answer on its own connection",
       {"PUT", "/part", 200, {}, ""},
       kAnswerLimit,
       [&](const HttpServer& server) {
         HttpConnection connection(
             20000, BlockingHttp::certificatesFrom(QString::fromStdString(server.ca_file())), never);
         return failureOf(
             connection.send("PUT", QUrl(QString::fromStdString(server.base_url() + "/part")), {}, "abc", 3));
       }},
  };
  for (const char* endless : {"chunked", "length", "close"}) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + ", " + endless);
      HttpRoute route = c.route;
      route.endless = endless;
      HttpServer server({route});
      const qint64 before = residentBytes();
      const std::optional<QString> failure = c.call(server);
      const qint64 grown = residentBytes() - before;
      ASSERT_TRUE(failure.has_value()) << "the call took an endless answer as whole";
      EXPECT_TRUE(failure->contains(answerTooLongText(c.limit))) << failure->toStdString();
      // The stand-in sends up to 128 MiB; a bounded read keeps a few MiB of it at most.
      EXPECT_LT(grown, 64 << 20) << grown;
    }
  }
}

}  // namespace
}  // namespace navrillo
