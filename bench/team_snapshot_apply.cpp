// A member taking in a team snapshot of 1,000 servers and 1,000 credentials with their secrets:
// apply and finish over the store, against an in-memory keychain that counts its calls, so the
// transaction's own cost and the number of keychain calls it makes show (keychain_calls).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "teamnet/member.hpp"
#include "util/ids.hpp"

namespace {

using nlohmann::json;

// Server i logs in with credential i, and the secrets are keyed by the credential's id, so each
// secret can be matched to its entry in auths.
json big_snapshot() {
  std::vector<models::Server> servers;
  std::vector<models::Authentication> auths;
  json secrets = json::object();
  for (int i = 0; i < 1000; ++i) {
    models::Authentication a;
    a.id = util::new_id("auth");
    a.name = "key-" + std::to_string(i);
    a.kind = "password";
    a.hint = "ops";
    secrets[a.id] = "secret-" + std::to_string(i);
    models::Server s;
    s.id = util::new_id("srv");
    s.name = "server-" + std::to_string(i);
    // Splitting i keeps both octets within 255: i = 999 gives 10.1.3.231.
    s.host = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    s.os = "linux";
    s.source = "manual";
    // The id must be copied here, before a is moved into auths below.
    s.access.push_back(models::AccessMethod{"ssh", 22, a.id, std::nullopt});
    s.status = "unknown";
    servers.push_back(std::move(s));
    auths.push_back(std::move(a));
  }
  return json{{"servers", rec::to_value(servers)},
              {"auths", rec::to_value(auths)},
              {"secrets", secrets},
              {"org", "Bench Org"}};
}

void BM_ApplySnapshot(benchmark::State& state) {
  const json snap = big_snapshot();
  // The transparent comparator lets get look up a string_view without building a string.
  std::map<std::string, std::string, std::less<>> keychain;
  long calls = 0;
  teamnet::KeyVault vault;
  vault.get = [&](std::string_view k) -> util::Result<std::string> {
    ++calls;
    auto it = keychain.find(k);
    if (it == keychain.end()) return util::fail("missing");
    return it->second;
  };
  vault.set = [&](std::string_view k, std::string_view v) -> util::Result<void> {
    ++calls;
    keychain[std::string(k)] = std::string(v);
    return {};
  };
  // Must match the message that get fails with above, or an absent key would look like a real
  // keychain failure.
  vault.is_missing = [](const util::Error& e) { return e.message == "missing"; };
  vault.remove = [&](std::string_view k) -> util::Result<void> {
    ++calls;
    keychain.erase(std::string(k));
    return {};
  };
  // Store and keychain last across iterations: the first run starts from empty ones, later runs
  // apply the same ids over what earlier runs left.
  Store s;
  long runs = 0;
  for (auto _ : state) {
    auto tx = teamnet::apply_snapshot_transaction(s, snap, vault);
    if (!tx)
      state.SkipWithError(tx.error().message.c_str());
    else
      teamnet::finish_snapshot_transaction(s, std::move(*tx), vault);
    ++runs;
  }
  // A mean over runs, the first one on an empty keychain included; failed runs count too, as their
  // calls are in the total.
  state.counters["keychain_calls"] = runs ? double(calls) / double(runs) : 0;
  state.counters["servers"] = double(s.servers.size());
}
BENCHMARK(BM_ApplySnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
