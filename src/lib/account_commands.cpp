// Wires the account and inventory command bodies into the core's gated command table.
#include "lib/accounts.hpp"
#include "lib/command_support.hpp"
#include "lib/vendor_commands.hpp"

namespace lib {
namespace {

using util::Task;

// A patch may be any JSON value, null included: only an absent key is missing.
util::Result<Json> any_value_arg(const Args& a, std::string_view key) {
  const Json& p = a.payload();
  // A payload that is not an object skips the lookup and ends in the same missing-key answer as an
  // object without the key.
  if (p.is_object())
    if (auto it = p.find(std::string(key)); it != p.end()) {
      // Read through the records layer, which refuses a value nested too deep to copy safely.
      auto v = rec::from_value<Json>(*it);
      // Worded like the refusals of Args::required, whose own helper for this sentence is private.
      if (!v)
        return util::fail("invalid args `" + std::string(key) + "` for command `" + a.command() +
                          "`: " + v.error().message);
      return v;
    }
  // For update_server without a patch this reads: invalid args `patch` for command
  // `update_server`: command update_server missing required key patch.
  return util::fail("invalid args `" + std::string(key) + "` for command `" + a.command() + "`: command " +
                    a.command() + " missing required key " + std::string(key));
}

// Expands to three plain statements rather than a block, so `var` stays in scope for the rest of
// the handler; it therefore cannot stand as the body of an unbraced if. It expects an Args named
// `a` and, because a missing key leaves through co_return, must sit in a coroutine.
#define BV_ACC_ANY(var, key)                                      \
  auto var##_r = any_value_arg(a, key);                           \
  if (!var##_r) co_return util::fail(std::move(var##_r).error()); \
  Json var = std::move(*var##_r)

}  // namespace

// A handler reads the arguments it needs, calls one command body and passes the result back; none
// checks access itself, which is left to the gate behind `add`. The captures live in the lambda
// object, not in the coroutine frame, so a registered handler has to stay alive until the task it
// returned has finished.
void register_account_commands(AppState& state, LogsPtr logs, const AddCommandFn& add) {
  // Copied into the handlers as a raw pointer, which keeps nothing alive: the AppState must
  // outlive them.
  AppState* st = &state;
  // Built once and shared: the handlers that capture it work on one Services object, which lives
  // as long as the last of them.
  auto sv = std::make_shared<sign_in::Services>(sign_in_services(state, logs));
  add("auth_state",
      [sv](Args) -> Task<CommandResult> { co_return answer(co_await sign_in::auth_state(*sv)); });
  add("register", [st, sv, logs](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::RegisterInput, "input");
    auto user = co_await sign_in::register_user(*sv, std::move(input));
    auto ex = co_await util::asio::this_coro::executor;
    // Tested before the result is moved into the answer. A refused registration starts no sync; a
    // successful one starts it without co_await, handing over the executor this handler runs on.
    if (user) spawn_organization_sync(*st, logs, ex);
    co_return answer(std::move(user));
  });
  add("login", [st, sv, logs](Args a) -> Task<CommandResult> {
    BV_ARG(username, std::string, "username");
    BV_ARG(password, std::string, "password");
    auto user = co_await sign_in::login(*sv, std::move(username), std::move(password));
    auto ex = co_await util::asio::this_coro::executor;
    if (user) spawn_organization_sync(*st, logs, ex);
    co_return answer(std::move(user));
  });
  add("logout", [sv](Args) -> Task<CommandResult> { co_return answer(co_await sign_in::logout(*sv)); });
  // Captures nothing: the body gets only the email and password, no application state, and is
  // called directly rather than awaited.
  add("membership_login", [](Args a) -> Task<CommandResult> {
    BV_ARG(email, std::string, "email");
    BV_ARG(password, std::string, "password");
    co_return answer(sign_in::membership_login(email, password));
  });
  add("remember_session",
      [sv](Args) -> Task<CommandResult> { co_return answer(co_await sign_in::remember_session(*sv)); });
  add("resume_session",
      [sv](Args) -> Task<CommandResult> { co_return answer(co_await sign_in::resume_session(*sv)); });

  add("list_users", [st](Args) -> Task<CommandResult> { co_return answer(co_await list_users(*st)); });
  add("add_user", [st](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::AddUserInput, "input");
    co_return answer(co_await add_user(*st, std::move(input)));
  });
  add("remove_user", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    co_return answer(co_await remove_user(*st, std::move(id)));
  });
  add("update_user_role", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    BV_ARG(role, std::string, "role");
    co_return answer(co_await update_user_role(*st, std::move(id), std::move(role)));
  });
  add("get_current_user",
      [st](Args) -> Task<CommandResult> { co_return answer(co_await get_current_user(*st)); });
  add("update_user_profile", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    BV_ARG(patch, models::UserProfilePatch, "patch");
    co_return answer(co_await update_user_profile(*st, std::move(id), std::move(patch)));
  });
  add("change_user_password", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    // The key strings are the interface callers use and are camelCase, unlike the variables;
    // renaming a variable is free, renaming a key breaks callers.
    BV_ARG(old_password, std::string, "oldPassword");
    BV_ARG(new_password, std::string, "newPassword");
    co_return answer(
        co_await change_user_password(*st, std::move(id), std::move(old_password), std::move(new_password)));
  });

  add("get_org_profile",
      [st](Args) -> Task<CommandResult> { co_return answer(co_await get_org_profile(*st)); });
  add("update_org_profile", [st, logs](Args a) -> Task<CommandResult> {
    // Taken as raw JSON, not as a typed record, so that a member set to null stays distinct from
    // one left out when update_org_profile merges it.
    BV_ACC_ANY(patch, "patch");
    auto org = co_await update_org_profile(*st, std::move(patch));
    auto ex = co_await util::asio::this_coro::executor;
    if (org) spawn_organization_sync(*st, logs, ex);
    co_return answer(std::move(org));
  });

  // Returned without answer(), as is the paged form below: both bodies already yield a prepared
  // JSON answer.
  add("list_servers", [st](Args) -> Task<CommandResult> { co_return co_await list_servers(*st); });
  add("list_servers_page", [st](Args a) -> Task<CommandResult> {
    BV_ARG(offset, std::int64_t, "offset");
    BV_ARG(limit, std::int64_t, "limit");
    // Stays optional because an absent listing and an empty one are different requests, as
    // accounts.hpp describes. With 250 servers and a limit of 100, an empty listing at offset 0
    // starts a kept reading; its name is then sent with offsets 100 and 200, and the last page
    // ends it.
    BV_OPT_ARG(listing, std::string, "listing");
    co_return co_await list_servers_page(*st, *st->server_listings, offset, limit, std::move(listing));
  });
  add("add_server", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::ServerInput, "input");
    co_return answer(co_await add_server(*st, logs, std::move(input)));
  });
  add("update_server", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    BV_ACC_ANY(patch, "patch");
    // `id` is copied, not moved, because the close below still needs it. That close follows the
    // update whatever its result; done earlier, a poll could reopen a connection from the old
    // record before the change was stored.
    auto done = co_await update_server(*st, id, std::move(patch));
    // A kept metrics connection belongs to the record it was opened for.
    st->metric_connections->close(id);
    co_return answer(std::move(done));
  });
  add("remove_server", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    // As in update_server, `id` is copied for the close that follows, which also runs when the
    // removal failed.
    auto done = co_await remove_server(*st, logs, id);
    st->metric_connections->close(id);
    co_return answer(std::move(done));
  });

  add("list_auths", [st](Args) -> Task<CommandResult> { co_return answer(co_await list_auths(*st)); });
  add("unreadable_secrets",
      [st](Args) -> Task<CommandResult> { co_return answer(co_await unreadable_secrets(*st)); });
  add("add_auth", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::AuthInput, "input");
    co_return answer(co_await add_auth(*st, logs, std::move(input)));
  });
  add("update_auth", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    // A typed AuthInput, unlike the raw server and organisation patches; update_auth decides
    // through secret_replaces_stored whether the secret in it is written to the vault.
    BV_ARG(patch, models::AuthInput, "patch");
    co_return answer(co_await update_auth(*st, logs, std::move(id), std::move(patch)));
  });
  add("remove_auth", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    co_return answer(co_await remove_auth(*st, logs, std::move(id)));
  });

  add("list_notifications",
      [st](Args) -> Task<CommandResult> { co_return answer(co_await list_notifications(*st)); });
  add("push_notification", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::PushNotificationInput, "input");
    co_return answer(co_await push_notification(*st, logs, std::move(input)));
  });
  add("mark_notification_read", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    co_return answer(co_await mark_notification_read(*st, std::move(id)));
  });
  // The Args parameter stays, unnamed, although nothing is read from it: handlers given to `add`
  // share one signature.
  add("mark_all_notifications_read",
      [st](Args) -> Task<CommandResult> { co_return answer(co_await mark_all_notifications_read(*st)); });
  add("unread_count", [st](Args) -> Task<CommandResult> { co_return answer(co_await unread_count(*st)); });
}

}  // namespace lib
