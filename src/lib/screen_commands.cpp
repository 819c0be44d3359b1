// Wires the VNC and RDP screen bodies and the RDP certificate pin commands into the core's gated
// command table. The access gate has already admitted each call: server grants for the openers and
// pin commands, session ownership for the input and close commands.
#include "lib/screen_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "known_hosts/known_hosts.hpp"
#include "lib/session_open.hpp"
#include "rdp/pins.hpp"
#include "rdp/target.hpp"
#include "ssh/resolve.hpp"
#include "vnc/screens.hpp"
#include "vnc/target.hpp"

namespace lib {
namespace {

using util::Task;

// Finds the server's RDP host and port under the store lock and runs one pin operation of the RDP
// module while the lock is still held (store lock, then the module's own locks). The pin module
// takes blocking locks and touches the pin file, so it runs on the blocking pool.
template <class Op>
Task<CommandResult> with_rdp_endpoint(AppState& st, const std::string& server_id, Op op) {
  auto g = co_await st.store_lock.lock();
  BV_CO_TRY(endpoint, rdp::rdp_endpoint(st.store->servers, server_id));
  const std::string& host = endpoint.first;
  const std::uint16_t port = endpoint.second;
  co_return co_await util::blocking([&op, &host, port] { return op(host, port); });
}

// A screen's target: the server and the credential its `protocol` access names copied under the
// store lock, the secret read once the lock is released.
template <class Resolve>
auto screen_target(AppState& st, const std::string& server_id, std::string_view protocol, Resolve resolve) {
  return resolve_outside_lock(
      st,
      [&server_id, protocol](const Store& store) {
        return ssh::target_records(store.servers, store.auths, server_id, protocol);
      },
      [&st, resolve](const ssh::TargetRecords& r) { return resolve(r, st.server_secrets); });
}

}  // namespace

void register_screen_commands(AppState& state, std::shared_ptr<util::AppHandle> app,
                              const AddCommandFn& add) {
  AppState* st = &state;
  state.screens = std::make_shared<ScreenSessions>();
  // The RDP pin file sits in the data directory beside the SSH one; FreeRDP's private folder sits
  // beside the pin file.
  rdp::set_pin_path(state.data_dir / "rdp-known-hosts.json");
  // Sign-in changes close every screen: VNC first, then RDP.
  if (state.sessions) {
    state.sessions->add_kind(vnc::session_kind(state.screens->vnc));
    state.sessions->add_kind(rdp::session_kind(state.screens->rdp));
  }

  // ------------------------------------------------------------------ VNC
  add("open_vnc", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_CO_TRY(opening, co_await begin_open(*st, server_id));
    BV_CO_TRY(target,
              co_await screen_target(*st, server_id, models::kProtocolVnc,
                                     [&](const ssh::TargetRecords& r, const ssh::SecretLookup& secrets) {
                                       return vnc::vnc_target(r.servers, server_id, secrets);
                                     }));
    auto tunnel = co_await ssh_target_outside_lock(*st, server_id);
    // Without an SSH method the desktop would travel in the clear: no fall-back to a direct connection.
    if (!tunnel) co_return util::fail(vnc::kTunnelRequired);
    vnc::OpenRequest request;
    request.owner_user_id = opening.user.id;
    request.server_id = server_id;
    request.vnc_port = target.port;
    request.password = std::move(target.password);
    request.ssh = std::move(tunnel->first);
    request.ssh_pin_path = known_hosts::default_path();
    auto opened = co_await vnc::open_screen(app, st->screens->vnc, *st->sessions, std::move(request));
    if (!opened) {
      if (opened.error().handshake) log_open_failure(app, "VNC", opening, opened.error().message);
      co_return util::fail(std::move(opened.error().message));
    }
    co_return Json(*opened);
  });
  add("vnc_pointer", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(x, std::uint16_t, "x");
    BV_ARG(y, std::uint16_t, "y");
    BV_ARG(buttons, std::uint8_t, "buttons");
    co_await vnc::vnc_pointer(st->screens->vnc, id, x, y, buttons);
    co_return Json(nullptr);
  });
  add("vnc_key", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(keysym, std::uint32_t, "keysym");
    BV_ARG(down, bool, "down");
    co_await vnc::vnc_key(st->screens->vnc, id, keysym, down);
    co_return Json(nullptr);
  });
  add("close_vnc", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    // The registry entry goes first, and its lock is released before the VNC map's is taken.
    co_await st->sessions->forget(id);
    co_await vnc::close_vnc(st->screens->vnc, id);
    co_return Json(nullptr);
  });

  // ------------------------------------------------------------------ RDP
  add("open_rdp", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_OPT_ARG(width, std::uint16_t, "width");
    BV_OPT_ARG(height, std::uint16_t, "height");
    BV_CO_TRY(opening, co_await begin_open(*st, server_id));
    BV_CO_TRY(target,
              co_await screen_target(*st, server_id, models::kProtocolRdp,
                                     [&](const ssh::TargetRecords& r, const ssh::SecretLookup& secrets) {
                                       return rdp::rdp_target(r.servers, r.auths, server_id, secrets);
                                     }));
    auto id = rdp::new_session_id();
    auto sender = co_await rdp::open_rdp(app, id, std::move(target), width, height);
    if (!sender) {
      log_open_failure(app, "RDP", opening, sender.error().message);
      co_return util::fail(std::move(sender).error());
    }
    co_await st->screens->rdp.insert(id, std::move(*sender));
    BV_CO_TRY_VOID(co_await st->sessions->own_connection(id, server_id, opening.user.id));
    co_return Json(id);
  });
  add("rdp_pointer", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(x, std::uint16_t, "x");
    BV_ARG(y, std::uint16_t, "y");
    BV_ARG(buttons, std::uint8_t, "buttons");
    co_await rdp::rdp_pointer(st->screens->rdp, id, x, y, buttons);
    co_return Json(nullptr);
  });
  add("rdp_key", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(scancode, std::uint16_t, "scancode");
    BV_ARG(down, bool, "down");
    co_await rdp::rdp_key(st->screens->rdp, id, scancode, down);
    co_return Json(nullptr);
  });
  add("close_rdp", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    co_await st->sessions->forget(id);
    co_await rdp::close_rdp(st->screens->rdp, id);
    co_return Json(nullptr);
  });

  // ------------------------------------------------------------------ RDP certificate pins
  add("pending_rdp_certificates", [st](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    co_return co_await with_rdp_endpoint(*st, server_id, [](const std::string& host, std::uint16_t port) {
      std::vector<rdp::PendingPin> kept;
      for (auto& p : rdp::list_pending())
        if (p.host == host && p.port == port) kept.push_back(std::move(p));
      return answer(util::Result<std::vector<rdp::PendingPin>>(std::move(kept)));
    });
  });
  add("trust_rdp_certificate", [st](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(fingerprint, std::string, "fingerprint");
    co_return co_await with_rdp_endpoint(*st, server_id,
                                         [&fingerprint](const std::string& host, std::uint16_t port) {
                                           return answer(rdp::trust_pin(host, port, fingerprint));
                                         });
  });
  add("reset_rdp_certificate", [st](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(expected, std::string, "expectedFingerprint");
    co_return co_await with_rdp_endpoint(*st, server_id,
                                         [&expected](const std::string& host, std::uint16_t port) {
                                           return answer(rdp::reset_pin(host, port, expected));
                                         });
  });
}

}  // namespace lib
