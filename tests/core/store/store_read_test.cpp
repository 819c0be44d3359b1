// A load reads the usual document straight into the records; the general road (the whole document
// parsed as a generic value, migrated, then read into the records) decides every other one. Both
// must give the same store for any document the straight read takes, and the same files on disk.
// The reference here is the general road run through the JSON library's own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A fixed organisation: without one, each read gives the store a fresh one of its own time.
const std::string kFixedOrg =
    R"("org": {"name": "N", "contactEmail": "", "website": "", "phone": "", "address": "", "addedAt": "2020"})";

std::string server_text(const std::string& id, const std::string& extra = "") {
  return R"({"id": ")" + id +
         R"(", "name": "n", "host": "h", "tags": [], "group": null, "os": "linux", "source": "manual",
"isSandbox": false, "access": [], "metricSource": "ssh", "pollIntervalSec": 60, "status": "unknown")" +
         extra + "}";
}

// A document of the current version with these servers (and the fixed organisation).
std::string document_text(const std::vector<std::string>& servers, const std::string& extra = "") {
  std::string list;
  for (const auto& s : servers) list += (list.empty() ? "" : ", ") + s;
  return R"({"schema_version": 3, )" + kFixedOrg + R"(, "servers": [)" + list + "]" + extra + "}";
}

// What the general road makes of the text: the library's parse, the date migration, the records
// read from the value, and the members every load sets.
Store general_road(const std::string& text, const fs::path& dir) {
  nlohmann::json doc = nlohmann::json::parse(text);
  store::migrate_legacy_dates(doc);
  Store s = rec::from_value<Store>(doc).value();
  s.path = dir / store::kStoreFileName;
  if (s.integrations.empty()) s.integrations = store::seed_integrations();
  s.schema_version = std::max(s.schema_version, store::kSchemaVersion);
  return s;
}

TEST(StoreRead, OddDocumentsLoadAsTheGeneralRoadReadsThem) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i)
    many.push_back(
        server_text("s" + std::to_string(i), i % 3 ? "" : R"(, "future": ["]", {"k": "},\"["}, "\\"])"));
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"escapes", document_text({server_text(R"(q\"b\\s\/f\b\f\n\r\t)")})},
      {"unicode escapes and surrogates", document_text({server_text(R"(\u0041\u00e9\u65e5\ud83d\ude00)")})},
      {"raw unicode", document_text({server_text("é 日本 😀 ünïcödé")})},
      {"a member name spelled with escapes",
       document_text({server_text("a", R"(, "jump\u0053erverId": "j")")})},
      {"an old date name only as a value",
       document_text({server_text("createdAt")}, R"(, "install_id": "created_at")")},
      {"optional members present",
       document_text({server_text("a", R"(, "cloudProvider": "aws", "patchIntervalHours": 4,
          "sourceVmid": 101, "fromBrevane": true, "notes": [{"id": "n", "text": "t", "updatedAt": "u"}])")})},
      {"optional members null",
       document_text({server_text("a", R"(, "cloudProvider": null, "sourceVmid": null)")})},
      {"unknown members at every depth",
       document_text({server_text("a", R"(, "x": {"y": [1, 2.5, -3, "z", null]})")},
                     R"(, "future": {"servers": [], "a\u00e9": true})")},
      {"a long list with awkward unknown members", document_text(many)},
      {"largest numbers", document_text({server_text("a", R"(, "patchIntervalHours": 4294967295,
          "access": [{"protocol": "ssh", "port": 65535, "authId": null}])")},
                                        R"(, "future": 18446744073709551615, "f2": -9223372036854775808)")},
      {"white space of every kind", "\t\r\n {\"schema_version\"\r:\t3 ,\n" + kFixedOrg + "\n}\r\n"},
      {"members in another order", R"({"servers": [], )" + kFixedOrg + R"(, "schema_version": 3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp{"bv-store-read"};
    write_file(tmp.path() / store::kStoreFileName, c.text);
    const Store loaded = Store::load(tmp.path());
    EXPECT_FALSE(loaded.writes_blocked) << loaded.block_message.value_or("");
    EXPECT_FALSE(loaded.preserved_unreadable);
    EXPECT_EQ(loaded, general_road(c.text, tmp.path()));
    // A current document is left as it was: no migration copy, no save.
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"brevane-store.json"});
    EXPECT_EQ(read_file(tmp.path() / store::kStoreFileName), c.text);
  }
}

// An old date name is caught however it is spelled, at any depth, and migrated with its copy kept.
TEST(StoreRead, OldDateNamesAreMigratedHoweverTheyAreSpelled) {
  const std::string org_created = R"("org": {"name": "N", "contactEmail": "", "website": "", "phone": "",
      "address": "", )";
  const std::string cases[] = {
      R"({"schema_version": 3, )" + org_created + R"("createdAt": "2020"}})",
      R"({"schema_version": 3, )" + org_created + R"("cr\u0065atedAt": "2020"}})",
      R"({"schema_version": 3, )" + org_created + R"("created_at": "2020"}})",
      R"({"schema_version": 3, )" + org_created + R"("addedAt": "2020"}, "future": [{"createdAt": "x"}]})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    TempDir tmp{"bv-store-read"};
    write_file(tmp.path() / store::kStoreFileName, text);
    const Store loaded = Store::load(tmp.path());
    EXPECT_FALSE(loaded.writes_blocked) << loaded.block_message.value_or("");
    EXPECT_EQ(loaded.org.added_at, "2020");
    EXPECT_EQ(loaded, general_road(text, tmp.path()));
    EXPECT_EQ(read_file(tmp.path() / "brevane-store.json.v3.bak"), text);
    EXPECT_EQ(Store::load(tmp.path()), loaded);
  }
}

// A document the records refuse is unreadable on both roads: its bytes are kept aside whole and a
// fresh store takes its place.
TEST(StoreRead, DamagedDocumentsAreKeptAsideWhole) {
  const std::string cases[] = {
      document_text({server_text("a")}).substr(0, 120),
      document_text({server_text("a\x01")}),
      document_text({server_text("a\xff")}),
      document_text({server_text("a")}, R"(, "install_id": "x",)"),
      document_text({server_text("a", R"(, "pollIntervalSec": 4294967296)")}),
      document_text({server_text("a", R"(, "pollIntervalSec": 6e1)")}),
      document_text({server_text("a", R"(, "pollIntervalSec": -1)")}),
      document_text({server_text("a", R"(, "pollIntervalSec": 18446744073709551616)")}),
      document_text({server_text("a")}, R"(, "future": 1e400)"),
      document_text({R"({"id": "no other member"})"}),
      document_text({server_text(R"(\ud83d)")}),
      document_text({server_text(R"(\x)")}),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    TempDir tmp{"bv-store-read"};
    write_file(tmp.path() / store::kStoreFileName, text);
    const Store loaded = Store::load(tmp.path());
    EXPECT_TRUE(loaded.preserved_unreadable);
    EXPECT_FALSE(loaded.writes_blocked);
    EXPECT_TRUE(loaded.servers.empty());
    ASSERT_FALSE(loaded.recovery_copy.empty());
    EXPECT_EQ(read_file(loaded.recovery_copy), text);
  }
}

}  // namespace
