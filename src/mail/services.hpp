#pragma once
// The mail work the application asks for over the Services it lends: the connection check of the
// mail integration's settings before they are stored. The command of lib/integration_commands.cpp
// reaches it through pve_management::Services::verify_mail.
#include <chrono>
#include <memory>

#include "models/integration.hpp"
#include "store/store.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace mail {

// How long the mail server may take to accept a connection check.
inline constexpr std::chrono::seconds kCheckLimit{15};

// What the operations reach of the running application.
struct Services {
  util::AsyncMutex& store_lock;
  const std::shared_ptr<Store>& store;  // read only under store_lock
  const util::Endpoints& endpoints;
};

// The connection check of the mail settings of `req`. Without a password in the request the stored
// one is used, but only for the host, port and user it was saved for.
util::Task<util::Result<void>> verify_integration(Services s, models::ConnectRequest req);

}  // namespace mail
