#pragma once
// Containers through the local "docker" program: listing a daemon's containers as discovered
// guests. The command line itself is platform::docker_cmd and the exec shell with its output relay
// is ssh::open_container_terminal; both are shared, not repeated here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/hypervisor.hpp"
#include "platform/docker_cli.hpp"
#include "util/runtime.hpp"

namespace docker {

using platform::docker_cmd;

// One guest per line of `docker ps -a --format '{{json .}}'`, in line order; lines that are not
// JSON objects or have neither "Names" nor "ID" are skipped.
std::vector<models::DiscoveredVm> parse_ps(std::string_view listing, std::string_view integration_id);

// Lists every container of the daemon at `host` (the local one when none or empty) with the local
// docker program, within the settings' limit. Cancelling the call ends the program.
util::Task<util::Result<std::vector<models::DiscoveredVm>>> discover_containers(
    std::optional<std::string> host, std::string integration_id, platform::DockerSettings settings = {});

}  // namespace docker
