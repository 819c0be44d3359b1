/*
 * Checks the stored server record with its notes and access methods, and the operations that
 * change or create servers: merging a patch, importing a discovered machine and removing a server.
 * The first tests fix the JSON form, because the patch tests build on it: they compute the
 * expected result by writing a server to JSON, overlaying the patch and reading it back. The
 * remaining tests call the helpers on small hand-made lists and compare the result with literal
 * values. Each test builds its own data, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include "support/record_checks.hpp"
#include "models/access_method.hpp"
#include "models/id_form.hpp"
#include "models/server.hpp"

using namespace models;
using recheck::Case;
using recheck::Json;

namespace {

// This text leaves out "group", and the written form below has it as null, so the pair shows that
// group is optional to read but is still written.
constexpr const char* kMinimal =
    R"({"id":"srv-1","name":"web","host":"10.0.0.1","tags":[],"os":"linux","source":"manual","isSandbox":false,)"
    R"("access":[],"metricSource":"ssh-poll","pollIntervalSec":15,"status":"unknown"})";
constexpr const char* kMinimalWritten =
    R"({"id":"srv-1","name":"web","host":"10.0.0.1","tags":[],"group":null,"os":"linux","source":"manual",)"
    R"("isSandbox":false,"access":[],"metricSource":"ssh-poll","pollIntervalSec":15,"status":"unknown"})";

// A server with group, cloudProvider, jumpServerId and one note filled in, so that a patch that
// clears them has a visible effect. It does not set fromBrevane, which therefore starts as false.
// The check is an EXPECT because the fatal ASSERT macros need a function that returns void.
Server stored_server() {
  auto s = rec::from_text<Server>(
      R"({"id":"srv-a","name":"db","host":"db.local","tags":["prod"],"group":"core","os":"linux","source":"manual",)"
      R"("isSandbox":false,"access":[{"protocol":"ssh","port":22,"authId":"auth-1"}],"metricSource":"ssh-poll",)"
      R"("pollIntervalSec":30,"status":"up","cloudProvider":"aws","jumpServerId":"srv-j",)"
      R"("notes":[{"id":"note_1","text":"hi","addedAt":"t0","updatedAt":"t1"}]})");
  EXPECT_TRUE(s) << s.error().message;
  return *s;
}

}  // namespace

TEST(ServerRecord, RoundTrips) {
  // An empty string is a value like 0: cloudProvider "" is written back, whereas null makes the
  // key vanish. The array form needs twelve values although eleven keys are required, because
  // group takes up a position of its own. The last case fills all 22 positions, with notes at the
  // end. 4294967295 is the largest u32.
  const Case cases[] = {
      // Only the eleven required keys: written back with "group": null and nothing else.
      {kMinimal, kMinimalWritten},
      // Every key present, in table order; fromBrevane sits between jumpServerId and dbEngine; 0 is a value.
      {R"({"id":"srv-2","name":"n","host":"","tags":["a","b"],"group":"G","os":"windows","source":"pve",)"
       R"("isSandbox":true,"access":[{"protocol":"rdp","port":3389,"authId":null},{"protocol":"ssh","port":22,"authId":"auth-x"}],)"
       R"("metricSource":"pve","pollIntervalSec":4294967295,"status":"down","cloudProvider":"","instanceType":"t3",)"
       R"("patchIntervalHours":0,"sourceIntegrationId":"int-pve","sourceVmid":0,"sourceNode":"pve1",)"
       R"("jumpServerId":"srv-j","fromBrevane":true,"dbEngine":"redis",)"
       R"("notes":[{"id":"note_a","text":"line1\nline2","addedAt":"2025-01-01T00:00:00.000Z","updatedAt":"u"}]})",
       R"({"id":"srv-2","name":"n","host":"","tags":["a","b"],"group":"G","os":"windows","source":"pve",)"
       R"("isSandbox":true,"access":[{"protocol":"rdp","port":3389,"authId":null},{"protocol":"ssh","port":22,"authId":"auth-x"}],)"
       R"("metricSource":"pve","pollIntervalSec":4294967295,"status":"down","cloudProvider":"","instanceType":"t3",)"
       R"("patchIntervalHours":0,"sourceIntegrationId":"int-pve","sourceVmid":0,"sourceNode":"pve1",)"
       R"("jumpServerId":"srv-j","fromBrevane":true,"dbEngine":"redis",)"
       R"("notes":[{"id":"note_a","text":"line1\nline2","addedAt":"2025-01-01T00:00:00.000Z","updatedAt":"u"}]})"},
      // Nulls for optional keys read as none; fromBrevane false and empty notes are left out; unknown keys dropped.
      {R"({"status":"unknown","pollIntervalSec":1,"metricSource":"none","access":[],"isSandbox":false,"source":"s",)"
       R"("os":"o","tags":[],"host":"h","name":"n","id":"i","group":null,"cloudProvider":null,"instanceType":null,)"
       R"("patchIntervalHours":null,"sourceIntegrationId":null,"sourceVmid":null,"sourceNode":null,)"
       R"("jumpServerId":null,"fromBrevane":false,"dbEngine":null,"notes":[],"label":{"x":[1,2]}})",
       R"({"id":"i","name":"n","host":"h","tags":[],"group":null,"os":"o","source":"s","isSandbox":false,)"
       R"("access":[],"metricSource":"none","pollIntervalSec":1,"status":"unknown"})"},
      // The array form: twelve values suffice, the rest take their defaults.
      {R"(["srv-3","n","h",["t"],null,"linux","manual",false,[["ssh",22,null]],"ssh-poll",15,"unknown"])",
       R"({"id":"srv-3","name":"n","host":"h","tags":["t"],"group":null,"os":"linux","source":"manual",)"
       R"("isSandbox":false,"access":[{"protocol":"ssh","port":22,"authId":null}],"metricSource":"ssh-poll",)"
       R"("pollIntervalSec":15,"status":"unknown"})"},
      {R"(["srv-4","n","h",[],"g","linux","manual",false,[],"x",15,"up",null,null,7,null,4294967295,null,null,true,null,)"
       R"([["note_1","t","","u"]]])",
       R"({"id":"srv-4","name":"n","host":"h","tags":[],"group":"g","os":"linux","source":"manual","isSandbox":false,)"
       R"("access":[],"metricSource":"x","pollIntervalSec":15,"status":"up","patchIntervalHours":7,)"
       R"("sourceVmid":4294967295,"fromBrevane":true,"notes":[{"id":"note_1","text":"t","addedAt":"","updatedAt":"u"}]})"},
  };
  for (const auto& c : cases) recheck::round_trip<Server>(c.input, c.want);

  // The first 24 characters are enough to fix the layout: a line break after the brace, two spaces
  // of indent and one space after the colon.
  auto pretty = rec::to_pretty(*rec::from_text<Server>(kMinimal));
  EXPECT_EQ(pretty.substr(0, 24), "{\n  \"id\": \"srv-1\",\n  \"na");
}

TEST(ServerRecord, NoteRoundTrips) {
  // addedAt falls back to an empty string when its key is absent, but updatedAt is required. In
  // the array form addedAt cannot be left out, since updatedAt comes after it.
  const Case cases[] = {
      {R"({"id":"note_1","text":"a","addedAt":"t0","updatedAt":"t1"})",
       R"({"id":"note_1","text":"a","addedAt":"t0","updatedAt":"t1"})"},
      // An old note without addedAt, with an unknown key.
      {R"({"id":"note_2","text":"b","updatedAt":"t1","pinned":true})",
       R"({"id":"note_2","text":"b","addedAt":"","updatedAt":"t1"})"},
      {R"(["note_3","c","t0","t1"])", R"({"id":"note_3","text":"c","addedAt":"t0","updatedAt":"t1"})"},
  };
  for (const auto& c : cases) recheck::round_trip<ServerNote>(c.input, c.want);
}

TEST(ServerRecord, ReadErrors) {
  // A default for an absent key does not make null acceptable: fromBrevane and notes may be
  // missing, yet null is a type error for both. tags is required here, unlike in ServerInput.
  // 4294967296 is one above the largest u32. Errors inside a note come through unchanged, and they
  // are reported even though most server keys are missing.
  const Case cases[] = {
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"i","name":"n","host":"h","os":"o","source":"s","isSandbox":false,"access":[],"metricSource":"m",)"
       R"("pollIntervalSec":1,"status":"s"})",
       "missing field `tags`"},
      {R"({"id":"i","name":"n","host":"h","tags":[],"os":"o","source":"s","isSandbox":false,"access":[],)"
       R"("metricSource":"m","pollIntervalSec":1})",
       "missing field `status`"},
      {R"({"id":"i","name":null})", "invalid type: null, expected a string"},
      {R"({"id":"i","pollIntervalSec":"15"})", "invalid type: string \"15\", expected u32"},
      {R"({"id":"i","pollIntervalSec":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"i","patchIntervalHours":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"i","sourceVmid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"i","fromBrevane":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"i","notes":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"i","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"("srv-1")", "invalid type: string \"srv-1\", expected struct Server"},
      {R"(["srv-3","n","h",[],null,"linux","manual",false,[],"ssh-poll",15])",
       "invalid length 11, expected struct Server with 22 elements"},
      {R"({"id":"i","notes":[{"id":"n","text":"t","addedAt":"a"}]})", "missing field `updatedAt`"},
      {R"({"id":"i","notes":[["n","t","a"]]})", "invalid length 3, expected struct ServerNote with 4 elements"},
      {R"({"id":"i","notes":[5]})", "invalid type: integer `5`, expected struct ServerNote"},
  };
  for (const auto& c : cases) recheck::read_fails<Server>(c.input, c.want);

  // The record is complete apart from the second "name", so the repeated key is the one thing left
  // to refuse.
  recheck::duplicate_fails<Server>(
      R"({"id":"srv-1","name":"web","name":"again","host":"10.0.0.1","tags":[],"os":"linux","source":"manual",)"
      R"("isSandbox":false,"access":[],"metricSource":"ssh-poll","pollIntervalSec":15,"status":"unknown"})",
      "name");
  // The 22 positions are filled and "extra" is the 23rd value.
  recheck::too_long_fails<Server>(
      R"(["i","n","h",[],null,"o","s",false,[],"m",1,"u",null,null,null,null,null,null,null,false,null,[],"extra"])");
}

TEST(ServerRecord, ArrayOfServersFailsAsAWhole) {
  // The first server is valid and the second has nothing but an id. One bad element fails the
  // whole list, so a caller gets no partial result.
  std::string list = std::string("[") + kMinimal + R"(,{"id":"srv-2"}])";
  auto r = rec::from_text<std::vector<Server>>(list);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix, so the message may carry more text after the part
  // compared here.
  EXPECT_EQ(r.error().message.rfind("missing field `name`", 0), 0u) << r.error().message;
}

TEST(AccessMethodRecord, RoundTripsAndErrors) {
  // The two optional fields are written differently: a missing authId becomes null, a missing
  // container is left out. The protocol keeps its spelling, so "SSH" is not turned into "ssh".
  const Case cases[] = {
      {R"({"protocol":"ssh","port":22})", R"({"protocol":"ssh","port":22,"authId":null})"},
      {R"({"protocol":"ssh","port":22,"authId":null,"label":"main"})", R"({"protocol":"ssh","port":22,"authId":null})"},
      {R"({"protocol":"docker","port":0,"authId":null,"container":"web"})",
       R"({"protocol":"docker","port":0,"authId":null,"container":"web"})"},
      {R"({"protocol":"SSH","port":65535,"authId":"auth-1","container":null})",
       R"({"protocol":"SSH","port":65535,"authId":"auth-1"})"},
      {R"(["vnc",5900,null])", R"({"protocol":"vnc","port":5900,"authId":null})"},
      {R"(["docker",0,null,"c1"])", R"({"protocol":"docker","port":0,"authId":null,"container":"c1"})"},
  };
  for (const auto& c : cases) recheck::round_trip<AccessMethod>(c.input, c.want);

  // An object may leave authId out, but an array of two values is refused: three are needed before
  // container, the last one, can be omitted. A port given as the string "22" is not converted.
  const Case errors[] = {
      {R"({"protocol":"ssh","port":"22"})", "invalid type: string \"22\", expected u16"},
      {R"({"protocol":"ssh","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"protocol":"ssh","port":22.5})", "invalid type: floating point `22.5`, expected u16"},
      {R"({"protocol":"ssh","port":-22})", "invalid value: integer `-22`, expected u16"},
      {R"({"protocol":"ssh"})", "missing field `port`"},
      {R"({"protocol":7,"port":22})", "invalid type: integer `7`, expected a string"},
      {R"({"protocol":"ssh","port":22,"authId":5})", "invalid type: integer `5`, expected a string"},
      {R"(["ssh",22])", "invalid length 2, expected struct AccessMethod with 4 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct AccessMethod"},
  };
  for (const auto& c : errors) recheck::read_fails<AccessMethod>(c.input, c.want);
  recheck::too_long_fails<AccessMethod>(R"(["ssh",22,null,null,1])");
  recheck::duplicate_fails<AccessMethod>(R"({"protocol":"ssh","port":22,"port":23})", "port");
}

TEST(AccessMethodRecord, ConsumersTakeTheFirstMethodOfTheirProtocol) {
  // The comparison of protocols is case-sensitive, so "SSH" at index 0 is passed over for "ssh" at
  // index 1. The entry with auth-1 comes too late to be chosen.
  std::vector<AccessMethod> methods = {{"SSH", 22, "auth-0", std::nullopt},
                                       {"ssh", 22, std::nullopt, std::nullopt},
                                       {"ssh", 2222, "auth-1", std::nullopt}};
  const AccessMethod* ssh = first_method(methods, kProtocolSsh);
  ASSERT_NE(ssh, nullptr);
  // Comparing addresses proves that the result points into the caller's list. Such a pointer is
  // good only until the list is changed or destroyed.
  EXPECT_EQ(ssh, &methods[1]);  // the unbound one: later methods are never tried
  EXPECT_EQ(first_method(methods, kProtocolVnc), nullptr);
  EXPECT_EQ(first_method({{"SSH", 22, "a", std::nullopt}}, kProtocolSsh), nullptr);
}

TEST(AccessMethodRecord, WindowsAccountSplitsAtTheFirstBackslash) {
  // The expected pair holds the user first and the domain second. A leading backslash gives an
  // empty domain, which is distinct from the nullopt of a hint without a backslash. In "a\b\c"
  // only the first backslash splits, leaving "b\c" as the user.
  struct {
    const char* hint;
    WindowsAccount want;
  } cases[] = {
      {"CORP\\alice", {"alice", "CORP"}},
      {"a\\b\\c", {"b\\c", "a"}},
      {"alice", {"alice", std::nullopt}},
      {"\\alice", {"alice", ""}},
      {"", {"", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_account(c.hint), c.want) << c.hint;
}

TEST(AccessMethodRecord, RepeatedMethodsKeepTheFirstOfEachProtocolAndPort) {
  // Protocol and port together decide what counts as a repeat; authId is ignored. The first entry
  // stays even when it is unbound, so the entries with auth-1 and auth-2 are the 2 dropped. The
  // rdp entry shares port 22 but has another protocol and is kept, and the order of the rest does
  // not change.
  std::vector<AccessMethod> methods = {{"ssh", 22, std::nullopt, std::nullopt},
                                       {"ssh", 22, "auth-1", std::nullopt},
                                       {"ssh", 2222, std::nullopt, std::nullopt},
                                       {"rdp", 22, std::nullopt, std::nullopt},
                                       {"ssh", 2222, "auth-2", std::nullopt}};
  EXPECT_EQ(drop_repeated_methods(methods), 2u);
  std::vector<AccessMethod> want = {{"ssh", 22, std::nullopt, std::nullopt},
                                    {"ssh", 2222, std::nullopt, std::nullopt},
                                    {"rdp", 22, std::nullopt, std::nullopt}};
  EXPECT_EQ(methods, want);
}

TEST(ServerPatch, MergesAsTheFrontEndRelies) {
  const Server stored = stored_server();
  // No patch in this table touches id or fromBrevane. The expected value below is a plain overlay,
  // and the merge handles those two keys differently, so they have a test of their own.
  struct {
    const char* patch;
    const char* check;
  } cases[] = {
      {R"({"group":null})", "group cleared, still written as null"},
      {R"({"cloudProvider":null})", "cloudProvider removed"},
      {R"({"notes":[]})", "every note deleted"},
      {R"({"colour":"red"})", "unknown key changes nothing"},
      {R"([1,2])", "non-object patch changes nothing"},
      {R"({"access":[{"protocol":"vnc","port":5901}],"tags":["x"]})", "arrays replaced whole"},
      {R"({"jumpServerId":null,"patchIntervalHours":12})", "optional set and cleared"},
  };
  for (const auto& c : cases) {
    // Adds the description to any failure inside this pass, because the checks below do not say
    // which patch was applied.
    SCOPED_TRACE(c.check);
    auto merged = merge_server_patch(stored, Json::parse(c.patch));
    ASSERT_TRUE(merged) << merged.error().message;
    Json want = rec::to_value(stored);
    Json patch = Json::parse(c.patch);
    // Each patch key replaces the stored value whole, so arrays are not joined and nested objects
    // are not merged. A patch that is not an object leaves the expectation equal to the stored
    // server.
    if (patch.is_object())
      for (auto& [k, v] : patch.items()) want[k] = v;
    auto expected = rec::from_value<Server>(want);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*merged, *expected);
  }

  // The loop above compares records, not text. This part fixes the written form as well: a cleared
  // group stays as null, while a cleared cloudProvider leaves no key behind.
  auto cleared = merge_server_patch(stored, Json::parse(R"({"group":null,"cloudProvider":null})"));
  ASSERT_TRUE(cleared);
  std::string text = rec::to_compact(*cleared);
  EXPECT_NE(text.find(R"("group":null)"), std::string::npos);
  EXPECT_EQ(text.find("cloudProvider"), std::string::npos);

  // Here the result is compared with the stored server directly, so the check does not depend on
  // the overlay built above.
  auto unchanged = merge_server_patch(stored, Json::parse(R"({"colour":"red"})"));
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, stored);
}

TEST(ServerPatch, RefusesNullForRequiredKeys) {
  const Server stored = stored_server();
  // The merged record goes through the same type and range rules as a stored one, so the messages
  // match the reader's. The last case has no port although the stored ssh method has 22: a
  // replaced array takes nothing from the old one.
  const Case cases[] = {
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"notes":null})", "invalid type: null, expected a sequence"},
      {R"({"pollIntervalSec":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"access":[{"protocol":"ssh"}]})", "missing field `port`"},
  };
  for (const auto& c : cases) {
    auto r = merge_server_patch(stored, Json::parse(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message, c.want);
  }
}

TEST(ServerPatch, CannotReidentifyOrMarkAsTeamSupplied) {
  const Server stored = stored_server();
  // The two protected keys are ignored without an error, and the rest of the patch still applies.
  auto r = merge_server_patch(stored, Json::parse(R"({"id":"srv-other","fromBrevane":true,"name":"renamed"})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, stored.id);
  EXPECT_FALSE(r->from_brevane);
  EXPECT_EQ(r->name, "renamed");

  // The mark cannot be cleared by a patch either. The null id would be a type error if it reached
  // the reader, so this success shows that the patch's id is set aside before the merged record is
  // read.
  Server team = stored;
  team.from_brevane = true;
  auto kept = merge_server_patch(team, Json::parse(R"({"fromBrevane":false,"id":null})"));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_TRUE(kept->from_brevane);
  EXPECT_EQ(kept->id, stored.id);
}

TEST(ServerImport, BuildsGuestAndContainerRecords) {
  // A windows guest gets rdp ahead of ssh, both without credentials. The source gives the first
  // tag and, in upper case, the group. Although the guest is "running", the new server starts with
  // status "unknown".
  DiscoveredVm win{"pve-int-pve-pve1-101", "int-pve", "win01", "windows", "10.0.0.9", "running", false, 101, "pve1"};
  Server s = build_imported_server(win, "pve", "Lab", {});
  EXPECT_TRUE(has_id_form(s.id, kServerIdPrefix)) << s.id;
  std::string want =
      R"({"id":")" + s.id +
      R"(","name":"win01","host":"10.0.0.9","tags":["pve","Lab"],"group":"PVE","os":"windows","source":"pve",)"
      R"("isSandbox":false,"access":[{"protocol":"rdp","port":3389,"authId":null},{"protocol":"ssh","port":22,"authId":null}],)"
      R"("metricSource":"pve","pollIntervalSec":15,"status":"unknown","sourceIntegrationId":"int-pve",)"
      R"("sourceVmid":101,"sourceNode":"pve1"})";
  EXPECT_EQ(rec::to_compact(s), want);

  // Without an address or a configured host, a container's host becomes "local". Its one access
  // method is docker with port 0 and the container's name, it has no metric source to poll, and
  // neither the integration id nor the label "Docker Engine" ends up in the record.
  DiscoveredVm box{"web", "int-docker", "web", "linux", std::nullopt, "running", false, std::nullopt, std::nullopt};
  Server d = build_imported_server(box, "docker", "Docker Engine", {});
  EXPECT_EQ(rec::to_compact(d),
            R"({"id":")" + d.id +
                R"(","name":"web","host":"local","tags":["docker"],"group":"DOCKER","os":"linux","source":"docker",)"
                R"("isSandbox":false,"access":[{"protocol":"docker","port":0,"authId":null,"container":"web"}],)"
                R"("metricSource":"none","pollIntervalSec":15,"status":"unknown"})");
  // A "host" entry in the settings replaces "local" and is copied as it stands, scheme and port
  // included.
  Server remote = build_imported_server(box, "docker", "Docker Engine", {{"host", "tcp://10.0.0.2:2375"}});
  EXPECT_EQ(remote.host, "tcp://10.0.0.2:2375");

  // For this source a missing address leaves the host empty, not "local". The guest number 5 and
  // node "n" are supplied on purpose, to show below that the number is not copied.
  DiscoveredVm bare{"x", "int-vmware", "vm", "linux", std::nullopt, "stopped", false, 5, "n"};
  Server v = build_imported_server(bare, "vmware", "unknown", {});
  EXPECT_EQ(v.host, "");
  EXPECT_EQ(v.metric_source, "ssh-poll");
  EXPECT_FALSE(v.source_vmid);  // only Proxmox VE guests are tied to their hypervisor
  // Importing the same guest again gives another id, so ids cannot show whether a guest is already
  // in the list.
  EXPECT_NE(build_imported_server(win, "pve", "Lab", {}).id, s.id);
}

TEST(ServerImport, StatusFromPowerState) {
  // The match is exact and case-sensitive: "Running" is treated like "paused" and yields
  // "unknown", not "up".
  EXPECT_EQ(status_from_power_state("running"), "up");
  EXPECT_EQ(status_from_power_state("stopped"), "down");
  EXPECT_EQ(status_from_power_state("paused"), "unknown");
  EXPECT_EQ(status_from_power_state("Running"), "unknown");
}

TEST(ServerRemoval, ClearsJumpServerReferences) {
  // All four copies start with jumpServerId "srv-j". The first two also take that id, to show that
  // one call removes both. The third keeps its reference, which must be cleared, and the fourth
  // points to "srv-z", which must survive.
  std::vector<Server> servers(4, stored_server());
  servers[0].id = "srv-j";
  servers[0].jump_server_id.reset();
  servers[1].id = "srv-j";
  servers[2].id = "srv-b";
  servers[3].id = "srv-c";
  servers[3].jump_server_id = "srv-z";
  // The return value counts the servers removed, not the references cleared: 2 go, and one
  // reference is reset without being counted.
  EXPECT_EQ(remove_server_by_id(servers, "srv-j"), 2u);
  ASSERT_EQ(servers.size(), 2u);
  // After the removal the indexes have shifted: 0 is now srv-b and 1 is srv-c.
  EXPECT_FALSE(servers[0].jump_server_id);
  EXPECT_EQ(rec::to_compact(servers[0]).find("jumpServerId"), std::string::npos);
  EXPECT_EQ(servers[1].jump_server_id, "srv-z");
}
