// The zone list with its enrichment for 1,000 zones, every request answered after 20 ms by the
// HTTPS stand-in on loopback, beside the same requests made one after another. Enrichment keeps
// four zones in flight, so the ratio should come close to 1/4. The stand-in completes its TLS
// handshakes one at a time on its accepting thread, which holds the concurrent run back somewhat.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "cloudflare/client.hpp"
#include "cloudflare/zones.hpp"
#include "support/http_fixture.hpp"
#include "support/memory_host.hpp"

namespace {

constexpr int kZones = 1000;
constexpr int kPerPage = 50;
constexpr int kDelayMs = 20;
const std::string kApi = "/client/v4";

std::string envelope(const nlohmann::json& result, const nlohmann::json& info = nullptr) {
  nlohmann::json e = {{"success", true}, {"errors", nlohmann::json::array()}, {"result", result}};
  if (!info.is_null()) e["result_info"] = info;
  return e.dump();
}

testsupport::HttpRoute route(const std::string& path, std::string body, std::optional<std::string> query) {
  testsupport::HttpRoute r("GET", kApi + path, 200, {}, std::move(body));
  r.query = std::move(query);
  r.delay_ms = kDelayMs;
  return r;
}

std::string zone_id(int i) {
  return fmt::format("{:032x}", i + 1);
}

// One stand-in for both runs: 20 pages of 50 zones, and the record count and settings of each.
struct Peer {
  Peer() : server(routes()) {
    endpoints.cloudflare_api = server.base_url() + kApi;
    endpoints.extra_ca_file = server.ca_file();
  }
  static std::vector<testsupport::HttpRoute> routes() {
    std::vector<testsupport::HttpRoute> out;
    const int pages = kZones / kPerPage;
    for (int p = 0; p < pages; ++p) {
      nlohmann::json zones = nlohmann::json::array();
      for (int i = p * kPerPage; i < (p + 1) * kPerPage; ++i)
        zones.push_back({{"id", zone_id(i)}, {"name", fmt::format("zone{}.test", i)}, {"status", "active"}});
      out.push_back(route("/zones", envelope(zones, {{"total_pages", pages}}),
                          fmt::format("per_page={}&page={}", kPerPage, p + 1)));
    }
    const nlohmann::json settings = nlohmann::json::array({{{"id", "ssl"}, {"value", "full"}}});
    for (int i = 0; i < kZones; ++i) {
      out.push_back(route("/zones/" + zone_id(i) + "/dns_records",
                          envelope(nlohmann::json::array(), {{"total_count", i}}), "per_page=1"));
      out.push_back(route("/zones/" + zone_id(i) + "/settings", envelope(settings), std::nullopt));
    }
    return out;
  }
  testsupport::HttpServer server;
  util::Endpoints endpoints;
};

Peer& peer() {
  static Peer p;
  return p;
}

// The same requests as the zone list, each awaited before the next is sent.
util::Task<util::Result<std::vector<cloudflare::CfZone>>> one_after_another(cloudflare::CfClient client) {
  std::vector<cloudflare::CfZone> out;
  for (int page = 1;; ++page) {
    auto reply = co_await client.get_raw(fmt::format("/zones?per_page={}&page={}", kPerPage, page));
    if (!reply) co_return util::fail(std::move(reply).error());
    for (const auto& z : (*reply)["result"]) out.push_back(co_await cloudflare::enrich_zone(client, z));
    if (cloudflare::total_pages(*reply) <= static_cast<std::uint64_t>(page)) break;
  }
  co_return out;
}

void check(const util::Result<std::vector<cloudflare::CfZone>>& zones, benchmark::State& state) {
  if (!zones)
    state.SkipWithError(zones.error().message.c_str());
  else if (zones->size() != kZones || (*zones)[kZones - 1].record_count != kZones - 1 ||
           (*zones)[kZones - 1].ssl_mode != "full")
    state.SkipWithError("the zone list came back incomplete");
}

void ZoneListEnriched(benchmark::State& state) {
  util::Runtime rt{4};
  auto client = cloudflare::CfClient::new_("bench-token", peer().endpoints);
  for (auto _ : state) check(testsupport::run_task(rt, client.list_zones()), state);
  rt.stop();
}

void ZoneListOneAfterAnother(benchmark::State& state) {
  util::Runtime rt{4};
  auto client = cloudflare::CfClient::new_("bench-token", peer().endpoints);
  for (auto _ : state) check(testsupport::run_task(rt, one_after_another(client)), state);
  rt.stop();
}

}  // namespace

BENCHMARK(ZoneListEnriched)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ZoneListOneAfterAnother)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
