#pragma once
// Pure rules of the Proxmox VE host work: node names, the inventory check, the target identity of
// an integration's connection settings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace pve_management {

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", and neither "." nor "..".
bool valid_node(std::string_view node);

// An inventory reply counts only with exit status 0 and a JSON array as output.
util::Result<void> validate_inventory_output(std::string_view output,
                                             std::optional<std::uint32_t> exit_status);

// SHA-256 (64 lowercase hex digits) over the connection fields of a Proxmox VE config: a task or a
// stored password belongs to the host these fields name, never to another one.
std::string target_identity(const std::map<std::string, std::string>& config);

}  // namespace pve_management
