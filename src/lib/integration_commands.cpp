// Wires the integration records of pve_management/integrations.hpp into the command table.
#include "lib/integration_commands.hpp"

#include "lib/pve_commands.hpp"
#include "pve_management/integrations.hpp"

namespace lib {

using util::Task;

void register_integration_commands(AppState& state, std::shared_ptr<logs::Host> logs,
                                   const AddCommandFn& add) {
  // One Services object serves all three handlers; their captured pointers keep it alive after
  // this function returns.
  auto sv = std::make_shared<pve_management::Services>(pve_services(state, std::move(logs)));
  add("list_integrations",
      [sv](Args) -> Task<CommandResult> { co_return co_await pve_management::list_integrations(*sv); });
  add("connect_integration", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(kind, std::string, "kind");
    using Config = std::map<std::string, std::string>;
    // The alias is needed because BV_ARG is a macro: the comma inside std::map<std::string,
    // std::string> would split the type into two macro arguments.
    BV_ARG(config, Config, "config");
    co_return answer(co_await pve_management::connect_integration(*sv, std::move(kind), std::move(config)));
  });
  add("disconnect_integration", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    co_return answer(co_await pve_management::disconnect_integration(*sv, std::move(id)));
  });
}

}  // namespace lib
