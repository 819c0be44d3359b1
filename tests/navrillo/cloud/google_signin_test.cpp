// The browser sign-in: a stand-in browser on another thread talks to the real loopback listener,
// and the code is exchanged at the HTTPS stand-in of the token endpoint.
#include "cloud/google_signin.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QUrlQuery>
#include <thread>

#include "cloud/cloud_http.hpp"
#include "foundation/support.hpp"
#include "support/http_fixture.hpp"

namespace navrillo {
namespace {

// Sends raw bytes to 127.0.0.1:port and returns everything answered until the peer closes (empty
// when closed unanswered); every wait is bounded.
std::string browserSend(quint16 port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The limits hold for each call, not for the whole exchange. On Linux the send limit covers
  // connect() too.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A refused connection leaves the answer empty, just like one closed unanswered, so a request
  // sent after the listener has gone reads as "". MSG_NOSIGNAL keeps a peer that has already
  // closed from ending the test with SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[4096];
    // A closed peer (0) and a time-out or error (-1) both end the loop, and what arrived before is
    // kept.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  }
  ::close(fd);
  return answer;
}

std::string get(const QString& target) {
  return "GET " + target.toStdString() + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// One sign-in with its own token endpoint. The browser thread fills answers, and run() joins that
// thread before returning, so the tests can read the list without a lock.
struct SignIn {
  testsupport::HttpServer token{{{"POST",
                                  "/token",
                                  200,
                                  {},
                                  R"({"access_token":"a","refresh_token":"1//refresh","expires_in":3599})"}}};
  // This time-out limits the calls to the token endpoint; the wait given to run() limits the time
  // for the redirect.
  GoogleEndpoints endpoints() const {
    GoogleEndpoints e;
    e.oauth = e.authorization = QUrl(QString::fromStdString(token.base_url()));
    e.timeoutMs = 1500;
    e.extraCaCertificates = BlockingHttp::certificatesFrom(QString::fromStdString(token.ca_file()));
    return e;
  }
  // Runs a sign-in whose browser sends `requests` (built from the redirect address and the state
  // of the authorisation URL) one after another.
  using Requests = std::function<std::vector<std::string>(const QString& redirect, const QString& state)>;
  // authorize() hands its URL to the callback, which takes the listener's port from redirect_uri,
  // starts the browser thread and returns, so that the sign-in can go on to answer it.
  GoogleDriveClient::Result<QString> run(const Requests& requests, double wait = 20) {
    std::thread browser;
    auto result = GoogleDriveClient::authorize(
        QStringLiteral("cid"), QStringLiteral("csecret"),
        [&](const QUrl& url) {
          opened = url;
          const QUrlQuery q(url);
          const QString redirect = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
          const auto port = quint16(QUrl(redirect).port());
          // requests() runs here, while the capture is initialised, so the new thread owns
          // finished strings and holds no reference to redirect, which may be gone by the time it
          // sends.
          browser =
              std::thread([this, port, all = requests(redirect, q.queryItemValue(QStringLiteral("state")))] {
                for (const auto& r : all) answers.push_back(browserSend(port, r));
              });
        },
        endpoints(), wait);
    // The thread does not exist if authorize() failed before opening the URL, and joining it then
    // would throw. Destroying a started thread without joining it would end the process.
    if (browser.joinable()) browser.join();
    return result;
  }
  QUrl opened;
  std::vector<std::string> answers;
};

TEST(GoogleSignIn, OnlyTheRedirectCarryingTheStateCountsAndItsCodeIsExchanged) {
  SignIn s;
  const auto refresh = s.run([](const QString&, const QString& state) {
    // The first three requests lack the right state, so they are closed unanswered and the sign-in
    // goes on. In the fourth the code wins over the error beside it, and 4%2F0Ab-c has to reach
    // the token endpoint as 4/0Ab-c.
    return std::vector<std::string>{
        get("/favicon.ico"),
        std::string("GET /?code=\xff\xfe HTTP/1.1\r\n\r\n"),
        get("/?code=forged&state=not-the-state"),
        get("/?code=4%2F0Ab-c&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&error=ignored&"
            "state=" +
            state),
        get("/?code=late&state=" + state),
    };
  });
  ASSERT_TRUE(refresh.has_value()) << refresh.error().localizedDescription().toStdString();
  EXPECT_EQ(*refresh, QStringLiteral("1//refresh"));
  ASSERT_EQ(s.answers.size(), 5u);
  EXPECT_EQ(s.answers[0], "");
  EXPECT_EQ(s.answers[1], "");
  EXPECT_EQ(s.answers[2], "");
  EXPECT_EQ(s.answers[3], LoopbackListener::answer(true).toStdString());
  EXPECT_EQ(s.answers[4], "");  // the listener is closed after the first outcome
  // "ı" is two bytes of the page, and Content-Length counts bytes.
  EXPECT_NE(
      s.answers[3].find("Content-Length: " + std::to_string(LoopbackListener::page(true).size()) + "\r\n"),
      std::string::npos);
  EXPECT_NE(s.answers[3].find("Yetkilendirme tamamland\xc4\xb1."), std::string::npos);

  const QUrlQuery auth(s.opened);
  EXPECT_EQ(s.opened.path(), QStringLiteral("/o/oauth2/v2/auth"));
  EXPECT_EQ(auth.queryItemValue("response_type"), QStringLiteral("code"));
  EXPECT_EQ(auth.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
  EXPECT_EQ(auth.queryItemValue("access_type"), QStringLiteral("offline"));
  EXPECT_EQ(auth.queryItemValue("prompt"), QStringLiteral("consent"));
  EXPECT_EQ(auth.queryItemValue("scope", QUrl::FullyDecoded),
            QStringLiteral("https://www.googleapis.com/auth/drive.file"));
  EXPECT_GE(auth.queryItemValue("state").size(), 43);
  const auto requests = s.token.requests();
  // A single exchange shows that neither the forged nor the late code was sent on.
  ASSERT_EQ(requests.size(), 1u);
  const QUrlQuery form(QString::fromStdString(requests[0].body));
  const QString verifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded);
  EXPECT_EQ(verifier.size(), 86);
  // The challenge travels in the browser's URL, the verifier in the token request. They belong
  // together when the unpadded Base64url form of the verifier's SHA-256 equals the challenge.
  EXPECT_EQ(
      auth.queryItemValue("code_challenge"),
      QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
  EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), QStringLiteral("4/0Ab-c"));
  EXPECT_EQ(form.queryItemValue("grant_type", QUrl::FullyDecoded), QStringLiteral("authorization_code"));
  // OAuth wants the redirect address of the exchange to equal the one in the authorisation URL.
  EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded),
            auth.queryItemValue("redirect_uri", QUrl::FullyDecoded));
}

// A redirect with the right state settles the sign-in even without a code: the browser gets the
// failure page, the error parameter or else "no code" becomes the reason, and no token is
// requested.
TEST(GoogleSignIn, RedirectWithoutACodeEndsTheSignInWithItsError) {
  const struct {
    std::string query;  // before "&state=..."
    QString description;
  } cases[] = {
      {"/?error=access_denied", "Authorization failed: access_denied"},
      {"/?scope=x", "Authorization failed: no code"},
      // Only the first 8,192 bytes are read: a code past them is not seen.
      {"/?pad=" + std::string(9000, 'p') + "&code=too-far", "Authorization failed: no code"},
  };
  for (const auto& c : cases) {
    SignIn s;
    // substr(2) drops the leading "/?", so "/?scope=x" goes out as "/?state=S&scope=x".
    const auto refresh = s.run([&](const QString&, const QString& state) {
      // The state goes first so that it lies inside the bytes read.
      std::string target = "/?state=" + state.toStdString() + "&" + c.query.substr(2);
      return std::vector<std::string>{"GET " + target + " HTTP/1.1\r\n\r\n"};
    });
    ASSERT_FALSE(refresh.has_value());
    EXPECT_EQ(refresh.error().localizedDescription(), c.description);
    ASSERT_EQ(s.answers.size(), 1u);
    EXPECT_EQ(s.answers[0], LoopbackListener::answer(false).toStdString());
    EXPECT_TRUE(s.token.requests().empty());
  }
}

// A request without the state is no outcome, so the sign-in keeps waiting until its 0.5 runs out.
TEST(GoogleSignIn, NoRedirectInTimeEndsWithTimedOut) {
  SignIn s;
  const auto refresh =
      s.run([](const QString&, const QString&) { return std::vector<std::string>{get("/")}; }, 0.5);
  EXPECT_EQ(refresh.error().localizedDescription(), QStringLiteral("Authorization failed: timed out"));
}

// The redirect itself succeeds; the exchange after it hangs and is ended by the 1500 ms limit of
// the endpoints, not by the wait for the browser.
TEST(GoogleSignIn, FrozenTokenEndpointEndsTheExchangeInTime) {
  SignIn s;
  s.token.freeze();
  const auto refresh = s.run([](const QString&, const QString& state) {
    return std::vector<std::string>{get("/?code=c&state=" + state)};
  });
  s.token.thaw();
  ASSERT_FALSE(refresh.has_value());
  EXPECT_EQ(refresh.error().kind(), GoogleDriveClient::Failure::Case::platform);
}

TEST(GoogleSignIn, TokenAnswersWithoutRefreshTokenAndMissingCredentials) {
  SignIn s;
  s.token.set_routes({{"POST", "/token", 200, {}, R"({"access_token":"a"})"}});
  const auto refresh = s.run([](const QString&, const QString& state) {
    return std::vector<std::string>{get("/?code=c&state=" + state)};
  });
  EXPECT_EQ(refresh.error().localizedDescription(),
            QStringLiteral("Authorization failed: no refresh_token in response"));
  // An empty client id ends the call before the browser would be opened, with the same failure a
  // client without a refresh token gives.
  bool opened = false;
  EXPECT_EQ(GoogleDriveClient::authorize(QString(), QStringLiteral("s"), [&](const QUrl&) { opened = true; })
                .error(),
            GoogleDriveClient::Failure::notConfigured());
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace navrillo
