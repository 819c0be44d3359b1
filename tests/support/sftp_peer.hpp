#pragma once
// A real sshd with its SFTP subsystem, a scratch folder of the test user's own on it, and a small
// application state for the file operations (signed-in user, roles, access answers).
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sftp/host.hpp"
#include "support/memory_host.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/runtime.hpp"

namespace testsupport {

class SftpPeer {
 public:
  SftpPeer();
  ~SftpPeer();
  SftpPeer(const SftpPeer&) = delete;
  SftpPeer& operator=(const SftpPeer&) = delete;

  SshdFixture& sshd() { return *sshd_; }
  // Key login as the test user; the host key is pinned on first use like every SSH connection.
  ssh::SshTarget target() const;
  // An empty folder on the server owned by the test user, removed with the peer.
  const std::string& root() const { return root_; }
  // Kills the listening sshd and every per-connection process it forked, so live transfers drop.
  void kill_everything();

 private:
  std::unique_ptr<SshdFixture> sshd_;
  std::string root_;
};

// The application state as the file operations see it.
class MemoryFileHost : public sftp::FileHost {
 public:
  explicit MemoryFileHost(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  util::Task<sftp::SignedIn> lock_signed_in() override;
  util::Task<std::optional<std::string>> user_role(std::string user_id) override;
  util::Task<util::Result<>> authorize(std::string user_id, std::string command, std::string server_id) override;
  util::Task<util::Result<ssh::SshTarget>> ssh_target(std::string server_id) override;
  util::Result<std::filesystem::path> data_dir() override { return data_dir_; }
  std::filesystem::path pin_path() override { return data_dir_ / "known-hosts.json"; }

  // Set up before the operations run (not under the lock).
  std::optional<std::string> signed_in;
  std::map<std::string, std::string> roles;      // user id -> role
  std::map<std::string, ssh::SshTarget> servers;  // server id -> target
  std::optional<std::string> refusal;            // when set, authorize refuses with it
  std::atomic<int> connects{0};                  // ssh_target calls, one per new connection
  util::AsyncMutex user_lock;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace testsupport
