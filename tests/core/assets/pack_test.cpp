/*
 * Tests how a front-end build folder becomes a packed table: script digests, the policy meta tag
 * in the page, and the choice and order of files. The folder test follows the whole path, from
 * files written to a temporary folder through pack_folder to a table that serve reads back. It
 * then looks for the same paths and digests in the generated source.
 */
#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "assets/pack.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(AssetPack, ScriptDigestIsBase64Sha256InQuotes) {
  // SHA-256 of the empty string and of "abc", standard base64 with padding.
  EXPECT_EQ(assets::script_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(assets::script_digest("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(AssetPack, PolicyMetaGoesRightAfterCharset) {
  auto r = assets::insert_policy_meta("<html><head><title>t</title><meta charset=\"UTF-8\" /><x></head>", "P");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r,
            "<html><head><title>t</title><meta charset=\"UTF-8\" />\n    <meta http-equiv=\"Content-Security-Policy\" "
            "content=\"P\" /><x></head>");
  auto no_charset = assets::insert_policy_meta("<html><HEAD><title>t</title></HEAD></html>", "P");
  ASSERT_TRUE(no_charset);
  // Without a charset tag the policy goes right after the head tag, found in any letter case and
  // kept as written. Offset 6 is the length of the html tag before it.
  EXPECT_EQ(no_charset->find("<HEAD>\n    <meta http-equiv"), 6u);
  // A page with no head has no place for the policy, so it is an error rather than a page without
  // one.
  EXPECT_FALSE(assets::insert_policy_meta("<p>fragment</p>", "P"));
  // The result of the first call is fed back in: a second policy is refused, not added.
  auto twice = assets::insert_policy_meta(*r, "P");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "the page already carries a content security policy");
}

TEST(AssetPack, FolderBecomesTableWithPolicyInThePage) {
  testsupport::TempDir dist("bv-dist");
  testsupport::write_file(dist / "index.html", "<!doctype html><head><meta charset=\"UTF-8\"></head>");
  testsupport::write_file(dist / "assets/b-2.js", "b()");
  testsupport::write_file(dist / "assets/a-1.js", "a()");
  testsupport::write_file(dist / "assets/a-1.css", "a{}");
  // The browser preview's own chunks stay out; a folder of that name further down does not.
  testsupport::write_file(dist / "preview/demo-9.js", "demo()");
  testsupport::write_file(dist / "assets/preview/c-3.js", "c()");
  auto pack = assets::pack_folder(dist.path());
  ASSERT_TRUE(pack) << pack.error().message;
  // Six files were written and the one under the top-level preview folder is dropped. The rest are
  // sorted by path, whatever the order of writing, so the fixed indexes below hold.
  ASSERT_EQ(pack->files.size(), 5u);
  EXPECT_EQ(pack->files[0].path, "/assets/a-1.css");
  EXPECT_EQ(pack->files[1].path, "/assets/a-1.js");
  EXPECT_EQ(pack->files[3].path, "/assets/preview/c-3.js");
  EXPECT_EQ(pack->files[4].path, "/index.html");
  // Only the three scripts get a digest, in the same path order; the style sheet and the page get
  // none.
  ASSERT_EQ(pack->script_digests.size(), 3u);
  EXPECT_EQ(pack->script_digests[0], assets::script_digest("a()"));
  EXPECT_EQ(pack->script_digests[1], assets::script_digest("b()"));
  EXPECT_EQ(pack->script_digests[2], assets::script_digest("c()"));
  // The plain text of the packed page already contains the policy, so its digests must match the
  // scripts packed beside it.
  const std::string& page = pack->files[4].plain;
  EXPECT_NE(page.find("script-src 'self' " + pack->script_digests[0] + " " + pack->script_digests[1] + " " +
                      pack->script_digests[2] + ";"),
            std::string::npos)
      << page;

  // The packed bytes serve back as the plain files.
  std::vector<assets::Entry> entries;
  for (const auto& f : pack->files) entries.push_back({f.path, f.brotli, f.plain.size()});
  // These are views into the strings of pack, which must therefore outlive table.
  std::vector<std::string_view> digests(pack->script_digests.begin(), pack->script_digests.end());
  assets::Table table{entries, digests};
  auto js = assets::serve(table, "/assets/b-2.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, "b()");
  auto html = assets::serve(table, "/");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->bytes, page);

  const std::string source = assets::generate_source(*pack);
  // Both checks concern b-2.js, the second script in path order, hence digest 1.
  EXPECT_NE(source.find("{\"/assets/b-2.js\","), std::string::npos);
  EXPECT_NE(source.find(pack->script_digests[1]), std::string::npos);
}

TEST(AssetPack, FolderWithoutIndexIsRefused) {
  testsupport::TempDir dist("bv-dist");
  testsupport::write_file(dist / "assets/a.js", "a()");
  auto pack = assets::pack_folder(dist.path());
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().message, "the front-end build has no index.html");
  // A folder that does not exist is reported as a failure as well.
  EXPECT_FALSE(assets::pack_folder(dist / "nope"));
}

}  // namespace
