// The store's save writes through the buffer writer and its load reads the text straight into
// records: both give exactly what the records layer's general path gives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "models/app_event.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util/records_buffer.hpp"

namespace {

// Strings that take every road of the escaper: plain, each escape, every control character, text
// that is not ASCII, bytes that are not UTF-8, and runs that start and end inside 8-byte steps.
std::vector<std::string> awkward_strings() {
  std::vector<std::string> out = {"", "plain", "say \"hi\"", "back\\slash", "tab\there", "line\nbreak\r\n",
                                  "caf\xC3\xA9", "\xE2\x84\xAA", "bad \xFF byte", "cut \xE2\x84", "\x7F del"};
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  out.push_back(controls);
  for (std::size_t n = 1; n <= 17; ++n) {
    out.push_back(std::string(n, 'x') + "\"" + std::string(17 - n, 'y'));
    out.push_back(std::string(n, 'x') + "\x01");
    out.push_back(std::string(n, 'x') + "\xC3\xA9" + std::string(n, 'z'));
  }
  return out;
}

Store varied_store() {
  Store s = Store::recovery_store("unused", false, false, std::nullopt);
  s.install_id = "install \"1\"";
  const auto texts = awkward_strings();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    models::Server srv;
    srv.id = "srv-" + std::to_string(i);
    srv.name = texts[i];
    srv.host = texts[(i + 3) % texts.size()];
    srv.tags = {texts[(i + 1) % texts.size()], "t"};
    if (i % 2) srv.group = texts[(i + 5) % texts.size()];
    srv.poll_interval_sec = static_cast<std::uint32_t>(i * 1000003);
    srv.access.push_back(models::AccessMethod{});
    s.servers.push_back(srv);
    models::Authentication a;
    a.id = "auth-" + std::to_string(i);
    a.name = texts[(i + 7) % texts.size()];
    a.kind = "password";
    s.auths.push_back(a);
  }
  return s;
}

}  // namespace

TEST(StoreBufferWriter, SameBytesAsTheRecordsWriter) {
  const Store s = varied_store();
  std::string out = "left over from an earlier save";
  rec::write_pretty_into(s, out);
  EXPECT_EQ(out, rec::to_pretty(s));

  // Generic values (numbers of every kind, nesting, empty containers) and the compact form.
  AppEvent e{"id", "ts", "c", "s", "t\x02", "b\xFF", std::map<std::string, nlohmann::json>{}};
  (*e.meta)["numbers"] = nlohmann::json::array({0, -1, 18446744073709551615ull, 1.5, -0.0, 1e300, 3.0});
  (*e.meta)["nested"] = {{"a", nlohmann::json::object()}, {"b", nlohmann::json::array()}, {"c", {{"d", nullptr}}}};
  (*e.meta)["flag"] = true;
  for (const auto& t : awkward_strings()) (*e.meta)[t] = t;
  std::string pretty, compact;
  rec::write_pretty_into(e, pretty);
  EXPECT_EQ(pretty, rec::to_pretty(e));
  rec::TextWriter w(compact, false);
  rec::Codec<AppEvent>::write(w, e);
  EXPECT_EQ(compact, rec::to_compact(e));
}

// A save hands its text to the file in pieces as it writes it: whatever the piece size, the pieces
// joined are the records writer's bytes, also where one string is longer than a piece and where a
// piece ends inside an escape, and also when the sink keeps each piece's buffer and gives the
// writer another one to write on (one holding other bytes, of any size).
TEST(StoreBufferWriter, PiecesJoinToTheSameBytes) {
  Store s = varied_store();
  s.servers[0].name = std::string(5000, 'n') + "\"\n" + std::string(3000, 'e');
  const std::string whole = rec::to_pretty(s);
  for (bool swaps : {false, true}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{300}, std::size_t{4096}, std::size_t{1} << 20}) {
      std::string buffer = "left over", joined;
      std::vector<std::string> kept;
      std::size_t pieces = 0;
      rec::write_pretty_streamed(
          s, buffer,
          [&](std::string& p) {
            joined += p;
            ++pieces;
            if (!swaps) return;
            std::string other(pieces % 3 == 0 ? 10 : 2 * piece + 7, '#');
            p.swap(other);
            kept.push_back(std::move(other));
          },
          piece);
      EXPECT_EQ(joined, whole) << "pieces of " << piece << (swaps ? ", swapped" : "");
      EXPECT_EQ(pieces > 1, piece < whole.size()) << "pieces of " << piece;
      if (swaps) {
        std::string rejoined;
        for (const auto& k : kept) rejoined += k;
        EXPECT_EQ(rejoined, whole) << "the kept buffers changed after they were handed over";
      }
    }
  }
}

// The saved text is exactly what an independent JSON printer (nlohmann's, keeping our key order)
// makes of it: quoting, every escape, commas, line breaks and indents at every depth, including
// depths whose indent is wider than the writer's fixed-size copies, and strings whose special
// byte falls anywhere in or around a 16-byte block.
TEST(StoreBufferWriter, TextIsWhatAnIndependentPrinterMakesOfIt) {
  Store s = varied_store();
  for (std::size_t n = 0; n <= 40; ++n) {
    for (const char* special : {"\"", "\\", "\x01", "\x1F", "\xC3\xA9", "\x7F"}) {
      models::Server srv;
      srv.id = std::string(n, 'i') + special;
      srv.name = std::string(n, 'n') + special + std::string(40 - n, 'm');
      s.servers.push_back(srv);
    }
  }
  AppEvent e{"id", "ts", "c", "s", "t", "b", std::map<std::string, nlohmann::json>{}};
  (*e.meta)["numbers"] = nlohmann::json::array({0, -1, -9223372036854775807ll - 1, 18446744073709551615ull});
  nlohmann::json deep = "bottom";
  for (int i = 0; i < 45; ++i) deep = i % 2 ? nlohmann::json{{"k" + std::to_string(i), deep}, {"x", 1}}
                                            : nlohmann::json::array({deep, nullptr, true});
  (*e.meta)["deep"] = deep;
  (*e.meta)[std::string(20, 'q') + "\"key\""] = "";
  (*e.meta)["empty"] = {{"o", nlohmann::json::object()}, {"a", nlohmann::json::array()}};
  s.notifications.push_back(models::Notification{});

  auto check = [](const std::string& text) {
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(text, parsed.dump(2, ' ', false));
  };
  std::string text;
  rec::write_pretty_into(s, text);
  check(text);
  std::string event;
  rec::write_pretty_into(e, event);
  check(event);
  // Compact text too.
  std::string compact;
  {
    rec::TextWriter w(compact, false);
    rec::Codec<AppEvent>::write(w, e);
  }
  EXPECT_EQ(compact, nlohmann::ordered_json::parse(compact).dump());
}

TEST(StoreBufferWriter, SavedStoreLoadsBackAsTheGeneralReadGivesIt) {
  testsupport::TempDir tmp{"bv-store-fast"};
  Store s = varied_store();
  s.path = tmp.path() / store::kStoreFileName;
  ASSERT_TRUE(s.save());
  const std::string text = testsupport::read_file(s.path);
  Store loaded = Store::load(tmp.path());
  EXPECT_FALSE(loaded.writes_blocked);
  EXPECT_FALSE(loaded.preserved_unreadable);
  // The general road: a value tree first, then the records.
  auto tree = rec::from_text<nlohmann::json>(text);
  ASSERT_TRUE(tree);
  auto general = rec::from_value<Store>(*tree);
  ASSERT_TRUE(general);
  general->path = s.path;
  EXPECT_TRUE(loaded == *general);
  // Invalid UTF-8 was written as replacement characters; everything else came back unchanged.
  EXPECT_EQ(loaded.servers.size(), s.servers.size());
  EXPECT_EQ(loaded.servers[1].name, "plain");
  EXPECT_EQ(loaded.servers[2].name, "say \"hi\"");
  EXPECT_EQ(loaded.install_id, s.install_id);
  // Loading wrote nothing: no migration copy, the file unchanged.
  EXPECT_EQ(testsupport::read_file(s.path), text);
  std::size_t files = 0;
  for (auto& f : std::filesystem::directory_iterator(tmp.path())) files += f.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST(StoreBufferWriter, DocumentsTheDirectReadMustNotTake) {
  // Old date names spelled with escapes, in a key or beside other escapes: only the general road
  // sees them, and it still moves them and keeps a copy of the original.
  const std::string org = R"("name": "N\u0001", "contactEmail": "", "website": "", "phone": "", "address": "")";
  const std::vector<std::string> docs = {
      R"({"schema_version": 3, "org": {)" + org + R"(, "\u0063reatedAt": "2020-01-01T00:00:00+00:00"}})",
      R"({"schema_version": 3, "org": {)" + org + R"(, "created\u005fat": "2020-01-01T00:00:00+00:00"}})",
  };
  for (const auto& doc : docs) {
    testsupport::TempDir tmp{"bv-store-road"};
    testsupport::write_file(tmp.path() / store::kStoreFileName, doc);
    Store s = Store::load(tmp.path());
    EXPECT_FALSE(s.writes_blocked) << doc;
    EXPECT_EQ(s.org.added_at, "2020-01-01T00:00:00+00:00") << doc;
    EXPECT_EQ(s.org.name, "N\x01");
    EXPECT_EQ(testsupport::read_file(tmp.path() / "brevane-store.json.v3.bak"), doc);
  }
}
