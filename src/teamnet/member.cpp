/*
 * Swaps the team host's part of the store for a new snapshot, leaves the member's own records in
 * place, and can undo the swap. The apply step checks the lists and ids, renames clashing records,
 * rewires their references, and only then reads and writes the keychain through the KeyVault it is
 * given. The transaction it returns goes either to finish, once the caller has saved, or to
 * rollback, when that save failed. The from_brevane flag decides which side a record belongs to,
 * so apply and the fleet removal both infer it for unmarked credentials first.
 */
#include "teamnet/member.hpp"

#include <fmt/format.h>

#include <set>

#include "models/id_form.hpp"
#include "vault/vault.hpp"

namespace teamnet {
namespace {

using IdSet = std::set<std::string>;

// Credential ids bound by the access methods of the servers that pass `pick`.
template <class Pick>
IdSet bound_auths(const Store& s, Pick pick) {
  IdSet out;
  for (const auto& v : s.servers)
    if (pick(v))
      for (const auto& m : v.access)
        if (m.auth_id) out.insert(*m.auth_id);
  return out;
}

// The incoming id, or "brevane-{device}-{id}", then "brevane-{device}-{id}-2", "-3" ... until
// one is free among the member's own records.
std::string unclaimed_id(const std::string& id, const IdSet& local, const std::string& device) {
  // With "X" taken and device "d7" the result is "brevane-d7-X", and if that is taken too,
  // "brevane-d7-X-2".
  if (!local.count(id)) return id;
  std::string candidate = fmt::format("brevane-{}-{}", device, id);
  for (int n = 2; local.count(candidate); ++n) candidate = fmt::format("brevane-{}-{}-{}", device, id, n);
  return candidate;
}

// A missing key reads as an empty list, while a key that is present but unreadable is an error the
// caller must handle.
template <class T>
util::Result<std::vector<T>> read_list(const Json& snap, const char* key) {
  auto it = snap.find(key);
  if (it == snap.end()) return std::vector<T>();
  return rec::from_value<std::vector<T>>(*it);
}

}  // namespace

KeyVault system_vault() {
  return KeyVault{[](std::string_view k) { return vault::get_secret(k); },
                  [](std::string_view k, std::string_view v) { return vault::set_secret(k, v); },
                  [](const util::Error& e) { return vault::is_missing_secret(e); },
                  [](std::string_view k) { return vault::delete_secret(k); }};
}

void infer_legacy_brevane_auths(Store& s) {
  // If host servers use credentials A and B and a local server also uses B, only A is marked. A
  // credential that no server uses stays unmarked.
  const IdSet host = bound_auths(s, [](const models::Server& v) { return v.from_brevane; });
  const IdSet local = bound_auths(s, [](const models::Server& v) { return !v.from_brevane; });
  for (auto& a : s.auths)
    if (!a.from_brevane && host.count(a.id) && !local.count(a.id)) a.from_brevane = true;
}

std::vector<std::string> drop_brevane_fleet(Store& s) {
  // Must run while the host's servers are still in the store: once they are erased, nothing shows
  // which unmarked credentials they used.
  infer_legacy_brevane_auths(s);
  std::erase_if(s.servers, [](const models::Server& v) { return v.from_brevane; });
  // Taken after the erase, so a host credential survives only if one of the member's own servers
  // still uses it.
  const IdSet kept = bound_auths(s, [](const models::Server&) { return true; });
  std::vector<std::string> removed;
  for (const auto& a : s.auths)
    if (a.from_brevane && !kept.count(a.id)) removed.push_back(a.id);
  std::erase_if(s.auths,
                [&](const models::Authentication& a) { return a.from_brevane && !kept.count(a.id); });
  return removed;
}

util::Result<SnapshotTransaction> apply_snapshot_transaction(Store& s, const Json& snapshot,
                                                             const KeyVault& vault) {
  SnapshotTransaction tx;
  // Copied before the flags are inferred, so undoing the transaction also undoes that marking.
  tx.previous_store = s;
  auto restore = [&](std::string message) {
    s = tx.previous_store;
    return util::fail(std::move(message));
  };
  infer_legacy_brevane_auths(s);
  for (const auto& a : s.auths)
    if (a.from_brevane) tx.previous_host_auth_ids.push_back(a.id);

  static const Json kNone = Json::object();
  // A snapshot that is not an object counts as an empty one, which brings no servers and no
  // credentials.
  const Json& snap = snapshot.is_object() ? snapshot : kNone;
  constexpr std::string_view kServersUnreadable = "the snapshot's servers were not readable: ";
  constexpr std::string_view kAuthsUnreadable = "the snapshot's credentials were not readable: ";
  auto servers = read_list<models::Server>(snap, "servers");
  if (!servers) return restore(std::string(kServersUnreadable) + servers.error().message);
  for (const auto& v : *servers)
    if (!models::has_id_form(v.id, models::kServerIdPrefix))
      return restore(std::string(kServersUnreadable) + "a server id is not one a team host makes");
  auto auths = read_list<models::Authentication>(snap, "auths");
  if (!auths) return restore(std::string(kAuthsUnreadable) + auths.error().message);
  for (const auto& a : *auths)
    if (!models::has_id_form(a.id, models::kAuthIdPrefix))
      return restore(std::string(kAuthsUnreadable) + "a credential id is not one a team host makes");
  std::map<std::string, std::string> secrets;
  if (auto it = snap.find("secrets"); it != snap.end()) {
    auto read = rec::from_value<std::map<std::string, std::string>>(*it);
    if (!read) return restore(std::string(kAuthsUnreadable) + read.error().message);
    secrets = std::move(*read);
  }

  const std::string& device = s.enrollment.device_id;
  std::vector<models::Server> local_servers;
  IdSet local_server_ids;
  // From here records are moved out of the store, so a later failure has to put the whole copy
  // back rather than just return.
  for (auto& v : s.servers)
    if (!v.from_brevane) {
      local_server_ids.insert(v.id);
      local_servers.push_back(std::move(v));
    }
  std::map<std::string, std::string> server_ids;
  for (auto& v : *servers) {
    v.from_brevane = true;
    // Compared with the member's own ids only. The host's previous copy of the same record does
    // not count as a clash, so an unchanged record keeps its id from one snapshot to the next.
    const std::string final_id = unclaimed_id(v.id, local_server_ids, device);
    // Both id maps are filled before any reference is rewritten, because a jump server may come
    // later in the list than the server that names it.
    server_ids[v.id] = final_id;
    v.id = final_id;
  }
  std::vector<models::Authentication> local_auths;
  IdSet local_auth_ids;
  for (auto& a : s.auths)
    if (!a.from_brevane) {
      local_auth_ids.insert(a.id);
      local_auths.push_back(std::move(a));
    }
  std::map<std::string, std::string> auth_ids;
  for (auto& a : *auths) {
    const std::string final_id = unclaimed_id(a.id, local_auth_ids, device);
    auth_ids[a.id] = final_id;
    a.id = final_id;
    a.from_brevane = true;
  }
  // References follow renamed records; one that leaves the snapshot is cleared.
  for (auto& v : *servers) {
    for (auto& m : v.access)
      if (m.auth_id) {
        auto it = auth_ids.find(*m.auth_id);
        if (it != auth_ids.end())
          m.auth_id = it->second;
        else
          m.auth_id.reset();
      }
    if (v.jump_server_id) {
      auto it = server_ids.find(*v.jump_server_id);
      if (it != server_ids.end())
        v.jump_server_id = it->second;
      else
        v.jump_server_id.reset();
    }
  }
  // Secrets are filed under the final credential ids; one whose key matches no credential in the
  // snapshot is dropped.
  std::map<std::string, std::string> granted;
  for (auto& [key, value] : secrets)
    if (auto it = auth_ids.find(key); it != auth_ids.end()) granted[it->second] = std::move(value);

  local_auths.insert(local_auths.end(), std::make_move_iterator(auths->begin()),
                     std::make_move_iterator(auths->end()));
  local_servers.insert(local_servers.end(), std::make_move_iterator(servers->begin()),
                       std::make_move_iterator(servers->end()));
  s.auths = std::move(local_auths);
  s.servers = std::move(local_servers);
  if (auto org = snap.find("org"); org != snap.end() && org->is_string())
    s.org.name = org->get<std::string>();

  // Every entry that may change is read first, so a keychain that cannot be read leaves it as is.
  IdSet names(tx.previous_host_auth_ids.begin(), tx.previous_host_auth_ids.end());
  // The earlier host credentials are included as well as the granted ones, since finish may delete
  // them.
  for (const auto& [key, value] : granted) names.insert(key);
  for (const auto& name : names) {
    auto held = vault.get(name);
    if (held)
      tx.previous_secrets[name] = std::move(*held);
    else if (vault.is_missing(held.error()))
      tx.previous_secrets[name] = std::nullopt;
    else
      return restore("could not read an existing team credential safely: " + held.error().message);
  }
  for (const auto& [key, value] : granted) {
    if (auto stored = vault.set(key, value); !stored) {
      const std::string why = stored.error().message;
      rollback_snapshot_transaction(s, std::move(tx), vault);
      return util::fail("could not store a granted team credential: " + why);
    }
  }
  return tx;
}

void finish_snapshot_transaction(Store& s, SnapshotTransaction tx, const KeyVault& vault) {
  // With A and B supplied before and B and C now, only A's secret is deleted.
  IdSet current;
  for (const auto& a : s.auths)
    if (a.from_brevane) current.insert(a.id);
  for (const auto& id : tx.previous_host_auth_ids)
    if (!current.count(id)) (void)vault.remove(id);
}

void rollback_snapshot_transaction(Store& s, SnapshotTransaction tx, const KeyVault& vault) {
  // This also takes back enrollment changes the caller made after apply, because the copy was
  // taken before them.
  s = std::move(tx.previous_store);
  for (const auto& [name, value] : tx.previous_secrets) {
    if (value)
      (void)vault.set(name, *value);
    else
      (void)vault.remove(name);
  }
}

}  // namespace teamnet
