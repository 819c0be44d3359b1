// One requested domain-expiry pass over 500 zones, the registry stand-in answering each domain
// after 10 ms behind a bootstrap that redirects to it, with the pause between zones set to zero so
// the lookups themselves are measured. Lookups run one after another: expect about 500 × (10 ms
// plus two TLS exchanges).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "rdap/monitor.hpp"
#include "support/http_fixture.hpp"
#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr int kDomains = 500;
constexpr int kDelayMs = 10;

// The zones, the registry routes and the redirects all take their names from here, so a lookup
// finds its route at both servers.
std::string domain(int i) {
  return fmt::format("d{}.test", i);
}

// A store of its own, 500 zones and lookups at the stand-in registry; nothing is emitted or logged.
class BenchHost {
 public:
  // The callbacks capture this, so the host has to stay at one address and outlive any lookup that
  // uses them. Apart from the zone pause, the timings keep their defaults.
  BenchHost(util::Runtime& rt, rdap::LookupSettings settings, std::filesystem::path dir)
      : settings_(std::move(settings)),
        services_(std::make_shared<rdap::Services>(rdap::Services{
            rt.executor(), lock_, store_,
            [this]() -> util::Task<util::Result<std::vector<rdap::ZonePair>>> { co_return zones_; },
            [this] { return settings_; }, [](std::string_view, const nlohmann::json&) {},
            [](std::string_view, std::string_view, std::string, std::string, nlohmann::json) {},
            [] {
              rdap::Timings t;
              t.zone_pause = std::chrono::milliseconds(0);
              return t;
            }})) {
    // Set after services_ is built, which works because the store is shared through a pointer and
    // not rebuilt.
    store_->path = dir / "brevane-store.json";
    for (int i = 0; i < kDomains; ++i) zones_.push_back({fmt::format("z{}", i), domain(i)});
  }
  const std::shared_ptr<rdap::Services>& services() { return services_; }

 private:
  rdap::LookupSettings settings_;
  util::AsyncMutex lock_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::vector<rdap::ZonePair> zones_;
  // Declared last because its initializer reads lock_ and store_, and members are initialized in
  // declaration order.
  std::shared_ptr<rdap::Services> services_;
};

void MonitorPass500Domains(benchmark::State& state) {
  const std::string answer =
      nlohmann::json{{"objectClassName", "domain"},
                     {"events", {{{"eventAction", "expiration"}, {"eventDate", "2030-01-01T00:00:00Z"}}}}}
          .dump();
  std::vector<testsupport::HttpRoute> registry_routes;
  for (int i = 0; i < kDomains; ++i) {
    testsupport::HttpRoute r("GET", "/rdap/domain/" + domain(i), 200, {}, answer);
    // Only the registry waits, the redirect does not: 500 × 10 ms gives a floor of 5 s for a
    // sequential pass.
    r.delay_ms = kDelayMs;
    registry_routes.push_back(std::move(r));
  }
  // Has to be up before the redirects are built, as their Location headers contain its base URL.
  testsupport::HttpServer registry(registry_routes);
  std::vector<testsupport::HttpRoute> redirects;
  for (int i = 0; i < kDomains; ++i)
    redirects.emplace_back(
        "GET", "/domain/" + domain(i), 302,
        std::map<std::string, std::string>{{"Location", registry.base_url() + "/rdap/domain/" + domain(i)}});
  testsupport::HttpServer bootstrap(redirects);
  testsupport::TempDir dir("bv-bench-rdap");
  // The settings take a single CA file while each lookup talks to two servers, so both
  // certificates are joined into one PEM bundle. With either one left out, that server's TLS
  // exchange could not be verified.
  testsupport::write_file(dir / "cas.pem", testsupport::read_file(registry.ca_file()) +
                                               testsupport::read_file(bootstrap.ca_file()));
  rdap::LookupSettings settings;
  settings.bootstrap = bootstrap.base_url();
  settings.ca_file = (dir / "cas.pem").string();
  util::Runtime rt{2};
  auto host = std::make_shared<BenchHost>(rt, settings, dir.path());
  for (auto _ : state) {
    auto list = testsupport::run_task(rt, rdap::refresh(host->services(), std::nullopt));
    // The size is compared first, so back() is reached only on a list of 500. The last entry
    // stands for the pass: it must carry an expiry date and no error.
    if (!list)
      state.SkipWithError(list.error().message.c_str());
    else if (list->size() != kDomains || list->back().error || !list->back().expires_on)
      state.SkipWithError("the pass came back incomplete");
  }
  // Stopped while the host is still alive: it is declared after rt and so is destroyed before it,
  // and the callbacks point into it.
  rt.stop();
}

}  // namespace

// One pass already lasts seconds, so it runs once. Real time is reported because the pass mostly
// waits, which CPU time would not show.
BENCHMARK(MonitorPass500Domains)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
