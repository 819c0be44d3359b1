/*
 * Checks how the input for creating a server is read from JSON, which mistakes are refused with
 * which message, and how the input becomes a stored server record. Text goes through the same
 * table-driven helpers as the other record tests, while two tests parse to a generic JSON value
 * first, which changes the order in which keys are met. The last test follows an accepted input
 * into server_from_input, which adds what a client may not choose: the id and the initial status.
 */
#include <gtest/gtest.h>

#include "support/record_checks.hpp"
#include "models/id_form.hpp"
#include "models/server_input.hpp"

using namespace models;
using recheck::Case;
using recheck::Json;

namespace {
// A new required field in ServerInput has to be added to this text too, or the first round trip
// stops reading.
constexpr const char* kMinimalInput =
    R"({"name":"web","host":"10.0.0.1","os":"linux","source":"manual","metricSource":"ssh-poll","pollIntervalSec":15})";
}

TEST(ServerInputRecord, ReadsObjectAndArrayForms) {
  // An absent group is written as null, while the other optional fields disappear when unset.
  // Reading checks types and ranges but not meaning: a blank name, an empty host, an unknown os
  // and a poll interval of 0 are all accepted.
  const Case cases[] = {
      // The six required keys alone: every other value at its default.
      {kMinimalInput,
       R"({"name":"web","host":"10.0.0.1","tags":[],"group":null,"os":"linux","source":"manual","isSandbox":false,)"
       R"("access":[],"metricSource":"ssh-poll","pollIntervalSec":15})"},
      // Unknown keys such as "status" and "id" are skipped; null optionals read as none.
      {R"({"id":"srv-mine","status":"up","name":" ","host":"","tags":["a"],"group":null,"os":"beos","source":"x",)"
       R"("isSandbox":true,"access":[{"protocol":"ssh","port":22,"authId":"auth-missing"}],"metricSource":"agent",)"
       R"("pollIntervalSec":0,"cloudProvider":null,"instanceType":"m5","patchIntervalHours":24,"sourceIntegrationId":null,)"
       R"("sourceVmid":4294967295,"sourceNode":"n","jumpServerId":"srv-none","dbEngine":"mysql"})",
       R"({"name":" ","host":"","tags":["a"],"group":null,"os":"beos","source":"x","isSandbox":true,)"
       R"("access":[{"protocol":"ssh","port":22,"authId":"auth-missing"}],"metricSource":"agent","pollIntervalSec":0,)"
       R"("instanceType":"m5","patchIntervalHours":24,"sourceVmid":4294967295,"sourceNode":"n",)"
       R"("jumpServerId":"srv-none","dbEngine":"mysql"})"},
      // Ten values: name through pollIntervalSec.
      {R"(["web","h",[],"G","linux","manual",false,[],"ssh-poll",15])",
       R"({"name":"web","host":"h","tags":[],"group":"G","os":"linux","source":"manual","isSandbox":false,)"
       R"("access":[],"metricSource":"ssh-poll","pollIntervalSec":15})"},
      {R"(["web","h",[],null,"linux","manual",false,[],"ssh-poll",15,"aws",null,null,null,null,null,null,"redis"])",
       R"({"name":"web","host":"h","tags":[],"group":null,"os":"linux","source":"manual","isSandbox":false,)"
       R"("access":[],"metricSource":"ssh-poll","pollIntervalSec":15,"cloudProvider":"aws","dbEngine":"redis"})"},
  };
  for (const auto& c : cases) recheck::round_trip<ServerInput>(c.input, c.want);
}

TEST(ServerInputRecord, RefusesWhatTheReaderMustRefuse) {
  // A bad value in a present key wins over missing keys, and among missing keys the first declared
  // one is named. tags may be left out but may not be null. Nine array values are one short of the
  // ten required, yet the message names the full 18.
  const Case cases[] = {
      {R"({"name":"web","host":"h","os":"linux","source":"manual","metricSource":"ssh-poll"})",
       "missing field `pollIntervalSec`"},
      {R"({"name":"web","host":"h","os":"linux","source":"manual","pollIntervalSec":1})", "missing field `metricSource`"},
      {R"({"host":"h","os":"linux"})", "missing field `name`"},
      {R"({"name":"web","pollIntervalSec":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"web","pollIntervalSec":15.5})", "invalid type: floating point `15.5`, expected u32"},
      {R"({"name":"web","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"web","isSandbox":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":"web","access":[{"protocol":"ssh","port":70000}]})",
       "invalid value: integer `70000`, expected u16"},
      {R"(["web","h",[],null,"linux","manual",false,[],"ssh-poll"])",
       "invalid length 9, expected struct ServerInput with 18 elements"},
      {R"("web")", "invalid type: string \"web\", expected struct ServerInput"},
      {R"(15)", "invalid type: integer `15`, expected struct ServerInput"},
  };
  for (const auto& c : cases) recheck::read_fails<ServerInput>(c.input, c.want);
  // Ten leading values and nine nulls make 19, one more than the record has.
  recheck::too_long_fails<ServerInput>(
      R"(["web","h",[],null,"linux","manual",false,[],"ssh-poll",15,null,null,null,null,null,null,null,null,null])");
  recheck::duplicate_fails<ServerInput>(
      R"({"name":"a","name":"b","host":"h","os":"linux","source":"manual","metricSource":"m","pollIntervalSec":1})",
      "name");
}

TEST(ServerInputRecord, GenericValueReportsTheAlphabeticallyFirstBadKey) {
  // "tags" and "pollIntervalSec" are both wrong; a generic value meets "pollIntervalSec" first.
  auto r = rec::from_value<ServerInput>(Json::parse(R"({"tags":5,"name":"n","pollIntervalSec":"x"})"));
  ASSERT_FALSE(r);
  // Sorted keys run name, pollIntervalSec, tags. The name is fine, so the string "x" is the first
  // error and tags is not reached.
  EXPECT_EQ(r.error().message, "invalid type: string \"x\", expected u32");
  // Missing keys are reported only after every present key was read, in declaration order.
  auto m = rec::from_value<ServerInput>(Json::parse(R"({"source":"s","pollIntervalSec":1})"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "missing field `name`");
  auto o = rec::from_value<ServerInput>(Json::parse(R"({"name":"n","host":"h","metricSource":"m","pollIntervalSec":1})"));
  ASSERT_FALSE(o);
  // source is missing as well, but os is declared before it.
  EXPECT_EQ(o.error().message, "missing field `os`");
}

TEST(ServerInputRecord, BecomesANewServer) {
  auto input = rec::from_value<ServerInput>(Json::parse(
      R"({"name":"web","host":"h","tags":["t"],"group":"G","os":"linux","source":"sandbox","isSandbox":true,)"
      R"("access":[{"protocol":"ssh","port":2222,"authId":"auth-1"}],"metricSource":"ssh-poll","pollIntervalSec":15,)"
      R"("jumpServerId":"srv-j","dbEngine":"postgresql","status":"up","id":"srv-given"})"));
  // The result must hold a value before it is dereferenced below. The streamed error text is
  // evaluated only if the check fails.
  ASSERT_TRUE(input) << input.error().message;
  // Converting the same input twice shows that the id is made afresh per call and does not depend
  // on the content.
  Server a = server_from_input(*input);
  Server b = server_from_input(*input);
  EXPECT_TRUE(has_id_form(a.id, kServerIdPrefix)) << a.id;
  EXPECT_EQ(a.id.size(), 40u);
  EXPECT_NE(a.id, b.id);
  // The id is generated, so the expected text is built around it. The "status" and "id" given in
  // the input have no effect: the reader skips both as unknown keys, and the new server starts as
  // "unknown".
  EXPECT_EQ(rec::to_compact(a),
            R"({"id":")" + a.id +
                R"(","name":"web","host":"h","tags":["t"],"group":"G","os":"linux","source":"sandbox","isSandbox":true,)"
                R"("access":[{"protocol":"ssh","port":2222,"authId":"auth-1"}],"metricSource":"ssh-poll",)"
                R"("pollIntervalSec":15,"status":"unknown","jumpServerId":"srv-j","dbEngine":"postgresql"})");
}
