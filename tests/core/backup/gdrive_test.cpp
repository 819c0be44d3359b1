// The Google Drive account and storage against HTTPS stand-ins on loopback: Google's OAuth
// endpoints (tests/support/google_stub.py, followed by a real HTTP client as the browser) and
// Drive v3 (the route-table stub). Kept with the backup suite: both use the fixed keychain entry
// "gdrive:refresh_token".
#include "gdrive/gdrive.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "bundle_support.hpp"
#include "support/core_fixture.hpp"
#include "support/http_fixture.hpp"
#include "support/peer_process.hpp"
#include "support/test_ca.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace {

using namespace gdrive;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(GdriveWire, UrlencodeKeepsOnlyUnreservedBytes) {
  // Encoding works on bytes, so the one accented letter becomes two escapes, %C3%A9. The plus sign
  // has to be escaped too, since a form decoder would read it as a space.
  EXPECT_EQ(urlencode("a b/c\u00e9-._~+"), "a%20b%2Fc%C3%A9-._~%2B");
  auto [verifier, challenge] = pkce_pair();
  // PKCE allows a verifier of 43 to 128 characters. The challenge is a SHA-256 digest: 32 bytes
  // make 43 characters of base64url without padding.
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(challenge.size(), 43u);
}

// parse_callback takes the first line of the browser's request and returns the code and state, or
// the sentence to show. It only reads the state; comparing it with the expected one is left to the
// caller. Values are decoded but parameter names are not, so "c%6Fde" does not count as a code. A
// broken escape such as "%zz" stays as it is, the last of two equal parameters wins, and an error
// wins over a code in the same line.
TEST(GdriveWire, CallbackLinesAreReadAsGoogleSendsThem) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    std::string line;
    std::optional<P> ok;
    std::string error;
  } cases[] = {
      {"GET /?code=a%2Fb+c&state=s1 HTTP/1.1\r\n", P{"a/b c", "s1"}, ""},
      {"GET /?code=x%zz%4&state=s HTTP/1.1\r\n", P{"x%zz%4", "s"}, ""},
      {"GET /?code=1&code=2&state=s HTTP/1.1\r\n", P{"2", "s"}, ""},
      {"GET /?state=s HTTP/1.1\r\n", std::nullopt, "Google's answer carried no authorization code"},
      {"GET /?c%6Fde=1&state=s HTTP/1.1\r\n", std::nullopt, "Google's answer carried no authorization code"},
      {"GET /?error=access_denied&state=s HTTP/1.1\r\n", std::nullopt, "you declined the Google sign-in"},
      {"GET /?code=1&state=s&error=server%20busy HTTP/1.1\r\n", std::nullopt,
       "Google refused the sign-in: server busy"},
      {"GET\r\n", std::nullopt, "the browser sent a request we could not read"},
  };
  for (const auto& c : cases) {
    auto r = parse_callback(c.line);
    if (c.ok) {
      ASSERT_TRUE(r) << c.line;
      EXPECT_EQ(*r, *c.ok);
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(GdriveWire, TheResultPageEscapesWhatItShows) {
  // The message can hold text taken from the callback's query, so markup in it must reach the page
  // as entities.
  const std::string page = done_page("Google refused the sign-in: <script>alert('x')</script>&", false);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;"), std::string::npos);
  // The second argument marks a failed sign-in, and the page must then carry this colour.
  EXPECT_NE(page.find("#b23b2e"), std::string::npos);
  // The body starts four bytes after this position, past the blank line that ends the headers, so
  // its length is the page size less split and less 4.
  const auto split = page.find("\r\n\r\n");
  EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - split - 4) + "\r\n"),
            std::string::npos);
}

TEST(GdriveWire, DriveAnswersBecomeOneSentence) {
  // Builds the JSON shape in which Drive reports an error: a message inside an error object.
  auto msg = [](const std::string& m) { return json{{"error", {{"message", m}}}}.dump(); };
  struct Case {
    long status;
    std::string body, sentence;
  } cases[] = {
      {401, msg("expired"), "Google rejected the connection \u2014 reconnect Drive in Integrations."},
      {403, msg("The user's storage is full"), "Google Drive refused the upload: The user's storage is full"},
      {403, msg("quota exceeded"), "Google Drive refused the upload: quota exceeded"},
      {403, msg("Storage says no"), "Google Drive: Storage says no"},
      {500, "<html>oops</html>", "Google Drive answered HTTP 500"},
  };
  // The wording depends on the message as well as the status. Among the 403 answers, "quota
  // exceeded" is reported as a refused upload, while "Storage says no", with its capital, gets the
  // general form. A body that is not JSON falls back to the bare status.
  for (const auto& c : cases) EXPECT_EQ(drive_error(c.status, c.body), c.sentence);
}

TEST(GdriveWire, DriveFilesAndNamesAreReadTolerantly) {
  struct Case {
    json size;
    std::uint64_t want;
  } sizes[] = {{"123", 123}, {123, 123}, {"+7", 7}, {"12a", 0}, {"-5", 0}, {-5, 0}, {nullptr, 0}};
  // The size may arrive as text or as a number. Text must be a whole number to its last character,
  // so "12a" gives 0 and not 12; negative and null sizes give 0 too.
  for (const auto& c : sizes) EXPECT_EQ(to_file({{"size", c.size}}).size, c.want) << c.size.dump();
  // An answer that is not an object gives an empty DriveFile and does not throw.
  EXPECT_EQ(to_file(json::array()), DriveFile{});
  // Only control characters are removed: the escape byte, the tab and U+0085 go, while the
  // printable "[31m" stays. Slashes and dots in names are left to clean_name.
  EXPECT_EQ(to_file({{"id", "1"}, {"name", "a\x1b[31m\tb\u0085c"}, {"createdTime", "t"}}),
            (DriveFile{"1", "a[31mbc", 0, "t"}));
  // Slashes and backslashes become underscores and dots at the ends are dropped, so
  // "../etc/passwd" turns into the single file name "_etc_passwd". A name with nothing left gets
  // the default one.
  EXPECT_EQ(clean_name("../etc/passwd"), "_etc_passwd");
  EXPECT_EQ(clean_name(" ... "), "brevane.bvbundle");
  EXPECT_EQ(clean_name("a\\b.bvbundle."), "a_b.bvbundle");
}

// ---- the sign-in against Google's stand-in

struct GoogleStub {
  // Must stay the first member: ca is made inside this folder during initialization, and members
  // are destroyed in reverse, so the folder outlives proc.
  testsupport::TempDir dir{"bv-google"};
  testsupport::TestCa ca = testsupport::make_test_ca(dir.path());
  int port = testsupport::free_port();
  std::unique_ptr<testsupport::PeerProcess> proc;
  explicit GoogleStub(json config) {
    config["client_id"] = "cid.apps";
    config["client_secret"] = "csecret";
    // Filled in before config.json is written, because the stub is handed that file's path on its
    // command line.
    if (!config.contains("code")) config["code"] = "c/1";
    testsupport::write_file(dir / "config.json", config.dump());
    // Another process may take the port before the stub binds it: the stub then exits, and the
    // next port is tried.
    for (int attempt = 0; attempt < 5 && !proc; ++attempt) {
      // The first attempt uses the port picked by the member initializer; a new one is drawn only
      // after a failure.
      if (attempt > 0) port = testsupport::free_port();
      auto p = std::make_unique<testsupport::PeerProcess>(std::vector<std::string>{
          "/usr/bin/python3", testsupport::source_dir() + "/tests/support/google_stub.py", std::to_string(port),
          ca.server_cert.string(), ca.server_key.string(), (dir / "config.json").string(),
          (dir / "requests.jsonl").string()});
      // proc is set only once this very process holds the port, and that ends the loop. A failed p
      // is destroyed at the end of its round, before the next attempt. Five rounds of 15 seconds
      // bound the wait.
      if (testsupport::wait_for_own_port(*p, port, std::chrono::seconds(15))) proc = std::move(p);
    }
    // A constructor cannot use the ASSERT macros, so a stub that failed to start is recorded here
    // and the test body still runs.
    EXPECT_TRUE(proc) << "google_stub.py did not start";
  }
  // One server plays all three roles, so the three bases are the same. The client id and secret
  // must match those the constructor put in the stub's configuration.
  GoogleSettings settings() const {
    GoogleSettings g;
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    g.auth_base = g.token_base = g.drive_base = base;
    g.client_id = "cid.apps";
    g.client_secret = "csecret";
    g.extra_ca_file = ca.ca_cert.string();
    g.sign_in_limit = std::chrono::seconds(60);
    g.token_limit = std::chrono::seconds(3);
    return g;
  }
  // The stub logs one JSON object per line. The file is read again on each call, so the result
  // covers the requests made so far, oldest first.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::ifstream in(dir / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

// The browser: first a stray visit and a favicon request on the listener, then the real
// authorization URL followed through its redirect by curl; the page it ends on is kept.
struct Browser {
  std::string ca;
  fs::path page;
  std::thread t;
  // Returns as soon as the thread is started. authorize calls this and must then go on to answer
  // its own listener; running curl here would leave each side waiting for the other.
  util::Result<void> open(const std::string& url) {
    const std::smatch m = [&] {
      std::smatch r;
      // The listener's port is not known beforehand. It is read from the redirect_uri inside the
      // authorization URL, where it is percent-encoded.
      std::regex_search(url, r, std::regex("redirect_uri=http%3A%2F%2F127.0.0.1%3A([0-9]+)"));
      return r;
    }();
    // Copied out because the match refers to characters of url, which belongs to the caller.
    const std::string port = m[1];
    // url and port are captured by value since the thread outlives this call. It also uses this,
    // so the Browser must stay in place until the join.
    t = std::thread([this, url, port] {
      const std::string local = "http://127.0.0.1:" + port;
      bundle_test::run("curl -s -m 10 '" + local + "/favicon.ico'");
      // A code with a foreign state: authorize must ignore it and keep listening, or the real
      // visit below would come too late.
      bundle_test::run("curl -s -m 10 '" + local + "/?code=guess&state=not-ours'");
      // The quotes keep the shell from splitting the URL at its ampersands. With -L curl follows
      // the stub's redirect to the listener, and the page it gets there is the one the test reads.
      bundle_test::run("curl -s -m 20 -L --cacert " + ca + " -o " + page.string() + " '" + url + "'");
    });
    return {};
  }
  ~Browser() {
    // Destroying a thread that is still joinable ends the program. The check covers a Browser
    // whose open was never called.
    if (t.joinable()) t.join();
  }
};

// Each case sets how the stub redirects and what its token endpoint gives. The page and the result
// are checked apart: a callback with a code shows "Brevane is connected" even where the token
// exchange then fails, and that failure is seen only in the returned error.
TEST(GdriveSignIn, TheRedirectCarryingOurStateEndsTheSignIn) {
  struct Case {
    json config;
    std::string error;  // empty: the refresh token "rt-new"
    std::string page_has;
  } cases[] = {
      {{{"callback", "code={code}&state={state}"}, {"refresh_token", "rt-new"}}, "", "Brevane is connected"},
      {{{"callback", "code={code}&state={state}"}, {"refresh_token", nullptr}},
       "Google did not return a refresh token \u2014 revoke the app at "
       "https://myaccount.google.com/permissions and "
       "connect again",
       "Brevane is connected"},
      {{{"callback", "error=access_denied&state={state}"}},
       "you declined the Google sign-in",
       "you declined"},
      {{{"callback", "error=%3Cb%3Eno%3C%2Fb%3E&state={state}"}},
       "Google refused the sign-in: <b>no</b>",
       "&lt;b&gt;no&lt;/b&gt;"},
      {{{"callback", "code=wrong&state={state}"}, {"refresh_token", "rt"}},
       "Google refused the token exchange: Bad Request: code or verifier",
       "Brevane is connected"},
  };
  for (const auto& c : cases) {
    GoogleStub stub(c.config);
    testsupport::TempDir dir;
    util::Result<std::string> r;
    {
      // The inner block matters: leaving it joins the browser thread, so page.html is complete
      // before it is read below. The stub and the folder are declared outside and outlive the
      // thread.
      Browser browser{stub.ca.ca_cert.string(), dir / "page.html", {}};
      r = authorize(stub.settings(), [&](const std::string& u) { return browser.open(u); });
    }  // the browser's visits are over
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, "rt-new");
      auto reqs = stub.requests();
      ASSERT_FALSE(reqs.empty());
      // The exchange of the code for tokens must be the last request the stub saw.
      EXPECT_EQ(reqs.back()["path"], "/token");
      EXPECT_NE(reqs.back()["body"].get<std::string>().find("grant_type=authorization_code"),
                std::string::npos);
    } else {
      ASSERT_FALSE(r) << c.config.dump();
      EXPECT_EQ(r.error().message, c.error);
    }
    // For the "<b>no</b>" case the returned error keeps the raw text, while the page must show it
    // escaped.
    EXPECT_NE(testsupport::read_file(dir / "page.html").find(c.page_has), std::string::npos)
        << c.config.dump();
  }
}

TEST(GdriveSignIn, WithoutAClientTheSignInSaysDriveIsNotConfigured) {
  GoogleSettings g;
  bool opened = false;
  // The opener only records that it was called: without a client id the sign-in has to stop before
  // a browser is opened.
  auto r = authorize(g, [&](const std::string&) {
    opened = true;
    return util::Result<void>{};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, std::string(kNotConfigured));
  EXPECT_FALSE(opened);
  GoogleStub stub(json{{"callback", ""}});
  g = stub.settings();
  // Here the opener reports success but nobody visits the listener, so only this limit can end the
  // call. The 60 seconds from settings() would hold up the suite.
  g.sign_in_limit = std::chrono::seconds(1);
  auto late = authorize(g, [](const std::string&) { return util::Result<void>{}; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the Google sign-in was not finished in time");
}

// A frozen token endpoint ends the refresh at its limit; the peer is thawed and stopped after.
TEST(GdriveSignIn, AFrozenTokenEndpointEndsTheRequestInTime) {
  GoogleStub stub(json{{"callback", ""}});
  // A stopped process keeps its listening socket, so the kernel can still complete the connection,
  // but no answer comes. The call can end only through token_limit, which settings() puts at 3
  // seconds.
  ASSERT_EQ(::kill(stub.proc->pid(), SIGSTOP), 0);
  // The stub is resumed before anything is asserted, since a failed ASSERT returns at once and
  // would leave it stopped.
  auto r = access_token(stub.settings(), "rt");
  ::kill(stub.proc->pid(), SIGCONT);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; the rest of the message is the transport's own
  // detail and is not fixed here.
  EXPECT_EQ(r.error().message.rfind("could not reach Google to exchange the sign-in: ", 0), 0u)
      << r.error().message;
}

// ---- Drive v3 against the route-table stand-in

struct Drive {
  // Declared before g, since the constructor body copies the server's address and CA file into the
  // settings. The sign-in bases keep their defaults, as the storage tests pass an access token
  // directly.
  testsupport::HttpServer server;
  GoogleSettings g;
  explicit Drive(std::vector<testsupport::HttpRoute> routes) : server(std::move(routes)) {
    g.drive_base = server.base_url();
    g.extra_ca_file = server.ca_file();
    // Short, so that the frozen-server test ends quickly.
    g.drive_stall_limit = std::chrono::seconds(2);
  }
};

TEST(GdriveStorage, ListUploadFetchAndDeleteSpeakDriveV3) {
  // One size is text and the other a number; both forms must be accepted in one listing.
  const json files = {
      {"files",
       {{{"id", "f1"}, {"name", "../x/b.bvbundle"}, {"size", "42"}, {"createdTime", "2026-01-01"}},
        {{"id", "f2"}, {"name", "y"}, {"size", 7}}}}};
  Drive d({{"GET", "/drive/v3/files", 200, {}, files.dump()},
           {"POST", "/upload/drive/v3/files", 200, {}, R"({"id":"new","name":"b.bvbundle"})"},
           {"GET", "/drive/v3/files/f1", 200, {}, "BUNDLE BYTES"},
           {"DELETE", "/drive/v3/files/a%2Fb%20c", 404, {}, ""},
           {"DELETE", "/drive/v3/files/f2", 403, {}, R"({"error":{"message":"not yours"}})"}});
  auto rows = list(d.g, "tok");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  // The listing keeps the name as Drive gave it, slashes included. clean_name comes in when a file
  // is saved, as the fetch test at the end shows.
  EXPECT_EQ((*rows)[0], (DriveFile{"f1", "../x/b.bvbundle", 42, "2026-01-01"}));
  // The length is given because the content starts with a zero byte, which would otherwise end the
  // string at once. It shows that the upload carries arbitrary bytes.
  auto up = upload(d.g, "tok", "b.bvbundle", std::string("\0\x01raw", 5));
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(up->id, "new");
  auto body = download(d.g, "tok", "f1");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "BUNDLE BYTES");
  EXPECT_TRUE(remove(d.g, "tok", "a/b c")) << "404 counts as done; the id is one encoded segment";
  auto refused = remove(d.g, "tok", "f2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Google Drive: not yours");

  auto reqs = d.server.requests();
  ASSERT_GE(reqs.size(), 2u);
  // The raw query is compared, so escaping and parameter order both count. Decoded, the filter
  // reads "trashed = false" and the order is newest first.
  EXPECT_EQ(reqs[0].query,
            "q=trashed%20%3D%20false&orderBy=createdTime%20desc&pageSize=50&fields=files%28id%2Cname%2Csize%"
            "2CcreatedTime%29");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(reqs[1].query, "uploadType=multipart&fields=id,name,size,createdTime");
  std::smatch m;
  const std::string ct = reqs[1].headers["content-type"];
  // The boundary is not known in advance: it is taken from the header and then used to build the
  // exact body expected below.
  ASSERT_TRUE(std::regex_match(ct, m, std::regex("multipart/related; boundary=(bv[A-Za-z0-9_-]{32})")));
  const std::string b = m[1];
  // In multipart/related the first part is the JSON metadata and the second the file. The line
  // breaks must be CRLF, and the last boundary ends in two more dashes.
  EXPECT_EQ(reqs[1].body,
            "--" + b +
                "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{\"name\":\"b.bvbundle\"}\r\n--" +
                b + "\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string("\0\x01raw", 5) +
                "\r\n--" + b + "--\r\n");
}

TEST(GdriveStorage, AFrozenDriveEndsTheCallOnceItStalls) {
  Drive d({{"GET", "/drive/v3/files", 200, {}, "{}"}});
  // A first call to a running server shows that the route works, so the later failure comes from
  // the freeze. An answer without "files" counts as an empty list.
  auto empty = list(d.g, "tok");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The stub's pid is not exposed: freeze whatever listens on its port through its process group.
  const std::string pids =
      (fs::temp_directory_path() / ("bv-drive-pid-" + std::to_string(::getpid()))).string();
  // fuser reports failure when nothing uses the port, so stopping here keeps the conversion below
  // from getting an empty text.
  ASSERT_EQ(bundle_test::run_to("fuser -n tcp " + std::to_string(d.server.port()), pids), 0);
  const int pid = std::stoi(util::trim_ascii_ws(testsupport::read_file(pids)));
  fs::remove(pids);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // Ends through drive_stall_limit, 2 seconds in this fixture. The server is resumed right after,
  // before the assertions that could return early.
  auto frozen = list(d.g, "tok");
  ::kill(pid, SIGCONT);
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error().message.rfind("could not reach Google Drive: ", 0), 0u) << frozen.error().message;
}

// ---- the commands

TEST(GdriveCommands, DisconnectedAndUnconfiguredAnswersChangeNothing) {
  core_test::Core c;
  c.register_admin();
  (void)vault::delete_secret(kRefreshEntry);
  // The settings are shared by the whole process, so the test starts from empty ones and puts
  // empty ones back at its end.
  set_settings(GoogleSettings{});
  EXPECT_EQ(c.ok("gdrive_status"),
            json({{"configured", false}, {"connected", false}, {"reason", kNotConfigured}}));
  EXPECT_EQ(c.err("gdrive_connect"), kNotConfigured);
  // The 503 matters only in the second half, when there is a token to revoke.
  GoogleStub stub(json{{"callback", ""}, {"revoke_status", 503}});
  set_settings(stub.settings());
  EXPECT_EQ(c.ok("gdrive_status"), json({{"configured", true}, {"connected", false}}));
  // The options are valid, so the missing connection is the only reason to refuse. The loop below
  // checks that no export was left in the data folder.
  EXPECT_EQ(c.err("gdrive_backup_now", {{"opts", {{"mode", "password"}, {"password", "long enough"}}}}),
            kNotConnected);
  for (auto& e : fs::directory_iterator(c.dir.path())) EXPECT_NE(e.path().extension(), ".bvbundle");
  EXPECT_EQ(c.ok("gdrive_disconnect"), json({{"configured", true}, {"connected", false}}));
  EXPECT_TRUE(stub.requests().empty()) << "no token, no revocation request";

  // Connected: a refused revocation is logged and the entry is removed anyway.
  ASSERT_TRUE(vault::set_secret(kRefreshEntry, "rt-9"));
  // The state follows the keychain entry alone: storing a token there is enough to count as
  // connected, with no request to Google.
  EXPECT_EQ(c.ok("gdrive_status")["connected"], true);
  // The answer is the same as for a clean disconnect. The refused revocation appears only in the
  // log, and the local entry must be gone, or the user could not disconnect while Google is
  // failing.
  EXPECT_EQ(c.ok("gdrive_disconnect"), json({{"configured", true}, {"connected", false}}));
  EXPECT_TRUE(c.log_has("Google Drive access could not be revoked"));
  EXPECT_TRUE(c.log_has("Google refused to revoke the token: HTTP 503 Service Unavailable"));
  EXPECT_FALSE(vault::get_secret(kRefreshEntry));
  set_settings(GoogleSettings{});
}

}  // namespace

namespace {

// Connected: back up now exports and uploads the bundle; fetch saves a listed file into
// Downloads under its cleaned name.
TEST(GdriveCommands, BackUpNowUploadsTheExportAndFetchSavesIntoDownloads) {
  core_test::Core c;
  c.register_admin();
  GoogleStub google(json{{"callback", ""}});
  // Serves as HOME during the fetch and also holds the joined CA file.
  testsupport::TempDir downloads_home;
  const std::string kPw = "drive password";
  const std::string bundle = "the bundle's bytes";  // the route table carries text only
  Drive d({{"GET",
            "/drive/v3/files",
            200,
            {},
            json{{"files", {{{"id", "f1"}, {"name", "../nightly.bvbundle"}, {"size", "9"}}}}}.dump()},
           {"POST", "/upload/drive/v3/files", 200, {}, R"({"id":"up1","name":"x.bvbundle","size":"10"})"},
           {"GET", "/drive/v3/files/f1", 200, {}, bundle},
           {"GET", "/drive/v3/files/gone", 404, {}, R"({"error":{"message":"File not found: gone."}})"}});
  // Two servers take part: the sign-in stub gives access tokens and the route table plays Drive,
  // so only drive_base is replaced.
  GoogleSettings g = google.settings();
  g.drive_base = d.server.base_url();
  const auto cas = downloads_home / "cas.pem";
  // The settings hold one CA file, but each server has its own test CA. PEM certificates can
  // simply be joined, and both servers are then accepted.
  testsupport::write_file(
      cas, testsupport::read_file(google.ca.ca_cert) + testsupport::read_file(d.server.ca_file()));
  g.extra_ca_file = cas.string();
  set_settings(g);
  ASSERT_TRUE(vault::set_secret(kRefreshEntry, "rt-5"));

  json up =
      c.ok("gdrive_backup_now", {{"opts", {{"mode", "password"}, {"label", "drive"}, {"password", kPw}}}});
  // The reply is built from Drive's answer, not from the export: the name is the stub's
  // "x.bvbundle", the text size "10" becomes a number, and the absent creation time becomes an
  // empty string.
  EXPECT_EQ(up, json({{"id", "up1"}, {"name", "x.bvbundle"}, {"size", 10}, {"addedTime", ""}}));
  auto reqs = d.server.requests();
  // The token refresh goes to the other server, so Drive sees the upload alone.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer at-rt-5") << "a fresh access token from the refresh";
  // The label ends up in the uploaded name as bundle_stem builds it; the time that follows
  // changes, so only the start is compared.
  EXPECT_NE(reqs[0].body.find(R"({"name":"brevane-drive-)"), std::string::npos);
  EXPECT_EQ(c.ok("gdrive_list"),
            json::array({{{"id", "f1"}, {"name", "../nightly.bvbundle"}, {"size", 9}, {"addedTime", ""}}}));

  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  // HOME is replaced just around the two fetches and restored before the checks.
  setenv("HOME", downloads_home.path().c_str(), 1);
  json path = c.ok("gdrive_fetch", {{"fileId", "f1"}});
  // This id is not in the listing, and Drive's own explanation must reach the user.
  std::string missing = c.err("gdrive_fetch", {{"fileId", "gone"}});
  setenv("HOME", saved_home.c_str(), 1);
  // The download route returns only bytes, so the name comes from the listing:
  // "../nightly.bvbundle" is cleaned to "_nightly.bvbundle" and stays inside Downloads. The test
  // does not make that folder, so the fetch has to.
  EXPECT_EQ(path, (downloads_home / "Downloads" / "_nightly.bvbundle").string());
  EXPECT_EQ(testsupport::read_file(path.get<std::string>()), bundle);
  EXPECT_EQ(missing, "Google Drive: File not found: gone.");
  (void)vault::delete_secret(kRefreshEntry);
  // Together with the deleted entry this leaves no connection behind for other tests in the
  // process, whose stubs would be on other ports.
  set_settings(GoogleSettings{});
}

}  // namespace
