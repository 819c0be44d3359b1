/*
 * Lists, connects and disconnects the integration records in the shared store. For an existing
 * Proxmox VE record the operation lock is taken first and the store lock second, and both changing
 * functions must keep that order or they could block each other. Connection checks run without the
 * store lock, so records are looked up again once it is held. After a change is saved, the cached
 * statistics are dropped and the change is logged.
 */
#include "pve_management/integrations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "models/unicode_text.hpp"
#include "pve_management/pve_management.hpp"
#include "util/ids.hpp"
#include "vault/vault.hpp"

namespace pve_management {

using util::Task;

namespace {

// Keeps a stored password from being tried against another target. When a request names a record
// but brings no password, the stored and requested settings must have the same target_identity;
// otherwise the user has to enter the password again.
Task<util::Result<void>> verify_pve(Services& s, const models::ConnectRequest& req) {
  const std::string id = req.integration_id.value_or("");
  if (!req.secret && req.integration_id && models::pve_uses_password(req.config)) {
    std::optional<std::string> stored_identity;
    {
      auto g = co_await s.store_lock.lock();
      // If the record is not found, the identity stays empty and so differs from any requested
      // one.
      for (const auto& i : s.store->integrations)
        if (i.id == id && i.kind == "pve") stored_identity = target_identity(i.config);
    }
    if (stored_identity != target_identity(req.config)) {
      // The vault is read only to learn whether a password exists. Without one there is nothing to
      // withhold, and the normal check below decides.
      auto stored_secret = co_await util::blocking([&] { return vault::get_secret(id); });
      if (stored_secret) co_return util::fail(std::string(models::kReenterPassword));
    }
  }
  co_return co_await verify_connection(req.config, id, req.secret);
}

// No secret means "leave the vault entry alone", not "clear it", so settings can be changed
// without typing the password again.
Task<util::Result<void>> store_secret(const std::string& key, const std::optional<std::string>& secret) {
  if (!secret) co_return util::Result<void>{};
  co_return co_await util::blocking([&] { return vault::set_secret(key, *secret); });
}

void log_integration(Services& s, const models::Integration& rec, std::string_view what) {
  s.log("integration", "info", fmt::format("{} integration {}", rec.kind, what), rec.name,
        std::map<std::string, nlohmann::json>{{"integrationId", rec.id}, {"kind", rec.kind}});
}

}  // namespace

Task<util::Result<nlohmann::json>> list_integrations(Services& s) {
  std::vector<models::Integration> list;
  {
    // The list is copied so that the file checks below run without holding the store lock.
    auto g = co_await s.store_lock.lock();
    list = s.store->integrations;
  }
  // One element is pushed per record, empty or not, because the loop below matches the results to
  // the records by index.
  auto missing = co_await util::blocking([&] {
    std::vector<std::optional<std::string>> out;
    for (const auto& i : list)
      out.push_back(i.kind == "pve" ? pve::missing_pve_key_file(i.config) : std::nullopt);
    return out;
  });
  nlohmann::json out = rec::to_value(list);
  for (std::size_t k = 0; k < missing.size(); ++k)
    if (missing[k]) out[k]["keyMissing"] = *missing[k];
  co_return out;
}

Task<util::Result<models::Integration>> connect_integration(Services& s, std::string kind,
                                                            std::map<std::string, std::string> config) {
  const models::ConnectRequest req = models::split_connect_config(kind, config);
  const std::string detail = models::connected_detail(req.config);
  // The mutex pointer is declared before its guard, so the guard is destroyed first and unlocks a
  // mutex that still exists.
  std::shared_ptr<util::AsyncMutex> op;
  util::AsyncMutex::Guard op_guard;
  if (kind == "pve" && req.integration_id) {
    op = co_await operation_lock(s.operation_locks, *req.integration_id);
    op_guard = co_await op->lock();
  }
  // The check comes before any change, so a failed one leaves the records and the vault as they
  // were.
  if (kind == "mail") {
    BV_CO_TRY_VOID(co_await s.verify_mail(req));
  } else if (kind == "pve") {
    BV_CO_TRY_VOID(co_await verify_pve(s, req));
  }

  models::Integration result;
  {
    auto g = co_await s.store_lock.lock();
    Store& st = *s.store;
    if (kind == "pve" && !req.integration_id) {
      models::Integration rec;
      rec.id = util::new_id(models::kIntegrationIdPrefix);
      rec.kind = "pve";
      rec.name = models::pve_instance_name(req.name, req.config);
      rec.status = std::string(models::kStatusConnected);
      rec.detail = detail;
      rec.config = req.config;
      // The secret is stored before the record is added; if the vault fails, the list stays
      // unchanged.
      BV_CO_TRY_VOID(co_await store_secret(rec.id, req.secret));
      st.integrations.push_back(rec);
      result = std::move(rec);
    } else {
      // A Proxmox VE record is found by id, since there can be several; other kinds are found by
      // kind alone. The search comes after the check because the record may have been removed
      // meanwhile.
      auto it =
          std::find_if(st.integrations.begin(), st.integrations.end(), [&](const models::Integration& i) {
            return kind == "pve" ? i.id == *req.integration_id && i.kind == "pve" : i.kind == kind;
          });
      if (it == st.integrations.end())
        co_return util::fail(kind == "pve" ? "PVE instance not found — was it removed?"
                                           : "unknown integration kind");
      BV_CO_TRY_VOID(co_await store_secret(it->id, req.secret));
      // A missing or blank name keeps the current one.
      if (kind == "pve" && req.name && !models::trim_unicode_ws(*req.name).empty()) it->name = *req.name;
      it->status = std::string(models::kStatusConnected);
      it->detail = detail;
      it->config = req.config;
      result = *it;
    }
    BV_CO_TRY_VOID(st.save());
  }
  // The target or password may have changed, so rows read with the former settings must not answer
  // the next read.
  co_await s.stats.invalidate(result.id);
  log_integration(s, result, "connected");
  co_return result;
}

Task<util::Result<void>> disconnect_integration(Services& s, std::string id) {
  auto is_pve = [&](const models::Integration& i) { return i.id == id && i.kind == "pve"; };
  bool pve_record = false;
  {
    // This first look only decides whether the operation lock is needed. The store lock is
    // released before waiting for it, to keep the lock order used in connect_integration.
    auto g = co_await s.store_lock.lock();
    const auto& list = s.store->integrations;
    pve_record = std::any_of(list.begin(), list.end(), is_pve);
  }
  std::shared_ptr<util::AsyncMutex> op;
  util::AsyncMutex::Guard op_guard;
  if (pve_record) {
    op = co_await operation_lock(s.operation_locks, id);
    op_guard = co_await op->lock();
  }
  auto g = co_await s.store_lock.lock();
  Store& st = *s.store;
  auto& list = st.integrations;
  // The list may have changed while waiting for the operation lock, so everything is looked up
  // again.
  const bool pve_now = std::any_of(list.begin(), list.end(), is_pve);
  auto first =
      std::find_if(list.begin(), list.end(), [&](const models::Integration& i) { return i.id == id; });
  // A copy is kept for the log, because erasing from the list invalidates the iterator.
  std::optional<models::Integration> found;
  if (first != list.end()) found = *first;
  if (pve_now) {
    std::erase_if(list, [&](const models::Integration& i) { return i.id == id; });
    (void)co_await util::blocking([&] { return vault::delete_secret(id); });
    BV_CO_TRY_VOID(st.save());
    // The store lock is released early so that waiting for the cache's lock does not hold up other
    // users of the store.
    g.release();
    co_await s.stats.invalidate(id);
    log_integration(s, *found, "disconnected");
    co_return util::Result<void>{};
  }
  // Other kinds keep their record and only change status. An unknown id changes nothing and still
  // ends in success.
  if (found) {
    first->status = std::string(models::kStatusDisconnected);
    first->detail = std::string(models::kDetailNotConnected);
  }
  BV_CO_TRY_VOID(st.save());
  if (found) log_integration(s, *found, "disconnected");
  co_return util::Result<void>{};
}

}  // namespace pve_management
