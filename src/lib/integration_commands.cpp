#include "lib/integration_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lib/pve_access.hpp"
#include "logs/event_log.hpp"
#include "mail/mail.hpp"
#include "models/unicode_text.hpp"
#include "pve/pve.hpp"
#include "pve_management/pve_management.hpp"
#include "pve_management/services.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace lib {

using util::Task;

namespace {

constexpr std::string_view kSeededMailId = "int-mail";
constexpr std::string_view kReenterPassword =
    "the host, port or user changed — enter the password again; a stored password is only sent to the server "
    "it "
    "was saved for";

// The mail server a stored password was given for.
bool same_mail_target(const mail::MailConfig& a, const mail::MailConfig& b) {
  return util::trim_ascii_ws(a.host) == util::trim_ascii_ws(b.host) && a.port == b.port && a.user == b.user;
}

Task<util::Result<void>> verify_mail(AppState& state, const models::ConnectRequest& req) {
  const auto settings = mail::MailConfig::from_map(req.config);
  std::optional<std::string> password = req.secret;
  if (!password && !util::trim_ascii_ws(settings.user).empty()) {
    auto stored_secret = co_await util::blocking([] { return vault::get_secret(kSeededMailId); });
    if (stored_secret) {
      std::optional<std::map<std::string, std::string>> stored;
      {
        auto g = co_await state.store_lock.lock();
        for (const auto& i : state.store->integrations)
          if (i.kind == "mail") {
            stored = i.config;
            break;
          }
      }
      if (!stored || !same_mail_target(mail::MailConfig::from_map(*stored), settings))
        co_return util::fail(std::string(kReenterPassword));
      password = std::move(*stored_secret);
    }
  }
  co_return co_await mail::verify_connection(settings, std::move(password), state.endpoints, kMailCheckLimit);
}

Task<util::Result<void>> verify_pve(AppState& state, const models::ConnectRequest& req) {
  const std::string id = req.integration_id.value_or("");
  if (!req.secret && req.integration_id && models::pve_uses_password(req.config)) {
    std::optional<std::string> stored_identity;
    {
      auto g = co_await state.store_lock.lock();
      for (const auto& i : state.store->integrations)
        if (i.id == id && i.kind == "pve") stored_identity = pve_management::target_identity(i.config);
    }
    if (stored_identity != pve_management::target_identity(req.config)) {
      auto stored_secret = co_await util::blocking([&] { return vault::get_secret(id); });
      if (stored_secret) co_return util::fail(std::string(kReenterPassword));
    }
  }
  co_return co_await pve_management::verify_connection(req.config, id, req.secret);
}

Task<util::Result<void>> store_secret(const std::string& key, const std::optional<std::string>& secret) {
  if (!secret) co_return util::Result<void>{};
  co_return co_await util::blocking([&] { return vault::set_secret(key, *secret); });
}

void log_integration(const std::shared_ptr<logs::Host>& logs, const models::Integration& rec,
                     std::string_view what) {
  logs::log_event(logs, "integration", "info", fmt::format("{} integration {}", rec.kind, what), rec.name,
                  logs::Meta{{"integrationId", rec.id}, {"kind", rec.kind}});
}

}  // namespace

Task<util::Result<std::vector<models::Integration>>> list_integrations(AppState& state) {
  auto g = co_await state.store_lock.lock();
  co_return state.store->integrations;
}

Task<util::Result<models::Integration>> connect_integration(AppState& state, std::shared_ptr<logs::Host> logs,
                                                            std::string kind,
                                                            std::map<std::string, std::string> config) {
  const models::ConnectRequest req = models::split_connect_config(kind, config);
  const std::string detail = models::connected_detail(req.config);
  std::shared_ptr<util::AsyncMutex> op;
  util::AsyncMutex::Guard op_guard;
  if (kind == "pve" && req.integration_id) {
    op = co_await pve_operation_lock(state, *req.integration_id);
    op_guard = co_await op->lock();
  }
  if (kind == "mail") {
    BV_CO_TRY_VOID(co_await verify_mail(state, req));
  } else if (kind == "pve") {
    BV_CO_TRY_VOID(co_await verify_pve(state, req));
  }

  models::Integration result;
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    if (kind == "pve" && !req.integration_id) {
      models::Integration rec;
      rec.id = util::new_id(models::kIntegrationIdPrefix);
      rec.kind = "pve";
      rec.name = models::pve_instance_name(req.name, req.config);
      rec.status = std::string(models::kStatusConnected);
      rec.detail = detail;
      rec.config = req.config;
      if (auto stored = co_await store_secret(rec.id, req.secret); !stored)
        co_return util::fail(std::move(stored).error());
      s.integrations.push_back(rec);
      result = std::move(rec);
    } else {
      auto it = std::find_if(s.integrations.begin(), s.integrations.end(), [&](const models::Integration& i) {
        return kind == "pve" ? i.id == *req.integration_id && i.kind == "pve" : i.kind == kind;
      });
      if (it == s.integrations.end())
        co_return util::fail(kind == "pve" ? "PVE instance not found — was it removed?"
                                           : "unknown integration kind");
      if (auto stored = co_await store_secret(it->id, req.secret); !stored)
        co_return util::fail(std::move(stored).error());
      if (kind == "pve" && req.name && !models::trim_unicode_ws(*req.name).empty()) it->name = *req.name;
      it->status = std::string(models::kStatusConnected);
      it->detail = detail;
      it->config = req.config;
      result = *it;
    }
    BV_CO_TRY_VOID(s.save());
  }
  co_await state.pve_stats->invalidate(result.id);
  log_integration(logs, result, "connected");
  co_return result;
}

Task<util::Result<void>> disconnect_integration(AppState& state, std::shared_ptr<logs::Host> logs,
                                                std::string id) {
  auto is_pve = [&](const models::Integration& i) { return i.id == id && i.kind == "pve"; };
  bool pve_record = false;
  {
    auto g = co_await state.store_lock.lock();
    const auto& list = state.store->integrations;
    pve_record = std::any_of(list.begin(), list.end(), is_pve);
  }
  std::shared_ptr<util::AsyncMutex> op;
  util::AsyncMutex::Guard op_guard;
  if (pve_record) {
    op = co_await pve_operation_lock(state, id);
    op_guard = co_await op->lock();
  }
  auto g = co_await state.store_lock.lock();
  Store& s = *state.store;
  auto& list = s.integrations;
  const bool pve_now = std::any_of(list.begin(), list.end(), is_pve);
  auto first =
      std::find_if(list.begin(), list.end(), [&](const models::Integration& i) { return i.id == id; });
  std::optional<models::Integration> found;
  if (first != list.end()) found = *first;
  if (pve_now) {
    std::erase_if(list, [&](const models::Integration& i) { return i.id == id; });
    (void)co_await util::blocking([&] { return vault::delete_secret(id); });
    BV_CO_TRY_VOID(s.save());
    g.release();
    co_await state.pve_stats->invalidate(id);
    log_integration(logs, *found, "disconnected");
    co_return util::Result<void>{};
  }
  if (found) {
    first->status = std::string(models::kStatusDisconnected);
    first->detail = std::string(models::kDetailNotConnected);
  }
  BV_CO_TRY_VOID(s.save());
  if (found) log_integration(logs, *found, "disconnected");
  co_return util::Result<void>{};
}

void register_integration_commands(AppState& state, std::shared_ptr<logs::Host> logs,
                                   const AddCommandFn& add) {
  AppState* st = &state;
  // A Proxmox VE record whose key file is not on this machine (as after restoring a backup made on
  // another) says so with "keyMissing", the path, so the page can ask for the file.
  add("list_integrations", [st](Args) -> Task<CommandResult> {
    auto list = co_await list_integrations(*st);
    if (!list) co_return util::fail(std::move(list).error());
    auto missing = co_await util::blocking([&] {
      std::vector<std::optional<std::string>> out;
      for (const auto& i : *list)
        out.push_back(i.kind == "pve" ? pve::missing_pve_key_file(i.config) : std::nullopt);
      return out;
    });
    Json out = rec::to_value(*list);
    for (std::size_t k = 0; k < missing.size(); ++k)
      if (missing[k]) out[k]["keyMissing"] = *missing[k];
    co_return out;
  });
  add("connect_integration", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(kind, std::string, "kind");
    using Config = std::map<std::string, std::string>;
    BV_ARG(config, Config, "config");
    co_return answer(co_await connect_integration(*st, logs, std::move(kind), std::move(config)));
  });
  add("disconnect_integration", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    co_return answer(co_await disconnect_integration(*st, logs, std::move(id)));
  });
}

}  // namespace lib
