#pragma once
// What the server-operations benchmarks share: a started core signed in as admin with a fleet of
// server entries on the loopback sshd behind one deploy key, as a fleet behind one key would be,
// and the OpenSSH client line that reaches the same targets for the reference runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ops/ops_support.hpp"

namespace bench_support {

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a reference shell line once per iteration; the mean wall time of one run in seconds.
inline double mean_shell_seconds(benchmark::State& state, const std::string& line) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(line.c_str()) != 0) state.SkipWithError("an ssh of the reference run failed");
    total += seconds_since(t0);
  }
  return total / static_cast<double>(state.iterations());
}

struct KeyFleet {
  testsupport::SshdFixture sshd;
  core_test::Core c;
  testsupport::TempDir dir{"bv-bench-fleet"};
  std::vector<std::string> ids;
  std::string key_path = (dir.path() / "user_key").string();

  // `count` entries named "<prefix>-<n>", each with `metric_source`.
  KeyFleet(int count, const std::string& prefix, const std::string& metric_source = "none") {
    c.register_admin();
    testsupport::write_file(key_path, sshd.user_private_key());
    ::chmod(key_path.c_str(), 0600);
    const nlohmann::json auth = c.ok("add_auth", {{"input",
                                                   {{"name", "deploy key"},
                                                    {"kind", "ssh-key"},
                                                    {"hint", testsupport::SshdFixture::kUser},
                                                    {"secret", sshd.user_private_key()}}}});
    for (int i = 0; i < count; ++i) {
      nlohmann::json in = opstest::server_input(fmt::format("{}-{}", prefix, i), sshd.host());
      in["access"] =
          nlohmann::json::array({{{"protocol", "ssh"}, {"port", sshd.port()}, {"authId", auth["id"]}}});
      in["metricSource"] = metric_source;
      ids.push_back(c.ok("add_server", {{"input", in}})["id"]);
    }
  }
  // The OpenSSH client running `command` on the fixture with the same key.
  std::string ssh_line(const std::string& command) const {
    return fmt::format(
        "ssh -q -i '{}' -p {} -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "{}@{} {}",
        key_path, sshd.port(), testsupport::SshdFixture::kUser, sshd.host(), command);
  }
};

}  // namespace bench_support
