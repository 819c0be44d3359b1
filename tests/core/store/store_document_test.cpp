/*
 * Checks the store document in memory: text or a value tree is read into a Store, written back,
 * and compared, without calling the load or save that work on disk. The reading tests pin which
 * members may be missing, which inputs are refused and with what message. The others call the
 * store's own edits directly: inserting or replacing by key, moving old date keys in a raw JSON
 * tree, and migrating from version 1 to 2. Reads that leave out the organisation each fill in its
 * added date, so comparisons between separately read stores copy that member across first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.hpp"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The 23 members of the store document, in declaration order.
const std::vector<const char*> kMemberKeys = {
    "schema_version", "servers", "auths", "integrations", "users", "notifications",
    "support_tokens", "schedules", "schedule_runs", "org", "patch_statuses", "patch_history",
    "domain_expiry", "mail_rules", "log_retention_months", "support", "brevane", "user_access",
    "invites", "member_devices", "enrollment", "install_id", "membership_synced"};

TEST(StoreDocument, EmptyObjectGivesEveryDefault) {
  auto s = rec::from_text<Store>("{}");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->schema_version, 0u);
  EXPECT_TRUE(s->servers.empty());
  EXPECT_TRUE(s->integrations.empty());
  EXPECT_TRUE(s->notifications.empty());
  EXPECT_EQ(s->log_retention_months, 6u);
  EXPECT_FALSE(s->brevane.enabled);
  EXPECT_EQ(s->brevane.port, 8443);
  EXPECT_TRUE(s->org.name.empty());
  EXPECT_TRUE(s->org.contact_email.empty());
  // Unlike the other text members, this one is filled in when the document lacks it, so two reads
  // of the same short text need not compare equal.
  EXPECT_FALSE(s->org.added_at.empty());
  EXPECT_TRUE(contains(s->org.added_at, "+00:00"));
  EXPECT_TRUE(s->install_id.empty());
  EXPECT_FALSE(s->membership_synced);
  EXPECT_TRUE(s->path.empty());
  EXPECT_FALSE(s->preserved_unreadable);
  EXPECT_FALSE(s->writes_blocked);
  EXPECT_FALSE(s->block_message);
}

TEST(StoreDocument, PrettyTextRoundTripsAndHasItsShape) {
  auto s = rec::from_text<Store>(R"({"membership_synced": true, "install_id": "abc"})");
  ASSERT_TRUE(s);
  const std::string text = rec::to_pretty(*s);
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 0,\n  \"servers\": [],\n"));
  EXPECT_TRUE(text.ends_with("\n  \"membership_synced\": true\n}"));
  auto back = rec::from_text<Store>(text);
  ASSERT_TRUE(back) << back.error().message;
  // No member has to be copied across here: the text already carries the filled-in date, so the
  // second read takes it from there instead of making a new one.
  EXPECT_EQ(*back, *s);
  EXPECT_EQ(back->org.added_at, s->org.added_at);

  // All 23 members, in declaration order, nothing null.

  std::size_t at = 0;
  // Each search starts where the previous key was found, so a key written out of order is missed
  // and fails. The line break and exactly two spaces before the quote match only top-level keys,
  // as nested ones are indented further.
  for (const auto& k : kMemberKeys) {
    auto found = text.find("\n  \"" + std::string(k) + "\": ", at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_FALSE(contains(text, "\n  \"schema_version\": null"));
  // The two-space indent after the comma ties this to a null followed by another top-level key.
  // The last member has no comma after it, but its value is already fixed by the check on how the
  // text ends.
  EXPECT_FALSE(contains(text, "\": null,\n  \"")) << "a top-level member written as null";
}

TEST(StoreDocument, ValueFormHasSortedKeysAndSameValues) {
  auto s = rec::from_text<Store>(R"({"log_retention_months": 12})");
  ASSERT_TRUE(s);
  nlohmann::json v = rec::to_value(*s);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 23u);
  // nlohmann::json keeps object keys sorted, so the value form starts with "auths" while the text
  // form starts with "schema_version".
  EXPECT_EQ(v.begin().key(), "auths");
  EXPECT_EQ(v["log_retention_months"], 12);
  auto back = rec::from_value<Store>(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);
}

TEST(StoreDocument, UnknownKeysAreDroppedAndOrderDoesNotMatter) {
  auto a = rec::from_text<Store>(R"({"future_key": {"x": [1, 2]}, "install_id": "i", "schema_version": 3})");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_FALSE(contains(rec::to_pretty(*a), "future_key"));
  // Tabs between members and line breaks after the closing brace count as plain whitespace, not as
  // trailing characters.
  auto b = rec::from_text<Store>("{\"schema_version\":3,\n\t\"install_id\":\"i\"}  \r\n");
  ASSERT_TRUE(b);
  // Neither text has an "org", so each read filled in its own date; copying it limits the
  // comparison to what the texts do say.
  b->org = a->org;
  EXPECT_EQ(*a, *b);
}

TEST(StoreDocument, ArrayForm) {
  // An array gives the members by position: the single 3 lands in the first one, schema_version,
  // and the members past the end of the array take their defaults.
  auto three = rec::from_text<Store>("[3]");
  ASSERT_TRUE(three) << three.error().message;
  EXPECT_EQ(three->schema_version, 3u);
  EXPECT_EQ(three->log_retention_months, 6u);
  auto empty = rec::from_text<Store>("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->schema_version, 0u);

  // Every member by position, plus one more.
  Store defaults;
  const nlohmann::json by_key = rec::to_value(defaults);
  nlohmann::json long_value = nlohmann::json::array();
  // The value form is sorted by key, so the array has to be built by walking the key list, which
  // has the declaration order that positions refer to. A wrong order here would put values into
  // members of other types.
  for (const char* key : kMemberKeys) long_value.push_back(by_key.at(key));
  auto exact = rec::from_value<Store>(long_value);
  ASSERT_TRUE(exact) << exact.error().message;
  // One element more than the 23 members makes 24. The text reader reports it as trailing
  // characters, while the value reader names the whole length.
  long_value.push_back(0);
  auto from_text = rec::from_text<Store>(long_value.dump());
  ASSERT_FALSE(from_text);
  EXPECT_TRUE(contains(from_text.error().message, "trailing characters")) << from_text.error().message;
  auto from_value = rec::from_value<Store>(long_value);
  ASSERT_FALSE(from_value);
  EXPECT_TRUE(contains(from_value.error().message, "invalid length 24")) << from_value.error().message;
}

TEST(StoreDocument, RefusedDocuments) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // Some cases sit on an edge: 4294967296 is one more than the largest u32, 4294967295. The 200
  // nested arrays are under an unknown key, which shows that the depth limit also holds for values
  // that would be dropped.
  const std::vector<Case> cases = {
      {R"({"org": null})", "invalid type: null, expected struct OrgProfile"},
      {R"({"servers": null})", "invalid type: null"},
      {R"({"brevane": null})", "invalid type: null, expected struct BrevaneConfig"},
      {R"({"log_retention_months": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"log_retention_months": 6.5})", "invalid type: floating point `6.5`, expected u32"},
      {R"({"schema_version": 4294967296})", "expected u32"},
      {R"({"membership_synced": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"install_id": "a", "install_id": "b"})", "duplicate field `install_id`"},
      {R"("store")", "expected struct Store"},
      {"5", "expected struct Store"},
      {"true", "expected struct Store"},
      {"null", "expected struct Store"},
      {"{} x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto s = rec::from_text<Store>(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_TRUE(contains(s.error().message, c.message_part)) << c.text << " -> " << s.error().message;
    // Whatever the reason for the refusal, an error from the text reader also says where in the
    // text it arose.
    EXPECT_TRUE(contains(s.error().message, " at line ")) << s.error().message;
  }
}

// Only types and ranges are checked on reading: an unusually high version, zero months and a blank
// id all pass through, so code that needs sensible values has to check them itself.
TEST(StoreDocument, ReaderDoesNotJudgeValues) {
  auto s = rec::from_text<Store>(R"({"schema_version": 9, "log_retention_months": 0, "install_id": "  "})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->schema_version, 9u);
  EXPECT_EQ(s->log_retention_months, 0u);
}

TEST(StoreUpserts, PatchStatusKeyedByServerId) {
  Store s;
  auto status = [](std::string id, std::string pm) {
    models::PatchStatus p;
    p.server_id = std::move(id);
    p.pm = std::move(pm);
    return p;
  };
  // The list starts with "a" twice, so the first update can show which entry it replaces. The next
  // two match nothing and are appended, giving 3 + 2 = 5 entries.
  s.patch_statuses = {status("a", "apt"), status("b", "apt"), status("a", "dnf")};
  s.set_patch_status(status("a", "new"));
  s.set_patch_status(status("c", "apt"));
  s.set_patch_status(status("A", "apt"));
  ASSERT_EQ(s.patch_statuses.size(), 5u);
  EXPECT_EQ(s.patch_statuses[0], status("a", "new"));
  EXPECT_EQ(s.patch_statuses[1], status("b", "apt"));
  EXPECT_EQ(s.patch_statuses[2], status("a", "dnf"));  // only the first match is replaced
  EXPECT_EQ(s.patch_statuses[3], status("c", "apt"));
  EXPECT_EQ(s.patch_statuses[4], status("A", "apt"));  // case matters
}

// The entry with a new domain but the same zone id replaces the first, while the one with the same
// domain but another zone id is appended. With the upper-case id that leaves three entries from
// four calls.
TEST(StoreUpserts, DomainExpiryKeyedByZoneIdOnly) {
  Store s;
  models::DomainExpiry one;
  one.domain = "example.org";
  one.zone_id = "z1";
  s.set_domain_expiry(one);
  models::DomainExpiry renamed = one;
  renamed.domain = "other.org";
  renamed.checked_at = "later";
  s.set_domain_expiry(renamed);
  models::DomainExpiry two;
  two.domain = "example.org";
  two.zone_id = "z2";
  s.set_domain_expiry(two);
  models::DomainExpiry other_case = one;
  other_case.zone_id = "Z1";  // zone ids are compared exactly
  s.set_domain_expiry(other_case);
  ASSERT_EQ(s.domain_expiry.size(), 3u);
  EXPECT_EQ(s.domain_expiry[0], renamed);
  EXPECT_EQ(s.domain_expiry[1], two);
  EXPECT_EQ(s.domain_expiry[2], other_case);
}

TEST(StoreMigration, LegacyDateKeysMoveAtAnyDepth) {
  auto v = nlohmann::json::parse(R"({
    "createdAt": "t0",
    "users": [{"id": "u", "created_at": "t1"}],
    "both_new": {"createdAt": "t2", "added_at": "keep"},
    "both_old": {"createdAt": "t3", "created_at": "t4", "inner": {"createdAt": "t5"}},
    "has_added": {"addedAt": "a", "createdAt": "stays"}
  })");
  // An object that already has either spelling of the new key is left as it is. Where both old
  // spellings occur, "createdAt" is moved and "created_at" stays beside it, so t3 wins over t4 and
  // no value is lost.
  store::migrate_legacy_dates(v);
  EXPECT_EQ(v["addedAt"], "t0");
  EXPECT_FALSE(v.contains("createdAt"));
  EXPECT_EQ(v["users"][0]["addedAt"], "t1");
  EXPECT_FALSE(v["users"][0].contains("created_at"));
  EXPECT_EQ(v["both_new"], nlohmann::json::parse(R"({"createdAt": "t2", "added_at": "keep"})"));
  EXPECT_EQ(v["both_old"]["addedAt"], "t3");
  EXPECT_EQ(v["both_old"]["created_at"], "t4");
  EXPECT_EQ(v["both_old"]["inner"]["addedAt"], "t5");
  EXPECT_EQ(v["has_added"]["createdAt"], "stays");
}

models::AccessMethod method(const char* protocol, std::uint16_t port) {
  models::AccessMethod m;
  m.protocol = protocol;
  m.port = port;
  return m;
}

models::Server server(const char* id, const char* source, std::vector<std::string> tags,
                      std::vector<models::AccessMethod> access) {
  models::Server s;
  s.id = id;
  s.source = source;
  s.tags = std::move(tags);
  s.access = std::move(access);
  return s;
}

TEST(StoreMigration, VersionOneToTwoOnHypervisorHosts) {
  Store s;
  s.servers = {
      server("host", "pve", {"lab"},
             {method("ssh", 22), method("ssh", 22), method("ssh", 2222), method("SSH", 22)}),
      server("guest", "pve", {"lab"}, {method("ssh", 22), method("ssh", 22)}),
      server("tagged", "pve", {"x", "pve"}, {}),
      server("manual", "manual", {"lab"}, {method("ssh", 22), method("ssh", 22)}),
  };
  // Having a machine id marks this server as a guest rather than a host, so the migration must
  // leave its repeated access methods and its tags alone even though its source is "pve".
  s.servers[1].source_vmid = 101;
  // Starting with two of the seven seeds in swapped order shows that existing entries keep their
  // places and only the missing kinds are added after them, in seed order.
  s.integrations = {store::seed_integrations()[4], store::seed_integrations()[0]};  // mail, pve
  s.notifications.resize(250);
  s.schedule_runs.resize(201);
  s.patch_history.resize(150);
  s.notifications[0].id = "newest";
  s.migrate_v1_to_v2();

  // A repeat is dropped only when protocol and port both match exactly: of four methods the second
  // "ssh" on 22 goes, while port 2222 and the upper-case "SSH" stay.
  EXPECT_EQ(s.servers[0].access,
            (std::vector<models::AccessMethod>{method("ssh", 22), method("ssh", 2222), method("SSH", 22)}));
  EXPECT_EQ(s.servers[0].tags, (std::vector<std::string>{"pve", "lab"}));
  EXPECT_EQ(s.servers[1].access.size(), 2u);
  EXPECT_EQ(s.servers[1].tags, (std::vector<std::string>{"lab"}));
  // The tag is put in front only when it is absent; here it is already second, so it is neither
  // added again nor moved.
  EXPECT_EQ(s.servers[2].tags, (std::vector<std::string>{"x", "pve"}));
  EXPECT_EQ(s.servers[3].access.size(), 2u);
  std::vector<std::string> kinds;
  for (const auto& i : s.integrations) kinds.push_back(i.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"mail", "pve", "vmware", "docker", "gdrive", "ai", "sandbox"}));
  EXPECT_EQ(s.notifications.size(), 200u);
  // The lists are cut from the end, so the entry at the front survives: 250 notifications become
  // 200, 201 runs become 200 and 150 history entries become 100.
  EXPECT_EQ(s.notifications[0].id, "newest");
  EXPECT_EQ(s.schedule_runs.size(), 200u);
  EXPECT_EQ(s.patch_history.size(), 100u);
}

TEST(StoreSeed, SevenIntegrationsInOrder) {
  auto seeded = store::seed_integrations();
  ASSERT_EQ(seeded.size(), 7u);
  // The migration test picks seeds 4 and 0 by position, so changing the seed order affects that
  // test too.
  EXPECT_EQ(rec::to_value(seeded[4]),
            nlohmann::json::parse(R"j({"id": "int-mail", "kind": "mail", "name": "Mail (SMTP)",
      "status": "disconnected", "detail": "Not connected", "config": {}})j"));
  EXPECT_EQ(seeded[0].name, "Proxmox VE");
  EXPECT_EQ(seeded[6].id, "int-sandbox");
}

TEST(StoreDocument, RecordsInsideUseTheirOwnReaders) {
  // A store may lack any member, but a server inside it may not lack its name, and the nested
  // error fails the whole read.
  auto bad = rec::from_text<Store>(R"({"servers": [{"id": "x"}]})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(contains(bad.error().message, "missing field `name`")) << bad.error().message;
  Store s;
  s.servers = {server("srv-1", "manual", {"a"}, {method("ssh", 22)})};
  s.integrations = store::seed_integrations();
  auto back = rec::from_text<Store>(rec::to_pretty(s));
  ASSERT_TRUE(back) << back.error().message;
  back->org = s.org;
  EXPECT_EQ(*back, s);
}

}  // namespace
