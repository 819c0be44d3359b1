#pragma once
// The Cloudflare commands' own work, below their wrappers: each builds a fresh client from the
// stored token, guards record changes with the record-zone map and logs what it changed.
#include <memory>
#include <string>
#include <vector>

#include "cloudflare/client.hpp"
#include "logs/host.hpp"
#include "store/store.hpp"

namespace cloudflare {

// What the commands reach of the running application.
struct Services {
  util::AsyncMutex& store_lock;
  const std::shared_ptr<Store>& store;  // read only under store_lock
  RecordZones& record_zones;
  std::shared_ptr<logs::Host> log;  // the event log; its endpoints value names Cloudflare's base
};

// The client for the first stored credential of kind "cf-token", its secret read while the store
// lock is held: "No Cloudflare token configured — add one under Authentications", or the
// keychain's sentence. A later "cf-token" credential is never tried.
Task<Result<CfClient>> cf_client(Services& s);

Task<Result<std::vector<CfZone>>> list_zones(Services& s);
Task<Result<ZoneAnalytics>> zone_analytics(Services& s, std::string zone_id, std::uint32_t since_hours);
Task<Result<std::vector<DnsRecord>>> list_records(Services& s, std::string zone_id);
Task<Result<DnsRecord>> add_record(Services& s, DnsRecordInput rec);
Task<Result<DnsRecord>> update_record(Services& s, DnsRecord record);
Task<Result<void>> delete_record(Services& s, std::string record_id);
Task<Result<std::vector<MoveResult>>> transfer_record(Services& s, std::string record_id,
                                                      std::vector<std::string> target_zone_ids, std::string mode);
Task<Result<DnsExport>> export_dns(Services& s, std::string zone_id);
Task<Result<DnsImportResult>> import_dns(Services& s, std::string zone_id, std::string bind, bool proxied);

}  // namespace cloudflare
