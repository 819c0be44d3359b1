/*
 * Exercises the records behind scheduled work: schedules with their cadence and action, runs with
 * per-target results, and notifications. Tables fix the written form of the stored records and the
 * text of read errors. Other tests follow an input as it is read and turned into a full record
 * with a new id and time, and check the capped lists that keep runs and notifications. Schedule
 * changes go through the value form: the stored record is written to a Json value, edited there
 * and read again, so an edit meets the same type checks as a stored document.
 */
#include <gtest/gtest.h>

#include "models/id_form.hpp"
#include "models/notification.hpp"
#include "models/schedule.hpp"
#include "models/schedule_run.hpp"
#include "support/record_checks.hpp"

using namespace models;
using recheck::FailCase;
using recheck::Json;
using recheck::RoundTripCase;

TEST(ScheduleRecords, RoundTrips) {
  // Empty members are written in two ways: serverIds and script appear as [] and "", while
  // cfAction, nextRunAt and lastRun are left out when unset. In the cadence, everyMin is written
  // before time and weekday whatever the input order. The last row uses 4294967295, the largest
  // unsigned 32-bit value, which must still be accepted.
  const RoundTripCase cases[] = {
      // Every optional member present: eleven keys in table order.
      {R"({"id":"sch-1","name":"Nightly","kind":"server-command","enabled":true,"serverIds":["s1","s2"],)"
       R"("script":"uptime","cfAction":{"kind":"batch","op":"cache-purge","zoneIds":["z1"]},)"
       R"("cadence":{"kind":"weekly","time":"03:00","weekday":1},"nextRunAt":"2026-01-05T03:00:00+00:00",)"
       R"("lastRun":{"at":"2025-12-29T03:00:01+00:00","ok":true,"missed":false,"message":"2 of 2 servers ok"},)"
       R"("addedAt":"2025-12-01T10:00:00+00:00"})",
       R"({"id":"sch-1","name":"Nightly","kind":"server-command","enabled":true,"serverIds":["s1","s2"],)"
       R"("script":"uptime","cfAction":{"kind":"batch","op":"cache-purge","zoneIds":["z1"]},)"
       R"("cadence":{"kind":"weekly","time":"03:00","weekday":1},"nextRunAt":"2026-01-05T03:00:00+00:00",)"
       R"("lastRun":{"at":"2025-12-29T03:00:01+00:00","ok":true,"missed":false,"message":"2 of 2 servers ok"},)"
       R"("addedAt":"2025-12-01T10:00:00+00:00"})"},
      // An old minimal document: serverIds, script and addedAt take their defaults.
      {R"({"id":"sch-2","name":"n","kind":"cloudflare","enabled":false,"cadence":{"kind":"interval"}})",
       R"({"id":"sch-2","name":"n","kind":"cloudflare","enabled":false,"serverIds":[],"script":"",)"
       R"("cadence":{"kind":"interval"},"addedAt":""})"},
      // Explicit nulls read as none and are not written back.
      {R"({"id":"sch-3","name":"n","kind":"k","enabled":true,"cfAction":null,"nextRunAt":null,"lastRun":null,)"
       R"("cadence":{"kind":"once","at":null,"everyMin":null,"time":null,"weekday":null},"addedAt":"a"})",
       R"({"id":"sch-3","name":"n","kind":"k","enabled":true,"serverIds":[],"script":"","cadence":{"kind":"once"},)"
       R"("addedAt":"a"})"},
      // The action's tag may stand anywhere; it is written first. Unknown keys anywhere are dropped.
      {R"({"extra":{"deep":[1,{"x":null}]},"id":"sch-4","name":"n","kind":"cloudflare","enabled":true,)"
       R"("cfAction":{"zoneIds":["a","b"],"op":"cache-purge","kind":"batch","note":1},)"
       R"("cadence":{"kind":"daily","time":"07:30","colour":"red"}})",
       R"({"id":"sch-4","name":"n","kind":"cloudflare","enabled":true,"serverIds":[],"script":"",)"
       R"("cfAction":{"kind":"batch","op":"cache-purge","zoneIds":["a","b"]},)"
       R"("cadence":{"kind":"daily","time":"07:30"},"addedAt":""})"},
      {R"({"id":"sch-5","name":"n","kind":"cloudflare","enabled":true,)"
       R"("cfAction":{"zoneIds":[],"mode":"strict","kind":"ssl"},"cadence":{"kind":"once","at":"2026-02-01T09:00:00+01:00"}})",
       R"({"id":"sch-5","name":"n","kind":"cloudflare","enabled":true,"serverIds":[],"script":"",)"
       R"("cfAction":{"kind":"ssl","mode":"strict","zoneIds":[]},)"
       R"("cadence":{"kind":"once","at":"2026-02-01T09:00:00+01:00"},"addedAt":""})"},
      // The reader checks types only: weekday 9, everyMin 0 and an unknown cadence kind are kept.
      {R"({"id":"sch-6","name":"n","kind":"backup","enabled":true,)"
       R"("cadence":{"kind":"hourly","everyMin":0,"weekday":9,"time":"25:99"}})",
       R"({"id":"sch-6","name":"n","kind":"backup","enabled":true,"serverIds":[],"script":"",)"
       R"("cadence":{"kind":"hourly","everyMin":0,"time":"25:99","weekday":9},"addedAt":""})"},
      {R"({"id":"sch-7","name":"n","kind":"k","enabled":true,"cadence":{"kind":"interval","everyMin":4294967295}})",
       R"({"id":"sch-7","name":"n","kind":"k","enabled":true,"serverIds":[],"script":"",)"
       R"("cadence":{"kind":"interval","everyMin":4294967295},"addedAt":""})"},
  };
  for (const auto& c : cases) recheck::round_trip<Schedule>(c.input, c.want);
}

TEST(ScheduleRecords, ReadErrors) {
  // head is an object left open after a comma and cad is a valid cadence member, so a row adds the
  // member under test and the closing brace. Rows that test the cadence itself leave cad out,
  // since the key would otherwise appear twice.
  const std::string head = R"({"id":"s","name":"n","kind":"k","enabled":true,)";
  const std::string cad = R"("cadence":{"kind":"interval"})";
  // An integer outside the range is an "invalid value" (4294967296 for a u32, 256 for a u8), while
  // a fraction or a text in its place is an "invalid type". For cfAction the kind decides what is
  // required: ssl without mode fails, as does batch without zoneIds. An unknown action kind is
  // refused, although an unknown cadence kind is kept.
  const std::string cases[][2] = {
      {R"({"id":"s","name":"n","kind":"k","cadence":{"kind":"once"}})", "missing field `enabled`"},
      {R"({"id":"s","name":"n","kind":"k","enabled":true})", "missing field `cadence`"},
      {R"({"enabled":true,"cadence":{"kind":"once"}})", "missing field `id`"},
      {head + R"("serverIds":null,)" + cad + "}", "invalid type: null, expected a sequence"},
      {head + R"("serverIds":["a",1],)" + cad + "}", "invalid type: integer `1`, expected a string"},
      {R"({"id":"s","name":null,"kind":"k","enabled":true,)" + cad + "}", "invalid type: null, expected a string"},
      {R"({"id":"s","name":"n","kind":"k","enabled":"yes",)" + cad + "}",
       "invalid type: string \"yes\", expected a boolean"},
      {head + R"("cadence":{"kind":"interval","everyMin":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {head + R"("cadence":{"kind":"interval","everyMin":-1}})", "invalid value: integer `-1`, expected u32"},
      {head + R"("cadence":{"kind":"interval","everyMin":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {head + R"("cadence":{"kind":"weekly","weekday":256}})", "invalid value: integer `256`, expected u8"},
      {head + R"("cadence":{"time":"03:00"}})", "missing field `kind`"},
      {head + R"("cadence":"daily"})", "invalid type: string \"daily\", expected struct Cadence"},
      {head + R"("cfAction":{"kind":"ssl","zoneIds":["z"]},)" + cad + "}", "missing field `mode`"},
      {head + R"("cfAction":{"kind":"batch","op":"waf-on"},)" + cad + "}", "missing field `zoneIds`"},
      {head + R"("cfAction":{"kind":"dns","zoneIds":[]},)" + cad + "}",
       "unknown variant `dns`, expected `batch` or `ssl`"},
      {head + R"("cfAction":{"op":"waf-on","zoneIds":[]},)" + cad + "}", "missing field `kind`"},
      {head + R"("cfAction":5,)" + cad + "}",
       "invalid type: integer `5`, expected internally tagged enum CfScheduleAction"},
      {head + R"("cfAction":{"kind":"ssl","mode":3,"zoneIds":[]},)" + cad + "}",
       "invalid type: integer `3`, expected a string"},
      {head + cad + R"(,"lastRun":{"at":"t","ok":true,"message":"m"}})", "missing field `missed`"},
      {"[]", "invalid length 0, expected struct Schedule with 11 elements"},
      {"5", "invalid type: integer `5`, expected struct Schedule"},
  };
  for (const auto& c : cases) recheck::read_fails<Schedule>(c[0], c[1]);

  // head already holds a good name, so the second one must be refused rather than silently win.
  recheck::text_read_fails<Schedule>(head + R"("name":"again",)" + cad + "}", "duplicate field `name`");
  // The tag can stand anywhere in the action, so the reader must notice a second kind even when
  // both copies agree.
  recheck::text_read_fails<Schedule>(
      head + R"("cfAction":{"kind":"ssl","mode":"off","kind":"ssl","zoneIds":[]},)" + cad + "}",
      "duplicate field `kind`");
  recheck::text_read_fails<Schedule>(
      head + R"("cfAction":{"kind":"ssl","mode":"off","mode":"full","zoneIds":[]},)" + cad + "}",
      "duplicate field `mode`");
}

TEST(ScheduleRecords, IntegerMembersRefuseFloatSpellings) {
  // Whole values written with a decimal point or an exponent are still floats to the reader.
  for (const char* n : {"30.0", "3e1"}) {
    std::string doc = std::string(R"({"id":"s","name":"n","kind":"k","enabled":true,"cadence":{"kind":"interval","everyMin":)") +
                      n + "}}";
    auto r = rec::from_value<Schedule>(Json::parse(doc));
    ASSERT_FALSE(r) << n;
    // Called with position 0, rfind matches at the very start of the message or not at all. The
    // two checks leave the printed number open, so they hold however 30.0 and 3e1 are formatted.
    EXPECT_EQ(r.error().message.rfind("invalid type: floating point `", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find("expected u32"), std::string::npos) << r.error().message;
  }
}

// A null in a patch clears an optional member such as cfAction but breaks a required one such as
// name.
TEST(ScheduleRecords, PatchMergeThroughTheValueForm) {
  auto stored = rec::from_text<Schedule>(
      R"({"id":"sch-1","name":"n","kind":"cloudflare","enabled":true,)"
      R"("cfAction":{"kind":"ssl","mode":"full","zoneIds":["z"]},"cadence":{"kind":"interval","everyMin":5}})");
  ASSERT_TRUE(stored) << stored.error().message;

  // The edits go to a separate value, so stored stays as it was and the second case below can
  // start from the same record.
  Json patched = rec::to_value(*stored);
  patched["cfAction"] = nullptr;
  patched["enabled"] = false;
  auto cleared = rec::from_value<Schedule>(patched);
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_FALSE(cleared->cf_action);
  EXPECT_FALSE(cleared->enabled);
  // Keys the patch does not touch keep their stored values, nested ones included.
  EXPECT_EQ(cleared->cadence.every_min, 5u);

  Json broken = rec::to_value(*stored);
  broken["name"] = nullptr;
  auto r = rec::from_value<Schedule>(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: null, expected a string");
}

TEST(ScheduleRecords, InputReadsAndBecomesASchedule) {
  // The caller's id is an unknown key to ScheduleInput and is dropped, so it cannot reach the
  // schedule. serverIds and script may be missing and read as empty.
  auto in = rec::from_value<ScheduleInput>(Json::parse(
      R"({"name":"purge","kind":"cloudflare","enabled":true,"cfAction":{"kind":"batch","op":"cache-purge",)"
      R"("zoneIds":["z1"]},"cadence":{"kind":"daily","time":"04:00"},"id":"ignored"})"));
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_TRUE(in->server_ids.empty());
  EXPECT_EQ(in->script, "");

  Schedule s = make_schedule(*in);
  EXPECT_TRUE(has_id_form(s.id, kScheduleIdPrefix)) << s.id;
  EXPECT_EQ(s.name, "purge");
  EXPECT_EQ(s.cf_action, in->cf_action);
  EXPECT_EQ(s.cadence, in->cadence);
  // A new schedule carries no next run time and no last run, so a caller must not expect
  // make_schedule to have worked out the first run from the cadence.
  EXPECT_FALSE(s.next_run_at);
  EXPECT_FALSE(s.last_run);
  EXPECT_FALSE(s.added_at.empty());
  // Converting the same input twice gives two different ids, so the result has to be kept rather
  // than made again.
  EXPECT_NE(make_schedule(*in).id, s.id);

  const FailCase bad[] = {
      {R"({"name":"n","kind":"k","enabled":true})", "missing field `cadence`"},
      {R"({"kind":"k","enabled":true,"cadence":{"kind":"once"}})", "missing field `name`"},
      {R"({"name":"n","kind":"k","enabled":true,"cadence":{"kind":"once"},"cfAction":{"kind":"x"}})",
       "unknown variant `x`, expected `batch` or `ssl`"},
  };
  for (const auto& c : bad) recheck::read_fails<ScheduleInput>(c.input, c.want);
}

TEST(ScheduleRunRecords, RoundTrips) {
  const RoundTripCase cases[] = {
      {R"({"id":"run-1","scheduleId":"sch-1","startedAt":"a","finishedAt":"b","ok":true,"missed":false,)"
       R"("message":"1 of 1 servers ok","results":[{"target":"web","ok":true,"detail":"up 3 days","more":[1]}]})",
       R"({"id":"run-1","scheduleId":"sch-1","startedAt":"a","finishedAt":"b","ok":true,"missed":false,)"
       R"("message":"1 of 1 servers ok","results":[{"target":"web","ok":true,"detail":"up 3 days"}]})"},
      {R"({"results":[],"message":"missed — came due while the app was not running","missed":true,"ok":false,)"
       R"("finishedAt":"b","startedAt":"a","scheduleId":"sch-1","id":"run-2"})",
       R"({"id":"run-2","scheduleId":"sch-1","startedAt":"a","finishedAt":"b","ok":false,"missed":true,)"
       R"("message":"missed — came due while the app was not running","results":[]})"},
  };
  for (const auto& c : cases) recheck::round_trip<ScheduleRun>(c.input, c.want);

  // results may be empty but not missing, and one bad element fails the whole run.
  const FailCase bad[] = {
      {R"({"id":"r","scheduleId":"s","startedAt":"a","finishedAt":"b","ok":true,"missed":false,"message":"m"})",
       "missing field `results`"},
      {R"({"id":"r","scheduleId":"s","startedAt":"a","finishedAt":"b","ok":true,"missed":false,"message":"m",)"
       R"("results":[{"target":"t","ok":true}]})",
       "missing field `detail`"},
      {R"({"id":"r","scheduleId":"s","startedAt":"a","finishedAt":"b","ok":true,"missed":false,"message":"m",)"
       R"("results":[7]})",
       "invalid type: integer `7`, expected struct ScheduleRunTargetResult"},
      {R"("run")", "invalid type: string \"run\", expected struct ScheduleRun"},
  };
  for (const auto& c : bad) recheck::read_fails<ScheduleRun>(c.input, c.want);
  recheck::read_fails<ScheduleRunSummary>(R"({"at":"t","ok":true,"missed":false})", "missing field `message`");
}

TEST(ScheduleRunRecords, SummaryOutcomeAndNewestFirstCap) {
  ScheduleRun run{"run-1", "sch-1", "a", "b", false, true, std::string(kMissedRunMessage), {}};
  // The summary takes its time from finishedAt, "b", and not from startedAt, "a"; the per-target
  // results are not carried over.
  EXPECT_EQ(summary_of(run), (ScheduleRunSummary{"b", false, true, std::string(kMissedRunMessage)}));
  // Spelling the message out here ties kMissedRunMessage to its exact text, so a change of wording
  // fails this check.
  EXPECT_EQ(rec::to_compact(run),
            R"({"id":"run-1","scheduleId":"sch-1","startedAt":"a","finishedAt":"b","ok":false,"missed":true,)"
            R"("message":"missed — came due while the app was not running","results":[]})");

  // An empty list counts as a failure, so a run without targets is not reported as a success.
  EXPECT_FALSE(all_targets_ok({}));
  EXPECT_TRUE(all_targets_ok({{"a", true, ""}, {"b", true, ""}}));
  EXPECT_FALSE(all_targets_ok({{"a", true, ""}, {"b", false, "exit 1"}}));

  std::vector<ScheduleRun> runs;
  // The new run goes to the front, starting with run-0. After 205 insertions the five oldest,
  // run-0 to run-4, have dropped off the end, which leaves 200 runs from run-204 down to run-5.
  for (int i = 0; i < 205; ++i) insert_run(runs, ScheduleRun{"run-" + std::to_string(i), "s", "", "", true, false, "", {}});
  // A wrong size stops the test here, before front and back are called on a list that might be
  // empty.
  ASSERT_EQ(runs.size(), kMaxScheduleRuns);
  EXPECT_EQ(runs.front().id, "run-204");
  EXPECT_EQ(runs.back().id, "run-5");
}

TEST(NotificationRecords, RoundTrips) {
  // kind and severity are free text to the reader, so "anything" and "fatal" are kept. A missing
  // addedAt becomes "", in contrast to readAt, which stays null.
  const RoundTripCase cases[] = {
      // Unread: readAt is written as null, never left out.
      {R"({"id":"notif-1","kind":"patch","title":"Updates","body":"3 packages","severity":"warn","addedAt":"t"})",
       R"({"id":"notif-1","kind":"patch","title":"Updates","body":"3 packages","severity":"warn","addedAt":"t","readAt":null})"},
      {R"({"id":"notif-2","kind":"k","title":"t","body":"b","severity":"info","readAt":null})",
       R"({"id":"notif-2","kind":"k","title":"t","body":"b","severity":"info","addedAt":"","readAt":null})"},
      {R"({"readAt":"r","severity":"fatal","body":"","title":"","kind":"anything","id":"n","x":{}})",
       R"({"id":"n","kind":"anything","title":"","body":"","severity":"fatal","addedAt":"","readAt":"r"})"},
  };
  for (const auto& c : cases) recheck::round_trip<Notification>(c.input, c.want);

  // readAt may be null but must otherwise be a text; addedAt may be missing but not null.
  const FailCase bad[] = {
      {R"({"id":"n","kind":"k","title":"t","body":"b"})", "missing field `severity`"},
      {R"({"id":"n","kind":"k","title":"t","body":"b","severity":"info","readAt":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"n","kind":"k","title":"t","body":"b","severity":"info","addedAt":null})",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : bad) recheck::read_fails<Notification>(c.input, c.want);
}

TEST(NotificationRecords, PushInputAndInsertion) {
  recheck::read_fails<PushNotificationInput>(R"({"kind":"k","title":"t","severity":"info"})", "missing field `body`");
  // The id and readAt sent here are not taken over: the notification made from this input gets an
  // id of its own and starts unread. The severity "odd" passes through unchanged.
  auto in = rec::from_value<PushNotificationInput>(
      Json::parse(R"({"kind":"k","title":"t","body":"b","severity":"odd","id":"forged","readAt":"x"})"));
  ASSERT_TRUE(in) << in.error().message;

  Notification n = make_notification(*in);
  EXPECT_TRUE(has_id_form(n.id, kNotificationIdPrefix)) << n.id;
  EXPECT_EQ(n.severity, "odd");
  EXPECT_FALSE(n.read_at);
  EXPECT_FALSE(n.added_at.empty());

  std::vector<Notification> list;
  // Titles 0 to 200 make 201 insertions, one more than fits, so title 0 is pushed out and 200 down
  // to 1 remain, newest first.
  for (int i = 0; i < 201; ++i) insert_notification(list, make_notification("k", std::to_string(i), "", "info"));
  ASSERT_EQ(list.size(), kMaxNotifications);
  EXPECT_EQ(list.front().title, "200");
  EXPECT_EQ(list.back().title, "1");
}
