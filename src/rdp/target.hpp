#pragma once
// A server's inventory record to an RDP connect target, and to the host and port its certificate
// pin is kept under. Both run while the caller holds the store lock and only read.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/authentication.hpp"
#include "models/server.hpp"
#include "rdp/session.hpp"
#include "ssh/resolve.hpp"
#include "util/result.hpp"

namespace rdp {

// The server's host and its first "rdp" access method's port, user, password and optional domain
// (a credential hint "DOMAIN\user" gives both). Fails with "server not found", "server has no RDP
// access method", "no authentication bound to this server's RDP access", "bound authentication not
// found" or the secret read's own text.
util::Result<Target> rdp_target(const std::vector<models::Server>& servers,
                                const std::vector<models::Authentication>& auths, std::string_view server_id,
                                const ssh::SecretLookup& secrets);

// The host and port of the server's certificate pin: "server not found" or "no RDP access".
util::Result<std::pair<std::string, std::uint16_t>> rdp_endpoint(const std::vector<models::Server>& servers,
                                                                 std::string_view server_id);

}  // namespace rdp
