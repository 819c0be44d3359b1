// The member side of the team network over the application state. No lock is held across a call
// to the team host: what a call needs is copied under the store lock, the lock is released, and it
// is taken again to write the outcome.
#include "lib/member_commands.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "lib/accounts.hpp"
#include "lib/remembered.hpp"
#include "lib/team_commands.hpp"
#include "logs/event_log.hpp"
#include "models/unicode_text.hpp"
#include "passwords/passwords.hpp"
#include "teamnet/client.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/member.hpp"
#include "teamnet/protocol.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace lib {
namespace {

using util::Task;
using Clock = std::chrono::system_clock;
constexpr std::string_view kTokenKey = models::kMemberTokenKey;
// Room in a log push's frame for everything around the events (op, token key, brackets).
constexpr std::size_t kPushFrameReserve = 256;

void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lo(a[i]) != lo(b[i])) return false;
  return true;
}

std::optional<models::User> user_named(const Store& s, std::string_view name) {
  for (const auto& u : s.users)
    if (ascii_iequal(u.username, name)) return u;
  return std::nullopt;
}

std::optional<std::string> text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Task<void> switch_signed_in(AppState& st, std::optional<std::string> id) {
  auto g = co_await st.signed_in.lock.lock();
  st.signed_in.value = std::move(id);
}

// Secrets of credentials a failed leave removed from memory: deleted once a later save of a team
// operation has written the removal, unless a credential of that id came back meanwhile. Called
// with the store lock held, after that save.
void delete_pending_secrets(AppState& st) {
  auto& pending = st.team_secrets_to_delete;
  std::vector<std::string> gone;
  for (const auto& id : pending)
    if (std::none_of(st.store->auths.begin(), st.store->auths.end(),
                     [&](const models::Authentication& a) { return a.id == id; }))
      gone.push_back(id);
  pending.clear();
  for (const auto& id : gone) (void)vault::delete_secret(id);
}

// "features" of a snapshot: absent is none; anything else must be a list of feature names.
util::Result<std::vector<models::TeamFeature>> snapshot_features(const Json& snap) {
  if (!snap.is_object() || !snap.contains("features")) return std::vector<models::TeamFeature>();
  return rec::from_value<std::vector<models::TeamFeature>>(snap.at("features"));
}

std::string snapshot_level(const Json& snap) {
  return text_of(snap, "level").value_or("read");
}

struct JoinArgs {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint, code, username, password;
};

util::Result<JoinArgs> join_args(const Args& a) {
  JoinArgs j;
  auto host = a.required<std::string>("host");
  if (!host) return util::fail(host.error());
  auto port = a.required<std::uint16_t>("port");
  if (!port) return util::fail(port.error());
  auto fp = a.required<std::string>("fingerprint");
  if (!fp) return util::fail(fp.error());
  auto code = a.required<std::string>("code");
  if (!code) return util::fail(code.error());
  auto user = a.required<std::string>("username");
  if (!user) return util::fail(user.error());
  auto pw = a.required<std::string>("password");
  if (!pw) return util::fail(pw.error());
  return JoinArgs{*host, *port, *fp, *code, *user, *pw};
}

Task<util::Result<models::MemberEnrollment>> enroll(AppState& st, std::shared_ptr<logs::Host> logs,
                                                    const JoinArgs& a) {
  const std::string name = models::trim_unicode_ws(a.username);
  std::optional<models::User> existing;
  {
    auto g = co_await st.store_lock.lock();
    existing = user_named(*st.store, name);
  }
  if (existing) {
    const std::string id = existing->id;
    const bool matches = co_await st.password_checks.run([&] { return verify_and_upgrade(id, a.password); });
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
  BV_CO_TRY(reply, co_await teamnet::call(a.host, a.port, a.fingerprint, std::move(request)));
  const auto answered_name = text_of(reply, "username");
  if (answered_name && !ascii_iequal(*answered_name, name))
    co_return util::fail("The team host returned a different account identity; enrollment was not saved.");
  const auto token = text_of(reply, "token");
  if (!token) co_return util::fail("the Brevane did not issue a token");
  BV_CO_TRY_VOID(co_await util::blocking([&] { return vault::set_secret(kTokenKey, *token); }));

  models::MemberEnrollment record;
  record.host = a.host;
  record.port = a.port;
  record.cert_fingerprint = a.fingerprint;
  record.username = answered_name.value_or(name);
  record.device_id = text_of(reply, "deviceId").value_or("");
  record.access_level = text_of(reply, "level").value_or("read");
  {
    auto g = co_await st.store_lock.lock();
    {
      auto u = co_await st.signed_in.lock.lock();
      record.owner_user_id = st.signed_in.value.value_or("");
    }
    st.store->enrollment = record;
    if (auto saved = st.store->save(); !saved) co_return util::fail(std::move(saved).error());
  }
  logs::log_event(logs, "team", "info", "Joined a Brevane", a.host);
  co_return record;
}

Task<util::Result<models::User>> join(AppState& st, std::shared_ptr<logs::Host> logs, const JoinArgs& a) {
  BV_CO_TRY(enrolled, co_await enroll(st, logs, a));
  models::User account;
  {
    auto g = co_await st.store_lock.lock();
    Store& s = *st.store;
    const std::string name =
        enrolled.username.empty() ? models::trim_unicode_ws(a.username) : enrolled.username;
    BV_CO_TRY(hash, co_await st.password_checks.run([&] { return passwords::hash_password(a.password); }));
    if (auto existing = user_named(s, name)) {
      const std::string id = existing->id;
      const bool matches =
          co_await st.password_checks.run([&] { return verify_and_upgrade(id, a.password); });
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
      auto kept =
          co_await util::blocking([&] { return vault::set_secret(password_entry(account.id), hash); });
      if (!kept) co_return util::fail(std::move(kept).error());
      s.users.push_back(account);
    }
    if (auto saved = s.save(); !saved) co_return util::fail(std::move(saved).error());
  }
  co_await switch_signed_in(st, std::nullopt);
  co_await end_account_connections(st);
  auto forgot =
      co_await util::blocking([] { return session::KeychainSessionPersistence::clear_remembered(); });
  if (!forgot) co_return util::fail(std::move(forgot).error());
  co_await switch_signed_in(st, account.id);
  {
    auto g = co_await st.store_lock.lock();
    st.store->enrollment.owner_user_id = account.id;
    if (auto saved = st.store->save(); !saved) co_return util::fail(std::move(saved).error());
  }
  auto synced = co_await sync_member(st, logs);
  if (!synced)
    logs::log_event(logs, "team", "warn", "Joined, but the first sync failed", synced.error().message);
  co_return account;
}

// Offers the events logged since the cursor to the host. It never fails the sync: on any failure
// the cursor stays where it was and the same events are offered again next time.
Task<void> push_events(AppState& st, std::shared_ptr<logs::Host> logs) {
  std::string host, fingerprint, cursor;
  std::uint16_t port = 0;
  {
    auto g = co_await st.store_lock.lock();
    const auto& e = st.store->enrollment;
    if (e.host.empty()) co_return;
    host = e.host;
    port = e.port;
    fingerprint = e.cert_fingerprint;
    cursor = e.logs_cursor;
  }
  auto token = co_await util::blocking([] { return vault::get_secret(kTokenKey); });
  if (!token) co_return;
  auto events =
      co_await util::blocking([&] { return logs::events_since(*logs, cursor, kPushedEventsPerSync); });
  if (events.empty()) co_return;
  // The oldest events that fit in one frame go now and the cursor stops after them, so a burst of
  // large entries never makes every push fail; an entry too large for any frame, or one whose text
  // cannot be written, is left out.
  const std::size_t budget = teamnet::kMaxFrameBytes - kPushFrameReserve - token->size();
  std::size_t used = 0;
  std::string next = cursor;
  Json list = Json::array();
  for (const auto& ev : events) {
    Json value = rec::to_value(ev);
    std::string text;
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
    if (used + text.size() + 1 > budget) break;
    used += text.size() + 1;
    next = std::max(next, ev.ts);
    list.push_back(std::move(value));
  }
  if (list.empty() && next == cursor) co_return;
  Json request = {{"op", "logs"}, {"token", std::move(*token)}, {"events", std::move(list)}};
  auto sent = co_await teamnet::call(host, port, fingerprint, std::move(request));
  if (!sent) co_return;
  auto g = co_await st.store_lock.lock();
  st.store->enrollment.logs_cursor = next;
  (void)st.store->save();
}

Task<util::Result<void>> leave(AppState& st) {
  (void)co_await util::blocking([] { return vault::delete_secret(kTokenKey); });
  auto g = co_await st.store_lock.lock();
  Store& s = *st.store;
  auto removed = teamnet::drop_brevane_fleet(s);
  s.enrollment = models::MemberEnrollment{};
  if (auto saved = s.save(); !saved) {
    // The removal reaches the file with a later save; the secrets go then, not before, so a store
    // that never drops these credentials keeps working ones.
    for (auto& id : removed) st.team_secrets_to_delete.push_back(std::move(id));
    co_return util::fail(std::move(saved).error());
  }
  co_await util::blocking([&] {
    for (const auto& id : removed) (void)vault::delete_secret(id);
    delete_pending_secrets(st);
  });
  co_return util::Result<void>();
}

util::Result<std::filesystem::path> team_file_parent(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (path.empty() || !path.has_filename()) return util::fail("choose a destination for the team file");
  return parent.empty() ? std::filesystem::path(".") : parent;
}

struct ExportResult {
  std::string path;
  std::size_t servers = 0;
  std::string expires_at;
};

Task<util::Result<ExportResult>> export_team_file(AppState& st, std::string user_id, std::string path,
                                                  std::string passphrase) {
  if (util::char_count(passphrase) < teamnet::kMinPassphraseChars)
    co_return util::fail("team file passphrase must be at least 12 characters");
  auto g = co_await st.store_lock.lock();
  const Store& s = *st.store;
  if (!user_by_id(s, user_id)) co_return util::fail("no such user");
  auto work = [&]() -> util::Result<ExportResult> {
    const Json snapshot = teamnet::snapshot_with_secrets(s, user_id, [](const std::string& key) {
      auto r = vault::get_secret(key);
      return r ? std::optional<std::string>(std::move(*r)) : std::nullopt;
    });
    const std::string expires_at = util::format_iso(Clock::now() + kSnapshotLifetime);
    const std::string issued_at = util::now_iso();
    std::string envelope;
    try {
      // Compact and in this key order: expiresAt, format, issuedAt, snapshot.
      envelope = "{\"expiresAt\":" + Json(expires_at).dump() +
                 ",\"format\":1,\"issuedAt\":" + Json(issued_at).dump() + ",\"snapshot\":" + snapshot.dump() +
                 "}";
    } catch (const std::exception& e) {
      return util::fail("could not assemble the team file", e.what());
    }
    auto sealed = teamnet::seal_offline(passphrase, envelope);
    wipe(envelope);
    if (!sealed) return util::fail(std::move(sealed).error());
    const std::filesystem::path dest(path);
    auto parent = team_file_parent(dest);
    if (!parent) return util::fail(std::move(parent).error());
    if (auto made = util::make_directories(*parent, 0777); !made)
      return util::fail("could not prepare the destination", made.error().message);
    util::AtomicWriteOptions o;
    o.file_mode = 0600;
    o.temp_suffix = ".tmp";
    const std::string_view bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
    if (auto written = util::atomic_replace(dest, bytes, o); !written)
      return util::fail("could not write the team file", written.error().message);
    const auto servers = snapshot.find("servers");
    return ExportResult{path, servers != snapshot.end() && servers->is_array() ? servers->size() : 0,
                        expires_at};
  };
  co_return co_await util::blocking(work);
}

// The envelope's expiry in the now_iso form, so the start-up check compares texts exactly
// whatever offset the file was written with.
util::Result<std::string> normalised_expiry(const Json& envelope) {
  const std::string text = text_of(envelope, "expiresAt").value_or("");
  auto at = util::parse_rfc3339(text);
  if (!at) return util::fail("the team file expiry is invalid");
  if (Clock::now() >= *at)
    return util::fail("this team file has expired; ask the administrator for a fresh copy");
  return util::format_iso(*at);
}

Task<util::Result<Json>> import_team_file(AppState& st, std::shared_ptr<logs::Host> logs, std::string path,
                                          std::string passphrase) {
  auto opened = co_await util::blocking([&]() -> util::Result<std::string> {
    auto bytes = util::read_whole_file(path);
    if (!bytes) return util::fail("could not read the team file", bytes.error().message);
    return teamnet::open_offline(teamnet::Bytes(bytes->begin(), bytes->end()), passphrase);
  });
  if (!opened) co_return util::fail(std::move(opened).error());
  Json envelope = Json::parse(*opened, nullptr, false);
  wipe(*opened);
  if (envelope.is_discarded()) co_return util::fail("wrong passphrase or damaged team file");
  const auto format = envelope.is_object() ? envelope.find("format") : envelope.end();
  if (!envelope.is_object() || format == envelope.end() || !format->is_number_unsigned() ||
      format->get<std::uint64_t>() != 1)
    co_return util::fail("this team file version is not supported");
  BV_CO_TRY(expires_at, normalised_expiry(envelope));
  if (!envelope.contains("snapshot")) co_return util::fail("the team file has no fleet");
  const Json& snapshot = envelope["snapshot"];
  auto features = snapshot_features(snapshot);
  if (!features)
    co_return util::fail("the team file permissions were not readable", features.error().message);

  std::size_t team_servers = 0;
  {
    auto g = co_await st.store_lock.lock();
    std::optional<std::string> owner;
    {
      auto u = co_await st.signed_in.lock.lock();
      owner = st.signed_in.value;
    }
    if (!owner) co_return util::fail("sign in to your local Brevane account before importing a team file");
    Store& s = *st.store;
    // An offline file never replaces a live membership: leaving comes first.
    if (!s.enrollment.host.empty() && !s.enrollment.offline_file)
      co_return util::fail(
          "this installation is a member of a team host; leave it before importing a team file");
    const auto vault = teamnet::system_vault();
    auto tx =
        co_await util::blocking([&] { return teamnet::apply_snapshot_transaction(s, snapshot, vault); });
    if (!tx) co_return util::fail(std::move(tx).error());
    models::MemberEnrollment record;
    record.host = std::string(models::kOfflineTeamFileHost);
    record.offline_file = true;
    record.owner_user_id = *owner;
    // Never compared (an offline membership cannot sync), so it is keyed at random: the stored
    // version is no digest of the secrets it covers.
    record.snapshot_version = teamnet::snapshot_version(snapshot, teamnet::random_hex(32));
    record.last_sync_at = util::now_iso();
    record.access_level = snapshot_level(snapshot);
    record.features = std::move(*features);
    record.snapshot_expires_at = expires_at;
    s.enrollment = std::move(record);
    if (auto saved = s.save(); !saved) {
      co_await util::blocking([&] { teamnet::rollback_snapshot_transaction(s, std::move(*tx), vault); });
      co_return util::fail(std::move(saved).error());
    }
    co_await util::blocking([&] {
      (void)vault::delete_secret(kTokenKey);
      teamnet::finish_snapshot_transaction(s, std::move(*tx), vault);
      delete_pending_secrets(st);
    });
    team_servers = static_cast<std::size_t>(std::count_if(
        s.servers.begin(), s.servers.end(), [](const models::Server& v) { return v.from_brevane; }));
  }
  logs::log_event(logs, "team", "warn", "Imported an offline team snapshot",
                  fmt::format("{} servers; expires {}", team_servers, expires_at));
  BV_CO_TRY(user, co_await signed_user(st));
  auto g = co_await st.store_lock.lock();
  const auto& e = st.store->enrollment;
  if (user.role == "admin" || user.id == e.owner_user_id) co_return rec::to_value(e);
  co_return rec::to_value(models::MemberEnrollment{});
}

}  // namespace

}  // namespace lib

template <>
struct rec::Describe<lib::ExportResult> {
  using T = lib::ExportResult;
  static constexpr std::string_view name = "TeamFileExportResult";
  static constexpr auto fields = rec::fields(rec::field("path", &T::path), rec::field("servers", &T::servers),
                                             rec::field("expiresAt", &T::expires_at));
};

namespace lib {

bool join_is_open(const Store& s) {
  return s.users.empty() && !models::holds_snapshot(s.enrollment);
}

Task<util::Result<models::MemberEnrollment>> sync_member(AppState& st, std::shared_ptr<logs::Host> logs) {
  std::string host, fingerprint, have;
  std::uint16_t port = 0;
  {
    auto g = co_await st.store_lock.lock();
    const auto& e = st.store->enrollment;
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
  BV_CO_TRY(reply, co_await teamnet::call(host, port, fingerprint, std::move(request)));

  models::MemberEnrollment answer;
  std::size_t servers = 0;
  {
    auto g = co_await st.store_lock.lock();
    Store& s = *st.store;
    auto& e = s.enrollment;
    // The lock was released for the request: a leave, or a join elsewhere, may have run meanwhile,
    // and this answer belongs to a membership that no longer exists.
    if (e.host.empty()) co_return util::fail("This installation has not joined a Brevane.");
    if (e.host != host || e.port != port || e.cert_fingerprint != fingerprint || e.offline_file)
      co_return util::fail("the team membership changed during the sync; sync again");
    const auto now = Clock::now();
    if (auto u = reply.find("unchanged"); u != reply.end() && u->is_boolean() && u->get<bool>()) {
      e.last_sync_at = util::format_iso(now);
      e.snapshot_expires_at = util::format_iso(now + kSnapshotLifetime);
      if (auto saved = s.save(); !saved) co_return util::fail(std::move(saved).error());
      co_return e;
    }
    const auto bundle = text_of(reply, "bundle");
    if (!bundle) co_return util::fail("the Brevane sent no snapshot");
    auto sealed = util::base64_decode<teamnet::Bytes>(*bundle);
    if (!sealed) co_return util::fail("the snapshot was not readable");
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
    auto features = snapshot_features(snapshot);
    if (!features)
      co_return util::fail("the snapshot's feature grants were not readable", features.error().message);
    const auto vault = teamnet::system_vault();
    auto tx =
        co_await util::blocking([&] { return teamnet::apply_snapshot_transaction(s, snapshot, vault); });
    if (!tx) co_return util::fail(std::move(tx).error());
    e.snapshot_version = text_of(reply, "version").value_or("");
    e.access_level = snapshot_level(snapshot);
    e.features = std::move(*features);
    e.last_sync_at = util::format_iso(now);
    e.snapshot_expires_at = util::format_iso(now + kSnapshotLifetime);
    if (auto saved = s.save(); !saved) {
      co_await util::blocking([&] { teamnet::rollback_snapshot_transaction(s, std::move(*tx), vault); });
      co_return util::fail(std::move(saved).error());
    }
    co_await util::blocking([&] {
      teamnet::finish_snapshot_transaction(s, std::move(*tx), vault);
      delete_pending_secrets(st);
    });
    answer = s.enrollment;
    servers = s.servers.size();
  }
  logs::log_event(logs, "team", "info", "Synced from the Brevane", fmt::format("{} servers", servers));
  co_await push_events(st, logs);
  co_return answer;
}

Task<void> team_startup_check(AppState& st, std::shared_ptr<logs::Host> logs) {
  bool expired = false;
  {
    auto g = co_await st.store_lock.lock();
    Store& s = *st.store;
    auto& e = s.enrollment;
    if (models::holds_snapshot(e) && models::snapshot_expired(e, util::now_iso())) {
      expired = true;
      auto removed = teamnet::drop_brevane_fleet(s);
      if (e.offline_file)
        e = models::MemberEnrollment{};
      else
        e.snapshot_version.clear();
      (void)s.save();  // the removal stands in memory either way
      // The member token stays, so an online member can sync again and get a full snapshot.
      co_await util::blocking([&] {
        for (const auto& id : removed) (void)vault::delete_secret(id);
      });
    }
  }
  if (expired)
    logs::log_event(
        logs, "team", "warn", "Brevane snapshot expired",
        "This machine has not reached its Brevane recently, so the servers it supplied were removed. "
        "Sync to get them back.");
  auto applied = co_await apply_brevane(st, logs);
  if (!applied)
    logs::log_event(logs, "team", "warn", "Team server could not start", applied.error().message);
  else if (*applied)
    logs::log_event(logs, "team", "info", "Team server listening", std::to_string(**applied));
}

void register_member_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add) {
  AppState* st = &state;
  add("enroll_member", [st, logs](Args a) -> Task<CommandResult> {
    BV_CO_TRY(args, join_args(a));
    co_return answer(co_await enroll(*st, logs, args));
  });
  add("join_team", [st, logs](Args a) -> Task<CommandResult> {
    BV_CO_TRY(args, join_args(a));
    BV_CO_TRY(joined, co_await join(*st, logs, args));
    co_return rec::to_value(joined);
  });
  add("sync_member",
      [st, logs](Args) -> Task<CommandResult> { co_return answer(co_await sync_member(*st, logs)); });
  add("leave_brevane", [st](Args) -> Task<CommandResult> { co_return answer(co_await leave(*st)); });
  add("export_team_file", [st](Args a) -> Task<CommandResult> {
    BV_ARG(user_id, std::string, "userId");
    BV_ARG(path, std::string, "path");
    BV_ARG(passphrase, std::string, "passphrase");
    co_return answer(
        co_await export_team_file(*st, std::move(user_id), std::move(path), std::move(passphrase)));
  });
  add("import_team_file", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(path, std::string, "path");
    BV_ARG(passphrase, std::string, "passphrase");
    co_return co_await import_team_file(*st, logs, std::move(path), std::move(passphrase));
  });
}

}  // namespace lib
