/*
 * Finds a server by id, takes its first VNC access method and reads the password through the
 * caller's lookup.
 */
#include "vnc/target.hpp"

namespace vnc {

util::Result<VncTarget> vnc_target(const std::vector<models::Server>& servers, std::string_view server_id,
                                   const ssh::SecretLookup& secrets) {
  const models::Server* server = models::find_server(servers, server_id);
  if (!server) return util::fail("server not found");
  const auto* m = models::first_method(server->access, models::kProtocolVnc);
  if (!m) return util::fail("server has no VNC access method");
  VncTarget t{server->host, m->port, std::nullopt};
  if (m->auth_id) {
    auto secret = secrets(*m->auth_id);
    // A failed read fails the whole call, so an unset password means that no credential id was
    // bound.
    if (!secret) return util::fail(std::move(secret).error());
    t.password = std::move(*secret);
  }
  return t;
}

}  // namespace vnc
