// SFTP throughput of our client: download and upload of one large file and the listing of a big
// folder, over a real sshd that bench/sftp_throughput.sh starts on 127.0.0.1 (it also times
// OpenSSH's sftp client against the same server and prints the ratios).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sftp/link.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string("set ") + name + " (run through bench/sftp_throughput.sh)");
  return v;
}

std::shared_ptr<sftp::Client> connect() {
  sftp::SshTarget t;
  t.host = "127.0.0.1";
  t.port = std::uint16_t(std::stoi(env("BV_SFTP_PORT")));
  t.user = env("BV_SFTP_USER");
  std::ifstream k(env("BV_SFTP_KEY"));
  std::stringstream ss;
  ss << k.rdbuf();
  t.private_key = ss.str();
  t.host_fingerprint = env("BV_SFTP_FINGERPRINT");
  auto c = sftp::open_sftp(t);
  if (!c) throw std::runtime_error(c.error().message);
  return *c;
}

void Download(benchmark::State& state) {
  auto c = connect();
  const std::string remote = env("BV_SFTP_REMOTE_FILE");
  const std::string local = env("BV_SFTP_LOCAL_DIR") + "/ours-download.bin";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // A fresh file each time, as OpenSSH's client gets in the script: no truncation in the timing.
    state.PauseTiming();
    ::unlink(local.c_str());
    state.ResumeTiming();
    int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto h = c->open(remote, sftp::kRead);
    if (!h) throw std::runtime_error(h.error().text);
    auto n = c->read_all(**h, ~0ull, [&](std::string_view d) -> sftp::CResult<> {
      if (::write(fd, d.data(), d.size()) != ssize_t(d.size())) return std::unexpected(sftp::ClientError{{}, "write"});
      return {};
    });
    ::close(fd);
    if (!n) throw std::runtime_error(n.error().text);
    bytes += *n;
  }
  state.SetBytesProcessed(std::int64_t(bytes));
}

void Upload(benchmark::State& state) {
  auto c = connect();
  const std::string local = env("BV_SFTP_LOCAL_FILE");
  const std::string remote = env("BV_SFTP_REMOTE_DIR") + "/ours-upload.bin";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)c->remove(remote);
    state.ResumeTiming();
    int fd = ::open(local.c_str(), O_RDONLY);
    auto h = c->open(remote, sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    if (!h) throw std::runtime_error(h.error().text);
    auto n = c->write_all(**h, [&](char* b, std::size_t len) -> sftp::CResult<std::size_t> {
      auto r = ::read(fd, b, len);
      if (r < 0) return std::unexpected(sftp::ClientError{{}, "read"});
      return std::size_t(r);
    });
    ::close(fd);
    if (!n) throw std::runtime_error(n.error().text);
    if (auto cl = (*h)->close(); !cl) throw std::runtime_error(cl.error().text);
    bytes += *n;
  }
  state.SetBytesProcessed(std::int64_t(bytes));
}

void List(benchmark::State& state) {
  auto c = connect();
  const std::string dir = env("BV_SFTP_LIST_DIR");
  std::size_t rows = 0;
  for (auto _ : state) {
    auto l = c->list_dir(dir);
    if (!l) throw std::runtime_error(l.error().text);
    rows = l->size();
  }
  state.counters["rows"] = double(rows);
}

}  // namespace

// BV_SFTP_ITERATIONS sets the transfers per run (the script runs one per round, alternating with
// OpenSSH's client, so both see the same load on a shared machine).
int main(int argc, char** argv) {
  const char* it = std::getenv("BV_SFTP_ITERATIONS");
  const benchmark::IterationCount n = it ? std::max(1, std::atoi(it)) : 3;
  auto add = [](const char* name, void (*fn)(benchmark::State&), benchmark::IterationCount count) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(count)->UseRealTime();
  };
  add("Download", Download, n);
  add("Upload", Upload, n);
  add("List", List, it ? n : 5);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
