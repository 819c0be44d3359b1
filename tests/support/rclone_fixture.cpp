/*
 * Runs an SFTP server as a child process and lets a test see when uploaded bytes have reached the
 * disk. The constructor makes the folder and two key pairs, then tries ports until one listens.
 * target() hands out that address with the private key read there, while written_back() polls the
 * folder itself and never asks the server.
 */
#include "support/rclone_fixture.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "support/sshd_fixture.hpp"

namespace testsupport {

namespace fs = std::filesystem;

RcloneSftpFixture::RcloneSftpFixture(std::string cache_mode) : dir_("rclone"), root_(dir_ / "root") {
  fs::create_directories(root_);
  const std::string q = "'";
  const fs::path host_key = dir_ / "host_key", user_key = dir_ / "user_key";
  for (const fs::path& k : {host_key, user_key})
    if (run_shell("ssh-keygen -q -t ed25519 -N '' -f " + q + k.string() + q) != 0)
      throw std::runtime_error("ssh-keygen failed");
  user_key_ = read_file(user_key);
  const std::string log = (dir_ / "rclone.log").string();
  // A port picked as free can be taken by another test's server before rclone binds it: rclone
  // then exits and the next port is tried; only a listener rclone itself holds counts.
  for (int attempt = 0; attempt < 5 && !server_; ++attempt) {
    port_ = free_port();
    // exec makes rclone take the shell's place, so the process held here is rclone itself and not
    // a parent of it. 2>> appends, so the log read for the exception holds the errors of earlier
    // attempts too.
    server_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec rclone serve sftp '" + root_.string() + "' --config /dev/null --addr " + host_ + ":" +
            std::to_string(port_) + " --key '" + host_key.string() + "' --authorized-keys '" +
            user_key.string() + ".pub' --vfs-cache-mode " + cache_mode +
            " --vfs-write-back 0s --cache-dir '" + (dir_ / "cache").string() + "' 2>>'" + log + "'"});
    if (!wait_for_own_port(*server_, port_, std::chrono::seconds(30))) server_.reset();
  }
  if (!server_) throw std::runtime_error("rclone did not start listening: " + read_file(log));
}

RcloneSftpFixture::~RcloneSftpFixture() = default;

ssh::SshTarget RcloneSftpFixture::target() const {
  return ssh::SshTarget(host_, std::uint16_t(port_), "bvtest", "ssh-key", user_key_);
}

std::optional<std::string> RcloneSftpFixture::written_back(const std::string& name, std::size_t size,
                                                           std::chrono::milliseconds limit) const {
  const fs::path p = root_ / name;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    // With ec given, a file that is not there yet is just a failed look, not an exception. The
    // look comes before the deadline check, so even a zero limit gets one.
    if (fs::file_size(p, ec) == size && !ec) return read_file(p);
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testsupport
