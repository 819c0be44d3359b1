// Wires the application shell's bodies into the core's gated command table.
#include "lib/shell_commands.hpp"

#include <string>

#include "invoke_access.hpp"
#include "lib/app_commands.hpp"

namespace lib {

using util::Task;

// The permission handler keeps a bare pointer to `state`, which must therefore outlive the
// registered commands.
void register_shell_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add) {
  AppState* st = &state;
  add("get_my_permissions", [st](Args) -> Task<CommandResult> {
    BV_CO_TRY(user, co_await signed_user(*st));
    // Held until the summary is built, since that reads the live store rather than a copy.
    auto g = co_await st->store_lock.lock();
    co_return invoke_access::permission_summary(user, *st->store, invoke_access::Clock::now());
  });
  add("open_brevane", [app](Args a) -> Task<CommandResult> {
    BV_ARG(path, std::string, "path");
    co_return answer(open_brevane(*app, kDefaultWebsiteBase, path));
  });
  add("read_picked_text_file", [](Args a) -> Task<CommandResult> {
    BV_ARG(path, std::string, "path");
    // File reading can block, so it runs on the pool; awaiting it here keeps the referenced `path`
    // alive.
    co_return co_await util::blocking([&path] { return answer(read_picked_text_file(path)); });
  });
}

}  // namespace lib
