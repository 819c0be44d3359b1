// Reading and writing a store-sized document (10,000 server-like records) through the records layer,
// beside plain nlohmann::json parse/dump of the same text.
#include <benchmark/benchmark.h>

#include "util/records.hpp"

namespace {
// In the sample data one method has an auth_id and the other has none, so both states of the
// optional are read and written.
struct Method {
  std::string protocol;
  std::uint16_t port = 0;
  std::optional<std::string> auth_id;
};
struct Server {
  std::string id, name, host, user, os, notes, created_at;
  std::optional<std::string> group;
  std::vector<std::string> tags;
  // The same 22 is given again as the default in the field description below; the two have to be
  // changed together.
  std::uint16_t port = 22;
  std::vector<Method> methods;
  bool favourite = false;
};
struct Doc {
  std::uint32_t schema_version = 3;
  std::vector<Server> servers;
};
}  // namespace

// A specialization of rec::Describe can't be declared inside the unnamed namespace, which is why
// that is closed here and reopened after the three descriptions. They must also come before the
// first call that converts a Doc.
template <>
struct rec::Describe<Method> {
  static constexpr std::string_view name = "Method";
  // Each entry ties a JSON key to a member, and the two may differ: authId in the text is auth_id
  // here.
  static constexpr auto fields = rec::fields(rec::field("protocol", &Method::protocol),
                                             rec::field("port", &Method::port), rec::field("authId", &Method::auth_id));
};
template <>
struct rec::Describe<Server> {
  static constexpr std::string_view name = "Server";
  static constexpr auto fields = rec::fields(
      rec::field("id", &Server::id), rec::field("name", &Server::name), rec::field("host", &Server::host),
      rec::field("user", &Server::user), rec::field("os", &Server::os, rec::defaulted),
      rec::field("notes", &Server::notes, rec::defaulted), rec::field("createdAt", &Server::created_at),
      rec::field("group", &Server::group), rec::field("tags", &Server::tags, rec::defaulted),
      rec::field("port", &Server::port, rec::default_value<22>), rec::field("methods", &Server::methods, rec::defaulted),
      rec::field("favourite", &Server::favourite, rec::defaulted));
};
template <>
struct rec::Describe<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr auto fields = rec::fields(rec::field("schema_version", &Doc::schema_version, rec::defaulted),
                                             rec::field("servers", &Doc::servers, rec::defaulted));
};

namespace {
const Doc& doc() {
  // Built once, on the first call, and shared by reference from then on, so the benchmarks must
  // not change it.
  static Doc d = [] {
    Doc x;
    for (int i = 0; i < 10000; ++i) {
      Server s;
      s.id = "srv-" + std::to_string(i) + "-0f8e2a4c-7b1d-4c55-9a3e-2d6f1b8c9e01";
      s.name = "web-" + std::to_string(i);
      // Splits the index over the last two octets to keep each below 256: record 9999 gets 9999 /
      // 256 = 39 and 9999 % 256 = 15, so 10.0.39.15.
      s.host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
      s.user = "deploy";
      s.os = "Debian 12";
      s.notes = "primary node for the checkout service";
      s.created_at = "2026-03-04T05:06:07.120+00:00";
      s.group = "production";
      s.tags = {"web", "eu-west"};
      s.methods = {{"ssh", 22, "auth-1"}, {"vnc", 5900, std::nullopt}};
      x.servers.push_back(std::move(s));
    }
    return x;
  }();
  return d;
}
const std::string& pretty() {
  // Both read benchmarks parse this one string, which keeps their times and byte rates comparable.
  static std::string t = rec::to_pretty(doc());
  return t;
}

void RecordsRead(benchmark::State& st) {
  // The parsed document is a temporary, so freeing it is part of each iteration's time, here and
  // in the plain parse.
  for (auto _ : st) benchmark::DoNotOptimize(rec::from_text<Doc>(pretty()));
  // Iterations times text length, from which the library reports bytes per second.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * pretty().size()));
}
void PlainJsonParse(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(pretty()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * pretty().size()));
}
void RecordsWritePretty(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(rec::to_pretty(doc()));
}
void PlainJsonDump(benchmark::State& st) {
  // Parsed ahead of the loop so that only the dump is timed, and static so that the library's
  // repeated calls of this function reuse it.
  static nlohmann::json v = nlohmann::json::parse(pretty());
  // An indent of 2 asks for multi-line output, the counterpart of the pretty records text.
  for (auto _ : st) benchmark::DoNotOptimize(v.dump(2));
}
}  // namespace

BENCHMARK(RecordsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordsWritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainJsonDump)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
