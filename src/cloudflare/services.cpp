/*
 * Runs the application's Cloudflare operations as coroutines over one shared Services. An
 * operation obtains its own client through keyed_client, which reads the stored token under the
 * store lock, then awaits one or more requests and hands back their result. Listing and creating
 * records teach the record-zone map which zone holds an id; updating, deleting and transferring
 * consult that map first and refuse an id it does not know. Operations that change something write
 * their log entry after the requests, so an early failure return leaves no entry. Work over
 * several zones reports success or failure per zone instead of stopping at the first one.
 */
#include "cloudflare/services.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "logs/event_log.hpp"
#include "models/authentication.hpp"

namespace cloudflare {

namespace {

// Files the entry under "cloudflare". Callers pass "info" when everything succeeded and "warn"
// when part of the work failed.
void log_change(Services& s, std::string severity, std::string title, std::string body, logs::Meta meta) {
  logs::log_event(s.log, "cloudflare", std::move(severity), std::move(title), std::move(body), std::move(meta));
}

// A TXT record named note with content hello reads "TXT note → hello".
std::string record_line(const DnsRecord& r) { return fmt::format("{} {} → {}", r.type, r.name, r.content); }

}  // namespace

namespace {

// Keeps the credential's id beside the client because rule_scope needs it for the account cache
// key; callers without that need go through cf_client, which drops it.
struct KeyedClient {
  CfClient client;
  std::string credential_id;
};

Task<Result<KeyedClient>> keyed_client(Services& s) {
  // The lock is held across the keychain read and the construction.
  auto guard = co_await s.store_lock.lock();
  BV_CO_TRY(credential, models::cloudflare_credential(s.store->auths));
  // A copy of the id, used both for the secret lookup and in the returned KeyedClient.
  const std::string key = credential->id;
  logs::Host& host = *s.log;
  // The lambda borrows the host and the key; both stay alive because this coroutine waits here
  // until the read has finished.
  BV_CO_TRY(token, co_await util::blocking([&host, &key] { return host.get_secret(key); }));
  // A token saved before the check at save time existed must not reach a header either.
  BV_CO_TRY_VOID(check_token(token));
  co_return KeyedClient{CfClient::new_(std::move(token), s.log->endpoints()), key};
}

// Three successes out of four give "3/4 zone(s) succeeded".
std::string ok_count_body(std::size_t ok, std::size_t total) {
  return fmt::format("{}/{} zone(s) succeeded", ok, total);
}

}  // namespace

Task<Result<CfClient>> cf_client(Services& s) {
  BV_CO_TRY(keyed, co_await keyed_client(s));
  co_return std::move(keyed.client);
}

Task<Result<std::vector<CfZone>>> list_zones(Services& s) {
  BV_CO_TRY(client, co_await cf_client(s));
  co_return co_await client.list_zones();
}

Task<Result<ZoneAnalytics>> zone_analytics(Services& s, std::string zone_id, std::uint32_t since_hours) {
  BV_CO_TRY(client, co_await cf_client(s));
  co_return co_await client.zone_analytics(std::move(zone_id), since_hours);
}

// Wraps the caller's page function so that ids are gathered on the way through. The wrapper
// borrows `ids` and `each` from this coroutine's frame, which outlives the awaited listing. The
// map is filled after the failure check, so a listing that breaks off halfway teaches it nothing.
Task<Result<void>> list_records(Services& s, std::string zone_id, RecordPageFn each) {
  BV_CO_TRY(client, co_await cf_client(s));
  RecordIds ids;
  RecordPageFn learn = [&ids, &each](std::span<const DnsRecord> page, std::uint64_t pages) {
    // Holds until the first page with records has been added, so the room is normally reserved
    // once.
    if (ids.size() == 0 && !page.empty()) {
      // Room for the whole listing at once, from the first page's ids.
      std::size_t bytes = 0;
      for (const auto& r : page) bytes += r.id.size();
      // An estimate that assumes later pages resemble this one: 100 ids of 32 bytes over 5 pages
      // reserve 500 ids and 16,000 + 400 bytes. The extra eighth of a page leaves slack for
      // slightly longer ids.
      ids.reserve(page.size() * pages, bytes * pages + bytes / 8);
    }
    // The ids are taken now because the page's records are gone once this call returns.
    for (const auto& r : page) ids.add(r.id);
    each(page, pages);
  };
  BV_CO_TRY_VOID(co_await client.list_records(zone_id, std::move(learn)));
  co_await s.record_zones.insert(std::move(zone_id), std::move(ids));
  co_return Result<void>{};
}

// Goes through the paged overload, so the record-zone map learns these ids too. Records are copied
// out of each page, and a failure discards those already gathered.
Task<Result<std::vector<DnsRecord>>> list_records(Services& s, std::string zone_id) {
  std::vector<DnsRecord> out;
  RecordPageFn keep = [&out](std::span<const DnsRecord> page, std::uint64_t) {
    out.insert(out.end(), page.begin(), page.end());
  };
  BV_CO_TRY_VOID(co_await list_records(s, std::move(zone_id), std::move(keep)));
  co_return out;
}

Task<Result<DnsRecord>> add_record(Services& s, DnsRecordInput rec) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(created, co_await client.add_record(std::move(rec)));
  // Learning the new id at once lets the record be updated or deleted without listing its zone
  // first.
  RecordIds id;
  id.add(created.id);
  co_await s.record_zones.insert(created.zone_id, std::move(id));
  log_change(s, "info", "DNS record added", record_line(created),
             {{"zoneId", created.zone_id}, {"recordId", created.id}});
  co_return created;
}

// Both zone checks come before the client is built, so a refused change costs neither a keychain
// read nor a request. A record learned under zone "a" but submitted with zone "b" stops at the
// second check.
Task<Result<DnsRecord>> update_record(Services& s, DnsRecord record) {
  auto stored = co_await s.record_zones.find(record.id);
  if (!stored) co_return util::fail(std::string(kZoneUnknownMessage));
  if (*stored != record.zone_id) co_return util::fail(std::string(kZoneMismatchMessage));
  BV_CO_TRY(client, co_await cf_client(s));
  // Both ids become parts of the request path; one that id_segment rejects ends the update before
  // anything is sent.
  BV_CO_TRY(zone, id_segment(record.zone_id, "zone"));
  BV_CO_TRY(rid, id_segment(record.id, "record"));
  BV_CO_TRY(changed, co_await client.patch(fmt::format("/zones/{}/dns_records/{}", zone, rid),
                                          record_update_body(record)));
  // The returned and logged record is built from Cloudflare's reply, not from what the caller
  // submitted; the zone id is supplied separately.
  DnsRecord updated = record_from_json(changed, record.zone_id);
  log_change(s, "info", "DNS record updated", record_line(updated), {{"zoneId", *stored}, {"recordId", updated.id}});
  co_return updated;
}

// The caller names no zone, so the map is the only source for it.
Task<Result<void>> delete_record(Services& s, std::string record_id) {
  auto zone = co_await s.record_zones.find(record_id);
  if (!zone) co_return util::fail(std::string(kZoneUnknownMessage));
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY_VOID(co_await client.delete_record(*zone, record_id));
  // Forgotten only after Cloudflare has accepted the deletion; after a failure the entry remains
  // and the call can be repeated.
  co_await s.record_zones.remove(record_id);
  log_change(s, "info", "DNS record deleted", record_id, {{"zoneId", *zone}, {"recordId", record_id}});
  co_return Result<void>{};
}

Task<Result<std::vector<MoveResult>>> transfer_record(Services& s, std::string record_id,
                                                      std::vector<std::string> target_zone_ids, std::string mode) {
  auto zone = co_await s.record_zones.find(record_id);
  if (!zone) co_return util::fail(std::string(kZoneUnknownMessage));
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(results, co_await client.transfer_record(*zone, record_id, std::move(target_zone_ids), mode));
  const auto ok = static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const MoveResult& r) { return r.ok; }));
  // A "cut" drops the entry only when every target succeeded: with 1 of 2 it stays. The emptiness
  // test matters because 0 == 0 would otherwise count as full success.
  if (mode == "cut" && !results.empty() && ok == results.size()) co_await s.record_zones.remove(record_id);
  log_change(s, ok == results.size() ? "info" : "warn", "DNS record transferred",
             fmt::format("{}: {}/{} target zone(s) succeeded", mode, ok, results.size()),
             {{"recordId", record_id}, {"mode", mode}});
  co_return results;
}

Task<Result<DnsExport>> export_dns(Services& s, std::string zone_id) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(text, co_await client.export_dns(zone_id));
  // A plain string rather than a Result, so the label lookup has no failure path that would end
  // the export.
  std::string label = co_await client.zone_label(zone_id);
  // Counted before the next statement moves the text away.
  const std::uint32_t records = count_bind_records(text);
  co_return DnsExport{std::move(zone_id), std::move(label), std::move(text), records};
}

// Rejected records do not fail the call: 5 added and 1 failed still return a result, logged as
// "warn". The imported ids are not entered in the record-zone map here, so changing those records
// needs a listing of the zone.
Task<Result<DnsImportResult>> import_dns(Services& s, std::string zone_id, std::string bind, bool proxied) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(result, co_await client.import_dns(zone_id, std::move(bind), proxied));
  log_change(s, result.failed == 0 ? "info" : "warn", "DNS records imported",
             fmt::format("{} added, {} failed", result.added, result.failed),
             {{"zoneId", zone_id}, {"added", result.added}, {"failed", result.failed}, {"proxied", proxied}});
  co_return result;
}

}  // namespace cloudflare

namespace cloudflare {

Task<Result<void>> set_ssl_mode(Services& s, std::string zone_id, std::string mode) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY_VOID(co_await client.set_ssl_mode(zone_id, mode));
  log_change(s, "info", "SSL mode changed", fmt::format("zone {} → {}", zone_id, mode),
             {{"zoneId", zone_id}});
  co_return Result<void>{};
}

Task<Result<std::vector<BatchResult>>> batch_operation(Services& s, std::string op,
                                                       std::vector<std::string> zone_ids) {
  BV_CO_TRY(client, co_await cf_client(s));
  std::vector<BatchResult> results;
  // Zones run one after another on the same client, and a failing zone becomes a result of its own
  // without ending the loop. Each id can be moved out because the list is not read again.
  for (auto& id : zone_ids) results.push_back(co_await batch_zone_result(client, std::move(id), op));
  const auto ok = static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const BatchResult& r) { return r.ok; }));
  log_change(s, ok == results.size() ? "info" : "warn", fmt::format("Cloudflare batch \"{}\" ran", op),
             ok_count_body(ok, results.size()), {{"op", op}});
  co_return results;
}

Task<Result<std::vector<WafRuleset>>> list_waf_rulesets(Services& s, std::string zone_id) {
  BV_CO_TRY(client, co_await cf_client(s));
  co_return co_await client.list_waf_rulesets(std::move(zone_id));
}

Task<Result<std::vector<CertificateInfo>>> list_certificates(Services& s, std::string zone_id) {
  BV_CO_TRY(client, co_await cf_client(s));
  co_return co_await client.list_certificates(std::move(zone_id));
}

Task<Result<std::vector<PurgeResult>>> purge_cache(Services& s, std::vector<std::string> zone_ids,
                                                   PurgeScope scope) {
  // Refused before the token is read.
  if (zone_ids.empty()) co_return util::fail("select at least one zone to purge");
  BV_CO_TRY(client, co_await cf_client(s));
  std::vector<PurgeResult> results;
  // Ids are passed without being moved, unlike in batch_operation, because the log entry below
  // still lists them.
  for (const auto& id : zone_ids) results.push_back(co_await client.purge_cache(id, scope));
  const auto ok = static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const PurgeResult& r) { return r.ok; }));
  const std::string label = purge_scope_label(scope);
  log_change(s, ok == results.size() ? "info" : "warn", "Cache purged",
             fmt::format("{}: {}", label, ok_count_body(ok, results.size())),
             {{"scope", label}, {"zones", Json(zone_ids)}});
  co_return results;
}

Task<Result<std::vector<ZoneSetting>>> list_zone_settings(Services& s, std::string zone_id) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  BV_CO_TRY(result,
            co_await client.zone_ctx(co_await client.get(fmt::format("/zones/{}/settings", zone)), zone_id));
  co_return curated_settings(result);
}

Task<Result<ZoneSetting>> set_zone_setting(Services& s, std::string zone_id, std::string setting_id,
                                           std::string value) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(setting, co_await client.set_zone_setting(zone_id, setting_id, std::move(value)));
  // `value` has been moved into the request, so the entry takes the value from the returned
  // setting.
  log_change(s, "info", "Zone setting changed", fmt::format("{} → {}", setting.label, setting.value),
             {{"zoneId", zone_id}, {"settingId", setting_id}, {"value", setting.value}});
  co_return setting;
}

// An empty zone id counts as no zone and selects the account. The cache lock is released during
// the account request, so other callers are not held up; two callers that both miss may each ask,
// and the later one overwrites the entry. A failed lookup is not remembered.
Task<Result<RuleScope>> rule_scope(Services& s, const CfClient& client, const std::string& credential_id,
                                   const std::optional<std::string>& zone_id) {
  if (zone_id && !zone_id->empty()) co_return RuleScope{RuleScope::Kind::zone, *zone_id};
  const std::string key = client.account_cache_key(credential_id);
  {
    auto guard = co_await s.accounts.lock.lock();
    if (auto it = s.accounts.ids.find(key); it != s.accounts.ids.end())
      co_return RuleScope{RuleScope::Kind::account, it->second};
  }
  BV_CO_TRY(id, co_await client.first_account_id());
  {
    auto guard = co_await s.accounts.lock.lock();
    // Stored as a copy, since the id itself is moved into the result below.
    s.accounts.ids[key] = id;
  }
  co_return RuleScope{RuleScope::Kind::account, std::move(id)};
}

Task<Result<std::vector<AccessRule>>> list_access_rules(Services& s, std::optional<std::string> zone_id) {
  BV_CO_TRY(keyed, co_await keyed_client(s));
  BV_CO_TRY(scope, co_await rule_scope(s, keyed.client, keyed.credential_id, zone_id));
  co_return co_await keyed.client.list_access_rules(std::move(scope));
}

Task<Result<AccessRule>> add_access_rule(Services& s, AccessRuleInput input,
                                         std::optional<std::string> zone_id) {
  BV_CO_TRY(keyed, co_await keyed_client(s));
  BV_CO_TRY(scope, co_await rule_scope(s, keyed.client, keyed.credential_id, zone_id));
  // An input that cannot be turned into a body ends the call before the request that would add the
  // rule.
  BV_CO_TRY(body, access_rule_body(input));
  BV_CO_TRY(rule, co_await keyed.client.add_access_rule(std::move(scope), std::move(body)));
  log_change(s, "info", "Firewall access rule added",
             fmt::format("{} {} {} ({})", rule.mode, rule.target, rule.value, rule.scope),
             {{"ruleId", rule.id}, {"scope", rule.scope}, {"mode", rule.mode}});
  co_return rule;
}

// Without a zone id the removal is addressed to the token's account, so a rule belonging to a zone
// needs that zone's id here.
Task<Result<void>> remove_access_rule(Services& s, std::string id, std::optional<std::string> zone_id) {
  BV_CO_TRY(keyed, co_await keyed_client(s));
  BV_CO_TRY(scope, co_await rule_scope(s, keyed.client, keyed.credential_id, zone_id));
  BV_CO_TRY_VOID(co_await keyed.client.remove_access_rule(std::move(scope), id));
  log_change(s, "info", "Firewall access rule removed", id, {{"ruleId", id}});
  co_return Result<void>{};
}

// `action` is held by reference across suspensions, so the caller must keep it alive until the
// task completes. This path calls the client directly and writes no log entry of its own.
Task<Result<std::vector<models::ScheduleRunTargetResult>>> run_schedule_action(
    Services& s, const std::optional<models::CfScheduleAction>& action) {
  if (!action) co_return util::fail("schedule has no Cloudflare action");
  BV_CO_TRY(client, co_await cf_client(s));
  std::vector<models::ScheduleRunTargetResult> out;
  if (auto* batch = std::get_if<models::CfScheduleAction::Batch>(&action->value)) {
    for (const auto& id : batch->zone_ids) {
      BatchResult r = co_await batch_zone_result(client, id, batch->op);
      // The id stands in as label when the result carries no zone name.
      out.push_back({r.zone_name.empty() ? id : r.zone_name, r.ok, std::move(r.message)});
    }
    co_return out;
  }
  // std::get throws if the action holds another alternative, so a new kind of action needs its own
  // branch above.
  const auto& ssl = std::get<models::CfScheduleAction::Ssl>(action->value);
  // Names only label the results: a listing that fails leaves the ids as labels.
  std::map<std::string, std::string> names;
  if (auto zones = co_await client.list_zones())
    for (auto& z : *zones) names.emplace(z.id, z.name);
  for (const auto& id : ssl.zone_ids) {
    auto it = names.find(id);
    std::string target = it == names.end() || it->second.empty() ? id : it->second;
    // The outcome is kept instead of returned early, so one zone's error becomes its row's message
    // and the remaining zones still run.
    auto done = co_await client.set_ssl_mode(id, ssl.mode);
    out.push_back(
        {std::move(target), done.has_value(), done ? "SSL set to " + ssl.mode : done.error().message});
  }
  co_return out;
}

}  // namespace cloudflare
