/*
 * Resolves a server id to what an RDP connection needs by walking from the server record to its
 * first RDP access method and on to the credential that method names. The secret is read last, so
 * a broken inventory link fails before the lookup is called. Both functions choose the method the
 * same way, which keeps the pin's port equal to the port connected to.
 */
#include "rdp/target.hpp"

namespace rdp {

util::Result<Target> rdp_target(const std::vector<models::Server>& servers,
                                const std::vector<models::Authentication>& auths, std::string_view server_id,
                                const ssh::SecretLookup& secrets) {
  const auto* server = models::find_server(servers, server_id);
  if (!server) return util::fail("server not found");
  const auto* m = models::first_method(server->access, models::kProtocolRdp);
  if (!m) return util::fail("server has no RDP access method");
  if (!m->auth_id) return util::fail("no authentication bound to this server's RDP access");
  const models::Authentication* cred = nullptr;
  for (const auto& a : auths)
    if (a.id == *m->auth_id) {
      cred = &a;
      break;
    }
  if (!cred) return util::fail("bound authentication not found");
  auto secret = secrets(cred->id);
  if (!secret) return util::fail(std::move(secret).error());
  auto account = models::split_windows_account(cred->hint);
  return Target{server->host, m->port, std::move(account.user), std::move(*secret),
                std::move(account.domain)};
}

util::Result<std::pair<std::string, std::uint16_t>> rdp_endpoint(const std::vector<models::Server>& servers,
                                                                 std::string_view server_id) {
  const auto* server = models::find_server(servers, server_id);
  if (!server) return util::fail("server not found");
  const auto* m = models::first_method(server->access, models::kProtocolRdp);
  // No credential is looked at here, so a server without a bound authentication still has an
  // endpoint.
  if (!m) return util::fail("no RDP access");
  return std::make_pair(server->host, m->port);
}

}  // namespace rdp
