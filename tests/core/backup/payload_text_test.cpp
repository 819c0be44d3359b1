// The payload's text as the export writes it in steps and as the import reads it with its
// module section apart: both must give exactly what the records layer gives for the whole.
#include <gtest/gtest.h>

#include <string>

#include "backup/backup.hpp"
#include "bundle_support.hpp"

namespace {

using backup::BundlePayload;
using backup::NavrilloBackupPayload;
using bundle_test::text_of;

NavrilloBackupPayload section_of(const std::string& text) {
  auto parsed = rec::from_text<NavrilloBackupPayload>(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : NavrilloBackupPayload{};
}

TEST(PayloadText, TheTwoStepsWriteWhatTheRecordWrites) {
  BundlePayload p;
  p.store =
      nlohmann::json::parse(R"({"servers":[{"name":"db \"one\"","port":22}],"schema_version":3,"a":null})");
  p.secrets = {{"auth-1", "pw\n\t\u00e9\x01"}, {"auth-2", std::string(3000, 'k')}, {"k\"ey", "v"}};
  const NavrilloBackupPayload nvl = section_of(
      R"({"version":1,"files":{"a/b.txt":"line\nline"},"preferences":{"p":[1,"x",{"b":true,"a":null}]},"secrets":{"s":"t"}})");
  for (const bool pins : {false, true})
    for (const bool with_section : {false, true}) {
      BundlePayload whole = p;
      if (pins) whole.known_hosts = "{\"host\":\"SHA256:x\"}\n";
      if (with_section) whole.navrillo = nvl;
      std::string out;
      backup::begin_payload_text(out, whole.store);
      const backup::SectionText text = backup::section_text(nvl);
      backup::end_payload_text(out, whole.secrets, whole.known_hosts);
      std::string joined;
      for (const auto part : backup::payload_parts(out, with_section ? &text : nullptr)) joined += part;
      EXPECT_EQ(joined, rec::to_compact(whole)) << pins << with_section;
      EXPECT_EQ(text.secrets, 1u);
    }
}

// The store as the export writes it, straight from the records: what the store's generic value
// gives, with members of every kind the store holds (a tagged union among them).
TEST(PayloadText, TheStoreIsWrittenAsItsGenericValue) {
  Store s = Store::recovery_store("/nowhere", false, false, std::nullopt);
  s.install_id = "inst-1";
  for (int i = 0; i < 3; ++i) {
    models::Server srv;
    srv.id = "srv-" + std::to_string(i);
    srv.name = "db \"" + std::to_string(i) + "\"\n";
    srv.tags = {"prod", "\xc3\xa9"};
    srv.access.resize(i);
    srv.source_vmid = i;
    s.servers.push_back(srv);
  }
  models::Schedule batch;
  batch.id = "sch-1";
  batch.cf_action = models::CfScheduleAction{models::CfScheduleAction::Batch{"purge", {"z1", "z2"}}};
  batch.cadence.kind = "interval";
  batch.cadence.every_min = 5;
  s.schedules = {batch, models::Schedule{}};
  s.integrations[0].config = {{"b", "2"}, {"a", "1"}};
  std::string direct, from_value;
  backup::begin_payload_text(direct, s);
  backup::begin_payload_text(from_value, rec::to_value(s));
  EXPECT_EQ(direct, from_value);
}

// Snapshots in the written form are recognised (and so carried as they are); every other text is
// left to the record, which then writes the form the fast path would have had to match.
TEST(PayloadText, OnlyTheWrittenFormOfASectionIsTakenAsItIs) {
  const std::string head = R"({"version":1,"files":{)";
  struct Case {
    std::string text;
    bool canonical;
  } cases[] = {
      {R"({"version":1,"files":{},"preferences":{},"secrets":{}})", true},
      {R"({"version":1,"files":{"a":"x\"\\\n\r\t\b\f\u0001\u001f\u007f","b":"\u00e9"},"preferences":{"n":-12,"z":[[],{}]},"secrets":{"s1":"1","s2":"2"}})",
       false},  // \u007f and \u00e9 are written as the characters themselves
      {"{\"version\":1,\"files\":{\"a\":\"x\\\"\\\\\\n\\u0001\x7f\xc3\xa9\"},\"preferences\":{\"n\":-12,"
       "\"z\":[[],{}]},"
       "\"secrets\":{\"s1\":\"1\",\"s2\":\"2\"}}",
       true},
      {R"({"version":1,"files":{"b":"1","a":"2"},"preferences":{},"secrets":{}})",
       false},  // keys out of order
      {R"({"version":1,"files":{"a":"1","a":"2"},"preferences":{},"secrets":{}})", false},  // a key twice
      {R"({"version":1,"files":{},"preferences":{"p":{"b":1,"a":2}},"secrets":{}})", false},
      {R"({"version":1,"files":{},"preferences":{},"secrets":{},"x":0})", false},  // a key the record drops
      {R"({"version":1, "files":{},"preferences":{},"secrets":{}})", false},       // white space
      {R"({"version":1,"files":{},"preferences":{},"secrets":{}} )", false},
      {R"({"files":{},"version":1,"preferences":{},"secrets":{}})", false},
      {R"({"version":1,"files":{"\u0061":"1"},"preferences":{},"secrets":{}})", false},  // an escaped key
      {R"({"version":1,"files":{"a":"\/"},"preferences":{},"secrets":{}})", false},
      {R"({"version":1,"files":{"a":"\u000a"},"preferences":{},"secrets":{}})", false},  // has a short form
      {R"({"version":1,"files":{"a":"\u001F"},"preferences":{},"secrets":{}})", false},  // upper-case hex
      {R"({"version":1,"files":{},"preferences":{"p":1.5},"secrets":{}})", false},
      {R"({"version":1,"files":{},"preferences":{"p":1e3},"secrets":{}})", false},
      {R"({"version":1,"files":{},"preferences":{"p":-0},"secrets":{}})", false},
      {R"({"version":1,"files":{},"preferences":{"p":0},"secrets":{}})", true},
      {R"({"version":1,"files":{},"preferences":{"p":1234567890123456789012},"secrets":{}})", false},
      {"{\"version\":1,\"files\":{\"a\":\"\xff\"},\"preferences\":{},\"secrets\":{}}", false},  // not UTF-8
      {"{\"version\":1,\"files\":{\"a\":\"\x01\"},\"preferences\":{},\"secrets\":{}}", false},  // raw control
      // Not a section at all: the record's reader refuses these.
      {R"({"version":2,"files":{},"preferences":{},"secrets":{}})", false},
      {R"({"version":1,"files":{},"preferences":{},"secrets":{"s":1}})", false},
      {R"({"version":1,"files":{},"preferences":{},"secrets":{})", false},
      {R"({"version":1,"files":{},"preferences":{"p":[1,]},"secrets":{}})", false},
      {R"({"version":1,"files":{},"preferences":{"p":tru},"secrets":{}})", false},
      {"", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(backup::canonical_section(k.text).has_value(), k.canonical) << k.text;
    auto record = rec::from_text<NavrilloBackupPayload>(k.text);
    if (k.canonical) {
      ASSERT_TRUE(record) << k.text;
      EXPECT_EQ(rec::to_compact(*record), k.text) << "the fast path must take only what the record writes";
      EXPECT_EQ(*backup::canonical_section(k.text), record->secrets.size());
    }
  }
}

// The import's reading of a payload, with the section apart or read whole, against the records
// reader on the whole text.
TEST(PayloadText, AReadPayloadIsTheRecordsReadingOfTheWhole) {
  const std::string sec = R"({"version":1,"files":{"f":"a\nb"},"preferences":{"p":[1]},"secrets":{"k":"v"}})";
  const std::string loose = R"({"version":1,"x":[],"secrets":{"k":"v"},"files":{},"preferences":{}})";
  const std::string base = R"({"store":{"a":{"navrillo":1},"b":",\"navrillo\":"},"secrets":{"s":"t"})";
  const std::string cases[] = {
      base.substr(0, base.size() - 1) + ",\"knownHosts\":\"kh\",\"navrillo\":" + sec + "}",
      base.substr(0, base.size() - 1) + ",\"navrillo\":" + sec + "}",
      base.substr(0, base.size() - 1) + ",\"navrillo\":" + loose + "}",
      base.substr(0, base.size() - 1) + ",\"navrillo\":" + sec + ",\"knownHosts\":\"kh\"}",
      base.substr(0, base.size() - 1) + ",\"navrillo\":" + loose + ",\"navrillo\":" + sec + "}",
      base.substr(0, base.size() - 1) + ",\"navrillo\":" + sec + ",\"navrillo\":null}",
      base.substr(0, base.size() - 1) + ",\"navrillo\":" + sec + "} ",
      base,
      R"({"secrets":{},"navrillo":)" + sec + "}",
      R"({"store":{},"secrets":{"s":1},"navrillo":)" + sec + "}",
      R"({"store":{},"secrets":{},"navrillo":)" + sec.substr(0, sec.size() - 1) + "}",
  };
  for (const auto& text : cases) {
    auto whole = rec::from_text<BundlePayload>(text);
    backup::SecretBytes plain = backup::secret_from(text);
    auto read = backup::read_payload(plain);
    EXPECT_EQ(text_of(plain), text) << "the plaintext is left as it was";
    ASSERT_EQ(read.has_value(), whole.has_value()) << text;
    if (!whole) continue;
    EXPECT_EQ(read->section.has_value(), whole->navrillo.has_value()) << text;
    if (whole->navrillo) {
      EXPECT_EQ(text_of(read->section->text), rec::to_compact(*whole->navrillo)) << text;
    }
    // The store is kept as its text: the value read from that text is the whole's.
    auto store = rec::parse_value(read->payload.store.text);
    ASSERT_TRUE(store) << text;
    EXPECT_EQ(*store, whole->store) << text;
    EXPECT_EQ(read->payload.secrets, whole->secrets) << text;
    EXPECT_EQ(read->payload.known_hosts, whole->known_hosts) << text;
    EXPECT_FALSE(read->payload.navrillo) << text;
  }
}

// The store file's text from a bundle's store member is the pretty text of the value read from it,
// whether the member is laid out as it is (the compact written form) or read and written out.
TEST(PayloadText, TheStoreFileHasThePrettyTextOfTheStoresValue) {
  const std::string cases[] = {
      R"({"a":1,"b":{"c":[1,-2,{"d":null}],"e":[],"f":{}},"g":[[],[{}]],"h":"x\"\\\n\u0001\u001f"})",
      "{\"\xc3\xa9\":\"\xc3\xa9\x7f/\",\"z\":true,\"zz\":false}",
      R"([{"a":"b"},"c",0])",
      R"("only text")",
      R"(-12)",
      R"({})",
      // Other forms, read and written out.
      R"({"b":1,"a":2})",
      R"({"a":1,"a":2})",
      R"({"a": 1})",
      R"({"a":1.5,"b":1e3,"c":-0,"d":12345678901234567890})",
      R"({"a":"\u00e9\/\u000a\u001F"})",
      R"({"\u0061":1})",
      R"( {"a":[1, 2]} )",
  };
  for (const auto& member : cases) {
    auto value = rec::parse_value(member);
    ASSERT_TRUE(value) << member;
    auto text = backup::store_file_text(member);
    ASSERT_TRUE(text) << member;
    EXPECT_EQ(*text, rec::dump_pretty(*value)) << member;
  }
  // A store as the export writes it.
  Store s;
  s.schema_version = 3;
  s.install_id = "inst \"1\"";
  s.servers.resize(2);
  s.servers[0].id = "srv-1";
  s.servers[0].tags = {"prod", "\xe2\x82\xac"};
  s.servers[1].access.resize(1);
  s.integrations = store::seed_integrations();
  const nlohmann::json value = rec::to_value(s);
  auto text = backup::store_file_text(rec::dump_compact(value));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, rec::dump_pretty(value));
  EXPECT_FALSE(backup::store_file_text("{\"a\":"));
}

TEST(PayloadText, TheLastTopLevelMemberIsFoundOutsideStringsAndNestedObjects) {
  const std::string m = ",\"n\":";
  struct Case {
    std::string json;
    std::optional<std::size_t> at;
  } cases[] = {
      {R"({"a":1,"n":2})", 6},
      {R"({"a":{"x":1,"n":2},"b":3})", std::nullopt},
      {R"({"a":"\",\"n\":","b":[1,"n":2]})", std::nullopt},
      {R"({"a":"\\","n":1,"n":2})", 15},
      {R"({"a":"unterminated,"n":)", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(backup::last_top_level_member(k.json, m), k.at) << k.json;
}

}  // namespace
