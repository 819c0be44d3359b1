// The Drive client against the local HTTPS stand-in (throwaway CA) speaking the token endpoint and
// Drive's folder and resumable upload protocol.
#include "cloud/drive_client.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <limits>

#include "cloud/cloud_http.hpp"
#include "cloud/replies.hpp"
#include "foundation/support.hpp"
#include "support/http_fixture.hpp"

namespace navrillo {
namespace {

using testsupport::HttpRoute;
using testsupport::HttpServer;
// One mebibyte. The client's chunk is eight of these and the large test file twenty, which is the
// 20971520 in the headers below.
constexpr qint64 kChunkMiB = 1024 * 1024;

const HttpRoute kToken{
    "POST", "/token", 200, {{"Content-Type", "application/json"}}, R"({"access_token":"tok-1"})"};

struct DriveFixture {
  explicit DriveFixture(std::vector<HttpRoute> routes) : server(std::move(routes)) {}
  // The three endpoints share one base address, so token and Drive requests land in a single list
  // in the order sent. The tests index that list: 0 is the token request, 1 the first Drive
  // request.
  GoogleDriveClient client(std::optional<QString> refresh = QStringLiteral("refresh-1"),
                           int timeoutMs = 20000) {
    GoogleEndpoints e;
    e.oauth = e.drive = e.authorization = QUrl(QString::fromStdString(server.base_url()));
    e.timeoutMs = timeoutMs;
    e.extraCaCertificates = BlockingHttp::certificatesFrom(QString::fromStdString(server.ca_file()));
    return GoogleDriveClient({QStringLiteral("client id"), QStringLiteral("secret"), std::move(refresh)}, e);
  }
  std::string url(const std::string& path) const { return server.base_url() + path; }
  HttpServer server;
};

// The pattern repeats every 23 bytes, which does not divide the chunk size: 8388608 % 23 is 2, so
// the second chunk starts with 'c', not 'a', and chunks sent twice or out of order show up.
QString file(const QTemporaryDir& dir, const QString& name, qint64 size) {
  QFile f(dir.filePath(name));
  f.open(QIODevice::WriteOnly);
  QByteArray bytes(size, '\0');
  for (qint64 i = 0; i < size; ++i) bytes[i] = char('a' + i % 23);
  f.write(bytes);
  return f.fileName();
}

// Decodes percent escapes, so %2F comes back as "/", but QUrlQuery leaves a "+" as it is. An
// absent key gives an empty string.
QString formValue(const std::string& body, const char* key) {
  return QUrlQuery(QString::fromStdString(body)).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// The client id and secret are still set, so the absent refresh token alone has to stop the three
// calls, before a request leaves.
TEST(GoogleDriveClient, WithoutRefreshTokenNothingIsAsked) {
  DriveFixture f({kToken});
  const auto client = f.client(std::nullopt);
  const GoogleDriveClient::Failure expected = GoogleDriveClient::Failure::notConfigured();
  EXPECT_EQ(client.accessToken().error(), expected);
  EXPECT_EQ(client.folderId(QStringLiteral("x"), std::nullopt).error(), expected);
  EXPECT_EQ(client.testConnection().error(), expected);
  EXPECT_EQ(expected.localizedDescription(),
            QStringLiteral("Google Drive OAuth client credentials are not set"));
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(GoogleDriveClient, TokenIsRefreshedForEveryCallWithTheFormEncoding) {
  DriveFixture f(
      {kToken, {"GET", "/drive/v3/about", 200, {}, R"({"user":{"emailAddress":"ada@example.com"}})"}});
  const auto client = f.client(QStringLiteral("1//refresh+tok"));
  ASSERT_EQ(client.userEmail().value(), std::optional<QString>(QStringLiteral("ada@example.com")));
  ASSERT_TRUE(client.testConnection().has_value());
  const auto requests = f.server.requests();
  // userEmail() takes two requests, token and then about; testConnection() succeeds on a token
  // alone and fetches its own. A token kept between the calls would make this 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(requests[2].path, "/token");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  // Everything but letters and digits is escaped, "_" included.
  EXPECT_NE(requests[0].body.find("client%5Fid=client%20id"), std::string::npos) << requests[0].body;
  EXPECT_EQ(formValue(requests[0].body, "refresh_token"), QStringLiteral("1//refresh+tok"));
  EXPECT_EQ(formValue(requests[0].body, "grant_type"), QStringLiteral("refresh_token"));
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].query, "fields=user");
}

// A refusal is reported with its status and body, cut to 200 characters: the 500 of longBody come
// out as 200. A 200 answer without an access_token, JSON or not, is an authorisation failure
// instead.
TEST(GoogleDriveClient, TokenEndpointFailures) {
  const std::string longBody(500, 'e');
  const struct {
    HttpRoute route;
    QString description;
  } cases[] = {
      {{"POST", "/token", 401, {}, R"({"error":"invalid_grant"})"}, R"(HTTP 401: {"error":"invalid_grant"})"},
      {{"POST", "/token", 403, {}, longBody}, "HTTP 403: " + QString::fromStdString(longBody.substr(0, 200))},
      {{"POST", "/token", 200, {}, R"({"token_type":"Bearer"})"}, "Authorization failed: no access_token"},
      {{"POST", "/token", 200, {}, "not json"}, "Authorization failed: no access_token"},
  };
  for (const auto& c : cases) {
    DriveFixture f({c.route});
    const auto token = f.client().accessToken();
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().localizedDescription(), c.description);
  }
}

// The search comes first, and a folder is created only when it names none. The empty list in the
// second row and the body that is not JSON in the third both count as nothing found.
TEST(GoogleDriveClient, FolderIsFoundOrCreatedWithAnEscapedQuery) {
  const struct {
    const char* name;
    std::optional<QString> parent;
    std::string searchAnswer;
    const char* expectedQuery;
    bool creates;
  } cases[] = {
      {"Navrillo Backups", std::nullopt, R"({"files":[{"id":"found-1","name":"Navrillo Backups"}]})",
       "mimeType='application/vnd.google-apps.folder' and trashed=false and name='Navrillo Backups'", false},
      {"Bob's \\ files", QStringLiteral("par'ent"), R"({"files":[]})",
       "mimeType='application/vnd.google-apps.folder' and trashed=false and name='Bob\\'s \\\\ files' and "
       "'par'ent' in parents",
       true},
      {"2026-01-02 03.04.05", QStringLiteral("P1"), "<html>busy</html>",
       "mimeType='application/vnd.google-apps.folder' and trashed=false and name='2026-01-02 03.04.05' and "
       "'P1' in "
       "parents",
       true},
  };
  for (const auto& c : cases) {
    DriveFixture f({kToken,
                    {"GET", "/drive/v3/files", 200, {}, c.searchAnswer},
                    {"POST", "/drive/v3/files", 200, {}, R"({"id":"made-1"})"}});
    const auto id = f.client().folderId(QString::fromUtf8(c.name), c.parent);
    ASSERT_TRUE(id.has_value()) << c.name << ": " << id.error().localizedDescription().toStdString();
    EXPECT_EQ(*id, c.creates ? QStringLiteral("made-1") : QStringLiteral("found-1"));
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), c.creates ? 3u : 2u);
    const QUrlQuery query(QString::fromStdString(requests[1].query));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
              QString::fromUtf8(c.expectedQuery));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded),
              QStringLiteral("files(id,name)"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("1"));
    if (!c.creates) continue;
    const QJsonObject made = QJsonDocument::fromJson(QByteArray::fromStdString(requests[2].body)).object();
    EXPECT_EQ(made.value("name").toString(), QString::fromUtf8(c.name));
    EXPECT_EQ(made.value("mimeType").toString(), GoogleDriveClient::kFolderType);
    // Dereferencing the parent is valid because both creating rows set one. A new creating row
    // without a parent would read an empty optional here.
    EXPECT_EQ(made.value("parents").toArray(), QJsonArray{*c.parent});
    EXPECT_EQ(requests[2].headers.at("content-type"), "application/json");
  }
  // A creation answered with 200 but without an id is still a failure, as there is no folder id to
  // return.
  DriveFixture refused({kToken,
                        {"GET", "/drive/v3/files", 200, {}, R"({"files":[]})"},
                        {"POST", "/drive/v3/files", 200, {}, R"({"kind":"drive#file"})"}});
  EXPECT_EQ(refused.client().folderId(QStringLiteral("x"), std::nullopt).error().localizedDescription(),
            QStringLiteral("Authorization failed: folder could not be added"));
}

TEST(GoogleDriveClient, ResumableUploadSendsEightMebibyteChunks) {
  DriveFixture f({kToken});
  // A 308 says that the session expects more, and its Range names the last byte held, inclusive:
  // 0-8388607 is 8388608 bytes, so the next chunk starts at 8388608.
  HttpRoute stored("PUT", "/session/abc", 308, {{"Range", "bytes=0-8388607"}}, "");
  // The three PUT routes share method and path, and the first with uses left answers. One use for
  // each 308 gives 308, 308, 200; without the limit the first would answer every chunk.
  stored.times = 1;
  HttpRoute stored2("PUT", "/session/abc", 308, {{"Range", "bytes=0-16777215"}}, "");
  stored2.times = 1;
  // The routes are set after construction because the Location header needs the address of the
  // running server.
  f.server.set_routes(
      {kToken,
       {"POST", "/upload/drive/v3/files", 200, {{"Location", f.url("/session/abc?upload_id=x")}}, ""},
       stored,
       stored2,
       {"PUT", "/session/abc", 200, {}, R"({"id":"file-1"})"}});
  QTemporaryDir dir;
  const QString path = file(dir, QStringLiteral("report.pdf"), 20 * kChunkMiB);
  QList<QPair<qint64, qint64>> progress;
  const auto done = f.client().upload(
      path, QStringLiteral("Photos · 2024 · a.jpg"), QStringLiteral("stamp-folder"),
      [&](qint64 sent, qint64 total) {
        progress.append({sent, total});
      },
      [] { return false; });
  ASSERT_TRUE(done.has_value()) << done.error().localizedDescription().toStdString();
  EXPECT_EQ(progress,
            (QList<QPair<qint64, qint64>>{{8388608, 20971520}, {16777216, 20971520}, {20971520, 20971520}}));
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].query, "uploadType=resumable");
  EXPECT_EQ(requests[1].headers.at("x-upload-content-length"), "20971520");
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json; charset=UTF-8");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer tok-1");
  const QJsonObject meta = QJsonDocument::fromJson(QByteArray::fromStdString(requests[1].body)).object();
  EXPECT_EQ(meta, (QJsonObject{{"name", "Photos · 2024 · a.jpg"}, {"parents", QJsonArray{"stamp-folder"}}}));
  const char* ranges[] = {"bytes 0-8388607/20971520", "bytes 8388608-16777215/20971520",
                          "bytes 16777216-20971519/20971520"};
  QFile source(path);
  source.open(QIODevice::ReadOnly);
  // source.read() moves on by one chunk per turn and returns the remaining 4 MiB on the last, so
  // the loop has to follow the order of the requests.
  for (int i = 0; i < 3; ++i) {
    const auto& chunk = requests[size_t(2 + i)];
    EXPECT_EQ(chunk.query, "upload_id=x");
    EXPECT_EQ(chunk.headers.at("content-range"), ranges[i]);
    // The bearer token went with the request that opened the session; the chunks must go without
    // it.
    EXPECT_EQ(chunk.headers.count("authorization"), 0u);
    EXPECT_EQ(QByteArray::fromStdString(chunk.raw_body), source.read(8 * kChunkMiB)) << i;
  }
}

// The 3000 bytes fit in one chunk, but the first answer acknowledges bytes 0-999 only. The client
// has to go by that count, not by what it sent, so the second PUT starts at 1000 and carries 2000
// bytes.
TEST(GoogleDriveClient, PartlyStoredChunkResumesFromTheByteDriveLacks) {
  DriveFixture f({kToken});
  HttpRoute partly("PUT", "/s", 308, {{"Range", "bytes=0-999"}}, "");
  partly.times = 1;
  f.server.set_routes({kToken,
                       {"POST", "/upload/drive/v3/files", 200, {{"Location", f.url("/s")}}, ""},
                       partly,
                       {"PUT", "/s", 200, {}, "{}"}});
  QTemporaryDir dir;
  // Empty functions mean no progress reports and no cancelling. The final 200 carries no file id
  // and still counts as success.
  ASSERT_TRUE(f.client().upload(file(dir, "a", 3000), QStringLiteral("a"), std::nullopt, {}, {}).has_value());
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].headers.at("content-range"), "bytes 1000-2999/3000");
  EXPECT_EQ(requests[3].raw_body.size(), 2000u);
}

// The blocks share one file and the last block cuts it to 10 MiB, so it has to stay last: a block
// after it would no longer upload 20 MiB.
TEST(GoogleDriveClient, UploadFailures) {
  QTemporaryDir dir;
  const QString path = file(dir, "a.bin", 20 * kChunkMiB);
  {  // cancelled: the session is opened, no chunk is sent
    DriveFixture f({kToken});
    f.server.set_routes({kToken, {"POST", "/upload/drive/v3/files", 200, {{"Location", f.url("/s")}}, ""}});
    const auto done = f.client().upload(path, "a", std::nullopt, {}, [] { return true; });
    EXPECT_EQ(done.error(), GoogleDriveClient::Failure::cancelled());
    EXPECT_EQ(f.server.requests().size(), 2u);
  }
  {  // no session address
    DriveFixture f({kToken, {"POST", "/upload/drive/v3/files", 200, {}, ""}});
    EXPECT_EQ(f.client().upload(path, "a", std::nullopt, {}, {}).error().localizedDescription(),
              QStringLiteral("Authorization failed: no upload session"));
  }
  {  // a chunk refused with 403
    DriveFixture f({kToken});
    f.server.set_routes({kToken,
                         {"POST", "/upload/drive/v3/files", 200, {{"Location", f.url("/s")}}, ""},
                         {"PUT",
                          "/s",
                          403,
                          {},
                          R"({"error":{"message":"The user's Drive storage quota has been exceeded."}})"}});
    const auto done = f.client().upload(path, "a", std::nullopt, {}, {});
    EXPECT_EQ(done.error().status(), 403);
    EXPECT_TRUE(done.error().localizedDescription().startsWith(QStringLiteral("HTTP 403: {\"error\"")));
  }
  {  // the file shrinks after its size was read
    DriveFixture f({kToken});
    // No answer here carries a Range, yet the upload moves on: a chunk answered by such a 308
    // counts as stored whole.
    f.server.set_routes({kToken,
                         {"POST", "/upload/drive/v3/files", 200, {{"Location", f.url("/s")}}, ""},
                         {"PUT", "/s", 308, {}, ""}});
    // The first report comes after 8 MiB and cuts the file to 10 MiB. Only 2 MiB are left to read,
    // so the count ends at 8388608 + 2097152 = 10485760, while the total stays the size read at
    // the start.
    const auto done = f.client().upload(path, "a", std::nullopt,
                                        [&](qint64, qint64) { QFile(path).resize(10 * kChunkMiB); }, {});
    EXPECT_EQ(done.error().localizedDescription(),
              QStringLiteral("HTTP 0: source changed during upload: sent 10485760 of 20971520 bytes"));
  }
}

TEST(GoogleDriveClient, EmptyFileCompletesTheSessionWithOneEmptyRequest) {
  DriveFixture f({kToken});
  f.server.set_routes({kToken,
                       {"POST", "/upload/drive/v3/files", 200, {{"Location", f.url("/s")}}, ""},
                       {"PUT", "/s", 200, {}, "{}"}});
  QTemporaryDir dir;
  int calls = 0;
  ASSERT_TRUE(
      f.client().upload(file(dir, "empty", 0), "empty", std::nullopt, [&](qint64, qint64) { ++calls; }, {}));
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].headers.at("content-range"), "bytes */0");
  EXPECT_EQ(calls, 1);
}

TEST(GoogleDriveClient, FrozenServerEndsTheCallWithinItsTimeOut) {
  DriveFixture f({kToken});
  f.server.freeze();
  const auto token = f.client(QStringLiteral("r"), 1500).accessToken();
  // Thawing comes before the assertions because a failed ASSERT_FALSE returns from the test at
  // once and would skip it.
  f.server.thaw();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind(), GoogleDriveClient::Failure::Case::platform);
}

// The bytes a resumable session says it holds: only "bytes=0-N", and never a count past what a
// file can hold (N at its largest once wrapped around to a negative count).
TEST(DriveReplies, StoredBytesReadOnlyACountThatFits) {
  // The end of the range is inclusive, so the count is N + 1: "0-0" is one byte, and
  // 9223372036854775806 gives exactly the largest qint64. The next number leaves no room for the +
  // 1, and the twenty-digit one does not fit at all.
  const struct {
    QByteArray range;
    std::optional<qint64> held;
  } cases[] = {
      {"bytes=0-8388607", 8388608},
      {"bytes=0-0", 1},
      {"bytes=0-9223372036854775806", std::numeric_limits<qint64>::max()},
      {"bytes=0-9223372036854775807", std::nullopt},
      {"bytes=0-99999999999999999999", std::nullopt},
      {"bytes=1-5", std::nullopt},
      {"bytes=0--5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveReplies::storedBytes(c.range), c.held) << c.range.toStdString();
}

}  // namespace
}  // namespace navrillo
