#pragma once
// `rclone serve sftp` on 127.0.0.1 for tests: a third SFTP server beside OpenSSH's and Dropbear's,
// written on its own, serving a temporary folder through rclone's file cache ("--vfs-cache-mode
// writes" unless told otherwise), which keeps every written file in a cache of its own and copies
// it to the folder once it is closed. It takes any user name with this fixture's key; the server
// stops with the fixture.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ssh/target.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class RcloneSftpFixture {
 public:
  // Starts rclone; throws std::runtime_error when it cannot.
  explicit RcloneSftpFixture(std::string cache_mode = "writes");
  ~RcloneSftpFixture();
  RcloneSftpFixture(const RcloneSftpFixture&) = delete;
  RcloneSftpFixture& operator=(const RcloneSftpFixture&) = delete;

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  // The folder served; the server calls it "/".
  const std::filesystem::path& root() const { return root_; }
  ssh::SshTarget target() const;
  // The bytes of `name` in the served folder once rclone has written back a file of `size` bytes
  // there, or nothing when it has not within `limit`.
  std::optional<std::string> written_back(const std::string& name, std::size_t size,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string user_key_;
  std::unique_ptr<PeerProcess> server_;
};

}  // namespace testsupport
