// Export and import of a large installation: 10,000 servers, 10,000 credentials with their secrets
// in the keychain, and a Navrillo section of about 50 MB handed over by stand-in entry points.
// Beside them, `tar czf` of the same bytes (the store file, the secrets as one JSON file and the
// section as one file) and `tar xzf` of that archive, so the ratios show what sealing costs over
// plain compression. Argon2id at the export's costs and the keychain passes are timed on their own
// and taken off in the "without" ratios: the export derives one key, the import two (opening the
// bundle and sealing the secret rollback copy), and the import reads every secret it replaces
// before writing the new ones.
//
// Peak memory is the resident high-water mark while one run lasts, above what the process held
// just before it (the section's own 50 MB stand-in copy is part of that base).
//
// Needs a Secret Service (bench/backup_bundle.sh starts a private one and sets
// BV_BENCH_THROWAWAY_KEYRING, so the entries are not removed one by one at the end). The script's
// keyring is gnome-keyring's in-memory "session" collection made the default one, which the
// export and import reach through the same Secret Service calls as the file-backed one.
// BV_BACKUP_COUNT changes the number of servers and credentials, BV_BACKUP_SECRETS how many of the
// credentials have a secret in the keychain (all by default; the others are read and found
// missing), BV_BACKUP_SECTION_MB the section's size. The keyring is filled through the batch write
// the import uses, a tenth at a time. GNOME Keyring looks each item up by walking all of them (and
// the file-backed collection rewrites its whole file on every write), so filling it, like every
// call about one item, takes time that grows with the entries: the first and the last tenth are
// timed apart to show it.
//
// Beside our own keychain read, two reads of the same items that show what the keychain itself
// costs: the Secret Service's least (one search and one GetSecrets for every item, over a plain
// session, without learning which account a value belongs to: no client that must tell the values
// apart can ask for less) and `secret-tool search --all`, the keychain library's own client.
//
// Export and import note each stage's time; they come out as counters named "s_<stage>" (seconds).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <sys/wait.h>

#include "backup/backup.hpp"
#include "big_inventory.hpp"
#include "median.hpp"
#include "peak_memory.hpp"
#include "platform/keychain.hpp"
#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kPassword = "bench bundle password";

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The section as Navrillo would hand it over: job logs and state files, text that compresses like
// real logs do, in 100 KB files.
std::string make_section(std::size_t target_bytes) {
  backup::NavrilloBackupPayload p;
  p.version = 1;
  std::mt19937 rng(7);
  std::size_t total = 0;
  for (int f = 0; total < target_bytes; ++f) {
    std::string body;
    while (body.size() < 100000)
      body += fmt::format("2026-12-{:02} {:02}:{:02}:{:02} job-{} copied /srv/data/{:08x}/part-{} {} bytes\n",
                          rng() % 28 + 1, rng() % 24, rng() % 60, rng() % 60, f % 37, rng(), rng() % 1000,
                          rng() % 100000000);
    total += body.size();
    p.files[fmt::format("jobs/log-{:04}.txt", f)] = std::move(body);
  }
  p.preferences["panes.left"] = "/srv";
  p.secrets["job:offsite"] = "offsite-token";
  return rec::to_compact(p);
}

std::string g_section;
std::string g_restored;
intptr_t section_len() {
  return static_cast<intptr_t>(g_section.size());
}
intptr_t section_copy(std::uint8_t* buffer, intptr_t capacity) {
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(capacity), g_section.size());
  std::memcpy(buffer, g_section.data(), n);
  return static_cast<intptr_t>(n);
}
std::int32_t section_restore(const std::uint8_t* data, intptr_t length) {
  g_restored.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return 0;
}

using bench_support::PeakMeter;

// Each stage's seconds as a counter; a stage that ran twice is summed.
void stage_counters(benchmark::State& state, const backup::StageTimes& times) {
  for (const auto& [stage, s] : times.seconds) {
    std::string name = "s_" + stage;
    std::replace(name.begin(), name.end(), ' ', '_');
    state.counters[name] = times.total(stage);
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct World {
  testsupport::TempDir dir{"bv-backup-bench"};
  testsupport::TempDir reference{"bv-backup-tar"};
  util::Runtime rt{4};
  std::shared_ptr<testsupport::MemoryHost> host;
  util::AsyncMutex lock;
  std::shared_ptr<Store> store;
  backup::Installation inst;
  std::vector<std::string> keys;
  std::string setup_error;
  double keychain_write_seconds = 0;
  double first_tenth_write_ms = 0;  // per write
  double last_tenth_write_ms = 0;
  std::size_t secrets_written = 0;
  // Filled as the benchmarks run, for the ratios of the later ones.
  double argon2id_seconds = 0;
  double keychain_read_seconds = 0;
  double tar_czf_seconds = 0;
  double tar_xzf_seconds = 0;
  std::string bundle_path;

  World() {
    const int count = env_int("BV_BACKUP_COUNT", bench_support::kInventorySize);
    host = std::make_shared<testsupport::MemoryHost>(rt, dir.path());
    store = std::make_shared<Store>(Store::load(dir.path()));
    bench_support::fill_inventory(*store, count);
    if (auto saved = store->save(); !saved) {
      setup_error = saved.error().message;
      return;
    }
    g_section = make_section(static_cast<std::size_t>(env_int("BV_BACKUP_SECTION_MB", 50)) * 1000000);
    inst.store_lock = &lock;
    inst.store = &store;
    inst.data_dir = dir.path();
    // As the core keeps it at its start.
    platform::keychain::remember_items_in(dir.path() / "keychain-items");
    inst.logs = host;
    inst.navrillo = {section_len, section_copy, section_restore};

    // Passwords mostly, one private key in ten: what a fleet's credentials look like.
    nlohmann::json secrets = nlohmann::json::object();
    const auto with_secret = std::min<std::size_t>(
        store->auths.size(), static_cast<std::size_t>(env_int("BV_BACKUP_SECRETS", count)));
    std::vector<std::string> values;
    for (std::size_t i = 0; i < with_secret; ++i) {
      keys.push_back(store->auths[i].id);
      values.push_back(i % 10 == 0 ? std::string(400, 'k') + std::to_string(i) : fmt::format("pw-{:020}", i));
    }
    const std::size_t tenth = std::max<std::size_t>(with_secret / 10, 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t from = 0; from < with_secret; from += tenth) {
      const std::size_t to = std::min(with_secret, from + tenth);
      std::vector<vault::KeyValue> batch;
      for (std::size_t i = from; i < to; ++i) batch.push_back({keys[i], values[i]});
      const auto started = std::chrono::steady_clock::now();
      for (const auto& r : vault::set_secrets(batch))
        if (!r) {
          setup_error = "keychain write failed: " + r.error().message;
          return;
        }
      const double per_write = seconds_since(started) * 1000 / static_cast<double>(to - from);
      if (from == 0) first_tenth_write_ms = per_write;
      last_tenth_write_ms = per_write;
      secrets_written = to;
    }
    keychain_write_seconds = seconds_since(t0);
    for (std::size_t i = 0; i < with_secret; ++i) secrets[keys[i]] = std::move(values[i]);
    for (std::size_t i = with_secret; i < store->auths.size(); ++i) keys.push_back(store->auths[i].id);

    testsupport::write_file(reference / "brevane-store.json",
                            testsupport::read_file(dir.path() / store::kStoreFileName));
    testsupport::write_file(reference / "secrets.json", secrets.dump());
    testsupport::write_file(reference / "navrillo-section.json", g_section);
  }
  ~World() {
    // The driver's keyring goes away with its session; any other keyring gets its entries back out.
    if (!std::getenv("BV_BENCH_THROWAWAY_KEYRING"))
      for (const auto& k : keys) (void)vault::delete_secret(k);
    rt.stop();
  }
};

World& world() {
  static World w;
  return w;
}

bool ready(benchmark::State& state) {
  if (!world().setup_error.empty()) {
    state.SkipWithError(world().setup_error.c_str());
    return false;
  }
  return true;
}

void Argon2idExportCosts(benchmark::State& state) {
  if (!ready(state)) return;
  const backup::Bytes salt(16, 1);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto key = backup::derive_password_key(kPassword, salt, backup::kExportMemoryKib,
                                           backup::kExportIterations, backup::kExportParallelism);
    world().argon2id_seconds = seconds_since(t0);
    if (!key) state.SkipWithError(key.error().message.c_str());
  }
}

// The export reads every credential's secret in one batch; the import reads them again for the
// rollback copy. The same keys read one by one are timed beside it.
void KeychainReadAll(benchmark::State& state) {
  if (!ready(state)) return;
  auto& w = world();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto all = vault::get_secrets_within(w.keys, platform::keychain::kReadServiceBudget);
    if (!all) state.SkipWithError("keychain read failed");
    for (const auto& v : all.value_or(std::vector<util::Result<std::string>>{}))
      if (!v && !vault::is_missing_secret(v.error())) state.SkipWithError("keychain read failed");
    w.keychain_read_seconds = seconds_since(t0);
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& k : w.keys)
    if (auto v = vault::get_secret(k); !v && !vault::is_missing_secret(v.error()))
      state.SkipWithError("keychain read failed");
  state.counters["one_by_one_ms"] = seconds_since(t0) * 1000;
  state.counters["keychain_write_ms"] = w.keychain_write_seconds * 1000;
  state.counters["secrets"] = static_cast<double>(w.secrets_written);
  state.counters["first_tenth_ms_per_write"] = w.first_tenth_write_ms;
  state.counters["last_tenth_ms_per_write"] = w.last_tenth_write_ms;
}

// GetSecrets of every item of our service, after the one search that finds them; the values are
// neither decoded nor matched to accounts.
std::optional<std::string> read_least(std::size_t& values) {
  constexpr const char* kBus = "org.freedesktop.secrets";
  constexpr const char* kServicePath = "/org/freedesktop/secrets";
  constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string m = error ? error->message : "no session bus";
    g_clear_error(&error);
    return m;
  }
  // Each call is made only while no earlier one failed, so `error` is set at most once.
  auto call = [&](const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, kBus, kServicePath, kServiceInterface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 600000, nullptr, &error);
  };
  GVariant* session = call("OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
  GVariant* found = nullptr;
  if (session) {
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&query, "{ss}", "service", std::string(vault::kService).c_str());
    found = call("SearchItems", g_variant_new("(a{ss})", &query));
  }
  if (found) {
    const gchar* session_path = nullptr;
    g_variant_get(session, "(v&o)", nullptr, &session_path);
    GVariant* unlocked = g_variant_get_child_value(found, 0);
    gsize n = 0;
    const gchar** paths = g_variant_get_objv(unlocked, &n);
    if (GVariant* secrets = call("GetSecrets", g_variant_new("(^aoo)", paths, session_path))) {
      GVariant* map = g_variant_get_child_value(secrets, 0);
      values = g_variant_n_children(map);
      g_variant_unref(map);
      g_variant_unref(secrets);
    }
    g_free(paths);
    g_variant_unref(unlocked);
    g_variant_unref(found);
    g_dbus_connection_call_sync(bus, kBus, session_path, "org.freedesktop.Secret.Session", "Close", nullptr,
                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }
  std::optional<std::string> failure;
  if (error) failure = error->message;
  g_clear_error(&error);
  if (session) g_variant_unref(session);
  g_object_unref(bus);
  return failure;
}

// The same read in a process of its own, which has learned nothing of the keychain yet: what the
// first export after the first start costs. The item attributes a process learns stay valid while
// the service announces no change, so the reads above, after the setup's, ask for few of them.
// Beside it the same in a process that starts on the installation's data folder, where the
// earlier reads left which item holds which account: the first export after any later start.
void KeychainReadCold(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path out = world().dir / "cold-read.txt";
  auto read_in_child = [&](const std::string& items, const char* name) {
    const std::string cmd = fmt::format("'{}' --cold-read '{}' > '{}'", self, items, out.string());
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("the cold read failed");
    std::ifstream in(out);
    double ms = 0, values = 0;
    in >> ms >> values;
    state.counters[std::string(name) + "_ms"] = ms;
    state.counters["values"] = values;
  };
  for (auto _ : state) {
    read_in_child("", "read");
    read_in_child((world().dir / "keychain-items").string(), "remembered");
  }
}

int cold_read(const char* items) {
  platform::keychain::remember_items_in(items);
  const auto t0 = std::chrono::steady_clock::now();
  const auto got = platform::keychain::read_service(vault::kService);
  if (!got.ok()) return 1;
  std::printf("%.1f %zu\n", seconds_since(t0) * 1000, got.values.size());
  return 0;
}

void KeychainLeast(benchmark::State& state) {
  if (!ready(state)) return;
  std::size_t values = 0;
  for (auto _ : state)
    if (auto failed = read_least(values)) state.SkipWithError(failed->c_str());
  state.counters["values"] = static_cast<double>(values);
}

// At 10,000 items the library's client may give up (its calls have a time-out of their own): the
// time it took and its first line of complaint are kept instead of failing the run.
void SecretToolSearchAll(benchmark::State& state) {
  if (!ready(state)) return;
  const fs::path complaint = world().dir / "secret-tool.err";
  const std::string cmd = fmt::format("secret-tool search --all service '{}' >/dev/null 2>'{}'",
                                      std::string(vault::kService), complaint.string());
  int status = 0;
  for (auto _ : state) status = std::system(cmd.c_str());
  state.counters["exit_status"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (status != 0) {
    std::string line;
    std::ifstream in(complaint);
    std::getline(in, line);
    state.SetLabel(line.empty() ? "no message" : line);
  }
}

void TarCzf(benchmark::State& state) {
  if (!ready(state)) return;
  auto& w = world();
  const std::string cmd =
      fmt::format("tar czf '{}' -C '{}' .", (w.dir / "reference.tgz").string(), w.reference.path().string());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar czf failed");
    w.tar_czf_seconds = seconds_since(t0);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(w.dir / "reference.tgz"));
}

void Export(benchmark::State& state) {
  if (!ready(state)) return;
  auto& w = world();
  for (auto _ : state) {
    backup::StageTimes times;
    w.inst.stage_times = &times;
    PeakMeter peak;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = util::run_sync(
        w.rt, backup::export_backup(w.inst, {backup::BackupMode::password, "bench", kPassword}));
    const double s = seconds_since(t0);
    state.counters["peak_MiB"] = peak.above_base_mib();
    w.inst.stage_times = nullptr;
    stage_counters(state, times);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    if (r->items.servers != w.store->servers.size() || r->items.secrets < w.secrets_written) {
      state.SkipWithError("the export left out part of the installation");
      break;
    }
    w.bundle_path = r->bundle_path;
    state.counters["bytes"] = static_cast<double>(r->bytes);
    if (w.tar_czf_seconds > 0) {
      // The keychain read runs beside the other stages: what it costs the export is the time the
      // export waited for it once they were done.
      state.counters["x_tar"] = s / w.tar_czf_seconds;
      state.counters["x_tar_without"] =
          (s - times.total("argon2id") - times.total("keychain wait")) / w.tar_czf_seconds;
    }
  }
}

// The export beside the least read in paired rounds (BV_BACKUP_ROUNDS, at least 5): each round
// reads the values the least way and then exports, so both see the same load.
void ExportBesideLeast(benchmark::State& state) {
  if (!ready(state)) return;
  auto& w = world();
  const char* asked = std::getenv("BV_BACKUP_ROUNDS");
  const int rounds = std::max(5, asked ? std::atoi(asked) : 5);
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::size_t values = 0;
      auto t0 = std::chrono::steady_clock::now();
      if (auto failed = read_least(values)) {
        state.SkipWithError(failed->c_str());
        return;
      }
      const double least = seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      auto r = util::run_sync(
          w.rt, backup::export_backup(w.inst, {backup::BackupMode::password, "bench", kPassword}));
      const double exported = seconds_since(t0);
      if (!r) {
        state.SkipWithError(r.error().message.c_str());
        return;
      }
      std::error_code ignored;
      fs::remove(r->bundle_path, ignored);
      ratios.push_back(exported / least);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["rounds"] = static_cast<double>(ratios.size());
  state.counters["x_least_min"] = ratios.front();
  state.counters["x_least_median"] = bench_support::median(ratios);
  state.counters["x_least_max"] = ratios.back();
}

void TarXzf(benchmark::State& state) {
  if (!ready(state)) return;
  auto& w = world();
  const fs::path out = w.dir / "reference-out";
  const std::string cmd =
      fmt::format("tar xzf '{}' -C '{}'", (w.dir / "reference.tgz").string(), out.string());
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar xzf failed");
    w.tar_xzf_seconds = seconds_since(t0);
  }
  fs::remove_all(out);
}

void Import(benchmark::State& state) {
  if (!ready(state)) return;
  auto& w = world();
  if (w.bundle_path.empty()) {
    state.SkipWithError("no bundle: the export did not run");
    return;
  }
  for (auto _ : state) {
    g_restored.clear();
    backup::StageTimes times;
    w.inst.stage_times = &times;
    PeakMeter peak;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = util::run_sync(w.rt, backup::import_backup(w.inst, {w.bundle_path, std::nullopt, kPassword}));
    const double s = seconds_since(t0);
    state.counters["peak_MiB"] = peak.above_base_mib();
    w.inst.stage_times = nullptr;
    stage_counters(state, times);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    if (r->items.servers != w.store->servers.size() || r->secrets_failed != 0 ||
        g_restored.size() != g_section.size()) {
      state.SkipWithError("the import did not bring the installation back whole");
      break;
    }
    const double keychain = times.total("rollback keychain wait") + times.total("keychain write");
    const double without = s - times.total("argon2id") - keychain;
    if (w.tar_xzf_seconds > 0) {
      state.counters["x_tar"] = s / w.tar_xzf_seconds;
      state.counters["x_tar_without"] = without / w.tar_xzf_seconds;
    }
    // An import also seals the rollback copy of the installation it replaces, an export's work:
    // beside the archive's making too.
    if (w.tar_czf_seconds > 0) {
      state.counters["x_czf"] = s / w.tar_czf_seconds;
      state.counters["x_czf_without"] = without / w.tar_czf_seconds;
    }
  }
  w.host->drain();
}

}  // namespace

BENCHMARK(Argon2idExportCosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KeychainReadAll)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KeychainReadCold)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KeychainLeast)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TarCzf)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExportBesideLeast)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TarXzf)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Import)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Last: a client that gives up leaves its requests queued in the service, which goes on answering
// them for a while and would slow whatever came next.
BENCHMARK(SecretToolSearchAll)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--cold-read") return cold_read(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
