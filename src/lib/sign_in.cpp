// Lends the application state to the sign-in module, and ends an account's connections when the
// signed-in account changes.
#include "lib/accounts.hpp"
#include "native_files/generation.hpp"

namespace lib {

sign_in::Services sign_in_services(AppState& state, LogsPtr logs) {
  AppState* st = &state;
  return sign_in::Services{state.store_lock,
                           state.store,
                           state.signed_in,
                           state.password_checks,
                           state.endpoints,
                           state.data_dir,
                           state.import_recovery,
                           std::move(logs),
                           [st]() -> util::Task<void> { co_await end_account_connections(*st); }};
}

util::Task<void> end_account_connections(AppState& state) {
  // The session registry's own teardown closes the live sessions; bumping the generation makes
  // work that started under the previous account refuse to commit.
  native_files::bump_generation();
  state.bulk_runs->stop_all();
  state.metric_connections->close_all();
  if (state.sessions) co_await state.sessions->end_connections();
}

}  // namespace lib
