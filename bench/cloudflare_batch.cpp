// A batch SSL operation over 200 zones through the command's own path, every request (the name
// lookup and the change) answered after 20 ms by the HTTPS stand-in on loopback. The zones go one
// after the other, two requests each, so the time should stay close to 200 × 2 × 20 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "cloudflare/services.hpp"
#include "support/http_fixture.hpp"
#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"

namespace {

// Builds two canned routes per zone, a GET for its name and a PATCH for its SSL setting, and
// serves them from a local server. The benchmark points a memory-backed host at that server, gives
// the store one token credential and times a single batch call over all the zone ids. Routes and
// ids both come from zone_id, so each request finds its answer.
constexpr int kZones = 200;
constexpr int kDelayMs = 20;
// Used both in the route paths and in the client's base address; the two must agree or no request
// matches a route.
const std::string kApi = "/client/v4";

std::string envelope(const nlohmann::json& result) {
  return nlohmann::json{{"success", true}, {"errors", nlohmann::json::array()}, {"result", result}}.dump();
}

// Zero-padded to 32 hex digits and counted from one: index 0 ends in 01, index 199 in c8.
std::string zone_id(int i) {
  return fmt::format("{:032x}", i + 1);
}

std::vector<testsupport::HttpRoute> routes() {
  std::vector<testsupport::HttpRoute> out;
  for (int i = 0; i < kZones; ++i) {
    testsupport::HttpRoute name("GET", kApi + "/zones/" + zone_id(i), 200, {},
                                envelope({{"id", zone_id(i)}, {"name", fmt::format("zone{}.test", i)}}));
    name.delay_ms = kDelayMs;
    testsupport::HttpRoute ssl("PATCH", kApi + "/zones/" + zone_id(i) + "/settings/ssl", 200, {},
                               envelope({{"id", "ssl"}, {"value", "strict"}}));
    ssl.delay_ms = kDelayMs;
    out.push_back(std::move(name));
    out.push_back(std::move(ssl));
  }
  return out;
}

void BatchSslStrict200Zones(benchmark::State& state) {
  testsupport::HttpServer server(routes());
  testsupport::TempDir dir("bv-bench-cf");
  util::Runtime rt{4};
  auto host = std::make_shared<testsupport::MemoryHost>(rt, dir.path());
  host->endpoints_.cloudflare_api = server.base_url() + kApi;
  host->endpoints_.extra_ca_file = server.ca_file();
  // The key equals the first field of the credential stored below, which ties the token to it.
  host->secrets["auth-cf"] = "bench-token";
  util::AsyncMutex lock;
  auto store = std::make_shared<Store>();
  store->auths.push_back({"auth-cf", "Cloudflare", "cf-token", "", "", false});
  cloudflare::RecordZones zones;
  cloudflare::AccountCache accounts;
  cloudflare::Services services{lock, store, zones, accounts, host};
  std::vector<std::string> ids;
  for (int i = 0; i < kZones; ++i) ids.push_back(zone_id(i));
  for (auto _ : state) {
    auto results = testsupport::run_task(rt, cloudflare::batch_operation(services, "ssl-strict", ids));
    if (!results)
      state.SkipWithError(results.error().message.c_str());
    else if (results->size() != kZones || !results->back().ok || results->back().zone_name != "zone199.test")
      state.SkipWithError("the batch came back incomplete");
  }
  host->drain();
  rt.stop();
}

}  // namespace

// One iteration already waits about 8 s (400 answers of 20 ms); wall time is reported because
// waiting uses little CPU.
BENCHMARK(BatchSslStrict200Zones)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
