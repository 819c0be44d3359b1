#pragma once
// The member's side of a team snapshot: taking one in as a transaction over the store and the
// keychain (apply, then finish after a successful save or rollback after a failed one), and
// removing what a team host supplied when the membership ends or its snapshot runs out.
//
// Every operation runs with the store lock held by its caller and never saves; the keychain calls
// block, so callers run them on the blocking pool.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "teamnet/host.hpp"
#include "util/result.hpp"

namespace teamnet {

// The keychain as the member uses it. Deleting an absent entry may fail; callers ignore it.
KeyVault system_vault();

struct SnapshotTransaction {
  Store previous_store;
  std::vector<std::string> previous_host_auth_ids;
  // Every entry the transaction may write or delete, with what it held before (none: absent).
  std::map<std::string, std::optional<std::string>> previous_secrets;
};

// Puts the snapshot's servers and credentials in place of the ones the host supplied before,
// writes the granted secrets and takes the organisation's name. Every keychain read happens before
// the first write. On failure the store and the keychain are as they were.
//
// A host names only records of its own making: server ids "srv-" + UUID and credential ids
// "auth-" + UUID. Any other id refuses the snapshot, so no host can choose a keychain entry such as
// a password hash, the member token or another credential's chunk. A server's credential or jump
// server that is not part of the same snapshot is cleared, so a host cannot point a team server at
// one of the member's own credentials or hosts.
util::Result<SnapshotTransaction> apply_snapshot_transaction(Store& store, const Json& snapshot,
                                                             const KeyVault& vault);
// After the caller's successful save: deletes the secrets of host credentials that are gone.
void finish_snapshot_transaction(Store& store, SnapshotTransaction tx, const KeyVault& vault);
// After a failed save: the store and every recorded keychain entry as before.
void rollback_snapshot_transaction(Store& store, SnapshotTransaction tx, const KeyVault& vault);

// Marks as host-supplied every credential that only host-supplied servers use.
void infer_legacy_brevane_auths(Store& store);
// Removes the host-supplied servers and the host-supplied credentials no remaining server uses;
// the ids of the removed credentials, in store order. Touches neither keychain nor file.
std::vector<std::string> drop_brevane_fleet(Store& store);

}  // namespace teamnet
