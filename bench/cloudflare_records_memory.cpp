// The memory the core keeps for a zone's DNS records once it has listed them, and the time of the
// listing: "list_records" on a started core, called as the page calls it (through the bridge's
// session, answered as reply text), against the tests' Cloudflare stand-in at its own page size.
// bench/cloudflare_records_memory.sh serves the stand-in (BV_CF_API, BV_CF_CA, BV_CF_TOKEN,
// BV_CF_ZONE, BV_CF_RECORDS) and runs this program in a private keyring for the core's vault.
// Prints the resident memory the listing left behind and its peak, per record, beside the bytes per
// record of the reply the page receives (the reference: the records themselves, as text).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>

#include "bridge/session.hpp"
#include "counting_app.hpp"
#include "peak_memory.hpp"
#include "process_quiet.hpp"
#include "support/core_fixture.hpp"

namespace {

using nlohmann::json;

std::string env(const char* k) {
  const char* v = std::getenv(k);
  if (!v) {
    std::fprintf(stderr, "%s is not set (run bench/cloudflare_records_memory.sh)\n", k);
    std::exit(1);
  }
  return v;
}

struct Listing {
  double seconds = 0;
  std::size_t records = 0;
  std::size_t answer_bytes = 0;
};

// What the page needs of a reply: whether it succeeded, its size and how many records it holds.
struct Read {
  bool ok = false;
  std::string start;  // the reply's first bytes, for the message of a failure
  std::size_t bytes = 0;
  std::size_t records = 0;
};

// Read without a generic value of the answer, whose memory would count as the core's: every record
// carries its zone's id once.
Read read_reply(std::string_view text, const std::string& zone) {
  Read r;
  r.ok = text.starts_with("{\"id\":1,\"ok\":true,\"t\":\"reply\"}\n");
  r.start = std::string(text.substr(0, 300));
  r.bytes = text.size();
  const std::string mark = R"("zoneId":")" + zone;
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + mark.size())) ++r.records;
  return r;
}

// One "list_records" through a bridge session, which lends a large reply as the window's does. The
// reply is read inside the session's call, as the window turns it into its own string there: a reply
// held past the send would be freed after the session has handed the listing's memory back to the
// system.
Listing list_once(lib::CoreHost& core, const std::string& zone) {
  std::promise<Read> reply;
  auto got = reply.get_future();
  auto read = [&reply, &zone](std::string_view text) { reply.set_value(read_reply(text, zone)); };
  auto session = bridge::Session::create(
      core, "main", [read](std::string text) { read(text); }, {}, {}, {}, read);
  const json msg = {{"t", "invoke"}, {"id", 1}, {"name", "list_records"}, {"args", json{{"zoneId", zone}}.dump()}};
  const auto t0 = std::chrono::steady_clock::now();
  session->receive(msg.dump());
  const Read r = got.get();
  Listing l;
  l.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok) {
    std::fprintf(stderr, "list_records failed: %s\n", r.start.c_str());
    std::exit(1);
  }
  l.answer_bytes = r.bytes;
  l.records = r.records;
  return l;
}

}  // namespace

int main() {
  const std::size_t expected = std::strtoul(env("BV_CF_RECORDS").c_str(), nullptr, 10);
  const std::string zone = env("BV_CF_ZONE");
  core_test::BasicCore<bench_support::CountingApp> c;
  c.endpoints.cloudflare_api = env("BV_CF_API");
  c.endpoints.extra_ca_file = env("BV_CF_CA");
  c.restart();
  c.register_admin();
  c.ok("add_auth", {{"input", {{"name", "Bench token"}, {"kind", "cf-token"}, {"hint", ""}, {"secret", env("BV_CF_TOKEN")}}}});
  c.settle();

  std::printf("%9s %10s %13s %13s %14s %9s\n", "listing", "seconds", "kept B/rec", "peak B/rec", "answer B/rec",
              "x_answer");
  double first_seconds = 0;
  // Listed again and again (BV_CF_ROUNDS, default 3), what is kept must not keep growing.
  const int rounds = std::getenv("BV_CF_ROUNDS") ? std::atoi(std::getenv("BV_CF_ROUNDS")) : 3;
  const long rss_start = bench_support::status_kib("VmRSS");
  for (int round = 1; round <= rounds; ++round) {
    const long rss0 = bench_support::status_kib("VmRSS");
    bench_support::PeakMeter meter;
    const Listing l = list_once(*c.core, zone);
    if (l.records != expected) {
      std::fprintf(stderr, "list_records answered %zu records, %zu expected\n", l.records, expected);
      return 1;
    }
    // What the core keeps once the answer has gone and its memory is handed back: resident memory
    // above the level before.
    bench_support::wait_until_quiet();
    const double kept = static_cast<double>(bench_support::status_kib("VmRSS") - rss0) * 1024 / l.records;
    const double peak = meter.above_base_mib() * 1024 * 1024 / l.records;
    const double answer = static_cast<double>(l.answer_bytes) / l.records;
    if (round == 1) first_seconds = l.seconds;
    std::printf("%9s %10.2f %13.0f %13.0f %14.0f %9.2f\n", round == 1 ? "first" : "again", l.seconds, kept, peak,
                answer, kept / answer);
    std::fflush(stdout);
  }
  std::printf("kept after %d listings: %.0f B per record\n", rounds,
              static_cast<double>(bench_support::status_kib("VmRSS") - rss_start) * 1024 / expected);
  std::printf("%zu records at the stand-in's page size listed in %.1f s\n", expected, first_seconds);
  std::printf("goal: under 1 KB kept per record, 100,000 records listed in under 20 s\n");
  return 0;
}
