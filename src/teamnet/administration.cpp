// This installation as the team host: its settings, grants, invites and devices, and the listener
// that follows the settings.
#include <fmt/format.h>

#include <algorithm>

#include "logs/event_log.hpp"
#include "models/unicode_text.hpp"
#include "poll/poll.hpp"
#include "sftp/team_read.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/listener.hpp"
#include "teamnet/member.hpp"
#include "teamnet/services.hpp"
#include "vault/vault.hpp"

namespace teamnet {
namespace {

using util::Task;

std::optional<std::string> json_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The key of the snapshot version: random per host and kept, so a member's stored version stays
// comparable across restarts without being a digest of the secrets it covers.
util::Result<std::string> version_key() {
  auto key = vault::get_secret(kVersionKeyEntry);
  if (key) return key;
  if (!vault::is_missing_secret(key.error()))
    return util::fail("the team snapshot key could not be read from the keychain: " + key.error().message);
  std::string fresh = random_hex(32);
  if (auto stored = vault::set_secret(kVersionKeyEntry, fresh); !stored)
    return util::fail(std::move(stored).error());
  return fresh;
}

}  // namespace

MemberEventRecord member_event_record(const std::string& user_id, const std::string& device_name,
                                      const Json& event) {
  static const Json kEmpty = Json::object();
  const Json& e = event.is_object() ? event : kEmpty;
  MemberEventRecord r;
  // A member's events stay apart from the host's own: all are "team" events, the member's own
  // category kept in the context, so a member's "auth" events never read as (or alert like) the
  // host's sign-ins. "user" and "device" name the member and its device.
  r.category = "team";
  const auto severity = json_text(e, "severity");
  r.severity = severity && (*severity == "warn" || *severity == "error") ? "warn" : "info";
  r.title = json_text(e, "title").value_or("");
  r.body = json_text(e, "body").value_or("");
  if (auto meta = e.find("meta"); meta != e.end() && meta->is_object())
    for (auto it = meta->begin(); it != meta->end(); ++it) r.context[it.key()] = it.value();
  // Set after "meta", so a member cannot pass itself off as another user or device.
  r.context["user"] = user_id;
  r.context["device"] = device_name;
  if (auto ts = json_text(e, "ts"); ts && !ts->empty()) r.context["memberTs"] = *ts;
  if (auto category = json_text(e, "category"); category && !category->empty())
    r.context["memberCategory"] = *category;
  return r;
}

util::Result<HostServices> host_services(Services& s) {
  HostServices sv;
  auto key = version_key();
  if (!key) return util::fail(std::move(key).error());
  sv.version_key = std::move(*key);
  sv.verifier = [](const std::string& user_id, const std::string& password) {
    return sign_in::verify_and_upgrade(user_id, password);
  };
  sv.secret_reader = [](const std::string& k) -> std::optional<std::string> {
    auto r = vault::get_secret(k);
    if (!r) return std::nullopt;
    return std::move(*r);
  };
  // The listener outlives the call that started it: its readers hold what they use of the
  // application (its store and lock, and the readers it lends), never these Services.
  sv.metrics_reader = [&lock = s.accounts.store_lock, &store = s.accounts.store, ssh_target = s.ssh_target,
                       kept = s.metric_connections](std::string server_id) -> Task<util::Result<Json>> {
    // Only servers this host reads over SSH itself are proxied. The store lock covers that check,
    // never the keychain's answer or the connection.
    {
      auto g = co_await lock.lock();
      const auto* server = models::find_server(store->servers, server_id);
      if (!server) co_return util::fail("server not found");
      if (server->metric_source != "ssh-poll")
        co_return util::fail("this server's metrics source cannot be proxied");
    }
    BV_CO_TRY(target, co_await ssh_target(server_id));
    // Two awaits in one conditional expression are miscompiled by GCC 12: one statement each.
    util::Result<models::Metrics> m = util::fail("metrics were not read");
    if (kept)
      m = co_await kept->read(target, server_id);
    else
      m = co_await polling::read_metrics(target, server_id);
    if (!m) co_return util::fail(std::move(m).error());
    co_return rec::to_value(*m);
  };
  // The SFTP sessions of the members' reads live as long as this listener's services.
  auto sessions = std::make_shared<sftp::TeamSessions>();
  static_assert(sftp::kTeamStreamPiece <= kPieceBytes && sftp::kTeamDownloadBytes == kMaxDownloadBytes);
  sv.file_streamer = [files = s.files, sessions](std::string server_id, std::string path,
                                                 FileStreamSink sink) -> Task<util::Result<void>> {
    sftp::FileHost* host = files();
    auto kept = sessions;  // the read keeps them, should the listener go first
    if (!host) co_return util::fail("file access is not set up");
    // Named, not a temporary of the awaited call: GCC 12 destroys such a temporary twice.
    sftp::TeamStreamSink to{std::move(sink.opened), std::move(sink.piece)};
    co_return co_await sftp::team_stream(*host, std::move(kept), std::move(server_id), std::move(path),
                                         std::move(to));
  };
  sv.file_reader = [files = s.files, sessions](FileOperation op, std::string server_id,
                                               std::string path) -> Task<util::Result<Json>> {
    sftp::FileHost* host = files();
    auto kept = sessions;  // the read keeps them, should the listener go first
    if (!host) co_return util::fail("file access is not set up");
    const auto read = op == FileOperation::Open   ? sftp::TeamRead::Open
                      : op == FileOperation::List ? sftp::TeamRead::List
                                                  : sftp::TeamRead::Download;
    co_return co_await sftp::team_read(*host, std::move(kept), std::move(server_id), std::move(path), read);
  };
  sv.log_sink = [log = s.accounts.log](const std::string& user_id, const std::string& device,
                                       std::vector<Json> events) {
    // Members' entries are data: they go through the same log writer as every host event.
    for (const auto& e : events) {
      auto r = member_event_record(user_id, device, e);
      logs::log_event(log, std::move(r.category), std::move(r.severity), std::move(r.title),
                      std::move(r.body), std::move(r.context));
    }
  };
  return sv;
}

Task<util::Result<std::optional<std::uint16_t>>> apply_settings(Services& s) {
  auto& lock = s.accounts.store_lock;
  bool enabled = false;
  std::uint16_t port = 0;
  {
    auto g = co_await lock.lock();
    enabled = s.accounts.store->brevane.enabled;
    port = s.accounts.store->brevane.port;
  }
  if (!enabled) {
    stop();
    co_return std::optional<std::uint16_t>();
  }
  util::Result<Identity> identity;
  {
    auto g = co_await lock.lock();
    identity = co_await util::blocking([&] { return ensure_cert(*s.accounts.store, system_vault()); });
  }
  if (!identity) co_return util::fail(std::move(identity).error());
  BV_CO_TRY(services, co_await util::blocking([&] { return host_services(s); }));
  // From here a listener that was running is gone, whatever happens next.
  stop();
  auto ex = co_await util::asio::this_coro::executor;
  BV_CO_TRY(started, start(ex, port, *identity, StoreShare{&lock, s.accounts.store}, std::move(services)));
  register_listener(std::move(started.handle));
  co_return std::optional<std::uint16_t>(started.port);
}

Task<HostStatus> host_status(Services& s) {
  auto g = co_await s.accounts.store_lock.lock();
  const Store& store = *s.accounts.store;
  HostStatus out;
  out.enabled = store.brevane.enabled;
  out.running = is_running();  // the registry lock sits inside the store lock
  out.port = store.brevane.port;
  out.advertise_host = store.brevane.advertise_host;
  out.cert_fingerprint = store.brevane.cert_fingerprint;
  out.devices = store.member_devices;
  out.invites = store.invites;
  out.access = store.user_access;
  co_return out;
}

Task<util::Result<HostStatus>> set_host_config(Services& s, bool enabled, std::uint16_t port,
                                               std::string advertise_host) {
  {
    auto g = co_await s.accounts.store_lock.lock();
    if (enabled && port < 1024)
      co_return util::fail(
          fmt::format("Port {} needs administrator rights: on Linux only privileged programs may use ports "
                      "below 1024. Pick a port above 1024 and forward {} to it on your router.",
                      port, port));
    auto& cfg = s.accounts.store->brevane;
    cfg.enabled = enabled;
    cfg.port = port;
    cfg.advertise_host = models::trim_unicode_ws(advertise_host);
    BV_CO_TRY_VOID(s.accounts.store->save());
  }
  BV_CO_TRY(applied, co_await apply_settings(s));
  logs::log_event(s.accounts.log, "team", "info", enabled ? "Team server started" : "Team server stopped",
                  applied ? std::to_string(*applied) : std::string());
  co_return co_await host_status(s);
}

Task<util::Result<std::vector<models::UserAccess>>> set_user_access(
    Services& s, std::string user_id, std::vector<std::string> server_ids, std::string level_arg,
    std::vector<models::TeamFeature> features) {
  const std::string level = models::normalize_access_level(level_arg);
  BV_CO_TRY_VOID(models::check_grant_features(level, features));
  auto g = co_await s.accounts.store_lock.lock();
  Store& store = *s.accounts.store;
  if (!sign_in::user_by_id(store, user_id)) co_return util::fail("no such user");
  std::vector<std::string> kept;
  for (auto& id : server_ids)
    if (std::any_of(store.servers.begin(), store.servers.end(),
                    [&](const models::Server& v) { return v.id == id; }))
      kept.push_back(id);
  auto it = std::find_if(store.user_access.begin(), store.user_access.end(),
                         [&](const models::UserAccess& x) { return x.user_id == user_id; });
  if (it != store.user_access.end()) {
    it->server_ids = std::move(kept);
    it->level = level;
    it->features = std::move(features);
  } else {
    store.user_access.push_back(models::UserAccess{user_id, std::move(kept), level, std::move(features)});
  }
  BV_CO_TRY_VOID(store.save());
  co_return store.user_access;
}

Task<util::Result<InviteHandout>> issue_invite(Services& s, std::string user_id) {
  auto g = co_await s.accounts.store_lock.lock();
  Store& store = *s.accounts.store;
  if (store.brevane.cert_fingerprint.empty())
    co_return util::fail("Start the team server first \u2014 the invite carries its certificate.");
  if (store.brevane.advertise_host.empty())
    co_return util::fail("Set the address teammates should connect to first.");
  InviteHandout out{{}, {}, store.brevane.advertise_host, store.brevane.port, store.brevane.cert_fingerprint};
  BV_CO_TRY(minted, mint_invite(store, user_id));
  out.code = minted.code;
  out.expires_at = minted.expires_at;
  co_return out;
}

Task<util::Result<void>> revoke_device(Services& s, std::string device_id, bool revoked) {
  auto g = co_await s.accounts.store_lock.lock();
  Store& store = *s.accounts.store;
  auto it = std::find_if(store.member_devices.begin(), store.member_devices.end(),
                         [&](const models::MemberDevice& d) { return d.id == device_id; });
  if (it == store.member_devices.end()) co_return util::fail("no such device");
  it->revoked = revoked;
  co_return store.save();
}

Task<util::Result<void>> remove_device(Services& s, std::string device_id) {
  auto g = co_await s.accounts.store_lock.lock();
  Store& store = *s.accounts.store;
  std::erase_if(store.member_devices, [&](const models::MemberDevice& d) { return d.id == device_id; });
  co_return store.save();
}

}  // namespace teamnet
