// Upload throughput over SSH straight to a server and through a jump host, against the servers
// bench/ssh_jump_upload.sh starts on 127.0.0.1: OpenSSH as the jump host, Dropbear (24 KiB receive
// window) as the target. Each iteration streams BV_JUMP_MB MiB into "cat > /dev/null" on the target
// (a plain channel written with blocking writes), and the same amount as an SFTP upload into a
// file in memory (BV_JUMP_SFTP_DIR, on tmpfs) through the SFTP client, as file uploads do: a spread
// upload checks the size the server holds afterwards, which /dev/null would fail. The plain channel goes a third way too:
// straight to the target, but through a bare TCP relay in this process.
#include <benchmark/benchmark.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "sftp/link.hpp"
#include "ssh/connect.hpp"
#include "support/slow_relay.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string("set ") + name + " (run through bench/ssh_jump_upload.sh)");
  return v;
}

std::uint16_t target_port() { return static_cast<std::uint16_t>(std::stoi(env("BV_JUMP_TARGET_PORT"))); }

ssh::SshTarget target(bool via_jump, std::uint16_t port = target_port()) {
  ssh::SshTarget t("127.0.0.1", port, env("BV_JUMP_USER"), "password", env("BV_JUMP_PASSWORD"));
  if (via_jump)
    t.jump = std::make_unique<ssh::SshTarget>("127.0.0.1", static_cast<std::uint16_t>(std::stoi(env("BV_JUMP_PORT"))),
                                              env("BV_JUMP_USER"), "password", env("BV_JUMP_PASSWORD"));
  return t;
}

void upload_once(const ssh::SshHandle& h, const std::string& block, std::size_t total) {
  ssh_session s = h.target->get();
  auto ch = h.channel_open_session_blocking();
  if (!ch) throw std::runtime_error(ch.error().message);
  ssh_channel c = *ch;
  ssh_set_blocking(s, 1);
  if (ssh_channel_request_exec(c, "cat > /dev/null") != SSH_OK) throw std::runtime_error(ssh_get_error(s));
  for (std::size_t sent = 0; sent < total;) {
    auto n = static_cast<uint32_t>(std::min(block.size(), total - sent));
    int w = ssh_channel_write(c, block.data(), n);
    if (w <= 0) throw std::runtime_error(ssh_get_error(s));
    sent += static_cast<std::size_t>(w);
  }
  ssh_channel_send_eof(c);
  // The remote cat has taken every byte once it exits and the channel closes.
  char sink[256];
  while (ssh_channel_read_timeout(c, sink, sizeof sink, 0, 30000) > 0) {
  }
  ssh_channel_close(c);
  ssh_channel_free(c);
  ssh_set_blocking(s, 0);
}

void Upload(benchmark::State& state, bool via_jump, bool via_relay = false) {
  const std::size_t total = std::size_t(std::stoul(env("BV_JUMP_MB"))) << 20;
  const std::filesystem::path pins = env("BV_JUMP_PINS");
  util::CancelFlag never{false};
  // A bare relay in front of the target: what one hop costs on its own, with no SSH of its own. A
  // jump host relays as well, and decrypts and encrypts besides.
  std::optional<testsupport::SlowRelay> relay;
  if (via_relay) relay.emplace(target_port(), 0);
  const auto port = relay ? static_cast<std::uint16_t>(relay->port()) : target_port();
  auto h = ssh::connect_blocking(target(via_jump, port), pins, ssh::ConnectLimits{}, never);
  if (!h) throw std::runtime_error(h.error().message);
  const std::string block(256 * 1024, 'u');
  for (auto _ : state) upload_once(*h, block, total);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void SftpUpload(benchmark::State& state, bool via_jump) {
  const std::size_t total = std::size_t(std::stoul(env("BV_JUMP_MB"))) << 20;
  const std::filesystem::path pins = env("BV_JUMP_PINS");
  util::CancelFlag never{false};
  auto c = sftp::open_sftp_blocking(target(via_jump), pins, ssh::ConnectLimits{}, never);
  if (!c) throw std::runtime_error(c.error().message);
  const std::string path = env("BV_JUMP_SFTP_DIR") + (via_jump ? "/via-jump.bin" : "/direct.bin");
  for (auto _ : state) {
    auto h = (*c)->open(path, sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    if (!h) throw std::runtime_error(h.error().text);
    std::size_t left = total;
    auto n = (*c)->write_all(
        **h,
        [&](char* b, std::size_t len) -> sftp::CResult<std::size_t> {
          const std::size_t take = std::min(len, left);
          std::memset(b, 'u', take);
          left -= take;
          return take;
        },
        total);
    if (!n) throw std::runtime_error(n.error().text);
    if (auto cl = (*h)->close(); !cl) throw std::runtime_error(cl.error().text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void Direct(benchmark::State& state) { Upload(state, false); }
void ViaJump(benchmark::State& state) { Upload(state, true); }
void DirectThroughRelay(benchmark::State& state) { Upload(state, false, true); }
void SftpDirect(benchmark::State& state) { SftpUpload(state, false); }
void SftpViaJump(benchmark::State& state) { SftpUpload(state, true); }

// BV_JUMP_ITERATIONS uploads per benchmark (default 3): the script's rounds run one each, so that
// ours and OpenSSH's take turns on the shared machine.
int iterations() {
  const char* v = std::getenv("BV_JUMP_ITERATIONS");
  return v ? std::max(1, std::atoi(v)) : 3;
}

BENCHMARK(Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());
BENCHMARK(ViaJump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());
BENCHMARK(DirectThroughRelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());
BENCHMARK(SftpDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());
BENCHMARK(SftpViaJump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());

}  // namespace

BENCHMARK_MAIN();
