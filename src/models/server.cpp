/*
 * Edits, imports, finds and removes server records. An edit goes through the record's JSON form
 * and back, while an import derives a new record from a discovered machine and the kind of its
 * integration. Lookup and removal work on a list that the caller owns.
 */
#include "models/server.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "util/ids.hpp"

namespace models {

namespace {
// Keys a patch may not touch: the identity, and the mark of a record supplied by a team host.
bool protected_patch_key(const std::string& key) { return key == "id" || key == "fromBrevane"; }
}  // namespace

util::Result<Server> merge_server_patch(const Server& stored, const nlohmann::json& patch) {
  nlohmann::json merged = rec::to_value(stored);
  if (patch.is_object()) {
    for (const auto& [key, value] : patch.items()) {
      if (protected_patch_key(key)) continue;
      // Replaces the whole value under a top-level key, so a patch with a nested list or object
      // must carry all of it.
      merged[key] = value;
    }
  }
  // Reading the merged JSON back is where a value of the wrong type shows up; the stored record
  // itself is not changed.
  return rec::from_value<Server>(merged);
}

std::string status_from_power_state(std::string_view power_state) {
  if (power_state == "running") return "up";
  if (power_state == "stopped") return "down";
  return std::string(kServerStatusUnknown);
}

Server build_imported_server(const DiscoveredVm& vm, std::string_view kind, std::string_view integration_name,
                             const std::map<std::string, std::string>& config) {
  Server s;
  s.id = util::new_id(kServerIdPrefix);
  s.name = vm.name;
  s.os = vm.os;
  const bool docker = kind == "docker";
  const bool pve = kind == "pve";
  if (docker) {
    auto it = config.find("host");
    s.host = it != config.end() ? it->second : "local";
    s.access.push_back(imported_container_method(vm.name));
  } else {
    // A guest without a known address is still imported, with an empty host.
    s.host = vm.ip.value_or("");
    s.access = imported_guest_methods(s.os);
  }
  if (pve) s.tags = {"pve", std::string(integration_name)};
  else s.tags = {std::string(kind)};
  std::string group(kind);
  // toupper is undefined for negative values, hence the unsigned char; "docker" becomes "DOCKER".
  std::transform(group.begin(), group.end(), group.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  s.group = std::move(group);
  s.source = std::string(kind);
  s.metric_source = pve ? "pve" : docker ? "none" : "ssh-poll";
  s.poll_interval_sec = 15;
  s.status = std::string(kServerStatusUnknown);
  s.is_sandbox = false;
  if (pve) {
    if (!vm.integration_id.empty()) s.source_integration_id = vm.integration_id;
    s.source_vmid = vm.vmid;
    s.source_node = vm.node;
  }
  return s;
}

std::size_t remove_server_by_id(std::vector<Server>& servers, std::string_view id) {
  auto before = servers.size();
  std::erase_if(servers, [&](const Server& s) { return s.id == id; });
  // Servers that reached their host through the removed one lose that link, which would otherwise
  // name a missing id.
  for (auto& s : servers)
    if (s.jump_server_id && *s.jump_server_id == id) s.jump_server_id.reset();
  // Counts removed servers only, not cleared links; 0 means the id was not found.
  return before - servers.size();
}

const Server* find_server(const std::vector<Server>& servers, std::string_view id) {
  // The returned pointer refers into the list and must not be used after the list is changed.
  for (const auto& s : servers)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace models
