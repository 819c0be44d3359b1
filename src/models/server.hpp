#pragma once
// A managed server with its access methods and notes, the partial update that "update_server"
// applies, and the record built for an imported hypervisor guest or container.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/access_method.hpp"
#include "models/hypervisor.hpp"
#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

inline constexpr std::string_view kServerIdPrefix = "srv";
inline constexpr std::string_view kServerStatusUnknown = "unknown";
inline constexpr std::string_view kTeamServerManagedMessage =
    "Team server metadata is managed by its administrator; synchronize or leave the team.";

struct ServerNote {
  std::string id;
  std::string text;
  std::string added_at;  // empty for notes written before the key existed
  std::string updated_at;
  bool operator==(const ServerNote&) const = default;
};

struct Server {
  std::string id;
  std::string name;
  std::string host;
  std::vector<std::string> tags;
  std::optional<std::string> group;  // the one optional key written as null
  std::string os;
  std::string source;
  bool is_sandbox = false;
  std::vector<AccessMethod> access;
  std::string metric_source;
  std::uint32_t poll_interval_sec = 0;
  std::string status;
  std::optional<std::string> cloud_provider;
  std::optional<std::string> instance_type;
  std::optional<std::uint32_t> patch_interval_hours;
  std::optional<std::string> source_integration_id;
  std::optional<std::uint32_t> source_vmid;
  std::optional<std::string> source_node;
  std::optional<std::string> jump_server_id;
  bool from_brevane = false;
  std::optional<std::string> db_engine;
  std::vector<ServerNote> notes;
  bool operator==(const Server&) const = default;
};

// Lays `patch` over the stored record's JSON value and reads the result back. A patch that is not
// an object changes nothing; arrays and nested objects replace whole; null clears an optional key.
// The keys "id" and "fromBrevane" of a patch are ignored: a patch can neither re-identify a server
// nor make a local server look supplied by a team host. A read-back failure is the error and the
// stored record is left to the caller unchanged.
util::Result<Server> merge_server_patch(const Server& stored, const nlohmann::json& patch);

// "running" -> "up", "stopped" -> "down", anything else "unknown".
std::string status_from_power_state(std::string_view power_state);

// The server made for one discovered guest or container. `kind` and `integration_name` are those of
// the integration it came from ("unknown" when it is gone); `config` its settings.
Server build_imported_server(const DiscoveredVm& vm, std::string_view kind, std::string_view integration_name,
                             const std::map<std::string, std::string>& config);

// Removes every server with `id` and clears "jumpServerId" on the others that name it. Returns how
// many servers were removed.
std::size_t remove_server_by_id(std::vector<Server>& servers, std::string_view id);

// The server with this id in the inventory, or null.
const Server* find_server(const std::vector<Server>& servers, std::string_view id);

}  // namespace models

template <>
struct rec::Describe<models::ServerNote> {
  using T = models::ServerNote;
  static constexpr std::string_view name = "ServerNote";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("text", &T::text),
                  rec::field("addedAt", &T::added_at, rec::defaulted), rec::field("updatedAt", &T::updated_at));
};

template <>
struct rec::Describe<models::Server> {
  using T = models::Server;
  static constexpr std::string_view name = "Server";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("name", &T::name), rec::field("host", &T::host),
      rec::field("tags", &T::tags), rec::field("group", &T::group), rec::field("os", &T::os),
      rec::field("source", &T::source), rec::field("isSandbox", &T::is_sandbox), rec::field("access", &T::access),
      rec::field("metricSource", &T::metric_source), rec::field("pollIntervalSec", &T::poll_interval_sec),
      rec::field("status", &T::status),
      rec::field("cloudProvider", &T::cloud_provider, rec::defaulted, rec::skip_none),
      rec::field("instanceType", &T::instance_type, rec::defaulted, rec::skip_none),
      rec::field("patchIntervalHours", &T::patch_interval_hours, rec::defaulted, rec::skip_none),
      rec::field("sourceIntegrationId", &T::source_integration_id, rec::defaulted, rec::skip_none),
      rec::field("sourceVmid", &T::source_vmid, rec::defaulted, rec::skip_none),
      rec::field("sourceNode", &T::source_node, rec::defaulted, rec::skip_none),
      rec::field("jumpServerId", &T::jump_server_id, rec::defaulted, rec::skip_none),
      rec::field("fromBrevane", &T::from_brevane, rec::defaulted, rec::skip_false),
      rec::field("dbEngine", &T::db_engine, rec::defaulted, rec::skip_none),
      rec::field("notes", &T::notes, rec::defaulted, rec::skip_empty));
};
