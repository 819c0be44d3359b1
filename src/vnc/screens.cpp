#include "vnc/screens.hpp"

#include "ssh/connect.hpp"
#include "vnc/tunnel.hpp"

namespace vnc {

util::Task<std::expected<std::string, OpenFailure>> open_screen(std::shared_ptr<util::AppHandle> app,
                                                                VncSessions& screens, session::Sessions& registry,
                                                                OpenRequest request) {
  auto id = new_session_id();
  // The tunnel carries the screen's pixels.
  auto handle = co_await ssh::connect(request.ssh, request.ssh_pin_path, ssh::ConnectLimits{.bulk = true});
  if (!handle) co_return std::unexpected(OpenFailure{handle.error().message, false});
  auto port = request.vnc_port;
  // The tunnel request waits for the server's answer without a limit: off the io threads.
  auto shared_handle = std::make_shared<ssh::SshHandle>(std::move(*handle));
  ssh::SshHandle* raw = shared_handle.get();
  auto stream = co_await util::blocking([raw, port] { return open_tunnel_blocking(std::move(*raw), port); });
  if (!stream) co_return std::unexpected(OpenFailure{stream.error().message, false});
  auto sender = co_await open_vnc(app, id, std::move(*stream), request.password.value_or(""), nullptr);
  if (!sender) co_return std::unexpected(OpenFailure{sender.error().message, true});
  co_await screens.insert(id, std::move(*sender));
  auto owned = co_await registry.own_connection(id, request.server_id, request.owner_user_id);
  if (!owned) co_return std::unexpected(OpenFailure{owned.error().message, false});
  co_return id;
}

session::SessionKind session_kind(VncSessions& screens) {
  session::SessionKind kind;
  kind.name = "vnc";
  kind.drop_one = [&screens](const std::string& id) -> util::Task<void> {
    auto s = co_await screens.remove(id);
    if (s) s->try_send(VncInput{VncInput::Close{}});
  };
  kind.drop_all = [&screens]() -> util::Task<void> {
    auto all = co_await screens.take_all();
    for (auto& s : all) s.try_send(VncInput{VncInput::Close{}});
    // Releasing the last sending ends closes the queues, which ends every task even when full.
  };
  return kind;
}

}  // namespace vnc
