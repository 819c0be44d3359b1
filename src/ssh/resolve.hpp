#pragma once
// A server's inventory record to its SSH connect target (with its optional jump host).
// The resolvers run while the caller holds the store lock and only read.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/authentication.hpp"
#include "models/server.hpp"
#include "ssh/target.hpp"
#include "util/result.hpp"

namespace ssh {

// Reads a credential's secret by its key (the vault in production, a map in tests).
using SecretLookup = std::function<util::Result<std::string>(std::string_view key)>;

// The production lookup: the keychain vault.
SecretLookup vault_secrets();

util::Result<SshTarget> resolve(const models::Server& server, std::string kind, std::string user, std::string secret);
util::Result<SshTarget> resolve_direct_target(const std::vector<models::Authentication>& auths,
                                              const models::Server& server, const SecretLookup& secrets);
// The target and a copy of the server's name.
util::Result<std::pair<SshTarget, std::string>> ssh_target(const std::vector<models::Server>& servers,
                                                           const std::vector<models::Authentication>& auths,
                                                           std::string_view server_id, const SecretLookup& secrets);

}  // namespace ssh
