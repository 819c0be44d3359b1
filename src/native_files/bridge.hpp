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

#include "native_files/services.hpp"
#include "navrillo_abi.h"
#include "sftp/sftp.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace native_files {

// Stored once at start-up, before the store is loaded; until then requests get
// "File service is unavailable.".
void install(std::shared_ptr<util::AppHandle> app, std::shared_ptr<Services> services);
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
// Requests still waiting for their answer. A seam for tests, which check that a reset or a closed
// surface leaves none behind; no production path asks.
std::size_t pending_requests();

}  // namespace native_files
