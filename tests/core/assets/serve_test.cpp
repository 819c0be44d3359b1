/*
 * Tests how a request path is turned into a served file. A fixture compresses a few small files
 * into a table, and serve picks the entry, unpacks it and adds the type and, for HTML, the policy.
 * The other tests call lookup, percent decoding, type detection and the policy text directly, so
 * that a failure points at one step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "assets/pack.hpp"

namespace {

// A small table built the way the build builds the real one.
struct Fixture {
  // These strings own the paths and compressed bytes that the entries are built from, so they live
  // beside the table.
  std::vector<std::string> paths, packed;
  std::vector<assets::Entry> entries;
  std::vector<std::string_view> digests{"'sha256-AAAA='", "'sha256-BBBB='"};
  assets::Table table;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    // Reserving keeps the strings in place while the loop adds more. A reallocation would move
    // short strings, whose characters sit inside the string object, and leave any view of them
    // dangling.
    paths.reserve(files.size());
    packed.reserve(files.size());
    for (auto& [p, plain] : files) {
      paths.push_back(p);
      packed.push_back(assets::compress(plain).value());
      entries.push_back({paths.back(), packed.back(), plain.size()});
    }
    // Set only after the loop, because entries has no reserve and may move as it grows. The table
    // refers to entries rather than copying it: a test that edits an entry sees the change in
    // lookup.
    table = {entries, digests};
  }
};

const std::string kIndex = "<!doctype html><html><head><meta charset=\"UTF-8\"></head><body></body></html>";
// The eight-byte PNG signature and some filler, enough for the type to be recognised from content
// alone.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// The order matters: the favicon is entry 1, which the decompression test edits by index. The
// fixture is built directly in the caller's variable; a copy would have a table still referring to
// the first one's entries.
Fixture standard() {
  return Fixture({{"/index.html", kIndex},
                  {"/favicon.png", kPng},
                  {"/assets/index-AbCdEfGh.js", "console.log(1)"},
                  {"/assets/index-AbCdEfGh.css", "body{}"},
                  {"/docs.html", "<html>docs</html>"},
                  {"/guide/index.html", "<html>guide</html>"},
                  {"/a b.txt", "spaced"},
                  {"/Caf\xc3\xa9.txt", "accent"}});
}

TEST(AssetServe, RootIsIndexWithPolicyListingEveryDigest) {
  auto f = standard();
  auto r = assets::serve(f.table, "/");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->path, "/index.html");
  EXPECT_EQ(r->bytes, kIndex);
  EXPECT_EQ(r->mime, "text/html");
  ASSERT_TRUE(r->csp);
  // The digests follow 'self' in table order, and the semicolon right after the last shows that
  // nothing else is allowed.
  EXPECT_NE(r->csp->find("script-src 'self' 'sha256-AAAA=' 'sha256-BBBB='; "), std::string::npos) << *r->csp;
  // An empty request is answered like the root.
  EXPECT_EQ(assets::serve(f.table, "")->path, "/index.html");
}

TEST(AssetServe, PathsAndTheirAnswers) {
  auto f = standard();
  struct Case {
    const char* request;
    const char* served;  // nullptr: fails
    const char* mime;
  };
  // A path without a match becomes the index page only when it looks like a client route. Those
  // ending in a file name with an extension fail, so a script request is not answered with HTML.
  const Case cases[] = {
      {"/favicon.png", "/favicon.png", "image/png"},
      {"/assets/index-AbCdEfGh.js", "/assets/index-AbCdEfGh.js", "text/javascript"},
      {"/assets/index-AbCdEfGh.css", "/assets/index-AbCdEfGh.css", "text/css"},
      {"/settings", "/index.html", "text/html"},          // client route
      {"/servers/abc/", "/index.html", "text/html"},      // one trailing slash dropped
      {"/docs", "/docs.html", "text/html"},               // path + ".html"
      {"/guide", "/guide/index.html", "text/html"},       // path + "/index.html"
      {"/guide/", "/guide/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},           // percent-encoded name
      {"/Caf%C3%A9.txt", "/Caf\xc3\xa9.txt", "text/plain"},
      {"/FAVICON.PNG", nullptr, nullptr},                 // lookup is case-sensitive
      {"/assets/missing-12345678.js", nullptr, nullptr},  // a missing file is not the page
      {"/favicon.png/extra.png", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = assets::serve(f.table, c.request);
    if (!c.served) {
      ASSERT_FALSE(r) << c.request;
      continue;
    }
    ASSERT_TRUE(r) << c.request << ": " << r.error().message;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->mime, c.mime) << c.request;
    // The policy accompanies HTML pages and is absent from every other type.
    EXPECT_EQ(r->csp.has_value(), std::string(c.mime) == "text/html") << c.request;
  }
}

TEST(AssetServe, MissingAssetSentenceNamesThePath) {
  auto f = standard();
  auto r = assets::serve(f.table, "/assets/missing-12345678.js");
  ASSERT_FALSE(r);
  // The message gives the path without its leading slash.
  EXPECT_EQ(r.error().message, "asset not found: assets/missing-12345678.js");
}

// The fallback for client routes needs the index page; without it the error names the requested
// path, not the index.
TEST(AssetServe, WithoutIndexEvenRoutesFail) {
  Fixture f({{"/favicon.png", kPng}});
  auto r = assets::serve(f.table, "/settings");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "asset not found: settings");
}

TEST(AssetServe, EntryThatDoesNotDecompressCountsAsMissing) {
  auto f = standard();
  // Each fault is undone before the next, so each lookup meets just one: first bytes that are not
  // brotli, then good bytes with a size one too large. The last lookup shows that the restored
  // entry works again.
  f.entries[1].brotli = "not brotli at all";
  EXPECT_FALSE(assets::lookup(f.table, "/favicon.png"));
  f.entries[1].brotli = f.packed[1];
  f.entries[1].size += 1;  // a recorded size that does not match
  EXPECT_FALSE(assets::lookup(f.table, "/favicon.png"));
  f.entries[1].size -= 1;
  EXPECT_EQ(assets::lookup(f.table, "/favicon.png"), kPng);
}

TEST(AssetServe, PercentDecoding) {
  // Incomplete or non-hex escapes stay as written, and hex digits may be in either case. Decoded
  // bytes that are not valid UTF-8 are replaced: %FF alone becomes the three bytes of U+FFFD,
  // while %e2%82%ac is a valid sequence and is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"/a%2Fb", "/a/b"},     {"/%41%42", "/AB"},        {"/100%", "/100%"},  {"/%zz", "/%zz"},
      {"/%4", "/%4"},         {"/%FF", "/\xef\xbf\xbd"},  {"/%e2%82%ac", "/\xe2\x82\xac"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(assets::percent_decode(in), out) << in;
}

TEST(AssetServe, MimeFromContentWhenTheExtensionSaysNothing) {
  EXPECT_EQ(assets::mime_type("/blob", kPng), "image/png");
  // Leading spaces and the letter case of the doctype do not prevent recognition as HTML.
  EXPECT_EQ(assets::mime_type("/page", "  <!DOCTYPE html><p>"), "text/html");
  EXPECT_EQ(assets::mime_type("/data.bin", "\x01\x02"), "application/octet-stream");
  // The extension is compared without regard to case and settles the type even when the content is
  // empty.
  EXPECT_EQ(assets::mime_type("/x.MJS", ""), "text/javascript");
  EXPECT_EQ(assets::mime_type("/f.woff2", ""), "font/woff2");
}

TEST(AssetPolicy, DirectivesInOrder) {
  std::vector<std::string_view> none;
  EXPECT_EQ(assets::content_security_policy(none),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' ws://127.0.0.1:* http://127.0.0.1:*; object-src 'none'; base-uri 'none'; frame-src 'none'; "
            "form-action 'none'");
}

}  // namespace
