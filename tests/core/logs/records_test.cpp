/*
 * Pins down how event, filter and mail-rule records turn into JSON text and back. Output is
 * compared with literal text, so key order, key names and the lack of spaces are part of the
 * contract. Reading is checked for what it accepts, which defaults it fills in and how it words a
 * refusal.
 */
#include <gtest/gtest.h>

#include "models/app_event.hpp"
#include "models/mail_rule.hpp"

TEST(AppEventRecord, WritesMetaOnlyWhenPresent) {
  AppEvent e{"evt-1", "2026-03-05T14:07:09+00:00", "server", "info", "t", "b", std::nullopt};
  EXPECT_EQ(
      rec::to_compact(e),
      R"({"id":"evt-1","ts":"2026-03-05T14:07:09+00:00","category":"server","severity":"info","title":"t","body":"b"})");
  // An empty map still counts as present and is written as "meta":{}; only nullopt leaves the key
  // out.
  e.meta = std::map<std::string, nlohmann::json>{};
  EXPECT_TRUE(rec::to_compact(e).ends_with(R"("body":"b","meta":{}})"));
  auto back = rec::from_text<AppEvent>(
      R"({"id":"a","ts":"b","category":"c","severity":"d","title":"e","body":"f","meta":null})");
  ASSERT_TRUE(back);
  // A null reads as absent, so writing the record again drops the key instead of repeating null.
  EXPECT_FALSE(back->meta);
  EXPECT_EQ(rec::to_compact(*back).find("meta"), std::string::npos);
}

TEST(AppEventRecord, ReaderRefusals) {
  struct Case {
    const char* text;
    const char* needle;  // empty: must read
  } cases[] = {
      {R"({"id":"a","ts":"b","category":"c","severity":"d","title":"e"})", "missing field `body`"},
      {R"({"id":"a","ts":"b","category":"c","severity":"d","title":"e","body":"f"} {"x":1})",
       "trailing characters"},
      {"{\"id\":\"a\",\"ts\":\"b\",\"category\":\"c\",\"severity\":\"d\",\"title\":\"e\",\"body\":\"f\"}  "
       "\r\n",
       ""},
      {R"({"id":"a","id":"a","ts":"b","category":"c","severity":"d","title":"e","body":"f"})",
       "duplicate field `id`"},
      {R"({"id":"a","ts":"b","category":"c","severity":"d","title":"e","body":"f","meta":[1]})",
       "invalid type"},
  };
  for (const auto& c : cases) {
    // Blanks and line ends after the object are accepted, but a second JSON value there is an
    // error.
    auto r = rec::from_text<AppEvent>(c.text);
    if (std::string(c.needle).empty()) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.needle), std::string::npos) << r.error().message;
    }
  }
}

TEST(EventFilterRecord, DefaultsAndRefusals) {
  auto f = rec::from_text<EventFilter>("{}");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, EventFilter{});
  auto nulls = rec::from_text<EventFilter>(
      R"({"minSeverity":null,"search":null,"offset":null,"limit":null,"user":null,"serverId":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, EventFilter{});
  // The list refuses null although the optional fields take it, and limit needs an integer
  // literal: 100.0 fails even though its value is whole.
  for (const char* bad :
       {R"({"categories":null})", R"({"limit":-1})", R"({"limit":1.5})", R"({"limit":100.0})"})
    EXPECT_FALSE(rec::from_text<EventFilter>(bad)) << bad;
}

TEST(MailRuleRecord, InputDefaultsAndStoredRequirements) {
  auto in = rec::from_text<MailRuleInput>(
      R"({"name":"n","enabled":true,"minSeverity":"warn","recipients":["a@b.c"]})");
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->categories.empty());
  EXPECT_EQ(in->throttle_min, 15u);
  // The input form may omit categories, but a stored rule without them is refused instead of
  // getting an empty list.
  auto stored = rec::from_text<MailRule>(
      R"({"id":"m","name":"n","enabled":true,"minSeverity":"warn","recipients":["a@b.c"]})");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message.find("missing field `categories`"), std::string::npos);
  auto no_added = rec::from_text<MailRule>(
      R"({"id":"m","name":"n","enabled":false,"categories":[],"minSeverity":"x","recipients":[],"throttleMin":0})");
  ASSERT_TRUE(no_added);
  // A missing addedAt reads as an empty string, and an explicit throttleMin of 0 stays 0 instead
  // of becoming 15.
  EXPECT_EQ(no_added->added_at, "");
  EXPECT_EQ(no_added->throttle_min, 0u);
  EXPECT_EQ(
      rec::to_compact(*no_added),
      R"({"id":"m","name":"n","enabled":false,"categories":[],"minSeverity":"x","recipients":[],"throttleMin":0,"addedAt":""})");
  EXPECT_FALSE(rec::from_text<MailRuleInput>(
      R"({"name":"n","enabled":true,"minSeverity":"w","recipients":[],"throttleMin":15.0})"));
}
