#pragma once
// Terminals into a container through the local "docker" program ("exec -i NAME /bin/sh"): no
// pseudo-terminal, output relayed per read as "term://data".
#include <memory>
#include <optional>
#include <string>

#include "models/server.hpp"
#include "platform/docker_cli.hpp"
#include "session/sessions.hpp"
#include "util/app_handle.hpp"

namespace ssh {

struct ContainerTarget {
  std::string container;
  std::optional<std::string> address;  // none: the local daemon
};

// The first "docker" access method decides: with a container name the terminal is a container
// shell; without one, SSH (later "docker" methods are not looked at).
std::optional<ContainerTarget> container_for(const models::Server& server);

util::Task<util::Result<std::string>> open_container_terminal(ContainerTarget target, std::string server_id,
                                                              std::string owner_user_id,
                                                              std::shared_ptr<util::AppHandle> app,
                                                              session::Sessions& sessions,
                                                              std::string path_prefix = platform::kDockerPathPrefix);

}  // namespace ssh
