#pragma once
// The file bridge that the native file manager calls: requests come in through
// bv_files_request / bv_files_cancel on the main thread, run as tasks of the core runtime, and are
// answered through bv_files_reply on the main thread. Each request is checked against the server's
// workspace surface (owner, context token, account generation) and the access matrix before and
// after its operation.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "navrillo_abi.h"
#include "sftp/sftp.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace native_files {

// What the bridge needs of the application state.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual sftp::FileHost& files() = 0;
  virtual sftp::ConnCache& cache() = 0;
  virtual util::Executor executor() = 0;
  // Under the store and registry locks: fails with the store's blocked message when it has one,
  // "Account no longer exists." without a user record, else the access matrix's answer for `rule`.
  virtual util::Task<util::Result<>> check_access(std::string user_id, std::string rule, nlohmann::json args) = 0;
  // True for every role other than "admin"; "Account no longer exists." without a record.
  virtual util::Task<util::Result<bool>> is_member(std::string user_id) = 0;
};

// Stored once at start-up, before the store is loaded; until then requests get
// "File service is unavailable.".
void install(std::shared_ptr<util::AppHandle> app, std::shared_ptr<BridgeHost> host);
// Forgets both (tests, shutdown).
void uninstall();

struct Request {
  std::string command;
  nlohmann::json args;
};
// Reads the request text: "command" a required text, "args" any value; each at most once.
std::optional<Request> parse_request(std::string_view text);

bool command_allowed(std::string_view command);
// The text at args[key] (a string of at most 16,384 bytes without NUL), else "{key} is required".
util::Result<std::string> arg(const nlohmann::json& args, const std::string& key);

// The server's workspace surface: the context token, reused within one sign-in.
std::string surface(const std::string& server_id, const std::string& owner);
void close_surface(const std::string& server_id);
// Bumps the account generation, removes every surface and ends every pending request.
void reset();
// Pending request count (tests).
std::size_t pending_requests();

}  // namespace native_files
