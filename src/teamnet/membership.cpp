// This installation as a member of a team host.
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "logs/event_log.hpp"
#include "models/unicode_text.hpp"
#include "passwords/passwords.hpp"
#include "sign_in/remembered.hpp"
#include "teamnet/client.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/member.hpp"
#include "teamnet/protocol.hpp"
#include "teamnet/services.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace teamnet {
namespace {

using util::Task;
using Clock = std::chrono::system_clock;
constexpr std::string_view kTokenKey = models::kMemberTokenKey;
// Room in a log push's frame for everything around the events (op, token key, brackets).
constexpr std::size_t kPushFrameReserve = 256;

// Overwrites the characters with zeros through a call the compiler may not optimise away. The
// length stays the same, so the text must not be used as content afterwards.
void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
}

// A missing key, a value of another type and a non-object all give the same empty answer, so
// callers need a single check for a malformed reply.
std::optional<std::string> text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Secrets of credentials a failed leave removed from memory: deleted once a later save of a team
// operation has written the removal, unless a credential of that id came back meanwhile. Called
// with the store lock held, after that save.
void delete_pending_secrets(Services& s) {
  auto& pending = s.secrets_to_delete;
  const auto& auths = s.accounts.store->auths;
  std::vector<std::string> gone;
  for (const auto& id : pending)
    if (std::none_of(auths.begin(), auths.end(), [&](const models::Authentication& a) { return a.id == id; }))
      gone.push_back(id);
  // The list is emptied in either case: an id whose credential is back in the store is forgotten,
  // and its secret stays. With A and B pending and B present again, only A is deleted.
  pending.clear();
  for (const auto& id : gone) (void)vault::delete_secret(id);
}

// "features" of a snapshot: absent is none; anything else must be a list of feature names.
util::Result<std::vector<models::TeamFeature>> snapshot_features(const Json& snap) {
  if (!snap.is_object() || !snap.contains("features")) return std::vector<models::TeamFeature>();
  return rec::from_value<std::vector<models::TeamFeature>>(snap.at("features"));
}

std::string snapshot_level(const Json& snap) {
  // A level that is absent or not a string counts as "read".
  return text_of(snap, "level").value_or("read");
}

// Offers the events logged since the cursor to the host. It never fails the sync: on any failure
// the cursor stays where it was and the same events are offered again next time.
Task<void> push_events(Services& s) {
  // The connection details are copied under the lock, which is then released, so the keychain read
  // and the network call do not hold up other users of the store.
  std::string host, fingerprint, cursor;
  std::uint16_t port = 0;
  {
    auto g = co_await s.accounts.store_lock.lock();
    const auto& e = s.accounts.store->enrollment;
    if (e.host.empty()) co_return;
    host = e.host;
    port = e.port;
    fingerprint = e.cert_fingerprint;
    cursor = e.logs_cursor;
  }
  auto token = co_await util::blocking([] { return vault::get_secret(kTokenKey); });
  if (!token) co_return;
  auto events = co_await util::blocking(
      [&] { return logs::events_since(*s.accounts.log, cursor, kPushedEventsPerSync); });
  if (events.empty()) co_return;
  // The oldest events that fit in one frame go now and the cursor stops after them, so a burst of
  // large entries never makes every push fail; an entry too large for any frame, or one whose text
  // cannot be written, is left out.
  const std::size_t budget = kMaxFrameBytes - kPushFrameReserve - token->size();
  std::size_t used = 0;
  std::string next = cursor;
  Json list = Json::array();
  // The extra byte per event pays for the comma between list entries. With a budget of 1000 and
  // events of 400, 300 and 500 bytes, the total goes to 401, then 702, and the third would make
  // 1203, so two are sent and the cursor stops at the second.
  for (const auto& ev : events) {
    Json value = rec::to_value(ev);
    std::string text;
    // Writing the value as text throws when a string in it is not valid UTF-8. The cursor moves
    // past such an event, otherwise it would come up again on every sync.
    try {
      text = value.dump();
    } catch (const std::exception&) {
      next = std::max(next, ev.ts);
      continue;
    }
    if (text.size() + 1 > budget) {
      next = std::max(next, ev.ts);
      continue;
    }
    // Unlike an entry that is too large by itself, this one fits in an empty frame, so the loop
    // stops without moving the cursor and the event goes with a later push.
    if (used + text.size() + 1 > budget) break;
    used += text.size() + 1;
    next = std::max(next, ev.ts);
    list.push_back(std::move(value));
  }
  // When every event was skipped the list is empty but the cursor has moved. The request is still
  // sent then, and its success is what gets the new cursor saved.
  if (list.empty() && next == cursor) co_return;
  Json request = {{"op", "logs"}, {"token", std::move(*token)}, {"events", std::move(list)}};
  auto sent = co_await call(host, port, fingerprint, std::move(request));
  if (!sent) co_return;
  auto g = co_await s.accounts.store_lock.lock();
  s.accounts.store->enrollment.logs_cursor = next;
  (void)s.accounts.store->save();
}

util::Result<std::filesystem::path> team_file_parent(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A path that ends in a separator names a directory and is refused, while a bare file name has
  // an empty parent and means the current directory.
  if (path.empty() || !path.has_filename()) return util::fail("choose a destination for the team file");
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The envelope's expiry in the now_iso form, so the start-up check compares texts exactly
// whatever offset the file was written with.
util::Result<std::string> normalised_expiry(const Json& envelope) {
  const std::string text = text_of(envelope, "expiresAt").value_or("");
  auto at = util::parse_rfc3339(text);
  if (!at) return util::fail("the team file expiry is invalid");
  // The exact moment of expiry already counts as expired.
  if (Clock::now() >= *at)
    return util::fail("this team file has expired; ask the administrator for a fresh copy");
  return util::format_iso(*at);
}

// The envelope of a sealed team file, opened and checked: its format, expiry and snapshot.
struct OpenedTeamFile {
  Json snapshot;
  std::string expires_at;
  std::vector<models::TeamFeature> features;
};

Task<util::Result<OpenedTeamFile>> open_team_file(const std::string& path, const std::string& passphrase) {
  // Reading and decrypting both block, so they run together on the blocking pool. The references
  // captured here stay valid because this coroutine waits for the result.
  auto opened = co_await util::blocking([&]() -> util::Result<std::string> {
    auto bytes = util::read_whole_file(path);
    if (!bytes) return util::fail("could not read the team file", bytes.error().message);
    return open_offline(Bytes(bytes->begin(), bytes->end()), passphrase);
  });
  if (!opened) co_return util::fail(std::move(opened).error());
  // Parsing with exceptions turned off returns a discarded value on bad input, so the decrypted
  // text is wiped on the next line whether or not it parsed.
  Json envelope = Json::parse(*opened, nullptr, false);
  wipe(*opened);
  if (envelope.is_discarded()) co_return util::fail("wrong passphrase or damaged team file");
  const auto format = envelope.is_object() ? envelope.find("format") : envelope.end();
  // The type is checked before the number is read, so 1.0, -1 or "1" is refused as an unsupported
  // version and never reaches the conversion.
  if (!envelope.is_object() || format == envelope.end() || !format->is_number_unsigned() ||
      format->get<std::uint64_t>() != 1)
    co_return util::fail("this team file version is not supported");
  BV_CO_TRY(expires_at, normalised_expiry(envelope));
  if (!envelope.contains("snapshot")) co_return util::fail("the team file has no fleet");
  // Read before the snapshot is moved into the result, since the moved-from envelope no longer
  // holds it.
  auto features = snapshot_features(envelope["snapshot"]);
  if (!features)
    co_return util::fail("the team file permissions were not readable", features.error().message);
  co_return OpenedTeamFile{std::move(envelope["snapshot"]), std::move(expires_at), std::move(*features)};
}

}  // namespace

bool join_is_open(const Store& s) {
  // Both conditions are needed: a single local user, or a snapshot already held, closes it.
  return s.users.empty() && !models::holds_snapshot(s.enrollment);
}

Task<util::Result<models::MemberEnrollment>> enroll(Services& s, const JoinRequest& a) {
  const std::string name = models::trim_unicode_ws(a.username);
  std::optional<models::User> existing;
  {
    auto g = co_await s.accounts.store_lock.lock();
    existing = sign_in::user_named(*s.accounts.store, name);
  }
  // The password of an existing local account is checked before the host is contacted, so a
  // mismatch ends here without the join code having been sent. The length rule applies only when
  // no such account exists.
  if (existing) {
    const std::string id = existing->id;
    const bool matches =
        co_await s.accounts.password_checks.run([&] { return sign_in::verify_and_upgrade(id, a.password); });
    if (!matches)
      co_return util::fail(
          "The password does not match the existing local account; enrollment was not changed.");
  } else if (a.password.size() < 8) {
    co_return util::fail("Password must be at least 8 characters.");
  }
  const std::string device = co_await util::blocking([] { return util::hostname_for_display(); });
  Json request = {{"op", "enroll"},
                  {"code", models::trim_unicode_ws(a.code)},
                  {"username", name},
                  {"password", a.password},
                  {"device", device}};
  BV_CO_TRY(reply, co_await call(a.host, a.port, a.fingerprint, std::move(request)));
  const auto answered_name = text_of(reply, "username");
  // A reply without a username is accepted and the typed name used. One with a different name is
  // refused before its token is stored or the enrollment touched.
  if (answered_name && !sign_in::same_username(*answered_name, name))
    co_return util::fail("The team host returned a different account identity; enrollment was not saved.");
  const auto token = text_of(reply, "token");
  if (!token) co_return util::fail("the Brevane did not issue a token");
  // The token goes into the keychain before the enrollment is recorded, so a failed keychain write
  // leaves no membership that has no token.
  BV_CO_TRY_VOID(co_await util::blocking([&] { return vault::set_secret(kTokenKey, *token); }));

  // Starts from a blank record, so the snapshot version, features and expiry of an earlier
  // membership do not carry over.
  models::MemberEnrollment record;
  record.host = a.host;
  record.port = a.port;
  record.cert_fingerprint = a.fingerprint;
  record.username = answered_name.value_or(name);
  record.device_id = text_of(reply, "deviceId").value_or("");
  record.access_level = text_of(reply, "level").value_or("read");
  {
    auto g = co_await s.accounts.store_lock.lock();
    {
      // Taken inside the store lock, the same order import_team_file uses. Taking the two in
      // opposite orders could deadlock.
      auto u = co_await s.accounts.signed_in.lock.lock();
      record.owner_user_id = s.accounts.signed_in.value.value_or("");
    }
    s.accounts.store->enrollment = record;
    BV_CO_TRY_VOID(s.accounts.store->save());
  }
  logs::log_event(s.accounts.log, "team", "info", "Joined a Brevane", a.host);
  co_return record;
}

// Enrolls with the host, finds or creates the local account, signs it in, makes it the owner of
// the membership and then syncs. An error in a step before the sync ends the join there.
Task<util::Result<models::User>> join(Services& s, const JoinRequest& a) {
  BV_CO_TRY(enrolled, co_await enroll(s, a));
  auto& checks = s.accounts.password_checks;
  models::User account;
  {
    auto g = co_await s.accounts.store_lock.lock();
    Store& store = *s.accounts.store;
    const std::string name =
        enrolled.username.empty() ? models::trim_unicode_ws(a.username) : enrolled.username;
    BV_CO_TRY(hash, co_await checks.run([&] { return passwords::hash_password(a.password); }));
    // Looked up again because the lock was free during the enrollment, and the host's form of the
    // name is used here when it gave one.
    if (auto existing = sign_in::user_named(store, name)) {
      const std::string id = existing->id;
      const bool matches = co_await checks.run([&] { return sign_in::verify_and_upgrade(id, a.password); });
      if (!matches)
        co_return util::fail("A local account named \"" + existing->username +
                             "\" already exists and this password does not match it. Sign in with that "
                             "account's password instead.");
      account = *existing;
    } else {
      account.id = util::new_id(models::kUserIdPrefix);
      account.username = name;
      account.role = std::string(models::kRoleMember);
      account.added_at = util::now_iso();
      // The password hash is stored before the user is added, so a failed keychain write does not
      // leave an account that nobody can sign in to.
      BV_CO_TRY_VOID(co_await util::blocking(
          [&] { return vault::set_secret(sign_in::password_entry(account.id), hash); }));
      store.users.push_back(account);
    }
    BV_CO_TRY_VOID(store.save());
  }
  BV_CO_TRY_VOID(co_await sign_in::switch_account(s.accounts, account.id));
  {
    auto g = co_await s.accounts.store_lock.lock();
    // The enrollment recorded whoever was signed in at the time, possibly nobody. From here on the
    // new account owns it, which is what visible_enrollment compares.
    s.accounts.store->enrollment.owner_user_id = account.id;
    BV_CO_TRY_VOID(s.accounts.store->save());
  }
  // A failed first sync is logged but does not fail the join: the membership is already saved and
  // can be synced later.
  auto synced = co_await sync(s);
  if (!synced)
    logs::log_event(s.accounts.log, "team", "warn", "Joined, but the first sync failed",
                    synced.error().message);
  co_return account;
}

Task<util::Result<void>> leave(Services& s) {
  (void)co_await util::blocking([] { return vault::delete_secret(kTokenKey); });
  auto g = co_await s.accounts.store_lock.lock();
  Store& store = *s.accounts.store;
  // The ids are collected before the save, but their secrets are deleted only after it succeeds.
  // If it fails, the removal still stands in memory and the ids wait in secrets_to_delete.
  auto removed = drop_brevane_fleet(store);
  store.enrollment = models::MemberEnrollment{};
  if (auto saved = store.save(); !saved) {
    // The removal reaches the file with a later save; the secrets go then, not before, so a store
    // that never drops these credentials keeps working ones.
    for (auto& id : removed) s.secrets_to_delete.push_back(std::move(id));
    co_return util::fail(std::move(saved).error());
  }
  // The store lock is still held while this runs, as delete_pending_secrets needs. The save above
  // also wrote any removal left over from an earlier failed leave, so those secrets can go now
  // too.
  co_await util::blocking([&] {
    for (const auto& id : removed) (void)vault::delete_secret(id);
    delete_pending_secrets(s);
  });
  co_return util::Result<void>();
}

Task<util::Result<models::MemberEnrollment>> visible_enrollment(Services& s) {
  BV_CO_TRY(user, co_await sign_in::signed_user(s.accounts));
  auto g = co_await s.accounts.store_lock.lock();
  const auto& e = s.accounts.store->enrollment;
  // An admin or the owner sees the real record. Any other user gets a blank one, which looks the
  // same as not having joined.
  if (user.role == "admin" || user.id == e.owner_user_id) co_return e;
  co_return models::MemberEnrollment{};
}

Task<util::Result<TeamFileExport>> export_team_file(Services& s, std::string user_id, std::string path,
                                                    std::string passphrase) {
  // The minimum is counted in characters rather than bytes, so twelve accented letters are enough.
  if (util::char_count(passphrase) < kMinPassphraseChars)
    co_return util::fail("team file passphrase must be at least 12 characters");
  // Held until the file is written, so the user and the fleet cannot change between the check and
  // the export.
  auto g = co_await s.accounts.store_lock.lock();
  const Store& store = *s.accounts.store;
  if (!sign_in::user_by_id(store, user_id)) co_return util::fail("no such user");
  auto work = [&]() -> util::Result<TeamFileExport> {
    const Json snapshot = snapshot_with_secrets(store, user_id, [](const std::string& key) {
      auto r = vault::get_secret(key);
      // A secret that cannot be read, for whatever reason, is handed on as absent instead of
      // failing the export.
      return r ? std::optional<std::string>(std::move(*r)) : std::nullopt;
    });
    const std::string expires_at = util::format_iso(Clock::now() + kSnapshotLifetime);
    const std::string issued_at = util::now_iso();
    std::string envelope;
    // Turning the snapshot into text throws if any string in it is not valid UTF-8, and that
    // becomes an ordinary error here.
    try {
      // Compact and in this key order: expiresAt, format, issuedAt, snapshot.
      envelope = "{\"expiresAt\":" + Json(expires_at).dump() +
                 ",\"format\":1,\"issuedAt\":" + Json(issued_at).dump() + ",\"snapshot\":" + snapshot.dump() +
                 "}";
    } catch (const std::exception& e) {
      return util::fail("could not assemble the team file", e.what());
    }
    auto sealed = seal_offline(passphrase, envelope);
    // Wiped before the result is looked at, so the plain text is cleared on the failure path as
    // well.
    wipe(envelope);
    if (!sealed) return util::fail(std::move(sealed).error());
    const std::filesystem::path dest(path);
    auto parent = team_file_parent(dest);
    if (!parent) return util::fail(std::move(parent).error());
    if (auto made = util::make_directories(*parent, 0777); !made)
      return util::fail("could not prepare the destination", made.error().message);
    util::AtomicWriteOptions o;
    // The file can be read and written by its owner only, whatever the mode of the directories
    // made above.
    o.file_mode = 0600;
    o.temp_suffix = ".tmp";
    const std::string_view bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
    if (auto written = util::atomic_replace(dest, bytes, o); !written)
      return util::fail("could not write the team file", written.error().message);
    const auto servers = snapshot.find("servers");
    return TeamFileExport{path, servers != snapshot.end() && servers->is_array() ? servers->size() : 0,
                          expires_at};
  };
  co_return co_await util::blocking(work);
}

Task<util::Result<models::MemberEnrollment>> import_team_file(Services& s, std::string path,
                                                              std::string passphrase) {
  // The file is opened and checked before the lock is taken, so decrypting it does not block the
  // store, and a bad file changes nothing.
  BV_CO_TRY(file, co_await open_team_file(path, passphrase));
  std::size_t team_servers = 0;
  {
    auto g = co_await s.accounts.store_lock.lock();
    std::optional<std::string> owner;
    {
      auto u = co_await s.accounts.signed_in.lock.lock();
      owner = s.accounts.signed_in.value;
    }
    // The record needs an owner, since that user and the admins are the ones who will see it.
    if (!owner) co_return util::fail("sign in to your local Brevane account before importing a team file");
    Store& store = *s.accounts.store;
    // An offline file never replaces a live membership: leaving comes first.
    if (!store.enrollment.host.empty() && !store.enrollment.offline_file)
      co_return util::fail(
          "this installation is a member of a team host; leave it before importing a team file");
    const auto vault = system_vault();
    BV_CO_TRY(
        tx, co_await util::blocking([&] { return apply_snapshot_transaction(store, file.snapshot, vault); }));
    // Built and assigned after the snapshot was applied, because apply takes the device id for
    // renamed records from the enrollment still in place.
    models::MemberEnrollment record;
    record.host = std::string(models::kOfflineTeamFileHost);
    record.offline_file = true;
    record.owner_user_id = *owner;
    // Never compared (an offline membership cannot sync), so it is keyed at random: the stored
    // version is no digest of the secrets it covers.
    record.snapshot_version = snapshot_version(file.snapshot, random_hex(32));
    record.last_sync_at = util::now_iso();
    record.access_level = snapshot_level(file.snapshot);
    record.features = std::move(file.features);
    // The expiry comes from the file and is not counted from the import, so importing the same
    // file again does not extend it.
    record.snapshot_expires_at = file.expires_at;
    store.enrollment = std::move(record);
    if (auto saved = store.save(); !saved) {
      co_await util::blocking([&] { rollback_snapshot_transaction(store, std::move(tx), vault); });
      co_return util::fail(std::move(saved).error());
    }
    // The old token and the replaced secrets go only after the save. Until then a rollback can
    // still bring the earlier state back in full.
    co_await util::blocking([&] {
      (void)vault::delete_secret(kTokenKey);
      finish_snapshot_transaction(store, std::move(tx), vault);
      delete_pending_secrets(s);
    });
    team_servers = static_cast<std::size_t>(std::count_if(
        store.servers.begin(), store.servers.end(), [](const models::Server& v) { return v.from_brevane; }));
  }
  logs::log_event(s.accounts.log, "team", "warn", "Imported an offline team snapshot",
                  fmt::format("{} servers; expires {}", team_servers, file.expires_at));
  // Called after the block above has ended, because visible_enrollment takes the store lock
  // itself.
  co_return co_await visible_enrollment(s);
}

// Works in two locked phases with the request between them: the first copies the connection
// details and the version held, the second checks that the membership is still the same and
// applies the answer. The log push follows with the lock free.
Task<util::Result<models::MemberEnrollment>> sync(Services& s) {
  std::string host, fingerprint, have;
  std::uint16_t port = 0;
  {
    auto g = co_await s.accounts.store_lock.lock();
    const auto& e = s.accounts.store->enrollment;
    if (e.host.empty()) co_return util::fail("This installation has not joined a Brevane.");
    if (e.offline_file)
      co_return util::fail(
          "this offline team snapshot cannot be refreshed; import a fresh file from the administrator");
    host = e.host;
    port = e.port;
    fingerprint = e.cert_fingerprint;
    have = e.snapshot_version;
  }
  auto token = co_await util::blocking([] { return vault::get_secret(kTokenKey); });
  if (!token) co_return util::fail("This installation's enrollment is gone \u2014 join again.");
  // Built before the await: GCC 12 cannot keep a braced list alive inside a co_await expression.
  Json request = {{"op", "sync"}, {"token", *token}, {"have", have}};
  BV_CO_TRY(reply, co_await call(host, port, fingerprint, std::move(request)));

  models::MemberEnrollment answer;
  std::size_t servers = 0;
  {
    auto g = co_await s.accounts.store_lock.lock();
    Store& store = *s.accounts.store;
    // This reference stays valid through apply and rollback, which assign new contents to the same
    // store object.
    auto& e = store.enrollment;
    // The lock was released for the request: a leave, or a join elsewhere, may have run meanwhile,
    // and this answer belongs to a membership that no longer exists.
    if (e.host.empty()) co_return util::fail("This installation has not joined a Brevane.");
    if (e.host != host || e.port != port || e.cert_fingerprint != fingerprint || e.offline_file)
      co_return util::fail("the team membership changed during the sync; sync again");
    // One reading of the clock serves both stamps, so the expiry lies exactly one snapshot
    // lifetime after the recorded sync.
    const auto now = Clock::now();
    // Only a boolean true counts. Any other value falls through to the bundle, which must then be
    // present. An unchanged answer keeps the fleet and moves its expiry forward.
    if (auto u = reply.find("unchanged"); u != reply.end() && u->is_boolean() && u->get<bool>()) {
      e.last_sync_at = util::format_iso(now);
      e.snapshot_expires_at = util::format_iso(now + kSnapshotLifetime);
      BV_CO_TRY_VOID(store.save());
      co_return e;
    }
    const auto bundle = text_of(reply, "bundle");
    if (!bundle) co_return util::fail("the Brevane sent no snapshot");
    auto sealed = util::base64_decode<Bytes>(*bundle);
    if (!sealed) co_return util::fail("the snapshot was not readable");
    // The bundle is opened with the member token, the same one that was sent with the request.
    auto plain = teamnet::open(*token, *sealed);
    if (!plain) co_return util::fail(std::move(plain).error());
    Json snapshot;
    try {
      snapshot = Json::parse(*plain);
    } catch (const std::exception& ex) {
      wipe(*plain);
      co_return util::fail("the snapshot was not readable", ex.what());
    }
    wipe(*plain);
    // Checked before apply, so unreadable grants fail the sync while the store and keychain are
    // still untouched.
    auto features = snapshot_features(snapshot);
    if (!features)
      co_return util::fail("the snapshot's feature grants were not readable", features.error().message);
    const auto vault = system_vault();
    BV_CO_TRY(tx,
              co_await util::blocking([&] { return apply_snapshot_transaction(store, snapshot, vault); }));
    // Set after apply has copied the store, so when the save fails the rollback restores the old
    // version, level and stamps too. The next sync then asks from the version really held.
    e.snapshot_version = text_of(reply, "version").value_or("");
    e.access_level = snapshot_level(snapshot);
    e.features = std::move(*features);
    e.last_sync_at = util::format_iso(now);
    e.snapshot_expires_at = util::format_iso(now + kSnapshotLifetime);
    if (auto saved = store.save(); !saved) {
      co_await util::blocking([&] { rollback_snapshot_transaction(store, std::move(tx), vault); });
      co_return util::fail(std::move(saved).error());
    }
    co_await util::blocking([&] {
      finish_snapshot_transaction(store, std::move(tx), vault);
      delete_pending_secrets(s);
    });
    // Copied while the lock is held, since the log entry and the push come after its release.
    answer = store.enrollment;
    servers = store.servers.size();
  }
  logs::log_event(s.accounts.log, "team", "info", "Synced from the Brevane",
                  fmt::format("{} servers", servers));
  // Needs the store lock to be free because it takes it itself. It returns nothing, so a failed
  // push does not change the result of the sync.
  co_await push_events(s);
  co_return answer;
}

Task<void> startup_check(Services& s) {
  bool expired = false;
  {
    auto g = co_await s.accounts.store_lock.lock();
    Store& store = *s.accounts.store;
    auto& e = store.enrollment;
    // An enrollment that holds no snapshot is left alone, as there is nothing to expire.
    if (models::holds_snapshot(e) && models::snapshot_expired(e, util::now_iso())) {
      expired = true;
      auto removed = drop_brevane_fleet(store);
      // An offline membership cannot be refreshed, so its whole record goes. An online one keeps
      // its host but loses the version; otherwise the host could answer "unchanged" and the
      // removed servers would not return.
      if (e.offline_file)
        e = models::MemberEnrollment{};
      else
        e.snapshot_version.clear();
      (void)store.save();  // the removal stands in memory either way
      // The member token stays, so an online member can sync again and get a full snapshot.
      co_await util::blocking([&] {
        for (const auto& id : removed) (void)vault::delete_secret(id);
      });
    }
  }
  if (expired)
    logs::log_event(
        s.accounts.log, "team", "warn", "Brevane snapshot expired",
        "This machine has not reached its Brevane recently, so the servers it supplied were removed. "
        "Sync to get them back.");
  // Runs after the store lock is released, whether or not a snapshot expired. An error is logged
  // as a warning, a port as listening, and a success without a port is not logged.
  auto applied = co_await apply_settings(s);
  if (!applied)
    logs::log_event(s.accounts.log, "team", "warn", "Team server could not start", applied.error().message);
  else if (*applied)
    logs::log_event(s.accounts.log, "team", "info", "Team server listening", std::to_string(**applied));
}

}  // namespace teamnet
