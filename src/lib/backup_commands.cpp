// Wires the backup export and import into the gated command table. An import replaces the whole
// inventory, so afterwards every live session is closed and the user signed out, as a change of
// account does.
#include "lib/backup_commands.hpp"

#include "lib/accounts.hpp"
#include "lib/remembered.hpp"

namespace lib {

using util::Task;

std::shared_ptr<backup::Installation> backup_installation(AppState& state, std::shared_ptr<logs::Host> logs) {
  auto inst = std::make_shared<backup::Installation>();
  inst->store_lock = &state.store_lock;
  inst->store = &state.store;
  if (!state.data_dir.empty()) inst->data_dir = state.data_dir;
  inst->logs = std::move(logs);
  inst->sign_out = [&state]() -> Task<void> {
    co_await end_account_connections(state);
    auto g = co_await state.signed_in.lock.lock();
    state.signed_in.value.reset();
  };
  inst->forget_sign_in = [] { return session::KeychainSessionPersistence::clear_remembered(); };
  return inst;
}

void register_backup_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add) {
  auto inst = backup_installation(state, std::move(logs));
  add("export_backup", [inst](Args a) -> Task<CommandResult> {
    BV_ARG(opts, backup::BackupExportOpts, "opts");
    co_return answer(co_await backup::export_backup(*inst, std::move(opts)));
  });
  add("import_backup", [inst](Args a) -> Task<CommandResult> {
    BV_ARG(opts, backup::BackupImportOpts, "opts");
    co_return answer(co_await backup::import_backup(*inst, std::move(opts)));
  });
}

}  // namespace lib
