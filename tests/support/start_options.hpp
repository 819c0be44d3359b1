#pragma once
// Start options for a core in a test: its own data directory, and no organisation sync towards the
// maker's service (a registered user with an organisation name would otherwise reach the internet).
#include <string>

#include "lib/core_host.hpp"

namespace testsupport {

inline lib::StartOptions offline_start(std::string data_dir) {
  lib::StartOptions o;
  o.data_dir = std::move(data_dir);
  o.endpoints.maker_service.clear();
  return o;
}

}  // namespace testsupport
