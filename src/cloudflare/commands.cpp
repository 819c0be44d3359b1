/*
 * Runs each Cloudflare command as a sequence: build a client from the stored token, make the
 * requests, then update the record-zone map and the event log. Listing and adding records fill the
 * map; updating, deleting and transferring look a record up there first and are refused when it is
 * absent, before any token is read. The map and the log are touched only after Cloudflare's
 * success, so an early return on failure leaves both as they were. Reads write no log entry.
 */
#include "cloudflare/commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "logs/event_log.hpp"
#include "models/authentication.hpp"

namespace cloudflare {

namespace {

// Fixes the log source to "cloudflare", so the entries of all these commands can be found
// together.
void log_change(Services& s, std::string severity, std::string title, std::string body, logs::Meta meta) {
  logs::log_event(s.log, "cloudflare", std::move(severity), std::move(title), std::move(body), std::move(meta));
}

std::string record_line(const DnsRecord& r) { return fmt::format("{} {} → {}", r.type, r.name, r.content); }

}  // namespace

// Returns a new client on each call, so a token replaced in the keychain takes effect with the
// next command. The guard lives to the end of the coroutine, which keeps the credential that was
// picked and the secret that is read in step.
Task<Result<CfClient>> cf_client(Services& s) {
  // The lock is held across the keychain read and the construction.
  auto guard = co_await s.store_lock.lock();
  BV_CO_TRY(credential, models::cloudflare_credential(s.store->auths));
  // The id is copied into the coroutine frame because the lambda below holds references to it and
  // to the host; the frame outlives the awaited read.
  const std::string key = credential->id;
  logs::Host& host = *s.log;
  BV_CO_TRY(token, co_await util::blocking([&host, &key] { return host.get_secret(key); }));
  // A token saved before the check at save time existed must not reach a header either.
  BV_CO_TRY_VOID(check_token(token));
  co_return CfClient::new_(std::move(token), s.log->endpoints());
}

Task<Result<std::vector<CfZone>>> list_zones(Services& s) {
  BV_CO_TRY(client, co_await cf_client(s));
  co_return co_await client.list_zones();
}

Task<Result<ZoneAnalytics>> zone_analytics(Services& s, std::string zone_id, std::uint32_t since_hours) {
  BV_CO_TRY(client, co_await cf_client(s));
  co_return co_await client.zone_analytics(std::move(zone_id), since_hours);
}

Task<Result<std::vector<DnsRecord>>> list_records(Services& s, std::string zone_id) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(records, co_await client.list_records(zone_id));
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(records.size());
  for (const auto& r : records) entries.emplace_back(r.id, zone_id);
  co_await s.record_zones.insert(std::move(entries));
  co_return records;
}

Task<Result<DnsRecord>> add_record(Services& s, DnsRecordInput rec) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(created, co_await client.add_record(std::move(rec)));
  std::vector<std::pair<std::string, std::string>> entry{{created.id, created.zone_id}};
  co_await s.record_zones.insert(std::move(entry));
  log_change(s, "info", "DNS record added", record_line(created),
             {{"zoneId", created.zone_id}, {"recordId", created.id}});
  co_return created;
}

// The map, not the caller, decides which zone a record belongs to. A record sent with another zone
// id fails here, before a client is built.
Task<Result<DnsRecord>> update_record(Services& s, DnsRecord record) {
  auto stored = co_await s.record_zones.find(record.id);
  if (!stored) co_return util::fail(std::string(kZoneUnknownMessage));
  if (*stored != record.zone_id) co_return util::fail(std::string(kZoneMismatchMessage));
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(zone, id_segment(record.zone_id, "zone"));
  BV_CO_TRY(rid, id_segment(record.id, "record"));
  BV_CO_TRY(changed, co_await client.patch(fmt::format("/zones/{}/dns_records/{}", zone, rid),
                                          record_update_body(record)));
  // The result and the log line come from Cloudflare's reply, so they show what was stored, not
  // what was asked for.
  DnsRecord updated = record_from_json(changed, record.zone_id);
  log_change(s, "info", "DNS record updated", record_line(updated), {{"zoneId", *stored}, {"recordId", updated.id}});
  co_return updated;
}

Task<Result<void>> delete_record(Services& s, std::string record_id) {
  auto zone = co_await s.record_zones.find(record_id);
  if (!zone) co_return util::fail(std::string(kZoneUnknownMessage));
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY_VOID(co_await client.delete_record(*zone, record_id));
  // The entry goes only after Cloudflare has deleted the record; a failed delete keeps it, so the
  // same id can be tried again.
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
  // A cut whose source could not be deleted carries one extra failed result. With two good targets
  // that gives 2 of 3, so the entry stays, the severity is "warn" and the record can still be
  // changed in its old zone.
  if (mode == "cut" && !results.empty() && ok == results.size()) co_await s.record_zones.remove(record_id);
  log_change(s, ok == results.size() ? "info" : "warn", "DNS record transferred",
             fmt::format("{}: {}/{} target zone(s) succeeded", mode, ok, results.size()),
             {{"recordId", record_id}, {"mode", mode}});
  co_return results;
}

Task<Result<DnsExport>> export_dns(Services& s, std::string zone_id) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(text, co_await client.export_dns(zone_id));
  std::string label = co_await client.zone_label(zone_id);
  // Counted before the return, which moves the text away.
  const std::uint32_t records = count_bind_records(text);
  co_return DnsExport{std::move(zone_id), std::move(label), std::move(text), records};
}

Task<Result<DnsImportResult>> import_dns(Services& s, std::string zone_id, std::string bind, bool proxied) {
  BV_CO_TRY(client, co_await cf_client(s));
  BV_CO_TRY(result, co_await client.import_dns(zone_id, std::move(bind), proxied));
  // A partly failed import is still a success to the caller and is logged as "warn"; a refused one
  // returned above without an entry. Imported records are not put in the map, so they must be
  // listed before they can be updated or deleted.
  log_change(s, result.failed == 0 ? "info" : "warn", "DNS records imported",
             fmt::format("{} added, {} failed", result.added, result.failed),
             {{"zoneId", zone_id}, {"added", result.added}, {"failed", result.failed}, {"proxied", proxied}});
  co_return result;
}

}  // namespace cloudflare
