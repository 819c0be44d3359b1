// The keychain's bulk read beside the least the Secret Service can be asked for the same values,
// in the ways the protocol allows asking: a plain session or the encrypted one, the search on the
// service or on the collection, one GetSecrets for every item or several in flight. Each figure
// comes with this process's CPU time and the service's, which tell whose work the time is.
//
// bench/keychain_floor.sh runs it in a private keyring: `--fill N` puts N items in once, then each
// `--round` (in a process of its own, so its first read knows no item yet) times:
//   cold         the first read in a process: one Attributes request per item besides the values
//   rewrite      a batch write of a tenth of the items (new values, as an import writes them;
//                BV_KEYCHAIN_REWRITE items instead when set)
//   after write  the read just after it
//   warm         the read once more
//   remembered   the read as a later start makes it: nothing known but what the reads before left
//                in the data folder (which item holds which account)
// and with --floors also the least reads, each one search and the values of every item, matched
// to no account: plain / dh (the encrypted session we use), svc / coll (where the search is
// made), and the item count per GetSecrets with how many calls are in flight (all: one call).
// Each result is one line: case, wall ms, our CPU ms, the service's CPU ms, values.
#include <gio/gio.h>
#include <openssl/bn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain.hpp"

namespace kc = platform::keychain;

namespace {

constexpr const char* kService = "bv-keychain-floor";
constexpr const char* kBus = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double own_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

GDBusConnection* bus() {
  static GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return b;
}

// A call that must answer; the benchmark ends on any error.
GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus(), kBus, path, interface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 600000, nullptr, &e);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", method, e ? e->message : "failed");
    std::exit(1);
  }
  return r;
}

double service_cpu_ms() {
  static const guint32 pid = [] {
    GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", kBus), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    guint32 p = 0;
    if (r) g_variant_get(r, "(u)", &p);
    if (r) g_variant_unref(r);
    return p;
  }();
  if (pid == 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  // utime and stime are the 14th and 15th fields; the 2nd (the name) may hold spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Our public key is all the service needs to encrypt for us; nothing here decrypts.
std::string open_session(bool encrypted) {
  GVariant* input = g_variant_new_string("");
  if (encrypted) {
    BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    BIGNUM* g = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_set_word(g, 2);
    BN_rand_range(x, p);
    BN_mod_exp(y, g, x, p, ctx);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(y)));
    BN_bn2bin(y, bytes.data());
    input = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    BN_CTX_free(ctx);
    for (BIGNUM* b : {p, x, y, g}) BN_free(b);
  }
  GVariant* r = call(kServicePath, kServiceInterface, "OpenSession",
                     g_variant_new("(sv)", encrypted ? "dh-ietf1024-sha256-aes128-cbc-pkcs7" : "plain", input));
  const gchar* path = nullptr;
  g_variant_get(r, "(v&o)", nullptr, &path);
  std::string out = path;
  g_variant_unref(r);
  return out;
}

std::vector<std::string> search(bool on_collection) {
  GVariantBuilder q;
  g_variant_builder_init(&q, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&q, "{ss}", "service", kService);
  GVariant* r = on_collection ? call("/org/freedesktop/secrets/aliases/default", "org.freedesktop.Secret.Collection",
                                     "SearchItems", g_variant_new("(a{ss})", &q))
                              : call(kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &q));
  const gchar** paths = nullptr;
  g_variant_get(r, on_collection ? "(^a&o)" : "(^a&oao)", &paths, nullptr);
  std::vector<std::string> out;
  for (const gchar** p = paths; p && *p; ++p) out.emplace_back(*p);
  g_free(paths);
  g_variant_unref(r);
  return out;
}

struct InFlight {
  int waiting = 0;
  std::size_t values = 0;
};

void on_secrets(GObject* source, GAsyncResult* result, gpointer data) {
  auto& f = *static_cast<InFlight*>(data);
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
  if (!r) {
    std::fprintf(stderr, "GetSecrets: %s\n", e ? e->message : "failed");
    std::exit(1);
  }
  GVariant* map = g_variant_get_child_value(r, 0);
  f.values += g_variant_n_children(map);
  g_variant_unref(map);
  g_variant_unref(r);
  --f.waiting;
}

// GetSecrets of `paths`, `chunk` items a call (0: all in one), up to `window` calls in flight.
std::size_t get_secrets(const std::vector<std::string>& paths, const std::string& session, std::size_t chunk,
                        int window) {
  if (chunk == 0) chunk = paths.size();
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  InFlight f;
  std::size_t next = 0;
  while (next < paths.size() || f.waiting > 0) {
    while (f.waiting < window && next < paths.size()) {
      const std::size_t end = std::min(paths.size(), next + chunk);
      std::vector<const char*> some;
      for (std::size_t i = next; i < end; ++i) some.push_back(paths[i].c_str());
      some.push_back(nullptr);
      next = end;
      ++f.waiting;
      g_dbus_connection_call(bus(), kBus, kServicePath, kServiceInterface, "GetSecrets",
                             g_variant_new("(^aoo)", some.data(), session.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, 600000, nullptr, on_secrets, &f);
    }
    g_main_context_iteration(context, TRUE);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return f.values;
}

template <typename F>
void timed(const char* name, F&& f) {
  const double cpu0 = own_cpu_ms(), peer0 = service_cpu_ms(), t0 = now_ms();
  const std::size_t values = f();
  const double wall = now_ms() - t0, cpu = own_cpu_ms() - cpu0, peer = service_cpu_ms() - peer0;
  std::printf("%s\t%.0f\t%.0f\t%.0f\t%zu\n", name, wall, cpu, peer, values);
  std::fflush(stdout);
}

std::string account(std::size_t i) {
  return "credential-" + std::to_string(i);
}

// Passwords mostly, one private key in ten, as in the backup benchmark.
std::string value(std::size_t i, int generation) {
  const std::string tag = std::to_string(generation) + "-" + std::to_string(i);
  return i % 10 == 0 ? std::string(400, 'k') + tag : "pw-" + tag;
}

bool write(std::size_t from, std::size_t to, int generation) {
  std::vector<std::string> accounts, values;
  for (std::size_t i = from; i < to; ++i) {
    accounts.push_back(account(i));
    values.push_back(value(i, generation));
  }
  std::vector<kc::ItemValue> items;
  for (std::size_t k = 0; k < accounts.size(); ++k) items.push_back({kService, accounts[k], values[k]});
  for (const auto& o : kc::write_items(items))
    if (!o.ok()) {
      std::fprintf(stderr, "write: %s\n", o.message.c_str());
      return false;
    }
  return true;
}

std::size_t least(bool encrypted, bool on_collection, std::size_t chunk, int window) {
  const std::string session = open_session(encrypted);
  const std::size_t n = get_secrets(search(on_collection), session, chunk, window);
  g_variant_unref(call(session.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr));
  return n;
}

std::size_t ours() {
  const auto got = kc::read_service(kService);
  if (!got.ok()) {
    std::fprintf(stderr, "read: %s\n", got.message.c_str());
    std::exit(1);
  }
  return got.values.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--fill" && argc == 3) {
    const std::size_t n = std::strtoul(argv[2], nullptr, 10);
    for (std::size_t from = 0; from < n; from += 1000)
      if (!write(from, std::min(n, from + 1000), 0)) return 1;
    return 0;
  }
  if (mode != "--round" || argc < 4) {
    std::fprintf(stderr, "usage: %s --fill N | --round N GENERATION [--floors]\n", argv[0]);
    return 2;
  }
  const std::size_t n = std::strtoul(argv[2], nullptr, 10);
  const int generation = std::atoi(argv[3]);
  timed("cold", ours);
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::filesystem::path items =
      std::filesystem::path(data && *data ? data : "/tmp") / ("bv-keychain-floor-items-" + std::to_string(getpid()));
  kc::remember_items_in(items);
  // A tenth of the items (or BV_KEYCHAIN_REWRITE of them), a different share each round.
  const char* share = std::getenv("BV_KEYCHAIN_REWRITE");
  const std::size_t some = std::clamp<std::size_t>(share && *share ? std::strtoul(share, nullptr, 10) : n / 10, 1, n);
  const std::size_t from = (static_cast<std::size_t>(generation) * some) % n;
  const std::size_t to = std::min(n, from + some);
  timed("rewrite", [&] { return write(from, to, generation) ? to - from : 0; });
  timed("after write", ours);
  timed("warm", ours);
  kc::forget_items();
  timed("remembered", ours);
  kc::remember_items_in({});
  std::filesystem::remove(items);
  if (argc > 4 && std::string_view(argv[4]) == "--floors") {
    timed("least plain svc all", [] { return least(false, false, 0, 1); });
    timed("least dh svc all", [] { return least(true, false, 0, 1); });
    timed("least plain coll all", [] { return least(false, true, 0, 1); });
    timed("least dh svc 1000x2", [] { return least(true, false, 1000, 2); });
    timed("least dh svc 500x4", [] { return least(true, false, 500, 4); });
  }
  return 0;
}
