// The team host's administration commands over the teamnet module. The listener itself is
// started and stopped only through apply_brevane, which keeps the store lock and the listener
// registry apart: the store lock is never held while binding or touching the registry.
#include "lib/team_commands.hpp"

#include <fmt/format.h>

#include "lib/accounts.hpp"
#include "lib/file_host.hpp"
#include "lib/session_open.hpp"
#include "poll/poll.hpp"
#include "ssh/resolve.hpp"
#include "sftp/team_read.hpp"
#include "logs/event_log.hpp"
#include "models/enrollment.hpp"
#include "models/unicode_text.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/listener.hpp"
#include "teamnet/member.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace lib {

// The reply of brevane_status and set_brevane_config.
struct BrevaneStatus {
  bool enabled = false;
  bool running = false;
  std::uint16_t port = 0;
  std::string advertise_host;
  std::string cert_fingerprint;
  std::vector<models::MemberDevice> devices;
  std::vector<models::Invite> invites;
  std::vector<models::UserAccess> access;
};

// The reply of issue_invite: what a teammate needs to join.
struct InviteHandout {
  std::string code;
  std::string expires_at;
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
};

}  // namespace lib

template <>
struct rec::Describe<lib::BrevaneStatus> {
  using T = lib::BrevaneStatus;
  static constexpr std::string_view name = "BrevaneStatus";
  static constexpr auto fields =
      rec::fields(rec::field("enabled", &T::enabled), rec::field("running", &T::running),
                  rec::field("port", &T::port), rec::field("advertiseHost", &T::advertise_host),
                  rec::field("certFingerprint", &T::cert_fingerprint), rec::field("devices", &T::devices),
                  rec::field("invites", &T::invites), rec::field("access", &T::access));
};

template <>
struct rec::Describe<lib::InviteHandout> {
  using T = lib::InviteHandout;
  static constexpr std::string_view name = "InviteHandout";
  static constexpr auto fields = rec::fields(
      rec::field("code", &T::code), rec::field("expiresAt", &T::expires_at), rec::field("host", &T::host),
      rec::field("port", &T::port), rec::field("fingerprint", &T::fingerprint));
};

namespace lib {
namespace {

using util::Task;

Task<BrevaneStatus> read_status(AppState& state) {
  auto g = co_await state.store_lock.lock();
  const Store& s = *state.store;
  BrevaneStatus out;
  out.enabled = s.brevane.enabled;
  out.running = teamnet::is_running();  // the registry lock sits inside the store lock
  out.port = s.brevane.port;
  out.advertise_host = s.brevane.advertise_host;
  out.cert_fingerprint = s.brevane.cert_fingerprint;
  out.devices = s.member_devices;
  out.invites = s.invites;
  out.access = s.user_access;
  co_return out;
}

std::optional<std::string> json_text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

MemberEventRecord member_event_record(const std::string& user_id, const std::string& device_name,
                                      const nlohmann::json& event) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& e = event.is_object() ? event : kEmpty;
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

util::Result<teamnet::Services> host_services(AppState& state, std::shared_ptr<logs::Host> logs) {
  teamnet::Services sv;
  // The version key is random per host and kept, so a member's stored version stays comparable
  // across restarts without being a digest of the secrets it covers.
  auto key = vault::get_secret(teamnet::kVersionKeyEntry);
  if (!key) {
    if (!vault::is_missing_secret(key.error()))
      return util::fail("the team snapshot key could not be read from the keychain: " + key.error().message);
    std::string fresh = teamnet::random_hex(32);
    if (auto stored = vault::set_secret(teamnet::kVersionKeyEntry, fresh); !stored)
      return util::fail(std::move(stored).error());
    key = std::move(fresh);
  }
  sv.version_key = std::move(*key);
  sv.verifier = [](const std::string& user_id, const std::string& password) {
    return verify_and_upgrade(user_id, password);
  };
  sv.secret_reader = [](const std::string& k) -> std::optional<std::string> {
    auto r = vault::get_secret(k);
    if (!r) return std::nullopt;
    return std::move(*r);
  };
  AppState* st = &state;
  sv.metrics_reader = [st](std::string server_id) -> Task<util::Result<nlohmann::json>> {
    // Only servers this host reads over SSH itself are proxied. The store lock covers that check,
    // never the keychain's answer or the connection.
    {
      auto g = co_await st->store_lock.lock();
      const auto* s = models::find_server(st->store->servers, server_id);
      if (!s) co_return util::fail("server not found");
      if (s->metric_source != "ssh-poll")
        co_return util::fail("this server's metrics source cannot be proxied");
    }
    BV_CO_TRY(target, co_await ssh_target_outside_lock(*st, server_id));
    BV_CO_TRY(m, co_await polling::read_metrics(target.first, server_id));
    co_return rec::to_value(m);
  };
  sv.file_reader = [st](teamnet::FileOperation op, std::string server_id,
                        std::string path) -> Task<util::Result<nlohmann::json>> {
    if (!st->files) co_return util::fail("file access is not set up");
    const auto read = op == teamnet::FileOperation::Open   ? sftp::TeamRead::Open
                      : op == teamnet::FileOperation::List ? sftp::TeamRead::List
                                                           : sftp::TeamRead::Download;
    co_return co_await sftp::team_read(st->files->host, std::move(server_id), std::move(path), read);
  };
  sv.log_sink = [logs](const std::string& user_id, const std::string& device,
                       std::vector<nlohmann::json> events) {
    // Members' entries are data: they go through the same log writer as every host event.
    for (const auto& e : events) {
      auto r = member_event_record(user_id, device, e);
      logs::log_event(logs, std::move(r.category), std::move(r.severity), std::move(r.title),
                      std::move(r.body), std::move(r.context));
    }
  };
  return sv;
}

Task<util::Result<std::optional<std::uint16_t>>> apply_brevane(AppState& state,
                                                               std::shared_ptr<logs::Host> logs) {
  bool enabled = false;
  std::uint16_t port = 0;
  {
    auto g = co_await state.store_lock.lock();
    enabled = state.store->brevane.enabled;
    port = state.store->brevane.port;
  }
  if (!enabled) {
    teamnet::stop();
    co_return std::optional<std::uint16_t>();
  }
  util::Result<teamnet::Identity> identity;
  {
    auto g = co_await state.store_lock.lock();
    identity = co_await util::blocking([&] { return teamnet::ensure_cert(*state.store, teamnet::system_vault()); });
  }
  if (!identity) co_return util::fail(std::move(identity).error());
  BV_CO_TRY(services, co_await util::blocking([&] { return host_services(state, logs); }));
  // From here a listener that was running is gone, whatever happens next.
  teamnet::stop();
  auto ex = co_await util::asio::this_coro::executor;
  BV_CO_TRY(started, teamnet::start(ex, port, *identity, teamnet::StoreShare{&state.store_lock, state.store},
                                    std::move(services)));
  teamnet::register_listener(std::move(started.handle));
  co_return std::optional<std::uint16_t>(started.port);
}

void register_team_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add) {
  AppState* st = &state;

  add("brevane_status",
      [st](Args) -> Task<CommandResult> { co_return rec::to_value(co_await read_status(*st)); });

  add("set_brevane_config", [st, logs](Args a) -> Task<CommandResult> {
    BV_ARG(enabled, bool, "enabled");
    BV_ARG(port, std::uint16_t, "port");
    BV_ARG(advertise_host, std::string, "advertiseHost");
    {
      auto g = co_await st->store_lock.lock();
      if (enabled && port < 1024)
        co_return util::fail(
            fmt::format("Port {} needs administrator rights: on Linux only privileged programs may use ports "
                        "below 1024. Pick a port above 1024 and forward {} to it on your router.",
                        port, port));
      auto& cfg = st->store->brevane;
      cfg.enabled = enabled;
      cfg.port = port;
      cfg.advertise_host = models::trim_unicode_ws(advertise_host);
      if (auto saved = st->store->save(); !saved) co_return util::fail(std::move(saved).error());
    }
    BV_CO_TRY(applied, co_await apply_brevane(*st, logs));
    logs::log_event(logs, "team", "info", enabled ? "Team server started" : "Team server stopped",
                    applied ? std::to_string(*applied) : std::string());
    co_return rec::to_value(co_await read_status(*st));
  });

  add("set_user_access", [st](Args a) -> Task<CommandResult> {
    BV_ARG(user_id, std::string, "userId");
    BV_ARG(server_ids, std::vector<std::string>, "serverIds");
    BV_ARG(level_arg, std::string, "level");
    BV_ARG(features, std::vector<models::TeamFeature>, "features");
    const std::string level = models::normalize_access_level(level_arg);
    BV_CO_TRY_VOID(models::check_grant_features(level, features));
    auto g = co_await st->store_lock.lock();
    Store& s = *st->store;
    if (!user_by_id(s, user_id)) co_return util::fail("no such user");
    std::vector<std::string> kept;
    for (auto& id : server_ids)
      if (std::any_of(s.servers.begin(), s.servers.end(),
                      [&](const models::Server& v) { return v.id == id; }))
        kept.push_back(id);
    auto it = std::find_if(s.user_access.begin(), s.user_access.end(),
                           [&](const models::UserAccess& x) { return x.user_id == user_id; });
    if (it != s.user_access.end()) {
      it->server_ids = std::move(kept);
      it->level = level;
      it->features = std::move(features);
    } else {
      s.user_access.push_back(models::UserAccess{user_id, std::move(kept), level, std::move(features)});
    }
    if (auto saved = s.save(); !saved) co_return util::fail(std::move(saved).error());
    co_return rec::to_value(s.user_access);
  });

  add("issue_invite", [st](Args a) -> Task<CommandResult> {
    BV_ARG(user_id, std::string, "userId");
    auto g = co_await st->store_lock.lock();
    Store& s = *st->store;
    if (s.brevane.cert_fingerprint.empty())
      co_return util::fail("Start the team server first \u2014 the invite carries its certificate.");
    if (s.brevane.advertise_host.empty())
      co_return util::fail("Set the address teammates should connect to first.");
    InviteHandout out{{}, {}, s.brevane.advertise_host, s.brevane.port, s.brevane.cert_fingerprint};
    BV_CO_TRY(minted, teamnet::mint_invite(s, user_id));
    out.code = minted.code;
    out.expires_at = minted.expires_at;
    co_return rec::to_value(out);
  });

  add("revoke_device", [st](Args a) -> Task<CommandResult> {
    BV_ARG(device_id, std::string, "deviceId");
    BV_ARG(revoked, bool, "revoked");
    auto g = co_await st->store_lock.lock();
    Store& s = *st->store;
    auto it = std::find_if(s.member_devices.begin(), s.member_devices.end(),
                           [&](const models::MemberDevice& d) { return d.id == device_id; });
    if (it == s.member_devices.end()) co_return util::fail("no such device");
    it->revoked = revoked;
    if (auto saved = s.save(); !saved) co_return util::fail(std::move(saved).error());
    co_return Json(nullptr);
  });

  add("remove_device", [st](Args a) -> Task<CommandResult> {
    BV_ARG(device_id, std::string, "deviceId");
    auto g = co_await st->store_lock.lock();
    Store& s = *st->store;
    std::erase_if(s.member_devices, [&](const models::MemberDevice& d) { return d.id == device_id; });
    if (auto saved = s.save(); !saved) co_return util::fail(std::move(saved).error());
    co_return Json(nullptr);
  });

  add("member_status", [st](Args) -> Task<CommandResult> {
    BV_CO_TRY(user, co_await signed_user(*st));
    auto g = co_await st->store_lock.lock();
    const auto& e = st->store->enrollment;
    if (user.role == "admin" || user.id == e.owner_user_id) co_return rec::to_value(e);
    co_return rec::to_value(models::MemberEnrollment{});
  });
}

}  // namespace lib
