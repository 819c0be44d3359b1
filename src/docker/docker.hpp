#pragma once
// Containers through the local "docker" program: reading a container listing into discovered
// guests. The command line itself is platform::docker_cmd and the exec shell with its output relay
// is ssh::open_container_terminal; both are shared, not repeated here.
#include <string>
#include <string_view>
#include <vector>

#include "models/hypervisor.hpp"
#include "platform/docker_cli.hpp"

namespace docker {

using platform::docker_cmd;

// One guest per line of `docker ps -a --format '{{json .}}'`, in line order; lines that are not
// JSON objects or have neither "Names" nor "ID" are skipped.
std::vector<models::DiscoveredVm> parse_ps(std::string_view listing, std::string_view integration_id);

}  // namespace docker
