/*
 * Pins down the JSON form and the rules of the team records: access grants, invites, member
 * devices, enrolments and the Brevane settings. The record tests feed tables of input and expected
 * output to the recheck helpers, which run the text reader and the generic-value reader and
 * compare exact compact text or error messages. The rule tests build records in memory and call
 * the functions that decide access, invite state, device names and snapshot expiry. Tests share no
 * state, so they can run in any order. Expected strings fix key order, defaults and wording, so a
 * change to a record's fields must be matched here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "models/brevane_config.hpp"
#include "models/enrollment.hpp"
#include "models/id_form.hpp"
#include "models/invite.hpp"
#include "models/member_device.hpp"
#include "models/user_access.hpp"
#include "support/record_checks.hpp"
#include "util/ids.hpp"

using namespace models;
using recheck::FailCase;
using recheck::Json;
using recheck::RoundTripCase;

// The compact list fixes both the spelling of the names and the order of kTeamFeatures.
TEST(TeamFeatures, NamesInEnumerationOrder) {
  std::vector<TeamFeature> all(kTeamFeatures.begin(), kTeamFeatures.end());
  EXPECT_EQ(rec::to_compact(all), R"(["metrics","logs","terminal","files","commands","patch"])");
  // Each array position must equal the enumerator's numeric value, so inserting an enumerator
  // without moving its array entry fails here.
  for (std::size_t i = 0; i < kTeamFeatures.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(kTeamFeatures[i]), i);
  EXPECT_EQ(feature_name(TeamFeature::Commands), "commands");

  // Besides a plain string, a variant may be written as an object with the variant name as its one
  // key and null as its value.
  auto unit_form = rec::from_value<TeamFeature>(Json::parse(R"({"files":null})"));
  ASSERT_TRUE(unit_form);
  EXPECT_EQ(*unit_form, TeamFeature::Files);

  // Names match by exact case, so "Metrics" is as unknown as "shell", and the message lists the
  // accepted names in array order.
  const FailCase cases[] = {
      {R"("Metrics")",
       "unknown variant `Metrics`, expected one of `metrics`, `logs`, `terminal`, `files`, `commands`, `patch`"},
      {R"("shell")",
       "unknown variant `shell`, expected one of `metrics`, `logs`, `terminal`, `files`, `commands`, `patch`"},
  };
  for (const auto& c : cases) recheck::read_fails<TeamFeature>(c.input, c.want);
  // Only the generic-value reader is checked here, so this fixes nothing about how the text reader
  // reports a number.
  auto number = rec::from_value<TeamFeature>(Json(5));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "invalid type: integer `5`, expected string or map");
}

TEST(UserAccessRecords, RoundTrips) {
  // A record may also come as an array, filled by position in the order userId, serverIds, level,
  // features. The array ["u"] supplies just the first, and the other three take their defaults.
  const RoundTripCase cases[] = {
      // Without level: "read". Without features, or with none: the key is left out.
      {R"({"userId":"user-1","serverIds":["s1"]})", R"({"userId":"user-1","serverIds":["s1"],"level":"read"})"},
      {R"({"userId":"user-1","features":[]})", R"({"userId":"user-1","serverIds":[],"level":"read"})"},
      // Free-text levels, repeated entries and stored order are kept; unknown keys are dropped.
      {R"({"features":["logs","logs","metrics"],"level":"Write","serverIds":["b","a","b"],"userId":"u","note":{"x":[1]}})",
       R"({"userId":"u","serverIds":["b","a","b"],"level":"Write","features":["logs","logs","metrics"]})"},
      {R"({"userId":"u","serverIds":[],"level":"write","features":["terminal","files","commands","patch"]})",
       R"({"userId":"u","serverIds":[],"level":"write","features":["terminal","files","commands","patch"]})"},
      {R"(["u"])", R"({"userId":"u","serverIds":[],"level":"read"})"},
      {R"(["u",["s"],"owner",["patch"]])", R"({"userId":"u","serverIds":["s"],"level":"owner","features":["patch"]})"},
  };
  // The round trip also rereads what was written, so a left-out features key has to come back as
  // an empty list.
  for (const auto& c : cases) recheck::round_trip<UserAccess>(c.input, c.want);
}

TEST(UserAccessRecords, ReadErrors) {
  // A missing key and a null are different things: serverIds, level and features have defaults
  // when absent, but null is refused for each. Numbers are not turned into strings. The empty
  // array fails because userId, at position 0, has no default.
  const FailCase cases[] = {
      {R"({"serverIds":["s"],"level":"write","features":["metrics"]})", "missing field `userId`"},
      {R"({"userId":"u","features":["Metrics"]})",
       "unknown variant `Metrics`, expected one of `metrics`, `logs`, `terminal`, `files`, `commands`, `patch`"},
      {R"({"userId":"u","features":null})", "invalid type: null, expected a sequence"},
      {R"({"userId":"u","serverIds":null})", "invalid type: null, expected a sequence"},
      {R"({"userId":"u","level":null})", "invalid type: null, expected a string"},
      {R"({"userId":7})", "invalid type: integer `7`, expected a string"},
      {"[]", "invalid length 0, expected struct UserAccess with 4 elements"},
      {R"("u")", "invalid type: string \"u\", expected struct UserAccess"},
  };
  for (const auto& c : cases) recheck::read_fails<UserAccess>(c.input, c.want);
  // The parsed generic value holds just the last level, "write", so that reader accepts the input
  // while the text reader reports the repeat.
  recheck::text_read_fails<UserAccess>(R"({"userId":"u","level":"read","level":"write"})", "duplicate field `level`");

  // One bad grant fails the whole list.
  auto list = rec::from_value<std::vector<UserAccess>>(Json::parse(R"([{"userId":"a"},{"level":"read"}])"));
  ASSERT_FALSE(list);
  // The first grant is valid, so the message comes from the second, and it carries no list index.
  EXPECT_EQ(list.error().message, "missing field `userId`");
}

// Level checks compare exact text. A stored level other than "read" or "write" grants nothing
// here, not even reading, so "Read" and "admin" fail both columns.
TEST(UserAccessRules, LevelsFeaturesAndLookup) {
  struct LevelCase {
    const char* level;
    bool read;
    bool write;
  } levels[] = {{"read", true, false}, {"write", true, true}, {"Read", false, false},
                {"admin", false, false}, {"", false, false}, {"WRITE", false, false}};
  for (const auto& c : levels) {
    EXPECT_EQ(level_allows(c.level, false), c.read) << c.level;
    EXPECT_EQ(level_allows(c.level, true), c.write) << c.level;
  }

  // Normalizing turns unrecognised levels into "read", which changes the outcome: "admin" as
  // stored allows nothing, but after normalizing it allows reading. Whether a level has been
  // normalized therefore matters to its callers.
  EXPECT_EQ(normalize_access_level("write"), "write");
  EXPECT_EQ(normalize_access_level("Write"), "read");
  EXPECT_EQ(normalize_access_level("admin"), "read");
  EXPECT_EQ(default_access_level(), "read");

  const std::string refusal =
      "terminal, remote commands, and patch scans need Read + write access; Files remains available as a "
      "host-proxied read-only feature";
  // One feature that needs write access refuses the whole set: Metrics with Terminal fails at
  // "read" although Metrics alone would pass. Files is accepted at "read", and an empty set is
  // fine.
  struct FeatureCase {
    const char* level;
    std::vector<TeamFeature> features;
    bool ok;
  } features[] = {
      {"read", {TeamFeature::Metrics, TeamFeature::Logs, TeamFeature::Files}, true},
      {"read", {TeamFeature::Metrics, TeamFeature::Terminal}, false},
      {"read", {TeamFeature::Commands}, false},
      {"read", {TeamFeature::Patch}, false},
      {"write", {kTeamFeatures.begin(), kTeamFeatures.end()}, true},
      {"read", {}, true},
  };
  for (const auto& c : features) {
    auto r = check_grant_features(c.level, c.features);
    EXPECT_EQ(r.has_value(), c.ok) << c.level << " " << rec::to_compact(c.features);
    // The error is read only when the check failed, since a successful result has none to read.
    if (!r) {
      EXPECT_EQ(r.error().message, refusal);
    }
  }

  // The two grants for user-a differ in server, level and features, so the checks below can tell
  // which one was used and whether they were merged.
  std::vector<UserAccess> grants = {
      {"user-a", {"s1"}, "write", {TeamFeature::Terminal}},
      {"user-b", {"s2"}, "read", {}},
      {"user-a", {"s9"}, "read", {TeamFeature::Metrics}},
  };
  UserAccess a = access_for(grants, "user-a");
  EXPECT_EQ(a, grants[0]);  // the first grant of the user decides
  EXPECT_TRUE(grant_covers(a, "s1"));
  EXPECT_FALSE(grant_covers(a, "s9"));
  EXPECT_TRUE(grant_has_feature(a, TeamFeature::Terminal));
  // Metrics appears only in the later grant for user-a, so finding it here would mean that the
  // grants had been combined.
  EXPECT_FALSE(grant_has_feature(a, TeamFeature::Metrics));

  // User ids are compared by exact case. A user without a grant gets a fresh one carrying the
  // requested id, level "read" and no servers, so it covers nothing.
  UserAccess none = access_for(grants, "USER-A");
  EXPECT_EQ(none, (UserAccess{"USER-A", {}, "read", {}}));
  EXPECT_FALSE(grant_covers(none, "s1"));
  // A failed lookup must not add its placeholder grant to the stored list.
  EXPECT_EQ(grants.size(), 3u);
}

TEST(InviteRecords, RoundTrips) {
  // Only addedAt has a text default, the empty string. The array form may stop after expiresAt,
  // because the two members behind it are optional.
  const RoundTripCase cases[] = {
      // Unused: both optional members are written as null.
      {R"({"code":"ABCD-EFGH-JKMN","userId":"user-1","addedAt":"a","expiresAt":"e"})",
       R"({"code":"ABCD-EFGH-JKMN","userId":"user-1","addedAt":"a","expiresAt":"e","usedAt":null,"usedByDevice":null})"},
      {R"({"usedByDevice":"dev-1","usedAt":"u","expiresAt":"e","userId":"x","code":"c","meta":[{}]})",
       R"({"code":"c","userId":"x","addedAt":"","expiresAt":"e","usedAt":"u","usedByDevice":"dev-1"})"},
      {R"({"code":"","userId":"","expiresAt":"","usedAt":null,"usedByDevice":null})",
       R"({"code":"","userId":"","addedAt":"","expiresAt":"","usedAt":null,"usedByDevice":null})"},
      {R"(["c","u","a","e"])",
       R"({"code":"c","userId":"u","addedAt":"a","expiresAt":"e","usedAt":null,"usedByDevice":null})"},
  };
  for (const auto& c : cases) recheck::round_trip<Invite>(c.input, c.want);

  // When several required members are absent, the first in field order is reported: with only
  // userId given, that is code, not expiresAt. In the array ["c","u"], position 2 is addedAt and
  // takes its default, then position 3 is expiresAt and has none, so the message says length 3
  // although two elements were given.
  const FailCase bad[] = {
      {R"({"userId":"u"})", "missing field `code`"},
      {R"({"code":"c","userId":"u"})", "missing field `expiresAt`"},
      {R"({"code":"c","expiresAt":"e"})", "missing field `userId`"},
      {R"({"code":"c","userId":"u","expiresAt":"e","usedAt":5})", "invalid type: integer `5`, expected a string"},
      {R"({"code":"c","userId":"u","expiresAt":"e","addedAt":null})", "invalid type: null, expected a string"},
      {R"(["c","u"])", "invalid length 3, expected struct Invite with 7 elements"},
      {"true", "invalid type: boolean `true`, expected struct Invite"},
  };
  for (const auto& c : bad) recheck::read_fails<Invite>(c.input, c.want);
  recheck::text_read_fails<Invite>(R"({"code":"c","userId":"u","expiresAt":"e","code":"d"})", "duplicate field `code`");
}

TEST(InviteRules, StatesAndUse) {
  // Expiry is decided by comparing texts, so the time and the expiry need the same layout and
  // offset for the order to mean anything. An empty expiry sorts before every time and counts as
  // expired.
  const std::string now = "2026-01-10T12:00:00+00:00";
  struct Case {
    std::string expires;
    std::optional<std::string> used_at;
    InviteState want;
  } cases[] = {
      {now, std::nullopt, InviteState::Open},  // equal texts still enrol
      {"2026-01-10T12:00:01+00:00", std::nullopt, InviteState::Open},
      {"2026-01-10T11:59:59+00:00", std::nullopt, InviteState::Expired},
      {"", std::nullopt, InviteState::Expired},
      {"2026-01-10T12:00:00", std::nullopt, InviteState::Expired},  // a prefix of now sorts before it
      {"2027-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00", InviteState::Used},
      {"2020-01-01T00:00:00+00:00", "2019-01-02T00:00:00+00:00", InviteState::Used},  // used wins over expired
  };
  for (const auto& c : cases) {
    // The device is left unset in every case, so the Used results rest on usedAt alone.
    Invite invite{"ABCD-EFGH-JKMN", "user-1", "", c.expires, c.used_at, std::nullopt};
    EXPECT_EQ(invite_state(invite, now), c.want) << c.expires;
  }

  // Used with no device recorded is still used.
  Invite used{"C", "u", "", "2027", std::string("t"), std::nullopt};
  EXPECT_EQ(invite_state(used, now), InviteState::Used);

  // The bare year "2027" serves as a later expiry because its fourth character, 7, sorts after the
  // 6 in now.
  std::vector<Invite> one = {{"C", "u", "", "2027", std::nullopt, std::nullopt}};
  EXPECT_EQ(invite_state(one[0], now), InviteState::Open);
  mark_invite_used(one[0], now, "dev-1");
  // Marking stores the given time text unchanged along with the device id, and leaves the other
  // members as they were.
  EXPECT_EQ(rec::to_compact(one[0]),
            R"({"code":"C","userId":"u","addedAt":"","expiresAt":"2027","usedAt":"2026-01-10T12:00:00+00:00",)"
            R"("usedByDevice":"dev-1"})");
  // The expiry still lies ahead, so the new state can only come from the mark.
  EXPECT_EQ(invite_state(one[0], now), InviteState::Used);
}

TEST(MemberDeviceRecords, RoundTrips) {
  // Only lastSeenAt and revoked may be absent. A tokenHash has to be present but may be empty, and
  // the name " x" keeps its space because reading does not tidy names.
  const RoundTripCase cases[] = {
      // Never seen, not revoked: every key written, in table order.
      {R"({"id":"dev-1","userId":"user-1","name":"laptop","enrolledAt":"e","tokenHash":"ab"})",
       R"({"id":"dev-1","userId":"user-1","name":"laptop","enrolledAt":"e","lastSeenAt":null,"tokenHash":"ab","revoked":false})"},
      {R"({"revoked":true,"tokenHash":"","lastSeenAt":"s","enrolledAt":"e","name":" x","userId":"u","id":"d","model":"MBP"})",
       R"({"id":"d","userId":"u","name":" x","enrolledAt":"e","lastSeenAt":"s","tokenHash":"","revoked":true})"},
      {R"({"id":"d","userId":"u","name":"n","enrolledAt":"e","lastSeenAt":null,"tokenHash":"h","revoked":false})",
       R"({"id":"d","userId":"u","name":"n","enrolledAt":"e","lastSeenAt":null,"tokenHash":"h","revoked":false})"},
  };
  for (const auto& c : cases) recheck::round_trip<MemberDevice>(c.input, c.want);

  // The revoked flag takes a real boolean only; neither 1 nor "true" is converted. With both id
  // and tokenHash absent, id is reported because it comes first.
  const FailCase bad[] = {
      {R"({"id":"d","userId":"u","name":"n","enrolledAt":"e"})", "missing field `tokenHash`"},
      {R"({"userId":"u","name":"n","enrolledAt":"e"})", "missing field `id`"},
      {R"({"id":"d","userId":"u","name":"n","enrolledAt":"e","tokenHash":"h","revoked":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"d","userId":"u","name":"n","enrolledAt":"e","tokenHash":"h","revoked":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"d","userId":"u","name":5,"enrolledAt":"e","tokenHash":"h"})",
       "invalid type: integer `5`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct MemberDevice"},
  };
  for (const auto& c : bad) recheck::read_fails<MemberDevice>(c.input, c.want);
  recheck::text_read_fails<MemberDevice>(
      R"({"id":"d","userId":"u","name":"n","name":"m","enrolledAt":"e","tokenHash":"h"})", "duplicate field `name`");
}

TEST(MemberDeviceRules, DisplayName) {
  const std::string sixty(60, 'a');
  std::string e_acute_61;
  // Each step adds one two-byte UTF-8 character, giving 61 characters in 122 bytes.
  for (int i = 0; i < 61; ++i) e_acute_61 += "\xC3\xA9";
  // A name made only of white space gets the fallback, including the wide space U+3000 and the
  // no-break space U+00A0. Other names keep their outer spaces and are cut to 60 characters. For
  // the two-byte string that leaves 60 times 2, or 120 bytes; a cut at 60 bytes would keep only 30
  // characters.
  struct Case {
    std::string given;
    std::string want;
  } cases[] = {
      {"", "unnamed device"},
      {"   ", "unnamed device"},
      {"\t\n\u3000\u00a0", "unnamed device"},
      {" laptop ", " laptop "},
      {sixty + "b", sixty},
      {sixty, sixty},
      {e_acute_61, e_acute_61.substr(0, 120)},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(device_display_name(c.given), c.want) << c.given;
  EXPECT_TRUE(has_id_form(util::new_id(kDeviceIdPrefix), "dev"));
  // The record tests above read "dev-1" as an id without complaint, so reading a device does not
  // check the id form.
  EXPECT_FALSE(has_id_form("dev-1", "dev"));
}

TEST(EnrollmentRecords, RoundTripsAndDefault) {
  // Unlike a UserAccess, an enrolment defaults its access level to empty text rather than "read",
  // and writes features even when the list is empty.
  const std::string all_default =
      R"({"host":"","offlineFile":false,"port":0,"certFingerprint":"","username":"","ownerUserId":"","deviceId":"",)"
      R"("snapshotVersion":"","lastSyncAt":null,"accessLevel":"","features":[],"snapshotExpiresAt":"","logsCursor":""})";
  EXPECT_EQ(rec::to_compact(MemberEnrollment{}), all_default);

  // The cases hold plain pointers into all_default, so that string must outlive the table. Port
  // 65535 is the largest value that fits.
  const RoundTripCase cases[] = {
      {"{}", all_default.c_str()},
      {R"({"lastSyncAt":null})", all_default.c_str()},
      {R"({"host":"team.example","port":8443})",
       R"({"host":"team.example","offlineFile":false,"port":8443,"certFingerprint":"","username":"","ownerUserId":"",)"
       R"("deviceId":"","snapshotVersion":"","lastSyncAt":null,"accessLevel":"","features":[],"snapshotExpiresAt":"",)"
       R"("logsCursor":""})"},
      {R"({"logsCursor":"l","snapshotExpiresAt":"x","features":["patch","metrics"],"accessLevel":"write",)"
       R"("lastSyncAt":"t","snapshotVersion":"0123456789abcdef","deviceId":"dev-1","ownerUserId":"user-1",)"
       R"("username":"ada","certFingerprint":"ff","port":65535,"offlineFile":true,"host":"Offline team file","x":1})",
       R"({"host":"Offline team file","offlineFile":true,"port":65535,"certFingerprint":"ff","username":"ada",)"
       R"("ownerUserId":"user-1","deviceId":"dev-1","snapshotVersion":"0123456789abcdef","lastSyncAt":"t",)"
       R"("accessLevel":"write","features":["patch","metrics"],"snapshotExpiresAt":"x","logsCursor":"l"})"},
  };
  for (const auto& c : cases) recheck::round_trip<MemberEnrollment>(c.input, c.want);

  // One past the top port, 65536, is a value error rather than a type error. A null in place of
  // the record is refused even though an empty object is accepted.
  const FailCase bad[] = {
      {R"({"features":["metrics","admin"]})",
       "unknown variant `admin`, expected one of `metrics`, `logs`, `terminal`, `files`, `commands`, `patch`"},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"offlineFile":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"host":null})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct MemberEnrollment"},
  };
  for (const auto& c : bad) recheck::read_fails<MemberEnrollment>(c.input, c.want);
  recheck::text_read_fails<MemberEnrollment>(R"({"port":1,"port":2})", "duplicate field `port`");
}

TEST(EnrollmentRules, SnapshotExpiry) {
  using namespace std::chrono;
  const auto t = sys_days{year{2026} / 1 / 10} + 12h;
  // The time under test goes through the same formatter as the expiries, so the compared texts
  // share one layout.
  const std::string now = util::format_iso(t);
  // A snapshot expires strictly after its time: one second before now is expired, but exactly now
  // is not. An empty expiry means no expiry, the reverse of an invite, where it counts as expired.
  // The two answers are independent: in the last row no host means no snapshot, yet the old expiry
  // still reports expired.
  struct Case {
    std::string host;
    bool offline;
    std::string expires;
    bool holds;
    bool expired;
  } cases[] = {
      {"team.example", false, util::format_iso(t - 1s), true, true},
      {"team.example", false, util::format_iso(t + 1s), true, false},
      {"team.example", false, now, true, false},
      {"team.example", false, "", true, false},
      {std::string(kOfflineTeamFileHost), true, util::format_iso(t - 1s), true, true},
      {"", false, "", false, false},
      {"", false, util::format_iso(t - 1s), false, true},
  };
  for (const auto& c : cases) {
    MemberEnrollment e;
    e.host = c.host;
    e.offline_file = c.offline;
    e.snapshot_expires_at = c.expires;
    EXPECT_EQ(holds_snapshot(e), c.holds) << c.host << " " << c.expires;
    EXPECT_EQ(snapshot_expired(e, now), c.expired) << c.host << " " << c.expires;
  }
}

TEST(BrevaneConfigRecords, DefaultsAndRoundTrips) {
  BrevaneConfig d;
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.port, 8443);
  // The pretty form indents by two spaces and ends without a newline.
  EXPECT_EQ(rec::to_pretty(d),
            "{\n  \"enabled\": false,\n  \"port\": 8443,\n  \"advertiseHost\": \"\",\n  \"certPem\": \"\",\n"
            "  \"certFingerprint\": \"\"\n}");

  // The default of 8443 applies only when port is absent; an explicit 0 is kept as 0.
  const RoundTripCase cases[] = {
      {"{}", R"({"enabled":false,"port":8443,"advertiseHost":"","certPem":"","certFingerprint":""})"},
      {R"({"port":9000})", R"({"enabled":false,"port":9000,"advertiseHost":"","certPem":"","certFingerprint":""})"},
      {R"({"enabled":true,"port":80,"advertiseHost":"10.0.0.5","certPem":"MIIB","certFingerprint":"ab","legacy":1})",
       R"({"enabled":true,"port":80,"advertiseHost":"10.0.0.5","certPem":"MIIB","certFingerprint":"ab"})"},
      {R"({"certFingerprint":"f","certPem":"p","advertiseHost":"h","port":0,"enabled":false})",
       R"({"enabled":false,"port":0,"advertiseHost":"h","certPem":"p","certFingerprint":"f"})"},
  };
  for (const auto& c : cases) recheck::round_trip<BrevaneConfig>(c.input, c.want);

  // A number outside 0 to 65535, negative ones included, is a value error, while the text "8443"
  // is a type error because strings are not parsed as numbers.
  const FailCase bad[] = {
      {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"port":"8443"})", "invalid type: string \"8443\", expected u16"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {"null", "invalid type: null, expected struct BrevaneConfig"},
  };
  for (const auto& c : bad) recheck::read_fails<BrevaneConfig>(c.input, c.want);
  recheck::text_read_fails<BrevaneConfig>(R"({"enabled":true,"enabled":false})", "duplicate field `enabled`");
}
