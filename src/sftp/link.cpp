#include "sftp/link.hpp"

#include <poll.h>

#include <chrono>

#include <fmt/format.h>

#include "known_hosts/known_hosts.hpp"
#include "util/ids.hpp"

namespace sftp {

namespace fs = std::filesystem;

util::Result<std::shared_ptr<Client>> open_sftp_blocking(const ssh::SshTarget& target,
                                                         const fs::path& pin_path,
                                                         const ssh::ConnectLimits& limits,
                                                         const util::CancelFlag& cancel) {
  auto h = ssh::connect_blocking(target, pin_path, limits, cancel);
  if (!h) return util::fail(h.error());
  auto ch = h->channel_open_session_blocking();
  if (!ch) return util::fail(ch.error());
  ssh_channel chan = *ch;
  ssh_session s = h->target->get();
  // The request is driven without blocking so that a server that accepted the channel and then
  // went silent fails in bounded time; the client's pump keeps the session non-blocking after.
  ssh_set_blocking(s, 0);
  const auto deadline = std::chrono::steady_clock::now() + Client::kRequestTimeout;
  int rc = ssh_channel_request_subsystem(chan, "sftp");
  while (rc == SSH_AGAIN && std::chrono::steady_clock::now() < deadline && !cancel.load()) {
    pollfd pfd{ssh_get_fd(s), POLLIN, 0};
    (void)h->wait(&pfd, 1, 100);
    rc = ssh_channel_request_subsystem(chan, "sftp");
  }
  if (rc != SSH_OK) {
    std::string e = rc == SSH_AGAIN ? (cancel.load() ? std::string("cancelled") : std::string("Timeout"))
                                    : std::string(ssh_get_error(s));
    ssh_channel_free(chan);
    return util::fail("could not start SFTP on the server: " + e);
  }
  // From here the client frees session and channel; the handle (an emptied connection that still
  // holds the tunnel, and the jump connection) lives exactly as long as the client.
  auto keep = std::make_shared<ssh::SshHandle>(std::move(*h));
  ssh_session owned = keep->target->release();
  auto c = Client::start(owned, chan, keep, Client::kRequestTimeout, keep->jump);
  if (!c) return util::fail("could not start SFTP on the server: " + c.error().text);
  return *c;
}

util::Task<util::Result<std::shared_ptr<Client>>> open_sftp(const ssh::SshTarget& target, fs::path pin_path) {
  auto t = std::make_shared<ssh::SshTarget>(target.clone());
  auto fn = [t, pin_path](const util::CancelFlag& cancel) {
    return open_sftp_blocking(*t, pin_path, ssh::ConnectLimits{}, cancel);
  };
  auto r = co_await util::blocking_cancellable(std::move(fn));
  co_return r;
}

util::Result<std::shared_ptr<Client>> open_sftp(const SshTarget& t) {
  if (t.host_fingerprint.empty()) return util::fail("the server's host key fingerprint is required");
  if (t.passphrase)
    return util::fail("the private key is protected by a passphrase; Brevane needs a key without one");
  ssh::SshTarget target(t.host, t.port, t.user, t.private_key ? "ssh-key" : "password",
                        t.private_key ? *t.private_key : t.password.value_or(""));
  // A pin file of its own holding just this key, removed afterwards.
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / ("bv-pin-" + util::new_uuid());
  if (ec || !fs::create_directory(dir, ec)) return util::fail("could not prepare the host key check");
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(d, e);
    }
  } cleanup{dir};
  const fs::path pins = dir / "known-hosts.json";
  models::KnownHost pin{t.host, t.port, "", t.host_fingerprint, util::now_iso()};
  if (auto s = known_hosts::save(pins, {pin}); !s)
    return util::fail("could not prepare the host key check", s.error().message);
  util::CancelFlag never{false};
  return open_sftp_blocking(target, pins, ssh::ConnectLimits{}, never);
}

}  // namespace sftp
