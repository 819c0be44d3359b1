#pragma once
// The Cloudflare work the application asks for, over the Services it lends: each operation builds a
// fresh client from the stored token, guards record changes with the record-zone map and logs what
// it changed. The commands of lib/cloudflare_commands.cpp are its wrappers.
#include <memory>
#include <string>
#include <vector>

#include "cloudflare/client.hpp"
#include "logs/host.hpp"
#include "models/schedule.hpp"
#include "models/schedule_run.hpp"
#include "store/store.hpp"

namespace cloudflare {

// What the commands reach of the running application.
struct Services {
  util::AsyncMutex& store_lock;
  const std::shared_ptr<Store>& store;  // read only under store_lock
  RecordZones& record_zones;
  AccountCache& accounts;
  std::shared_ptr<logs::Host> log;  // the event log; its endpoints value names Cloudflare's base
};

// The client for the first stored credential of kind "cf-token", its secret read while the store
// lock is held: "No Cloudflare token configured — add one under Authentications", or the
// keychain's sentence. A later "cf-token" credential is never tried.
Task<Result<CfClient>> cf_client(Services& s);

Task<Result<std::vector<CfZone>>> list_zones(Services& s);
Task<Result<ZoneAnalytics>> zone_analytics(Services& s, std::string zone_id, std::uint32_t since_hours);
// A zone's records page by page into `each` (CfClient::list_records); their zone is learned once
// the whole listing has succeeded.
Task<Result<void>> list_records(Services& s, std::string zone_id, RecordPageFn each);
// The same, all of them at once.
Task<Result<std::vector<DnsRecord>>> list_records(Services& s, std::string zone_id);
Task<Result<DnsRecord>> add_record(Services& s, DnsRecordInput rec);
Task<Result<DnsRecord>> update_record(Services& s, DnsRecord record);
Task<Result<void>> delete_record(Services& s, std::string record_id);
Task<Result<std::vector<MoveResult>>> transfer_record(Services& s, std::string record_id,
                                                      std::vector<std::string> target_zone_ids, std::string mode);
Task<Result<DnsExport>> export_dns(Services& s, std::string zone_id);
Task<Result<DnsImportResult>> import_dns(Services& s, std::string zone_id, std::string bind, bool proxied);

Task<Result<void>> set_ssl_mode(Services& s, std::string zone_id, std::string mode);
Task<Result<std::vector<BatchResult>>> batch_operation(Services& s, std::string op,
                                                       std::vector<std::string> zone_ids);
Task<Result<std::vector<WafRuleset>>> list_waf_rulesets(Services& s, std::string zone_id);
Task<Result<std::vector<CertificateInfo>>> list_certificates(Services& s, std::string zone_id);
Task<Result<std::vector<PurgeResult>>> purge_cache(Services& s, std::vector<std::string> zone_ids,
                                                   PurgeScope scope);
Task<Result<std::vector<ZoneSetting>>> list_zone_settings(Services& s, std::string zone_id);
Task<Result<ZoneSetting>> set_zone_setting(Services& s, std::string zone_id, std::string setting_id,
                                           std::string value);

// The zone given (not empty), or the account of the token: cached per credential and token, else
// looked up and remembered.
Task<Result<RuleScope>> rule_scope(Services& s, const CfClient& client, const std::string& credential_id,
                                   const std::optional<std::string>& zone_id);
Task<Result<std::vector<AccessRule>>> list_access_rules(Services& s, std::optional<std::string> zone_id);
Task<Result<AccessRule>> add_access_rule(Services& s, AccessRuleInput input,
                                         std::optional<std::string> zone_id);
Task<Result<void>> remove_access_rule(Services& s, std::string id, std::optional<std::string> zone_id);

// A schedule's Cloudflare action, one result per zone in the order of its zone ids; fails only
// when there is no action or no usable token.
Task<Result<std::vector<models::ScheduleRunTargetResult>>> run_schedule_action(
    Services& s, const std::optional<models::CfScheduleAction>& action);

}  // namespace cloudflare
