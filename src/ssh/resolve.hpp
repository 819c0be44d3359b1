#pragma once
// A server's inventory record to its SSH connect target (with its optional jump host).
// The resolvers only read. They ask the keychain for the secret, which can take long on a busy
// desktop: callers copy the few records a target needs under the store lock (target_records) and
// resolve after releasing it, so the polls of other servers and every other command that needs the
// store do not queue behind a keychain answer.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/access_method.hpp"
#include "models/authentication.hpp"
#include "models/server.hpp"
#include "ssh/target.hpp"
#include "util/result.hpp"

namespace ssh {

// Reads a credential's secret by its key (the vault in production, a map in tests).
using SecretLookup = std::function<util::Result<std::string>(std::string_view key)>;

// The production lookup: the keychain vault.
SecretLookup vault_secrets();

util::Result<SshTarget> resolve(const models::Server& server, std::string kind, std::string user,
                                std::string secret);
util::Result<SshTarget> resolve_direct_target(const std::vector<models::Authentication>& auths,
                                              const models::Server& server, const SecretLookup& secrets);
// The target and a copy of the server's name.
util::Result<std::pair<SshTarget, std::string>> ssh_target(const std::vector<models::Server>& servers,
                                                           const std::vector<models::Authentication>& auths,
                                                           std::string_view server_id,
                                                           const SecretLookup& secrets);

// The records ssh_target reads for one server: the server, its jump server and the authentications
// their SSH access names (or, for a VNC or RDP target, the one their `protocol` access names);
// copies, taken while the store lock is held.
struct TargetRecords {
  std::vector<models::Server> servers;
  std::vector<models::Authentication> auths;
};
TargetRecords target_records(const std::vector<models::Server>& servers,
                             const std::vector<models::Authentication>& auths, std::string_view server_id,
                             std::string_view protocol = models::kProtocolSsh);

}  // namespace ssh
