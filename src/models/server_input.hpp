#pragma once
// What a user supplies to add one server ("add_server" argument "input"), and the server made
// from it. Values are stored as given: blank names, unknown labels and dangling ids are kept and
// only matter when the server is used.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/access_method.hpp"
#include "models/server.hpp"
#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

struct ServerInput {
  std::string name;
  std::string host;
  std::vector<std::string> tags;
  std::optional<std::string> group;
  std::string os;
  std::string source;
  bool is_sandbox = false;
  std::vector<AccessMethod> access;
  std::string metric_source;
  std::uint32_t poll_interval_sec = 0;
  std::optional<std::string> cloud_provider;
  std::optional<std::string> instance_type;
  std::optional<std::uint32_t> patch_interval_hours;
  std::optional<std::string> source_integration_id;
  std::optional<std::uint32_t> source_vmid;
  std::optional<std::string> source_node;
  std::optional<std::string> jump_server_id;
  std::optional<std::string> db_engine;
  bool operator==(const ServerInput&) const = default;
};

// The new server: a fresh "srv" id, every input key copied, status "unknown", not from a team
// host, no notes.
Server server_from_input(ServerInput input);

}  // namespace models

template <>
struct rec::Describe<models::ServerInput> {
  using T = models::ServerInput;
  static constexpr std::string_view name = "ServerInput";
  static constexpr auto fields = rec::fields(
      rec::field("name", &T::name), rec::field("host", &T::host), rec::field("tags", &T::tags, rec::defaulted),
      rec::field("group", &T::group), rec::field("os", &T::os), rec::field("source", &T::source),
      rec::field("isSandbox", &T::is_sandbox, rec::defaulted), rec::field("access", &T::access, rec::defaulted),
      rec::field("metricSource", &T::metric_source), rec::field("pollIntervalSec", &T::poll_interval_sec),
      rec::field("cloudProvider", &T::cloud_provider, rec::defaulted, rec::skip_none),
      rec::field("instanceType", &T::instance_type, rec::defaulted, rec::skip_none),
      rec::field("patchIntervalHours", &T::patch_interval_hours, rec::defaulted, rec::skip_none),
      rec::field("sourceIntegrationId", &T::source_integration_id, rec::defaulted, rec::skip_none),
      rec::field("sourceVmid", &T::source_vmid, rec::defaulted, rec::skip_none),
      rec::field("sourceNode", &T::source_node, rec::defaulted, rec::skip_none),
      rec::field("jumpServerId", &T::jump_server_id, rec::defaulted, rec::skip_none),
      rec::field("dbEngine", &T::db_engine, rec::defaulted, rec::skip_none));
};
