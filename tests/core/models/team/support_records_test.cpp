/*
 * Covers the support records: tokens with their mint input and replies, and tickets with the state
 * that holds them. Tables fix what is written, which members may be missing or null, and the
 * message of a failed read. Unlike appleUserId in the user record, the optional members of tokens
 * and tickets are written as null rather than left out. The last test builds a state by hand and
 * checks the order of the summary made from it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "models/support.hpp"
#include "support/record_checks.hpp"

using namespace models;
using recheck::FailCase;
using recheck::Json;
using recheck::RoundTripCase;

TEST(SupportTokenRecords, RoundTrips) {
  // The port is stored as given, so 0 is accepted. The unknown pin key is dropped.
  const RoundTripCase cases[] = {
      // No target server, never used: both written as null, nine keys in record order.
      {R"({"id":"supp-1","label":"Laptop help","host":"203.0.113.5","port":47611,"addedAt":"a","expiresAt":"e",)"
       R"("status":"waiting"})",
       R"({"id":"supp-1","label":"Laptop help","targetServerId":null,"host":"203.0.113.5","port":47611,"addedAt":"a",)"
       R"("expiresAt":"e","usedAt":null,"status":"waiting"})"},
      // An old document without addedAt; a status outside the four is kept.
      {R"({"status":"paused","usedAt":"u","expiresAt":"e","port":0,"host":"h","targetServerId":"srv-1","label":"l","id":"i","pin":1})",
       R"({"id":"i","label":"l","targetServerId":"srv-1","host":"h","port":0,"addedAt":"","expiresAt":"e","usedAt":"u",)"
       R"("status":"paused"})"},
  };
  for (const auto& c : cases) recheck::round_trip<SupportToken>(c.input, c.want);

  // A port has to fit 16 bits, up to 65535, so 70000 is out of range, while 1.5 and "1" are the
  // wrong type and are not converted.
  const FailCase bad[] = {
      {R"({"id":"i","label":"l","host":"h","expiresAt":"e","status":"s"})", "missing field `port`"},
      {R"({"id":"i","host":"h","expiresAt":"e","status":"s"})", "missing field `label`"},
      {R"({"id":"i","label":"l","host":"h","port":1,"expiresAt":"e"})", "missing field `status`"},
      {R"({"id":"i","label":"l","host":"h","port":70000,"expiresAt":"e","status":"s"})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"id":"i","label":"l","host":"h","port":1.5,"expiresAt":"e","status":"s"})",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"id":"i","label":"l","host":"h","port":"1","expiresAt":"e","status":"s"})",
       "invalid type: string \"1\", expected u16"},
      {"5", "invalid type: integer `5`, expected struct SupportToken"},
  };
  for (const auto& c : bad) recheck::read_fails<SupportToken>(c.input, c.want);
  recheck::text_read_fails<SupportToken>(
      R"({"id":"i","label":"l","host":"h","port":1,"port":2,"expiresAt":"e","status":"s"})", "duplicate field `port`");
}

TEST(SupportTokenRecords, MintInputKeepsAbsence) {
  // Absent and null both read as nullopt, while ttlMin 0 stays a real 0, so later code can tell
  // "not given" from zero. The expected values run label, targetServerId, host, port, ttlMin.
  struct Case {
    const char* input;
    MintSupportTokenInput want;
  } cases[] = {
      {R"({"label":"l","host":"h"})", {"l", std::nullopt, "h", std::nullopt, std::nullopt}},
      {R"({"label":"l","host":"h","port":null,"ttlMin":null,"targetServerId":null,"colour":"blue"})",
       {"l", std::nullopt, "h", std::nullopt, std::nullopt}},
      {R"({"label":"l","host":"h","port":5000,"ttlMin":0,"targetServerId":"srv-1"})",
       {"l", std::string("srv-1"), "h", std::uint16_t{5000}, std::uint32_t{0}}},
      {R"({"label":"l","host":"h","ttlMin":4294967295})", {"l", std::nullopt, "h", std::nullopt, 4294967295u}},
  };
  for (const auto& c : cases) {
    auto r = rec::from_value<MintSupportTokenInput>(Json::parse(c.input));
    ASSERT_TRUE(r) << c.input << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.input;
  }

  // For {} both label and host are missing, and label, the earlier one, is named.
  const FailCase bad[] = {
      {R"({"host":"h"})", "missing field `label`"},
      {R"({"label":"l"})", "missing field `host`"},
      {"{}", "missing field `label`"},
      {R"({"label":"l","host":"h","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"label":"l","host":"h","ttlMin":-5})", "invalid value: integer `-5`, expected u32"},
      {R"("l")", "invalid type: string \"l\", expected struct MintSupportTokenInput"},
  };
  for (const auto& c : bad) recheck::read_fails<MintSupportTokenInput>(c.input, c.want);
}

TEST(SupportTokenRecords, Replies) {
  EXPECT_EQ(rec::to_compact(MintedToken{"bvsupp1.abc", "2026-01-01T00:30:00+00:00"}),
            R"({"token":"bvsupp1.abc","expiresAt":"2026-01-01T00:30:00+00:00"})");
  EXPECT_EQ(rec::to_compact(OpenedSupportSession{"supp-sess-1", "Laptop help"}),
            R"({"sessionId":"supp-sess-1","tokenLabel":"Laptop help"})");
  // In a list, tokens are written as full records, nulls included, and an empty addedAt stays as
  // "".
  std::vector<SupportToken> list = {{"a", "l", std::nullopt, "h", 1, "", "e", std::nullopt, "ended"}};
  EXPECT_EQ(rec::to_compact(list),
            R"([{"id":"a","label":"l","targetServerId":null,"host":"h","port":1,"addedAt":"","expiresAt":"e",)"
            R"("usedAt":null,"status":"ended"}])");
}

TEST(TicketRecords, RoundTrips) {
  // The last row gives six elements, up to status; the three optional members after it read as
  // none and are written as null. Required texts may be empty, as the third row shows.
  const RoundTripCase cases[] = {
      {R"({"id":"tkt-1","subject":"VPN","body":"drops","category":"problem","addedAt":"a","status":"queued"})",
       R"({"id":"tkt-1","subject":"VPN","body":"drops","category":"problem","addedAt":"a","status":"queued",)"
       R"("remoteId":null,"reply":null,"lastError":null})"},
      {R"({"lastError":null,"reply":"Fixed","remoteId":"R-9","status":"answered","category":"billing","body":"b",)"
       R"("subject":"s","id":"t","attachments":[{"n":1}]})",
       R"({"id":"t","subject":"s","body":"b","category":"billing","addedAt":"","status":"answered","remoteId":"R-9",)"
       R"("reply":"Fixed","lastError":null})"},
      {R"({"id":"","subject":"","body":"","category":"","status":""})",
       R"({"id":"","subject":"","body":"","category":"","addedAt":"","status":"","remoteId":null,"reply":null,"lastError":null})"},
      {R"(["t","s","b","c","a","sent"])",
       R"({"id":"t","subject":"s","body":"b","category":"c","addedAt":"a","status":"sent","remoteId":null,"reply":null,"lastError":null})"},
  };
  for (const auto& c : cases) recheck::round_trip<Ticket>(c.input, c.want);

  // The array of five stops just before status at index 5, which is required, so it fails where
  // the six-element one above passes.
  const FailCase bad[] = {
      {R"({"subject":"s","body":"b","category":"c"})", "missing field `id`"},
      {R"({"id":"t","subject":"s","body":"b","category":"c"})", "missing field `status`"},
      {R"({"id":"t","subject":"s","body":"b","category":"c","status":"q","remoteId":42})",
       "invalid type: integer `42`, expected a string"},
      {R"({"id":"t","subject":null,"body":"b","category":"c","status":"q"})", "invalid type: null, expected a string"},
      {R"(["t","s","b","c","a"])", "invalid length 5, expected struct Ticket with 9 elements"},
      {"[]", "invalid length 0, expected struct Ticket with 9 elements"},
  };
  for (const auto& c : bad) recheck::read_fails<Ticket>(c.input, c.want);
  recheck::text_read_fails<Ticket>(R"({"id":"t","subject":"s","subject":"t","body":"b","category":"c","status":"q"})",
                                   "duplicate field `subject`");
  // The first nine elements fill the nine members, the last three with null, so the tenth is the
  // surplus one.
  auto surplus = rec::from_value<Ticket>(Json::parse(R"(["t","s","b","c","a","q",null,null,null,1])"));
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().message, "invalid length 10, expected fewer elements in array");
}

TEST(TicketRecords, SupportStateAndSummary) {
  EXPECT_EQ(rec::to_compact(SupportState{}), R"({"tickets":[]})");
  // A missing tickets key reads as an empty list, so {} is a valid state, whereas null in its
  // place is refused below. Unknown keys such as version are dropped.
  recheck::round_trip<SupportState>("{}", R"({"tickets":[]})");
  recheck::round_trip<SupportState>(
      R"({"tickets":[{"id":"t","subject":"s","body":"b","category":"c","status":"q"}],"version":2})",
      R"({"tickets":[{"id":"t","subject":"s","body":"b","category":"c","addedAt":"","status":"q","remoteId":null,)"
      R"("reply":null,"lastError":null}]})");
  recheck::read_fails<SupportState>(R"({"tickets":null})", "invalid type: null, expected a sequence");
  recheck::read_fails<SupportState>(R"({"tickets":[{"id":"t"}]})", "missing field `subject`");
  recheck::read_fails<SupportState>("null", "invalid type: null, expected struct SupportState");

  SupportState state;
  // The ids follow the insertion order, since the size is read before the push. tkt-0 and tkt-3
  // share a time, tkt-1 is the newest and tkt-2 has an empty time.
  for (const char* at : {"2026-01-02T00:00:00+00:00", "2026-01-03T00:00:00+00:00", "", "2026-01-02T00:00:00+00:00"}) {
    Ticket t;
    t.id = "tkt-" + std::to_string(state.tickets.size());
    t.added_at = at;
    state.tickets.push_back(t);
  }
  SupportSummary s = make_support_summary(state);
  std::vector<std::string> order;
  for (const auto& t : s.tickets) order.push_back(t.id);
  // Newest first gives tkt-1, then the tied tkt-0 and tkt-3 in their stored order, then tkt-2 with
  // its empty time last. A sort that does not keep ties in order could swap the middle two.
  EXPECT_EQ(order, (std::vector<std::string>{"tkt-1", "tkt-0", "tkt-3", "tkt-2"}));
  EXPECT_EQ(state.tickets[0].id, "tkt-0");  // the stored order is untouched
}
