// Zone files in and out: record-line counting, the byte-exact multipart body, the import reply,
// and the failures of an export or an import against the stand-in.
#include <gtest/gtest.h>

#include "cf_world.hpp"

using namespace cftest;

namespace {
// The client puts this zone id into the request paths it builds, so the routes below match only if
// the id arrives there unchanged.
const std::string kZ(32, 'a');
}

TEST(CfDnsFile, CountsRecordLines) {
  // This file counts as 3. The $ORIGIN, $TTL and comment lines add nothing, the SOA line starts in
  // the first column and counts once, the four indented lines after it belong to that record, and
  // www and api bring the total to 3.
  const std::string soa_file =
      "$ORIGIN a.test.\n$TTL 3600\n; a comment\n"
      "a.test. IN SOA ns.a.test. admin.a.test. (\n   2024010101 ; serial\n   7200\n   3600 )\n  )\n"
      "www IN A 192.0.2.1 ; trailing comment\napi IN A 192.0.2.2\n\n";
  // The other cases fix the edges: a blank CRLF line is not a record, a last line without a line
  // break still counts, an indented line or a lone " )" extends the record before it, and text of
  // nothing but white space gives 0.
  struct Case {
    std::string text;
    std::uint32_t count;
  } cases[] = {
      {soa_file, 3},
      {"a IN A 1.1.1.1\r\nb IN A 1.1.1.2\r\n\r\n", 2},
      {"a IN A 1.1.1.1\n\tcontinued\n )\n", 1},
      {"", 0},
      {"last IN A 1.1.1.1", 1},
      {"\xc2\xa0nbsp first\nx\n", 1},  // a line beginning with U+00A0 is a continuation
      {" \t \n\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cloudflare::count_bind_records(c.text), c.count) << c.text;
}

TEST(CfDnsFile, MultipartBodyByteForByte) {
  const std::string b = "bv0123456789abcdef0123456789abcdef";
  const std::string body = cloudflare::multipart_body(b, "a IN A 1.1.1.1\r\n", false);
  // The file part already ends in CRLF, and one more CRLF stands before the next delimiter. That
  // second one belongs to the delimiter, so the file keeps its own last line ending.
  EXPECT_EQ(body, "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"import.txt\"\r\n"
                      "Content-Type: text/plain\r\n\r\na IN A 1.1.1.1\r\n\r\n--" +
                      b + "\r\nContent-Disposition: form-data; name=\"proxied\"\r\n\r\nfalse\r\n--" + b + "--\r\n");
  // The header line has 66 visible characters and spaces, and its CRLF makes 68.
  EXPECT_EQ(std::string("Content-Disposition: form-data; name=\"file\"; filename=\"import.txt\"\r\n").size(), 68u);
  // A fresh boundary is wanted on each call. Its length of 34 is a two-character prefix plus 32
  // lowercase hex digits, which is why the search for other characters starts at index 2.
  const std::string b1 = cloudflare::new_boundary(), b2 = cloudflare::new_boundary();
  EXPECT_EQ(b1.size(), 34u);
  EXPECT_NE(b1, b2);
  EXPECT_EQ(b1.find_first_not_of("0123456789abcdef", 2), std::string::npos);
}

TEST(CfDnsFile, ImportReplyReading) {
  struct Case {
    json envelope;
    // The failed count is the parsed total less the added count, so 12 parsed and 10 added give 2.
    // It stops at zero: 5 added of 3 parsed must not wrap round in the unsigned type. A missing
    // total gives 0 failures, a negative added count reads as 0, and the text "4" is not taken as
    // a number, or failed would be 4.
    std::uint32_t added, failed;
    // Errors are gathered from the envelope's messages even when it reports success. Plain texts
    // and the message of an object are kept in order; an object without a message and an empty
    // text are dropped.
    std::vector<std::string> errors;
  } cases[] = {
      {{{"success", true}, {"result", {{"recs_added", 10}, {"total_records_parsed", 12}}}}, 10, 2, {}},
      {{{"success", true}, {"result", {{"recs_added", 5}, {"total_records_parsed", 3}}}}, 5, 0, {}},
      {{{"success", true}, {"result", {{"recs_added", 5}}}}, 5, 0, {}},
      {{{"success", true}, {"result", {{"recs_added", -1}, {"total_records_parsed", "4"}}}}, 0, 0, {}},
      {{{"success", true},
        {"errors", json::array()},
        {"messages", json::array({"plain", {{"message", "from object"}}, {{"code", 1}}, ""})},
        {"result", nullptr}},
       0,
       0,
       {"plain", "from object"}},
  };
  for (const auto& c : cases) {
    auto r = cloudflare::import_result_from_envelope("z", c.envelope);
    ASSERT_TRUE(r) << c.envelope.dump();
    EXPECT_EQ(*r, (cloudflare::DnsImportResult{"z", c.added, c.failed, c.errors})) << c.envelope.dump();
  }
  // An envelope that reports an error becomes the error side of the result, not a result with zero
  // counts.
  EXPECT_EQ(cloudflare::import_result_from_envelope("z", json::parse(error_envelope(1004, "bad file"))).error().message,
            "cloudflare error [1004]: bad file");
}

TEST(CfDnsFile, ExportAndImportAgainstTheStandIn) {
  // One directive and one record, so the export must report 1 record while handing back the whole
  // text.
  const std::string bind = "$ORIGIN a.test.\nwww 300 IN A 192.0.2.1\n";
  const std::string base = "/zones/" + kZ + "/dns_records";
  World w({zone_route(kZ, "a.test"), api("GET", base + "/export", bind),
           api("POST", base + "/import",
               json{{"success", true},
                    {"errors", json::array()},
                    {"messages", json::array({"2 records skipped"})},
                    {"result", {{"recs_added", 10}, {"total_records_parsed", 12}}}}
                   .dump())});
  auto exported = w.run(cloudflare::export_dns(w.services, kZ));
  ASSERT_TRUE(exported) << exported.error().message;
  // The expected text escapes the zone file with the JSON library itself, so its line breaks and
  // quotes match the escaping in the output.
  EXPECT_EQ(rec::to_compact(*exported), R"({"zoneId":")" + kZ + R"(","zoneName":"a.test","bind":)" +
                                            json(bind).dump() + R"(,"records":1})");
  EXPECT_EQ(exported->bind, bind);
  EXPECT_EQ(exported->records, 1u);

  const std::string file = "www IN A 192.0.2.1\r\nold\rmac\n  \n";  // line endings sent as given
  auto imported = w.run(cloudflare::import_dns(w.services, kZ, file, true));
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(*imported, (cloudflare::DnsImportResult{kZ, 10, 2, {"2 records skipped"}}));
  // The upload is the last request sent so far, so it has to be picked out before the refused
  // imports below.
  const auto req = w.requests().back();
  const std::string ct = req.headers.at("content-type");
  // This must hold before the boundary is cut out of the header. The boundary differs on each run,
  // so the test reads it back and rebuilds the expected body from it.
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=bv", 0), 0u) << ct;
  const std::string boundary = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(req.raw_body, cloudflare::multipart_body(boundary, file, true));
  EXPECT_EQ(req.headers.at("authorization"), "Bearer " + kToken);

  // The count taken here proves that both refusals below are decided locally: one file holds only
  // white space, the other has the bytes ff and fe, which cannot occur in UTF-8.
  const std::size_t before = w.requests().size();
  EXPECT_EQ(w.run(cloudflare::import_dns(w.services, kZ, " \n\t\r\n", false)).error().message,
            "nothing to import — the BIND file is empty");
  EXPECT_EQ(w.run(cloudflare::import_dns(w.services, kZ, "a IN TXT \"\xff\xfe\"\n", false)).error().message,
            "the BIND file is not valid UTF-8 text");
  EXPECT_EQ(w.requests().size(), before) << "nothing is sent for a refused file";
  auto events = w.events();
  // Four calls have run and one event remains: the export and the two refused files log nothing.
  // The completed import with 2 failures is logged as a warning.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["severity"], "warn");
  EXPECT_EQ(events[0]["body"], "10 added, 2 failed");
  EXPECT_EQ(events[0]["meta"], (json{{"zoneId", kZ}, {"added", 10}, {"failed", 2}, {"proxied", true}}));
}

TEST(CfDnsFile, FailedExportsAndImportsCarryTheZoneLabel) {
  const std::string base = "/zones/" + kZ + "/dns_records";
  // The flag picks which of the two commands meets the failing route.
  struct Case {
    HttpRoute route;
    bool import;
    std::string sentence;
  };
  // A failing status wins over the body: a 500 whose body says success is still an error and
  // quotes that body. For a body that is not JSON, the export quotes it with the leading spaces
  // gone, while the import says first that the reply is not JSON.
  std::vector<Case> cases = {
      {api("GET", base + "/export", error_envelope(1003, "Invalid zone"), 400), false,
       "a.test: cloudflare error [1003]: Invalid zone"},
      {api("GET", base + "/export", "  <html>upstream " + std::string(300, 'x') + "</html>", 502), false,
       "a.test: cloudflare error [HTTP 502]: <html>upstream " + std::string(183, 'x')},
      {api("GET", base + "/export", R"({"success":true,"result":null})", 500), false,
       R"(a.test: cloudflare error [HTTP 500]: {"success":true,"result":null})"},
      {api("POST", base + "/import", error_envelope(1004, "DNS Validation Error"), 400), true,
       "a.test: cloudflare error [1004]: DNS Validation Error"},
      {api("POST", base + "/import", "<html>502</html>", 502), true,
       "a.test: cloudflare error [HTTP 502]: reply is not JSON: <html>502</html>"},
  };
  for (const auto& c : cases) {
    // A new world for each case keeps events and requests apart. The zone route supplies the name
    // a.test that prefixes each message.
    World w({zone_route(kZ, "a.test"), c.route});
    std::string got = c.import ? w.run(cloudflare::import_dns(w.services, kZ, "a IN A 1.1.1.1\n", false)).error().message
                               : w.run(cloudflare::export_dns(w.services, kZ)).error().message;
    // Only the start of the message is compared, up to the length of the expected sentence.
    EXPECT_EQ(got.substr(0, c.sentence.size()), c.sentence) << c.route.body;
    EXPECT_TRUE(w.events().empty()) << "a failed import logs nothing";
  }
}
