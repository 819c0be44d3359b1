#include "support/sftp_peer.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "util/ids.hpp"

namespace testsupport {

namespace {

std::vector<int> children_of(int pid) {
  std::vector<int> out;
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int c;
  while (f >> c) out.push_back(c);
  return out;
}

void kill_tree(int pid) {
  // Children are listed before their parent dies; afterwards they are handed to another parent and
  // could not be found from here.
  for (int c : children_of(pid)) kill_tree(c);
  ::kill(pid, SIGKILL);
}

}  // namespace

SftpPeer::SftpPeer() : sshd_(std::make_unique<SshdFixture>()) {
  root_ = std::string("/home/") + SshdFixture::kUser + "/bv-files-" + util::new_uuid();
  if (run_shell("mkdir -p '" + root_ + "' && chown " + SshdFixture::kUser + " '" + root_ + "'") != 0)
    throw std::runtime_error("could not prepare the remote scratch folder");
}

SftpPeer::~SftpPeer() {
  sshd_.reset();
  run_shell("rm -rf '" + root_ + "'");
}

ssh::SshTarget SftpPeer::target() const {
  return ssh::SshTarget(sshd_->host(), std::uint16_t(sshd_->port()), SshdFixture::kUser, "ssh-key",
                        sshd_->user_private_key());
}

void SftpPeer::kill_everything() {
  std::ifstream f(sshd_->dir() / "sshd.pid");
  int pid = 0;
  if (f >> pid && pid > 0)
    for (int c : children_of(pid)) kill_tree(c);
  // The listener goes last, since the connection processes are found as its children.
  sshd_->kill_server();
}

util::Task<sftp::SignedIn> MemoryFileHost::lock_signed_in() {
  auto g = co_await user_lock.lock();
  // The guard moves into the result, so the user stays locked for as long as the caller keeps it.
  co_return sftp::SignedIn{std::move(g), signed_in};
}

util::Task<std::optional<std::string>> MemoryFileHost::user_role(std::string user_id) {
  auto it = roles.find(user_id);
  if (it == roles.end()) co_return std::nullopt;
  co_return it->second;
}

util::Task<util::Result<>> MemoryFileHost::authorize(std::string user_id, std::string, std::string) {
  // An unknown user gets this error even when refusal is set.
  if (!roles.count(user_id)) co_return util::fail("session account no longer exists");
  if (refusal) co_return util::fail(*refusal);
  co_return util::Result<>{};
}

util::Task<util::Result<ssh::SshTarget>> MemoryFileHost::ssh_target(std::string server_id) {
  auto it = servers.find(server_id);
  if (it == servers.end()) co_return util::fail("server not found");
  // Only lookups that find a server count.
  ++connects;
  co_return it->second.clone();
}

}  // namespace testsupport
