// Wires the event-log, alert-rule, mail and AI key test bodies into the core's gated command table.
#include "lib/log_commands.hpp"

#include "ai/ai.hpp"
#include "invoke_access.hpp"
#include "logs/event_log.hpp"
#include "logs/export.hpp"
#include "logs/retention.hpp"
#include "mail/alerts.hpp"
#include "mail/mail.hpp"
#include "platform/picked_paths.hpp"
#include "security.hpp"
#include "vault/vault.hpp"

namespace lib {

using util::Task;

// Returns copies, so the result stays valid after the store changes. It takes no lock itself: the
// caller must hold store_lock() while this runs.
std::vector<logs::IntegrationInfo> LogServices::integrations() {
  std::vector<logs::IntegrationInfo> out;
  for (const auto& i : state_.store->integrations) out.push_back({i.id, i.kind, i.status, i.config});
  return out;
}

// Reads the vault on the calling thread; team_request wraps the same call in util::blocking to
// keep its coroutine from stalling.
util::Result<std::string> LogServices::get_secret(const std::string& key) {
  return vault::get_secret(key);
}

void register_log_commands(AppState& state, std::shared_ptr<LogServices> logs, const AddCommandFn& add) {
  // The first handler keeps this raw pointer, so the state must outlive the command table.
  AppState* st = &state;
  add("list_log_events", [st, logs](Args a) -> Task<CommandResult> {
    BV_OPT_ARG(filter, EventFilter, "filter");
    // The viewer is built from the signed-in account, not from the arguments, so the page can
    // narrow the list with a filter but can't widen it.
    BV_CO_TRY(user, co_await signed_user(*st));
    logs::Viewer viewer;
    viewer.admin = security::is_admin(user.role);
    models::User u = user;
    // Runs when the log code calls it, not here, so access is judged by the store and the clock of
    // that moment. The lambda holds its own copy of the user but reads the store without locking,
    // so it must be called with the store lock held.
    viewer.allowed_servers = [st, u](logs::Host&) {
      return invoke_access::accessible_servers_for_feature(u, *st->store, models::TeamFeature::Logs,
                                                           invoke_access::Clock::now());
    };
    // A missing filter becomes a default-constructed EventFilter.
    co_return answer(co_await logs::list_log_events(logs, filter.value_or(EventFilter{}), std::move(viewer)));
  });
  add("export_log_events", [logs](Args a) -> Task<CommandResult> {
    BV_OPT_ARG(filter, EventFilter, "filter");
    BV_ARG(format, std::string, "format");
    BV_ARG(path, std::string, "path");
    // The destination must come from this session's save dialog: page script cannot pick a path.
    if (!platform::PickedPaths::shared().take(path))
      co_return util::fail("choose where to save the export in the save dialog first");
    co_return answer(co_await logs::export_log_events(logs, filter.value_or(EventFilter{}), format, path));
  });
  add("purge_log_events",
      [logs](Args) -> Task<CommandResult> { co_return answer(co_await logs::purge_log_events(logs)); });
  add("set_log_retention", [logs](Args a) -> Task<CommandResult> {
    BV_ARG(months, std::uint32_t, "months");
    co_return answer(co_await logs::set_log_retention(logs, months));
  });

  add("list_mail_rules",
      [logs](Args) -> Task<CommandResult> { co_return answer(co_await mail::list_mail_rules(logs)); });
  add("add_mail_rule", [logs](Args a) -> Task<CommandResult> {
    BV_ARG(input, MailRuleInput, "input");
    co_return answer(co_await mail::add_mail_rule(logs, std::move(input)));
  });
  add("update_mail_rule", [logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    // Kept as raw JSON, unlike the typed input of add_mail_rule, so the difference between a key
    // left out and one set to null still reaches mail::update_mail_rule.
    BV_ARG(patch, Json, "patch");
    co_return answer(co_await mail::update_mail_rule(logs, std::move(id), std::move(patch)));
  });
  add("remove_mail_rule", [logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    co_return answer(co_await mail::remove_mail_rule(logs, std::move(id)));
  });
  add("test_mail_rule", [logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    co_return answer(co_await mail::test_mail_rule(logs, std::move(id)));
  });
  add("send_test_mail", [logs](Args a) -> Task<CommandResult> {
    // Left empty when the page names no recipient; what happens then is decided in
    // mail::send_test_mail.
    BV_OPT_ARG(to, std::string, "to");
    co_return answer(co_await mail::send_test_mail(logs, std::move(to)));
  });

  add("test_ai_connection", [logs](Args a) -> Task<CommandResult> {
    // The page sends this id as "integrationId", not as "id" like the mail rule commands.
    BV_ARG(id, std::string, "integrationId");
    co_return answer(co_await ai::test_ai_connection(logs, std::move(id)));
  });
}

}  // namespace lib
