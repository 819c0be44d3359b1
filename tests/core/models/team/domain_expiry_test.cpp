#include <gtest/gtest.h>

#include <vector>

#include "models/domain_expiry.hpp"
#include "support/record_checks.hpp"

using namespace models;
using recheck::FailCase;
using recheck::RoundTripCase;

TEST(DomainExpiryRecords, RoundTrips) {
  const RoundTripCase cases[] = {
      {R"({"domain":"example.com","zoneId":"z1","checkedAt":"2026-03-01T12:00:00+00:00"})",
       R"({"domain":"example.com","zoneId":"z1","checkedAt":"2026-03-01T12:00:00+00:00","statuses":[]})"},
      {R"({"notifiedThreshold":7,"registeredOn":"r","error":null,"statuses":["client transfer prohibited"],)"
       R"("registrar":"Reg Inc.","daysLeft":-3,"expiresOn":"e","checkedAt":"c","zoneId":"z","domain":"d","raw":{}})",
       R"({"domain":"d","zoneId":"z","checkedAt":"c","expiresOn":"e","daysLeft":-3,"registrar":"Reg Inc.",)"
       R"("statuses":["client transfer prohibited"],"registeredOn":"r","notifiedThreshold":7})"},
      {R"({"domain":"d","zoneId":"z","checkedAt":"c","expiresOn":null,"daysLeft":null,"error":"rdap: timeout",)"
       R"("statuses":[]})",
       R"({"domain":"d","zoneId":"z","checkedAt":"c","statuses":[],"error":"rdap: timeout"})"},
      {R"({"domain":"d","zoneId":"z","checkedAt":"c","daysLeft":9223372036854775807})",
       R"({"domain":"d","zoneId":"z","checkedAt":"c","daysLeft":9223372036854775807,"statuses":[]})"},
  };
  for (const auto& c : cases) recheck::round_trip<DomainExpiry>(c.input, c.want);

  const FailCase bad[] = {
      {R"({"domain":"d","zoneId":"z"})", "missing field `checkedAt`"},
      {R"({"zoneId":"z","checkedAt":"c"})", "missing field `domain`"},
      {R"({"domain":"d","zoneId":"z","checkedAt":"c","notifiedThreshold":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"domain":"d","zoneId":"z","checkedAt":"c","daysLeft":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"domain":"d","zoneId":"z","checkedAt":"c","statuses":null})", "invalid type: null, expected a sequence"},
      {"[]", "invalid length 0, expected struct DomainExpiry with 10 elements"},
  };
  for (const auto& c : bad) recheck::read_fails<DomainExpiry>(c.input, c.want);
  recheck::text_read_fails<DomainExpiry>(R"({"domain":"d","zoneId":"z","zoneId":"y","checkedAt":"c"})",
                                         "duplicate field `zoneId`");
}

TEST(DomainExpiryRecords, UpsertByZoneId) {
  auto rec_of = [](const char* domain, const char* zone, const char* checked) {
    DomainExpiry e;
    e.domain = domain;
    e.zone_id = zone;
    e.checked_at = checked;
    return e;
  };
  std::vector<DomainExpiry> list = {rec_of("a.com", "z1", "t1"), rec_of("b.com", "z2", "t1")};
  DomainExpiry newer = rec_of("renamed.com", "z1", "t2");
  newer.days_left = 12;
  upsert_domain_expiry(list, newer);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], newer);  // replaced in place, whatever the domain
  EXPECT_EQ(list[1].zone_id, "z2");

  upsert_domain_expiry(list, rec_of("a.com", "z3", "t3"));  // same domain, new zone: a new entry
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].zone_id, "z3");
  upsert_domain_expiry(list, rec_of("x", "Z1", "t4"));  // zone ids are compared exactly
  EXPECT_EQ(list.size(), 4u);
}
