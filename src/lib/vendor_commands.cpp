// Wires Sign in with Apple, the support tickets and the organisation sync into the core. The two
// Apple commands are public; the ticket commands are for administrators (the gate's default).
#include "lib/vendor_commands.hpp"

#include "logs/event_log.hpp"
#include "organization_cloud/organization_cloud.hpp"
#include "tickets/tickets.hpp"

namespace lib {

using util::Task;

// The run is detached and keeps a pointer to the store lock, so the state must outlive it.
// Endpoints and log are handed over with the environment, and a deferred sync shows up only as a
// warning in the event log.
void spawn_organization_sync(AppState& state, LogsPtr logs, util::Executor ex) {
  organization_cloud::Env env;
  env.store_lock = &state.store_lock;
  env.store = state.store;
  env.endpoints = state.endpoints;
  env.log_deferred = [logs](std::string body) {
    logs::log_event(logs, "system", "warn", organization_cloud::kDeferredTitle, std::move(body));
  };
  util::asio::co_spawn(ex, organization_cloud::sync_once(std::move(env)), util::asio::detached);
}

namespace {

// Delivers a stored ticket without holding the store lock, then records the outcome under it.
Task<CommandResult> deliver_and_record(AppState& st, models::Ticket ticket, std::string org) {
  // Kept aside because the ticket is moved into the delivery, and the outcome is recorded by id.
  // The store may have changed while the lock was free, so no pointer to the stored ticket is
  // carried across.
  std::string id = ticket.id;
  util::Endpoints endpoints = st.endpoints;
  auto outcome = co_await tickets::deliver(std::move(endpoints), std::move(org), std::move(ticket));
  // Taken only after the delivery has ended, so a slow network call does not hold up other users
  // of the store.
  auto g = co_await st.store_lock.lock();
  co_return answer(tickets::record_outcome(*st.store, id, outcome));
}

}  // namespace

void register_vendor_commands(AppState& state, std::shared_ptr<util::AppHandle> app, LogsPtr logs,
                              const AddCommandFn& add) {
  AppState* st = &state;
  add("apple_sign_in_available", [](Args) -> Task<CommandResult> { co_return Json(true); });
  // Built once at registration and shared through the closure, so its references into the state
  // must stay valid for as long as the command can run.
  auto accounts = std::make_shared<sign_in::Services>(sign_in_services(state, logs));
  add("apple_sign_in", [st, accounts, app, logs](Args) -> Task<CommandResult> {
    BV_CO_TRY(user, co_await sign_in::apple_sign_in(*accounts, app));
    // A sign-in that ends without a user and without an error answers null and starts no sync.
    if (!user) co_return Json(nullptr);
    // The sync is spawned on the executor that runs this command, but detached from it, so the
    // answer does not wait for the sync.
    auto ex = co_await util::asio::this_coro::executor;
    spawn_organization_sync(*st, logs, ex);
    co_return rec::to_value(*user);
  });
  add("submit_ticket", [st](Args a) -> Task<CommandResult> {
    BV_ARG(subject, std::string, "subject");
    BV_ARG(body, std::string, "body");
    BV_ARG(category, std::string, "category");
    models::Ticket ticket;
    std::string org;
    {
      auto g = co_await st->store_lock.lock();
      // A ticket that cannot be prepared returns here, before any delivery. The organisation name
      // is read under the same lock, so both come from one state of the store.
      BV_CO_TRY(made, tickets::prepare(*st->store, subject, body, category));
      ticket = std::move(made);
      org = st->store->org.name;
    }
    co_return co_await deliver_and_record(*st, std::move(ticket), std::move(org));
  });
  add("retry_ticket", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "ticketId");
    models::Ticket ticket;
    std::string org;
    {
      auto g = co_await st->store_lock.lock();
      const models::Ticket* found = nullptr;
      for (const auto& t : st->store->support.tickets)
        if (t.id == id) found = &t;
      if (!found) co_return util::fail("No such ticket.");
      // Only a queued ticket is sent again; one with another status is returned as it stands, so a
      // late retry does not deliver it twice.
      if (found->status != models::kTicketQueued) co_return rec::to_value(*found);
      // Copied before the lock goes, since found points into the store's ticket list.
      ticket = *found;
      org = st->store->org.name;
    }
    co_return co_await deliver_and_record(*st, std::move(ticket), std::move(org));
  });
  add("support_summary", [st](Args) -> Task<CommandResult> {
    // Held while the summary is computed and converted, so its figures agree with each other.
    auto g = co_await st->store_lock.lock();
    co_return rec::to_value(models::make_support_summary(st->store->support));
  });
}

}  // namespace lib
