#pragma once
// A server's inventory record to what a VNC screen needs: the port of its first "vnc" access method
// and the optional password. Runs while the caller holds the store lock and only reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authentication.hpp"
#include "models/server.hpp"
#include "ssh/resolve.hpp"
#include "util/result.hpp"

namespace vnc {

struct VncTarget {
  std::string host;  // the server's host; the tunnel itself always ends at 127.0.0.1 on the server
  std::uint16_t port = 0;
  std::optional<std::string> password;  // none while no credential is bound
};

// "server not found", "server has no VNC access method", or the secret read's own text. The secret
// is read under the bound credential's id; the credential record itself is not consulted.
util::Result<VncTarget> vnc_target(const std::vector<models::Server>& servers, std::string_view server_id,
                                   const ssh::SecretLookup& secrets);

}  // namespace vnc
