/*
 * Checks how stored credentials, pinned host keys and integrations are read from JSON, written
 * back, and used by the small rules built on them. Table rows pair an input text with either the
 * text the record must be written back as or the error it must give, and the recheck helpers run a
 * row for the record type named in the template argument. The remaining tests call the model
 * functions directly on records built in memory, and in some of them later checks depend on what
 * earlier calls changed. A record may arrive as an object or as a positional array, but it is
 * written as an object with a fixed key order.
 */
#include <gtest/gtest.h>

#include "support/record_checks.hpp"
#include "models/authentication.hpp"
#include "models/id_form.hpp"
#include "models/integration.hpp"
#include "models/known_host.hpp"

using namespace models;
using recheck::Case;
using recheck::Json;

TEST(AuthenticationRecord, RoundTrips) {
  // The array rows show which tail fields may be left out: four elements are enough, with addedAt
  // read as "" and fromBrevane as false. A false fromBrevane is not written, so the third row
  // loses that key on the way out.
  const Case cases[] = {
      // A local credential: five keys, no fromBrevane.
      {R"({"id":"auth-1","name":"root key","kind":"ssh-key","hint":"root","addedAt":"2026-01-01T00:00:00+00:00"})",
       R"({"id":"auth-1","name":"root key","kind":"ssh-key","hint":"root","addedAt":"2026-01-01T00:00:00+00:00"})"},
      {R"({"id":"auth-2","name":"t","kind":"password","hint":"u","addedAt":"a","fromBrevane":true})",
       R"({"id":"auth-2","name":"t","kind":"password","hint":"u","addedAt":"a","fromBrevane":true})"},
      // Old record: no addedAt, an ignored createdAt, an empty hint, a kind outside the offered five.
      {R"({"id":"auth-3","name":"","kind":"smtp","hint":"","createdAt":"2020","fromBrevane":false})",
       R"({"id":"auth-3","name":"","kind":"smtp","hint":"","addedAt":""})"},
      {R"(["auth-4","n","cf-token","zone"])", R"({"id":"auth-4","name":"n","kind":"cf-token","hint":"zone","addedAt":""})"},
      {R"(["auth-5","n","k","h","t",true])", R"({"id":"auth-5","name":"n","kind":"k","hint":"h","addedAt":"t","fromBrevane":true})"},
  };
  for (const auto& c : cases) recheck::round_trip<Authentication>(c.input, c.want);

  // Three elements fail where four pass, because hint is the last field without a default. A wrong
  // type is reported as soon as it is met: {"id":1} complains about the integer, not about the
  // missing name.
  const Case errors[] = {
      {R"({"id":"auth-1","name":"n","kind":"k"})", "missing field `hint`"},
      {R"({"id":"auth-1","name":"n","kind":"k","hint":"h","fromBrevane":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string"},
      {R"(["auth-1","n","k"])", "invalid length 3, expected struct Authentication with 6 elements"},
      {R"(null)", "invalid type: null, expected struct Authentication"},
  };
  for (const auto& c : errors) recheck::read_fails<Authentication>(c.input, c.want);
  // Seven elements for a record of six fields: surplus values are refused, unlike the unknown
  // object key createdAt above, which is dropped.
  recheck::too_long_fails<Authentication>(R"(["a","n","k","h","t",false,"x"])");
  recheck::duplicate_fails<Authentication>(R"({"id":"a","id":"b","name":"n","kind":"k","hint":"h"})", "id");
}

TEST(AuthInputRecord, ReadsAndRefuses) {
  // The secret keeps its surrounding spaces through reading and writing; nothing trims it at this
  // stage. The unknown key extra is dropped.
  const Case cases[] = {
      {R"({"name":"n","kind":"password","hint":"root","secret":"  s  ","extra":1})",
       R"({"name":"n","kind":"password","hint":"root","secret":"  s  "})"},
      {R"(["n","k","h","s"])", R"({"name":"n","kind":"k","hint":"h","secret":"s"})"},
  };
  for (const auto& c : cases) recheck::round_trip<AuthInput>(c.input, c.want);
  // No field here has a default, so an array must hold exactly four elements, and a null secret is
  // a type error rather than an absent one.
  const Case errors[] = {
      {R"({"name":"n","kind":"k","hint":"h"})", "missing field `secret`"},
      {R"(["n","k","h"])", "invalid length 3, expected struct AuthInput with 4 elements"},
      {R"({"name":"n","kind":"k","hint":"h","secret":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : errors) recheck::read_fails<AuthInput>(c.input, c.want);
  recheck::too_long_fails<AuthInput>(R"(["n","k","h","s","t"])");
}

TEST(AuthenticationRecord, CommandsMakeAndEditRecords) {
  AuthInput in{"Prod", "ssh-key", "deploy", "-----BEGIN KEY-----"};
  // The new record takes name, kind and hint from the input and gets its own id and timestamp. It
  // has no place for the secret, which has to be stored separately by whoever calls this.
  Authentication a = make_authentication(in);
  EXPECT_TRUE(has_id_form(a.id, kAuthIdPrefix)) << a.id;
  EXPECT_EQ(a.id.size(), 41u);
  EXPECT_FALSE(a.from_brevane);
  // Compares the last six characters, the UTC offset. A text shorter than six would wrap the
  // unsigned subtraction and make substr throw, so this also relies on added_at being filled in.
  EXPECT_EQ(a.added_at.substr(a.added_at.size() - 6), "+00:00");
  // Looks for the key name and then for a piece of the value, so a secret written under some other
  // key would be caught too.
  EXPECT_EQ(rec::to_compact(a).find("secret"), std::string::npos);
  EXPECT_EQ(rec::to_compact(a).find("BEGIN"), std::string::npos);

  Authentication team = a;
  team.from_brevane = true;
  // An edit overwrites even with empty text: the name "Prod" becomes "". The id, the creation time
  // and the fromBrevane mark belong to the stored record and must survive, since the input carries
  // none of them.
  apply_auth_input(team, {"", "cloud-cred", "", ""});
  EXPECT_EQ(team.id, a.id);
  EXPECT_EQ(team.added_at, a.added_at);
  EXPECT_TRUE(team.from_brevane);
  EXPECT_EQ(team.name, "");
  EXPECT_EQ(team.kind, "cloud-cred");

  // A blank secret in an edit means that the stored one stays. Blank covers Unicode spaces as well
  // as ASCII ones, so a byte-wise isspace test would not be enough. Text with spaces around it,
  // such as " pw ", still counts as a new secret.
  EXPECT_FALSE(secret_replaces_stored(""));
  EXPECT_FALSE(secret_replaces_stored("  \t\n "));
  EXPECT_FALSE(secret_replaces_stored("\xC2\xA0\xE2\x80\x83"));  // no-break and em spaces
  EXPECT_TRUE(secret_replaces_stored(" pw "));
}

TEST(AuthenticationRecord, KindsAndConsumers) {
  EXPECT_TRUE(check_ssh_kind("ssh-key"));
  EXPECT_TRUE(check_ssh_kind("password"));
  // The match is exact and case-sensitive: "Password" is refused just like an empty kind, with the
  // same message for all four.
  for (const char* kind : {"cf-token", "api-key", "Password", ""}) {
    auto r = check_ssh_kind(kind);
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error().message, "Unsupported SSH authentication type. Bind a password or SSH key.");
  }

  std::vector<Authentication> auths = {{"auth-a", "a", "password", "", "", false},
                                       {"auth-b", "b", "cf-token", "", "", false},
                                       {"auth-c", "c", "cf-token", "", "", false}};
  // With two cf-token entries the first in list order wins, so auth-b is chosen over auth-c.
  // Reordering the stored list would therefore change which token is used.
  auto cf = cloudflare_credential(auths);
  ASSERT_TRUE(cf);
  EXPECT_EQ((*cf)->id, "auth-b");
  auto none = cloudflare_credential({auths[0]});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No Cloudflare token configured — add one under Authentications");
}

TEST(KnownHostRecord, RoundTripsAndErrors) {
  // Only addedAt has a default, so four array elements are enough and the date is written as "".
  // The unknown key comment is not kept.
  const Case cases[] = {
      {R"({"host":"git.example","port":22,"algorithm":"ssh-ed25519","fingerprint":"SHA256:abc","addedAt":"t"})",
       R"({"host":"git.example","port":22,"algorithm":"ssh-ed25519","fingerprint":"SHA256:abc","addedAt":"t"})"},
      {R"({"host":"h","port":2222,"algorithm":"rsa-sha2-512","fingerprint":"f","comment":"x"})",
       R"({"host":"h","port":2222,"algorithm":"rsa-sha2-512","fingerprint":"f","addedAt":""})"},
      {R"(["h",22,"ssh-rsa","f"])", R"({"host":"h","port":22,"algorithm":"ssh-rsa","fingerprint":"f","addedAt":""})"},
  };
  for (const auto& c : cases) recheck::round_trip<KnownHost>(c.input, c.want);
  // The port must fit in 16 bits, so 70000 is past the limit of 65535 and is refused instead of
  // being cut down to 4464. A port given as text is not converted either.
  const Case errors[] = {
      {R"({"host":"h","port":70000,"algorithm":"a","fingerprint":"f"})", "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":"22","algorithm":"a","fingerprint":"f"})", "invalid type: string \"22\", expected u16"},
      {R"({"host":"h","port":22,"algorithm":"a"})", "missing field `fingerprint`"},
      {R"(["h",22,"a"])", "invalid length 3, expected struct KnownHost with 5 elements"},
      {R"("h:22")", "invalid type: string \"h:22\", expected struct KnownHost"},
  };
  for (const auto& c : errors) recheck::read_fails<KnownHost>(c.input, c.want);
  recheck::too_long_fails<KnownHost>(R"(["h",22,"a","f","t","x"])");
}

TEST(KnownHostRecord, DocumentForm) {
  EXPECT_EQ(known_hosts_document({}), "[]");
  std::vector<KnownHost> pins = {{"a", 22, "ssh-ed25519", "SHA256:x", "t"}};
  // The document is indented by two spaces per level and has no newline at its end. An empty list
  // stays on one line as "[]".
  EXPECT_EQ(known_hosts_document(pins),
            "[\n  {\n    \"host\": \"a\",\n    \"port\": 22,\n    \"algorithm\": \"ssh-ed25519\",\n"
            "    \"fingerprint\": \"SHA256:x\",\n    \"addedAt\": \"t\"\n  }\n]");
  auto back = read_known_hosts_document(known_hosts_document(pins));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, pins);

  // One bad row fails the whole document, even though the first row is valid; no partial list
  // comes back.
  auto bad = read_known_hosts_document(
      R"([{"host":"a","port":22,"algorithm":"x","fingerprint":"f"},{"host":"b","port":70000,"algorithm":"x","fingerprint":"f"}])");
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix, so the line number is fixed here while the column
  // after it may vary.
  EXPECT_EQ(bad.error().message.rfind("invalid value: integer `70000`, expected u16 at line 1 column", 0), 0u)
      << bad.error().message;
  EXPECT_FALSE(read_known_hosts_document(R"({"host":"a"})"));
}

TEST(KnownHostRecord, PinsAreHostAndPortExactly) {
  // The four pins differ by letter case, port or name, so a lookup that ignored case would stop at
  // the first row and return SHA256:1 for "host".
  std::vector<KnownHost> pins = {{"Host", 22, "ssh-rsa", "SHA256:1", ""},
                                 {"host", 22, "ssh-ed25519", "SHA256:2", ""},
                                 {"host", 2222, "ssh-ed25519", "SHA256:3", ""},
                                 {"other", 22, "ssh-ed25519", "SHA256:4", ""}};
  ASSERT_NE(find_pin(pins, "host", 22), nullptr);
  EXPECT_EQ(find_pin(pins, "host", 22)->fingerprint, "SHA256:2");
  EXPECT_EQ(find_pin(pins, "Host", 22)->fingerprint, "SHA256:1");
  EXPECT_EQ(find_pin(pins, "host", 2200), nullptr);

  // Takes out only the second pin. The list is now SHA256:1, SHA256:3, SHA256:4, which is why
  // index 1 holds the port 2222 entry next.
  ASSERT_TRUE(remove_pins(pins, "host", 22));
  ASSERT_EQ(pins.size(), 3u);
  EXPECT_EQ(pins[1].fingerprint, "SHA256:3");  // the others keep their order
  // Removing a pin that is no longer there is an error, not a silent success, and the message
  // names host and port.
  auto missing = remove_pins(pins, "host", 22);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no known-hosts pin for host:22");
  ASSERT_TRUE(remove_pins(pins, "Host", 22));
  ASSERT_TRUE(remove_pins(pins, "host", 2222));
  ASSERT_TRUE(remove_pins(pins, "other", 22));
  EXPECT_EQ(known_hosts_document(pins), "[]");
}

TEST(IntegrationRecord, RoundTripsAndErrors) {
  // The rows with "Mail (SMTP)" use the delimiter j because the text contains a parenthesis
  // followed by a quote, which would end a plain raw string early. The config keys come back
  // sorted: port is given first, but host is written first.
  const Case cases[] = {
      {R"j({"id":"int-mail","kind":"mail","name":"Mail (SMTP)","status":"connected","detail":"smtp.example",)j"
       R"("config":{"port":"587","host":"smtp.example"}})",
       R"j({"id":"int-mail","kind":"mail","name":"Mail (SMTP)","status":"connected","detail":"smtp.example",)j"
       R"("config":{"host":"smtp.example","port":"587"}})"},
      // No config; a status outside the two is kept.
      {R"({"id":"int-ai","kind":"ai","name":"AI","status":"pending","detail":"d"})",
       R"({"id":"int-ai","kind":"ai","name":"AI","status":"pending","detail":"d","config":{}})"},
      {R"(["int-x","x","n","disconnected","Not connected"])",
       R"({"id":"int-x","kind":"x","name":"n","status":"disconnected","detail":"Not connected","config":{}})"},
  };
  for (const auto& c : cases) recheck::round_trip<Integration>(c.input, c.want);
  // A missing config reads as an empty map, but an explicit null is refused. In [1] the wrong type
  // of the first element is reported before the length is looked at.
  const Case errors[] = {
      {R"({"id":"int-pve","kind":"pve","name":"n","status":"s","detail":"d","config":{"port":22}})",
       "invalid type: integer `22`, expected a string"},
      {R"({"id":"int-pve","kind":"pve","name":"n","status":"s"})", "missing field `detail`"},
      {R"({"id":"int-pve","kind":"pve","name":"n","status":"s","detail":"d","config":null})",
       "invalid type: null, expected a map"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct Integration"},
      {R"(["i","k","n","s"])", "invalid length 4, expected struct Integration with 6 elements"},
  };
  for (const auto& c : errors) recheck::read_fails<Integration>(c.input, c.want);
  recheck::duplicate_fails<Integration>(R"({"id":"a","kind":"k","kind":"k2","name":"n","status":"s","detail":"d"})",
                                         "kind");
}

TEST(IntegrationRecord, SeedsAndConnectRules) {
  auto seeded = seed_integrations();
  // Stops the test on a wrong count, because the loop below indexes seven entries without any
  // further check.
  ASSERT_EQ(seeded.size(), 7u);
  const char* ids[] = {"int-pve", "int-vmware", "int-docker", "int-gdrive", "int-mail", "int-ai", "int-sandbox"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(seeded[i].id, ids[i]);
    EXPECT_EQ(seeded[i].status, "disconnected");
    EXPECT_EQ(seeded[i].detail, "Not connected");
    EXPECT_TRUE(seeded[i].config.empty());
  }
  EXPECT_EQ(seeded[4].name, "Mail (SMTP)");

  // For pve the password leaves the config and becomes the secret, while authMethod and user stay.
  // The blank name is not kept in the config, and the display name then falls back to the host.
  auto pve = split_connect_config(
      "pve", {{"host", "10.0.0.5"}, {"password", "pw"}, {"name", " "}, {"user", "root"}, {"authMethod", "password"}});
  EXPECT_EQ(pve.secret, "pw");
  EXPECT_EQ(pve.config, (std::map<std::string, std::string>{{"authMethod", "password"}, {"host", "10.0.0.5"}, {"user", "root"}}));
  EXPECT_EQ(pve_instance_name(pve.name, pve.config), "Proxmox VE (10.0.0.5)");
  EXPECT_EQ(pve_instance_name(std::string("Lab"), pve.config), "Lab");
  EXPECT_EQ(pve_instance_name(std::nullopt, {}), "Proxmox VE ()");
  EXPECT_EQ(connected_detail(pve.config), "10.0.0.5");
  EXPECT_TRUE(pve_uses_password(pve.config));

  // For ai the secret comes from apiKey instead. A name is dropped altogether here, appearing
  // neither in the config nor as the instance name.
  auto ai = split_connect_config("ai", {{"provider", "claude"}, {"apiKey", "k"}, {"name", "kept"}});
  EXPECT_EQ(ai.config, (std::map<std::string, std::string>{{"provider", "claude"}}));
  EXPECT_EQ(ai.secret, "k");
  EXPECT_FALSE(ai.name);
  // With no address to show, the detail is the plain word "connected". When both are present, url
  // is preferred to endpoint.
  EXPECT_EQ(connected_detail({{"provider", "claude"}}), "connected");
  EXPECT_EQ(connected_detail({{"endpoint", "e"}, {"url", "u"}}), "u");
}

TEST(IntegrationRecord, ProxmoxSshSettings) {
  // Text that is not a whole number from 0 to 65535 falls back to 22, so "70000" and "-1" both
  // give 22. A leading plus is accepted, and "0" is a valid number that is kept as 0, not replaced
  // by the default.
  struct {
    const char* port;
    std::uint16_t want;
  } ports[] = {{"2222", 2222}, {"+2222", 2222}, {"", 22}, {"abc", 22}, {"70000", 22}, {"-1", 22}, {"0", 0}, {"22x", 22}};
  for (const auto& p : ports) EXPECT_EQ(pve_ssh_port({{"port", p.port}}), p.want) << p.port;
  EXPECT_EQ(pve_ssh_port({}), 22);
  EXPECT_EQ(pve_ssh_user({}), "root");
  EXPECT_EQ(pve_ssh_user({{"user", "admin"}}), "admin");
  EXPECT_FALSE(pve_uses_password({{"authMethod", "key"}}));
}
