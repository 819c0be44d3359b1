#include "lib/app_state.hpp"

#include "security.hpp"
#include "teamnet/services.hpp"

namespace lib {

namespace {
util::Task<std::optional<std::string>> signed_in_id(AppState& state) {
  auto g = co_await state.signed_in.lock.lock();
  co_return state.signed_in.value;
}

}  // namespace

util::Task<util::Result<models::User>> signed_user(AppState& state) {
  co_return co_await sign_in::signed_user(state.signed_in, state.store_lock, state.store);
}

util::Task<util::Result<void>> authorize_user(AppState& state, const std::string& user_id, std::string_view command,
                                              const nlohmann::json& args, std::string_view missing_user,
                                              bool refuse_blocked_store) {
  auto store_guard = co_await state.store_lock.lock();
  const Store& s = *state.store;
  if (refuse_blocked_store && (s.writes_blocked || s.block_message))
    co_return util::fail(s.block_message.value_or("store writes are blocked"));
  const models::User* u = user_by_id(s, user_id);
  if (!u) co_return util::fail(std::string(missing_user));
  // The session rules look up one id in the registry (its lock nests inside the store lock).
  invoke_access::SessionRegistry registry;
  if (state.sessions && args.is_object()) {
    auto it = args.find("sessionId");
    if (it != args.end() && it->is_string()) {
      auto owner = co_await state.sessions->owner_of(it->get<std::string>());
      if (owner) registry[it->get<std::string>()] = {owner->user_id, owner->server_id};
    }
  }
  co_return invoke_access::authorize_command(command, args, *u, s, registry, invoke_access::Clock::now());
}

util::Task<util::Result<void>> authorize_invoke(AppState& state, std::string_view command, const nlohmann::json& args) {
  if (command == "join_team") {
    // Joining signs an account in and replaces the membership: open to anyone only while nobody
    // has an account here and this installation belongs to no team, else an administrator's.
    bool open = false;
    {
      auto g = co_await state.store_lock.lock();
      open = teamnet::join_is_open(*state.store);
    }
    if (open) co_return util::Result<void>{};
    auto id = co_await signed_in_id(state);
    if (!id) co_return util::fail("sign in to continue");
    co_return co_await authorize_user(state, *id, command, args, "session account no longer exists", true);
  }
  if (!security::command_requires_auth(command)) co_return util::Result<void>{};
  auto id = co_await signed_in_id(state);
  if (!id) co_return util::fail("sign in to continue");
  co_return co_await authorize_user(state, *id, command, args, "session account no longer exists", true);
}

}  // namespace lib
