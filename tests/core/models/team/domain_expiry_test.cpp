/*
 * Checks that domain expiry records survive a read and a write, and that malformed ones fail with
 * a fixed message. Good documents run through round_trip and bad ones through read_fails, while
 * the repeated key goes through the raw text helper.
 */
#include <gtest/gtest.h>

#include <vector>

#include "models/domain_expiry.hpp"
#include "support/record_checks.hpp"

using namespace models;
using recheck::FailCase;
using recheck::RoundTripCase;

TEST(DomainExpiryRecords, RoundTrips) {
  // Optional members that are null or absent are left out of the output, while statuses is written
  // even when empty. daysLeft is signed, so -3 is kept, and the largest signed 64-bit value must
  // come back digit for digit.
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

  // notifiedThreshold is unsigned, so -1 is an integer but out of range. statuses may be missing
  // but not null.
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
