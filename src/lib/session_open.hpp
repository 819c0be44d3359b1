#pragma once
// What opening a terminal, a VNC screen and an RDP screen share: the signed-in user and the server
// looked up first, the records of its target copied under the store lock and the target resolved
// (its secret read from the keychain) once the lock is released, and the event-log entry of an open
// that failed.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/app_state.hpp"
#include "models/user.hpp"
#include "ssh/target.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

struct Opening {
  models::User user;
  std::string server_id;
  std::string server_name;  // for the failure entry
};

// "sign in to continue", "session account no longer exists" or "server not found", else who opens
// what.
util::Task<util::Result<Opening>> begin_open(AppState& state, std::string server_id);

// Runs read(store) while the store lock is held, and gives its value. The reads are lookups of a
// record and run in place: waiting for a pool thread with the lock held would stall every command
// that needs the store whenever long calls have taken the whole pool.
template <class Read>
util::Task<std::invoke_result_t<Read&, const Store&>> read_under_store(AppState& state, Read read) {
  auto g = co_await state.store_lock.lock();
  co_return read(std::as_const(*state.store));
}

// Runs copy(store) while the store lock is held, then resolve(copied) on the blocking pool once it
// is released, and gives resolve's value. Resolving reads the keychain, whose answer can wait on
// an unlock prompt; meanwhile the polls and every other command that needs the store go on.
template <class Copy, class Resolve>
util::Task<std::invoke_result_t<Resolve&, std::invoke_result_t<Copy&, const Store&>&>> resolve_outside_lock(
    AppState& state, Copy copy, Resolve resolve) {
  std::optional<std::invoke_result_t<Copy&, const Store&>> copied;
  {
    auto g = co_await state.store_lock.lock();
    copied.emplace(copy(std::as_const(*state.store)));
  }
  auto run = [&resolve, &copied] { return resolve(*copied); };
  co_return co_await util::blocking(run);
}

// The server's SSH target and name: the records it needs copied under the store lock, the
// keychain read for its secret after the lock is released, on the blocking pool.
util::Task<util::Result<std::pair<ssh::SshTarget, std::string>>> ssh_target_outside_lock(
    AppState& state, std::string server_id);

// The entry of a session that could not be opened ("SSH", "VNC", "RDP").
void log_open_failure(const std::shared_ptr<util::AppHandle>& app, std::string_view kind,
                      const Opening& opening, std::string_view message);

}  // namespace lib
