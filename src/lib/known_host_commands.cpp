// Wires the SSH host-key pin bodies into the core's gated command table. The pin store fails
// closed: a damaged file refuses every SSH connection until an administrator sets it aside here,
// which keeps the damaged bytes as a ".corrupt-" copy beside it and lets pinning start afresh.
#include "lib/known_host_commands.hpp"

#include <filesystem>
#include <string>

#include "known_hosts/known_hosts.hpp"
#include "logs/event_log.hpp"

namespace lib {
namespace {

using util::Task;

// Only a file that exists and cannot be read as pins is moved; a sound one is never touched, so
// this cannot be used to drop every pin at once.
util::Result<std::filesystem::path> set_aside_damaged_pins() {
  const std::filesystem::path path = known_hosts::default_path();
  std::error_code ec;
  const bool present =
      std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
  if (ec && ec != std::errc::no_such_file_or_directory)
    return util::fail("could not look at the host-key pin file: " + ec.message());
  if (!present) return util::fail("there is no host-key pin file to set aside");
  if (known_hosts::load(path))
    return util::fail("the host-key pin file is not damaged; nothing was set aside");
  return known_hosts::set_aside_corrupt(path);
}

}  // namespace

void register_known_host_commands(AppState&, std::shared_ptr<logs::Host> logs, const AddCommandFn& add) {
  add("list_known_hosts", [](Args) -> Task<CommandResult> {
    co_return co_await util::blocking([] { return answer(known_hosts::list_known_hosts()); });
  });
  add("remove_known_host", [](Args a) -> Task<CommandResult> {
    BV_ARG(host, std::string, "host");
    BV_ARG(port, std::uint16_t, "port");
    co_return co_await util::blocking([&] { return answer(known_hosts::remove_known_host(host, port)); });
  });
  // Administrators only (the gate's default); the page asks the user to confirm first.
  add("reset_known_hosts", [logs](Args) -> Task<CommandResult> {
    BV_CO_TRY(moved, co_await util::blocking([] { return set_aside_damaged_pins(); }));
    const std::string copy = moved.string();
    logs::log_event(logs, "system", "warn", "Damaged SSH host-key pin file set aside",
                    "The damaged file was kept as " + copy +
                        ". Host keys are pinned again on the next connection to each server.",
                    logs::Meta{{"copy", copy}});
    co_return Json{{"copy", copy}};
  });
}

}  // namespace lib
