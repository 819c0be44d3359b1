#pragma once
// The managed application state: every shared in-memory member of the core, each behind its own
// asynchronous lock (or fixed at start), so that slow work on one member never blocks the others.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cloudflare/firewall.hpp"
#include "cloudflare/records.hpp"
#include "invoke_access.hpp"
#include "lib/bulk_runs.hpp"
#include "lib/server_listings.hpp"
#include "platform/docker_cli.hpp"
#include "poll/kept.hpp"
#include "pve/pve.hpp"
#include "pve_management/services.hpp"
#include "session/sessions.hpp"
#include "sign_in/services.hpp"
#include "ssh/resolve.hpp"
#include "store/store.hpp"
#include "support/support.hpp"
#include "util/endpoints.hpp"
#include "util/guarded.hpp"
#include "util/runtime.hpp"

namespace lib {

struct ScreenSessions;
struct FileServices;  // lib/file_host.hpp

using util::Guarded;

struct AppState {
  // 1. The store; every writer changes it and saves while holding store_lock.
  util::AsyncMutex store_lock;
  std::shared_ptr<Store> store;
  // 2, 3, 9. Terminals, container shells and the remote-session registry (owner and server of
  // every live session); other session kinds register with it for the teardown.
  std::unique_ptr<session::Sessions> sessions;
  // 13. (server id, task id) -> tracked hypervisor task.
  Guarded<pve_management::TrackedTasks> tracked_tasks;
  // 14, 15. Fixed at start.
  std::filesystem::path task_file_path;
  std::optional<std::string> task_file_block_reason;
  // 16. Held while "pve-tasks.json" is rewritten.
  util::AsyncMutex task_file_write_lock;
  // 17. (integration id, guest id) of tracked tasks not yet finished.
  Guarded<pve_management::BusyGuests> busy_guests;
  // 18. Per-key operation locks, created on first use and kept.
  Guarded<pve_management::OperationLocks> operation_locks;
  // 20. The signed-in local user's id; readers look the record up in the store again.
  Guarded<std::optional<std::string>> signed_in;
  // 12. Discovered guests and containers by id, with the integration's settings at discovery.
  Guarded<pve_management::DiscoveryCache> discovery_cache;
  // 19. Proxmox VE guest statistics, one cached inventory per integration.
  std::shared_ptr<pve::StatsCache> pve_stats = std::make_shared<pve::StatsCache>();
  // 21. Servers with a diagnostics test running.
  Guarded<std::set<std::string>> diagnostics_running;
  // Bulk runs that commands started and that have not answered yet, with their stops.
  std::shared_ptr<BulkRuns> bulk_runs = std::make_shared<BulkRuns>();
  // Readings of the server list a page takes in pages (list_servers_page).
  std::shared_ptr<ServerListings> server_listings = std::make_shared<ServerListings>();
  // The metric polls' kept SSH connections, one per server; closed on sign-out and when a server's
  // record changes or goes.
  std::shared_ptr<polling::KeptConnections> metric_connections = std::make_shared<polling::KeptConnections>();
  // 10, 11. The VNC and RDP maps (lib/screen_commands.hpp), each behind its own lock.
  std::shared_ptr<ScreenSessions> screens;

  // Record id -> Cloudflare zone, learned from listings and creations; memory only.
  cloudflare::RecordZones record_zones;
  // Cloudflare account ids for access rules without a zone, by credential and token; memory only.
  cloudflare::AccountCache cf_accounts;

  std::filesystem::path data_dir;
  // Where the servers' SSH secrets are read from (the keychain); read with the store lock released.
  ssh::SecretLookup server_secrets = ssh::vault_secrets();
  // The outbound endpoints (real services unless a test points them at loopback).
  util::Endpoints endpoints;
  // Where the local docker program is looked for first, and how long a listing may take.
  platform::DockerSettings docker;
  // Argon2id for sign-in and registration, two at a time (sign_in/password_checks.hpp).
  sign_in::PasswordChecks password_checks;

  // Credential ids whose secrets a failed leave could not delete yet; changed under store_lock and
  // deleted after a later team operation's successful save.
  std::vector<std::string> team_secrets_to_delete;

  // The SFTP connection cache (one connection per server) and the file bridge's services; set up
  // when the file commands are registered.
  std::shared_ptr<FileServices> files;

  // The support listeners, the customer sessions they admitted and the technician sessions.
  std::shared_ptr<support::Registries> support = std::make_shared<support::Registries>();
  support::Limits support_limits;

  // What this start did about an import the previous run left unfinished; fixed at start.
  std::optional<models::ImportRecovery> import_recovery;
};

// The signed-in user as found in the store now: "sign in to continue" or
// "session account no longer exists".
util::Task<util::Result<models::User>> signed_user(AppState& state);

// The access matrix for `command` with these arguments for one user, under the store lock (and the
// session registry for a session id). `missing_user` is the text when the user has no record; with
// `refuse_blocked_store` a store whose writes are blocked refuses with its own message first. The
// arguments are read in place: callers keep them alive until the task is done.
util::Task<util::Result<void>> authorize_user(AppState& state, const std::string& user_id, std::string_view command,
                                              const nlohmann::json& args, std::string_view missing_user,
                                              bool refuse_blocked_store);

// The access gate of every named command: the commands that need no sign-in pass, the others need
// the signed-in user's record and the access matrix.
util::Task<util::Result<void>> authorize_invoke(AppState& state, std::string_view command, const nlohmann::json& args);

// The user with this id, or null.
using sign_in::user_by_id;

}  // namespace lib
