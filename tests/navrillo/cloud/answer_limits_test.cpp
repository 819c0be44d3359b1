// Answers that never end, from the HTTP stand-in: every call that reads an answer into memory stops
// at the answer's limit with one sentence, in each way a body can go on (chunks, an announced
// length of 1 TiB, no length at all), and the process's memory stays far below what was sent. The
// same calls against a stand-in that went silent (stopped) end at their silence bound.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <type_traits>
#include <vector>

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

S3Client s3(const HttpServer& server, int timeoutMs) {
  S3Client::Configuration c;
  c.endpoint = QUrl(QString::fromStdString(server.base_url()));
  c.region = QStringLiteral("auto");
  c.bucket = QStringLiteral("backups");
  c.accessKey = QStringLiteral("AKIA");
  c.secretKey = QStringLiteral("secret");
  c.usePathStyle = true;
  c.timeoutMs = timeoutMs;
  c.extraCaCertificates = BlockingHttp::certificatesFrom(QString::fromStdString(server.ca_file()));
  return S3Client(c);
}

GoogleDriveClient drive(const HttpServer& server, int timeoutMs) {
  GoogleEndpoints e;
  e.oauth = e.drive = e.authorization = QUrl(QString::fromStdString(server.base_url()));
  e.timeoutMs = timeoutMs;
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

// One call of a client that reads its answer into memory, with the route that answers it.
struct Call {
  const char* name;
  HttpRoute route;
  qint64 limit;
  std::function<std::optional<QString>(const HttpServer&, int timeoutMs)> call;  // the failure's text
};

// The calls, one of each kind of answer; `file` is what the upload sends.
std::vector<Call> clientCalls(const QString& file) {
  static const std::atomic<bool> never{false};
  return {
      {"S3 listing page",
       {"GET", "/backups", 200, {{"Content-Type", "application/xml"}}, "<ListBucketResult>"},
       kListingPageLimit,
       [](const HttpServer& server, int timeoutMs) {
         return failureOf(s3(server, timeoutMs).listObjects(std::nullopt, std::nullopt, 1000));
       }},
      {"S3 upload answer",
       {"PUT", "/backups/notes.txt", 200, {}, "<x>"},
       kAnswerLimit,
       [file](const HttpServer& server, int timeoutMs) {
         return failureOf(s3(server, timeoutMs).upload(file, QStringLiteral("notes.txt"), {}, {}));
       }},
      {"Drive token exchange",
       {"POST", "/token", 200, {{"Content-Type", "application/json"}}, R"({"access_token":")"},
       kAnswerLimit,
       [](const HttpServer& server, int timeoutMs) {
         return failureOf(drive(server, timeoutMs).accessToken());
       }},
      {"a part's answer on its own connection",
       {"PUT", "/part", 200, {}, ""},
       kAnswerLimit,
       [](const HttpServer& server, int timeoutMs) {
         HttpConnection connection(
             timeoutMs, BlockingHttp::certificatesFrom(QString::fromStdString(server.ca_file())), never);
         return failureOf(
             connection.send("PUT", QUrl(QString::fromStdString(server.base_url() + "/part")), {}, "abc", 3));
       }},
  };
}

QString smallFile(const QTemporaryDir& dir) {
  QFile small(dir.filePath("notes.txt"));
  small.open(QIODevice::WriteOnly);
  small.write("hello");
  return small.fileName();
}

TEST(AnswerLimits, AnEndlessAnswerEndsTheCallAtItsLimit) {
  QTemporaryDir dir;
  const std::vector<Call> calls = clientCalls(smallFile(dir));
  for (const char* endless : {"chunked", "length", "close"}) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + ", " + endless);
      HttpRoute route = c.route;
      route.endless = endless;
      HttpServer server({route});
      const qint64 before = residentBytes();
      const std::optional<QString> failure = c.call(server, 20000);
      const qint64 grown = residentBytes() - before;
      ASSERT_TRUE(failure.has_value()) << "the call took an endless answer as whole";
      EXPECT_TRUE(failure->contains(answerTooLongText(c.limit))) << failure->toStdString();
      // The stand-in sends up to 128 MiB; a bounded read keeps a few MiB of it at most.
      EXPECT_LT(grown, 64 << 20) << grown;
    }
  }
}

// A stand-in that accepts the connection and then says nothing (stopped with SIGSTOP) ends each
// call at its bound with a failure, never a hang.
TEST(AnswerLimits, ASilentPeerEndsTheCallAtItsBound) {
  QTemporaryDir dir;
  for (const Call& c : clientCalls(smallFile(dir))) {
    SCOPED_TRACE(c.name);
    HttpServer server({c.route});
    server.freeze();
    const std::optional<QString> failure = c.call(server, 1000);
    server.thaw();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
  }
}

}  // namespace
}  // namespace navrillo
