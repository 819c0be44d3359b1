// Wires the terminal bodies into the core's gated command table. The access gate has already
// admitted each call: a terminal grant on the server for the open, session ownership for the rest.
#include "lib/terminal_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "lib/session_open.hpp"
#include "models/results.hpp"
#include "models/server.hpp"
#include "ssh/container_shell.hpp"
#include "ssh/resolve.hpp"
#include "ssh/terminal.hpp"

namespace lib {

using util::Task;

void register_terminal_commands(AppState& state, std::shared_ptr<util::AppHandle> app,
                                const AddCommandFn& add) {
  AppState* st = &state;
  add("open_terminal", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(size, models::TermSize, "size");
    BV_CO_TRY(opening, co_await begin_open(*st, server_id));
    // A server whose first "docker" method names a container opens a container shell instead.
    auto container = co_await read_under_store(*st, [&server_id](const Store& store) {
      const models::Server* server = models::find_server(store.servers, server_id);
      return std::pair{server ? ssh::container_for(*server) : std::nullopt, server && server->from_brevane};
    });
    // A team host's server record names a container on the host's side: running the local docker
    // program for it would reach a daemon the record only claims.
    if (container.first && container.second)
      co_return util::fail("Container shells are not available for servers supplied by a team server.");
    if (container.first)
      co_return answer(co_await ssh::open_container_terminal(*container.first, server_id, opening.user.id,
                                                             app, *st->sessions, st->docker.path_prefix));
    BV_CO_TRY(target, co_await ssh_target_outside_lock(*st, server_id));
    // The terminal module writes its own failure entry once the SSH attempt has begun.
    ssh::OpenTerminal req{server_id, target.second, {size.cols, size.rows}, opening.user.id};
    co_return answer(co_await ssh::open_terminal(target.first, std::move(req), app, *st->sessions));
  });
  add("write_terminal", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(data, std::string, "data");
    co_return answer(co_await ssh::write_terminal(*st->sessions, id, std::move(data)));
  });
  add("resize_terminal", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(size, models::TermSize, "size");
    co_await ssh::resize_terminal(*st->sessions, id, {size.cols, size.rows});
    co_return Json(nullptr);
  });
  add("close_terminal", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    co_await ssh::close_terminal(*st->sessions, id);
    co_return Json(nullptr);
  });
}

}  // namespace lib
