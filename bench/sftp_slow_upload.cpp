// Uploads over a slow link: our upload (sftp::sftp_upload, as a file upload runs it) of a 10 MB file
// through a relay on 127.0.0.1 that passes about 400 KB/s towards an sshd, beside OpenSSH's scp of
// the same file through the same kind of relay at the same rate. Each round starts a fresh relay for
// each client (its rate counts from its start, so idle time gives no head start) and a fresh
// connection: both times take in the connect and the log-in. The rounds alternate which client goes
// first. Prints every round and the min/median/max of ours over scp's time; the goal is at most 1.1.
// The sshd and its folder are the tests' fixture, stopped and removed at the end.
//   BV_SLOW_ROUNDS (default 5), BV_SLOW_MB (default 10), BV_SLOW_RATE in bytes/s (default 400000).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "median.hpp"
#include "sftp/sftp.hpp"
#include "support/memory_host.hpp"
#include "support/sftp_peer.hpp"
#include "support/slow_relay.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoull(v) : fallback;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void write_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  ::chmod(path.c_str(), mode);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs a program and waits for it; false unless it exits with 0.
bool run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that no compression along the way shrinks.
std::string file_bytes(std::size_t size) {
  std::string s(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = char(x);
  }
  return s;
}

}  // namespace

int main() {
  const auto rounds = std::max<std::uint64_t>(1, env_number("BV_SLOW_ROUNDS", 5));
  const auto size = env_number("BV_SLOW_MB", 10) * 1000 * 1000;
  const auto rate = env_number("BV_SLOW_RATE", 400 * 1000);
  try {
    testsupport::SftpPeer peer;
    testsupport::TempDir local("bench-slow-upload");
    testsupport::TempDir data("bench-slow-upload-data");
    const std::string body = file_bytes(size);
    write_file(local / "up.bin", body);
    write_file(local / "key", peer.sshd().user_private_key(), 0600);

    util::Runtime rt{2};
    testsupport::MemoryFileHost host(data.path());
    host.signed_in = "admin1";
    host.roles["admin1"] = "admin";
    sftp::ConnCache cache;

    auto ours = [&](int round) {
      testsupport::SlowRelay relay(peer.sshd().port(), rate);
      auto target = peer.target();
      target.port = std::uint16_t(relay.port());
      host.servers["slow"] = std::move(target);
      const std::string remote = peer.root() + "/ours-" + std::to_string(round) + ".bin";
      const auto t0 = Clock::now();
      auto up = testsupport::run_task(
          rt, sftp::sftp_upload(host, cache, "slow", (local / "up.bin").string(), remote, false));
      const double s = seconds_since(t0);
      testsupport::run_task(rt, sftp::clear_cache(cache));
      if (!up) throw std::runtime_error("our upload failed: " + up.error().message);
      if (read_file(remote) != body) throw std::runtime_error("our upload stored different bytes");
      std::filesystem::remove(remote);
      return s;
    };
    auto scp = [&](int round) {
      testsupport::SlowRelay relay(peer.sshd().port(), rate);
      const std::string remote = peer.root() + "/scp-" + std::to_string(round) + ".bin";
      const auto t0 = Clock::now();
      const bool ok =
          run({"scp", "-q", "-B", "-i", (local / "key").string(), "-P", std::to_string(relay.port()), "-o",
               "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
               (local / "up.bin").string(),
               std::string(testsupport::SshdFixture::kUser) + "@127.0.0.1:" + remote});
      const double s = seconds_since(t0);
      if (!ok) throw std::runtime_error("scp failed");
      if (read_file(remote) != body) throw std::runtime_error("scp stored different bytes");
      std::filesystem::remove(remote);
      return s;
    };

    std::printf("upload of %.1f MB through a relay at %.0f KB/s to sshd on 127.0.0.1, %llu rounds\n",
                double(size) / 1e6, double(rate) / 1e3, static_cast<unsigned long long>(rounds));
    std::vector<double> ratios, our_times, scp_times;
    for (std::uint64_t i = 0; i < rounds; ++i) {
      double a = 0, b = 0;
      if (i % 2 == 0) {
        a = ours(int(i));
        b = scp(int(i));
      } else {
        b = scp(int(i));
        a = ours(int(i));
      }
      our_times.push_back(a);
      scp_times.push_back(b);
      ratios.push_back(a / b);
      std::printf("round %llu: ours %.2f s, scp %.2f s, ours/scp %.3f\n",
                  static_cast<unsigned long long>(i + 1), a, b, a / b);
      std::fflush(stdout);
    }
    auto line = [](const char* name, const std::vector<double>& v, const char* unit) {
      std::printf("%-9s min %.3f%s  median %.3f%s  max %.3f%s\n", name, *std::min_element(v.begin(), v.end()),
                  unit, bench_support::median(v), unit, *std::max_element(v.begin(), v.end()), unit);
    };
    line("ours", our_times, " s");
    line("scp", scp_times, " s");
    line("ours/scp", ratios, "");
    std::printf("goal: ours/scp at most 1.1 (median %s)\n",
                bench_support::median(ratios) <= 1.1 ? "met" : "missed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sftp_slow_upload: %s\n", e.what());
    return 1;
  }
  return 0;
}
