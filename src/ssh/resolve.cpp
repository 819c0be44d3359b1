/*
 * Turns a server id into connect data by following ids through the records. ssh_target finds the
 * server and its optional jump server, then passes each to resolve_direct_target, which picks the
 * SSH access method, its bound authentication and the secret, and ends in resolve. The first
 * failure stops the chain and is returned. target_records follows the same links but reports
 * nothing, so a missing record only shows up when ssh_target runs on the copies.
 */
#include "ssh/resolve.hpp"

#include "vault/vault.hpp"

namespace ssh {

SecretLookup vault_secrets() {
  return [](std::string_view key) { return vault::get_secret(key); };
}

util::Result<SshTarget> resolve(const models::Server& server, std::string kind, std::string user,
                                std::string secret) {
  BV_TRY_VOID(models::check_ssh_kind(kind));
  const auto* m = models::first_method(server.access, "ssh");
  if (!m) return util::fail("server has no SSH access method");
  return SshTarget(server.host, m->port, std::move(user), std::move(kind), std::move(secret));
}

util::Result<SshTarget> resolve_direct_target(const std::vector<models::Authentication>& auths,
                                              const models::Server& server, const SecretLookup& secrets) {
  const auto* m = models::first_method(server.access, "ssh");
  if (!m) return util::fail("server has no SSH access method");
  if (!m->auth_id) return util::fail("no authentication bound to this server's SSH access");
  const models::Authentication* cred = nullptr;
  for (const auto& a : auths)
    if (a.id == *m->auth_id) {
      cred = &a;
      break;
    }
  // Checked before the secret lookup, so a dangling auth_id fails without a keychain request.
  if (!cred) return util::fail("bound authentication not found");
  auto secret = secrets(*m->auth_id);
  if (!secret) return util::fail(secret.error());
  // The credential's hint serves as the login user.
  return resolve(server, cred->kind, cred->hint, std::move(*secret));
}

util::Result<std::pair<SshTarget, std::string>> ssh_target(const std::vector<models::Server>& servers,
                                                           const std::vector<models::Authentication>& auths,
                                                           std::string_view server_id,
                                                           const SecretLookup& secrets) {
  const auto* server = models::find_server(servers, server_id);
  if (!server) return util::fail("server not found");
  const models::Server* jump = nullptr;
  if (server->jump_server_id) {
    // Must precede the nested check: a server that names itself also has a jump_server_id, and
    // would be reported as nested.
    if (*server->jump_server_id == server->id)
      return util::fail("jump host cycle detected: a server cannot jump through itself");
    jump = models::find_server(servers, *server->jump_server_id);
    if (!jump) return util::fail("jump server not found \u2014 was it removed?");
    if (jump->jump_server_id)
      return util::fail(
          "nested jump hosts are not supported \u2014 the selected jump server itself has a jump host "
          "configured");
  }
  // Both jump checks are done by now, so a bad jump setup costs no secret lookup.
  auto target = resolve_direct_target(auths, *server, secrets);
  if (!target) return util::fail(target.error());
  if (jump) {
    auto jt = resolve_direct_target(auths, *jump, secrets);
    if (!jt) return util::fail(jt.error());
    target->jump = std::make_unique<SshTarget>(std::move(*jt));
  }
  return std::make_pair(std::move(*target), server->name);
}

TargetRecords target_records(const std::vector<models::Server>& servers,
                             const std::vector<models::Authentication>& auths, std::string_view server_id,
                             std::string_view protocol) {
  TargetRecords out;
  const auto* server = models::find_server(servers, server_id);
  if (!server) return out;
  out.servers.push_back(*server);
  // A self-jump adds no second copy; the server's own record still carries the id, so ssh_target
  // can report the cycle.
  if (server->jump_server_id && *server->jump_server_id != server->id)
    if (const auto* jump = models::find_server(servers, *server->jump_server_id))
      out.servers.push_back(*jump);
  for (const auto& s : out.servers)
    if (const auto* m = models::first_method(s.access, protocol); m && m->auth_id)
      for (const auto& a : auths)
        if (a.id == *m->auth_id) {
          // If both servers name the same authentication it is copied twice, which is harmless
          // because the lookup by id stops at the first match.
          out.auths.push_back(a);
          break;
        }
  return out;
}

}  // namespace ssh
