/*
 * Builds a server record from user input by moving the supplied values across unchecked, then
 * adding a newly generated id and a fixed starting status.
 */
#include "models/server_input.hpp"

#include <utility>

#include "util/ids.hpp"

namespace models {

Server server_from_input(ServerInput in) {
  Server s;
  s.id = util::new_id(kServerIdPrefix);
  s.name = std::move(in.name);
  s.host = std::move(in.host);
  s.tags = std::move(in.tags);
  s.group = std::move(in.group);
  s.os = std::move(in.os);
  s.source = std::move(in.source);
  s.is_sandbox = in.is_sandbox;
  s.access = std::move(in.access);
  s.metric_source = std::move(in.metric_source);
  s.poll_interval_sec = in.poll_interval_sec;
  s.status = std::string(kServerStatusUnknown);
  s.cloud_provider = std::move(in.cloud_provider);
  s.instance_type = std::move(in.instance_type);
  s.patch_interval_hours = in.patch_interval_hours;
  s.source_integration_id = std::move(in.source_integration_id);
  s.source_vmid = in.source_vmid;
  s.source_node = std::move(in.source_node);
  s.jump_server_id = std::move(in.jump_server_id);
  // ServerInput has no such member, so input cannot claim a team host as its origin; notes
  // likewise keeps its empty default.
  s.from_brevane = false;
  s.db_engine = std::move(in.db_engine);
  return s;
}

}  // namespace models
