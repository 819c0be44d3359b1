#pragma once
// The integration records over pve_management::Services: listing, connecting (after the kind's
// connection check, the secret kept in the vault) and disconnecting. A Proxmox VE record is
// changed under its operation lock and its cached inventory is dropped after the change.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "pve_management/services.hpp"

namespace pve_management {

// The records as the page lists them; a Proxmox VE record whose key file is not on this machine
// (as after restoring a backup made on another) carries that path as "keyMissing", so the page
// can ask for the file.
util::Task<util::Result<nlohmann::json>> list_integrations(Services& s);

// "connect_integration": a new Proxmox VE record unless the settings name one, else the kind's
// record changed to connected.
util::Task<util::Result<models::Integration>> connect_integration(Services& s, std::string kind,
                                                                  std::map<std::string, std::string> config);

// "disconnect_integration": a Proxmox VE record is removed with its secret; any other is marked
// disconnected.
util::Task<util::Result<void>> disconnect_integration(Services& s, std::string id);

}  // namespace pve_management
