#pragma once
// What the desktop framework sees of the core: start it against an AppHandle, then invoke named
// commands. Everything else stays behind this interface.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.hpp"
#include "platform/docker_cli.hpp"
#include "support/limits.hpp"
#include "util/app_handle.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"

namespace lib {

// One name the core answers, and the source file under src/ that registers its wrapper
// ("lib/file_commands.cpp"); empty for a name of the command table whose feature is not built in
// this version.
struct CommandEntry {
  std::string name;
  std::string registered_in;
};

struct StartOptions {
  // Empty: the platform data directory (BREVANE_DATA_DIR overrides it).
  std::string data_dir;
  // The outbound services; tests point them at loopback stand-ins with a throwaway CA.
  util::Endpoints endpoints = util::Endpoints::production();
  // Support sessions' time limits; tests shorten them.
  support::Limits support_limits;
  // The local docker program's search path head and listing limit; tests use a stand-in.
  platform::DockerSettings docker;
  // True: the background work (organisation sync, team check, scheduler, patch watcher, retention,
  // domain monitor, repairs, sweeps) waits for start_background(), which the window calls once its
  // first screen is drawn, so on a busy machine that work does not delay the page. False (tests):
  // it starts with the core.
  bool defer_background = false;
  // Where the servers' SSH secrets are read from: empty for the keychain. Tests put a lookup in
  // front of it that holds its answer, as a keychain waiting on its unlock prompt does.
  std::function<util::Result<std::string>(std::string_view key)> server_secrets;
};

class CoreHost {
 public:
  virtual ~CoreHost() = default;
  // Safe from any thread; reply runs exactly once on a core thread.
  virtual void invoke(std::string name, nlohmann::json args, ReplyFn reply) = 0;
  // Stops background work and closes live sessions; called once before the process exits.
  virtual void shutdown() = 0;
  // Starts the background work held back by StartOptions::defer_background and answers true; later
  // calls, and calls on a core that started it already, do nothing and answer false.
  virtual bool start_background() = 0;
  // Every name the dispatcher answers, in name order.
  virtual std::vector<CommandEntry> commands() const = 0;
};

// Starts the core. An error is a start-up failure that the framework shows before exiting.
util::Result<std::unique_ptr<CoreHost>> start_core(util::AppHandle& app, const StartOptions& options);

// The version text of this build.
std::string app_version();

}  // namespace lib
