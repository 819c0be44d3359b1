// Export and import of a zone with 10,000 DNS records as a BIND file through the commands' own
// path, against the HTTPS stand-in on loopback. Beside each, the plain exchange of the same bytes
// over the same HTTP client (one GET of the export, one POST of the same multipart body) without
// the Cloudflare layer: the export also asks for the zone's name and counts the record lines, the
// import checks the text and reads the envelope. The record count's own cost is measured beside a
// plain count of line ends over the same text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "cloudflare/services.hpp"
#include "cloudflare/dns_file.hpp"
#include "core/cloudflare/cf_world.hpp"
#include "http/http.hpp"

namespace {

constexpr int kRecords = 10000;
constexpr int kRuns = 5;
const std::string kZone(32, 'e');

// A zone file as Cloudflare writes one: a comment header, the SOA, then one record per line.
std::string zone_file() {
  std::string out =
      ";; Domain:     bench.test.\n;; Exported:   2026-12-15 21:00:00\n;;\n"
      "bench.test.\t3600\tIN\tSOA\tns1.bench.test. dns.bench.test. 2049000000 10000 2400 604800 3600\n\n"
      ";; A Records\n";
  for (int i = 0; i < kRecords; ++i) {
    if (i % 10 == 0)
      out += fmt::format("alias-{}.bench.test.\t1\tIN\tCNAME\tbench.test. ; cf_tags=cf-proxied:true\n", i);
    else
      out += fmt::format("host-{}.bench.test.\t300\tIN\tA\t198.51.{}.{}\n", i, (i >> 8) & 255, i & 255);
  }
  return out;
}

const std::string& bind_text() {
  static const std::string text = zone_file();
  return text;
}

// The Cloudflare tests' world: the stand-in, a store with one token credential and the services.
struct Peer {
  cftest::World w{{
      cftest::api("GET", "/zones/" + kZone + "/dns_records/export", bind_text()),
      cftest::zone_route(kZone, "bench.test"),
      cftest::api(
          "POST", "/zones/" + kZone + "/dns_records/import",
          cftest::ok_envelope({{"recs_added", kRecords + 1}, {"total_records_parsed", kRecords + 1}})),
  }};
  testsupport::HttpServer& server = w.server;
  util::Runtime& rt = w.rt;
  cloudflare::Services* services = &w.services;
  double plain_export_seconds = 0;
  double plain_import_seconds = 0;

  // One exchange with the plain client, as the Cloudflare client would send it.
  util::Result<http::Response> plain(std::string method, const std::string& path,
                                     std::optional<std::string> body, std::vector<std::string> headers = {}) {
    http::Settings s;
    s.ca_file = server.ca_file();
    headers.push_back("Authorization: Bearer " + cftest::kToken);
    auto r = http::exchange(
        {std::move(method), server.base_url() + cftest::kApi + path, std::move(headers), std::move(body)}, s,
        nullptr);
    if (!r) return util::fail(r.error().message);
    return std::move(*r);
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void PlainGetOfTheExport(benchmark::State& state) {
  auto& p = peer();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = p.plain("GET", "/zones/" + kZone + "/dns_records/export", std::nullopt);
    p.plain_export_seconds += seconds_since(t0) / kRuns;
    if (!r || r->body.size() != bind_text().size()) state.SkipWithError("the plain GET did not get the file");
  }
  state.counters["bytes"] = static_cast<double>(bind_text().size());
}

void ExportThroughTheCommand(benchmark::State& state) {
  auto& p = peer();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = testsupport::run_task(p.rt, cloudflare::export_dns(*p.services, kZone));
    total += seconds_since(t0);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    if (r->records != kRecords + 1 || r->zone_name != "bench.test") {
      state.SkipWithError("the export came back incomplete");
      break;
    }
  }
  if (p.plain_export_seconds > 0) state.counters["x_plain"] = total / kRuns / p.plain_export_seconds;
}

void PlainPostOfTheImport(benchmark::State& state) {
  auto& p = peer();
  const std::string boundary = cloudflare::new_boundary();
  const std::string body = cloudflare::multipart_body(boundary, bind_text(), false);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = p.plain("POST", "/zones/" + kZone + "/dns_records/import", body,
                     {"Content-Type: multipart/form-data; boundary=" + boundary});
    p.plain_import_seconds += seconds_since(t0) / kRuns;
    if (!r || r->status != 200) state.SkipWithError("the plain POST failed");
  }
  state.counters["bytes"] = static_cast<double>(body.size());
}

void ImportThroughTheCommand(benchmark::State& state) {
  auto& p = peer();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = testsupport::run_task(p.rt, cloudflare::import_dns(*p.services, kZone, bind_text(), false));
    total += seconds_since(t0);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    if (r->added != kRecords + 1 || r->failed != 0) {
      state.SkipWithError("the import result came back wrong");
      break;
    }
  }
  if (p.plain_import_seconds > 0) state.counters["x_plain"] = total / kRuns / p.plain_import_seconds;
}

void CountRecordLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cloudflare::count_bind_records(bind_text()));
}

void CountLineEnds(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::count(bind_text().begin(), bind_text().end(), '\n'));
}

}  // namespace

BENCHMARK(PlainGetOfTheExport)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExportThroughTheCommand)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPostOfTheImport)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ImportThroughTheCommand)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CountRecordLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(CountLineEnds)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
