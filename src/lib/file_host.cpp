#include "lib/file_host.hpp"

#include "known_hosts/known_hosts.hpp"
#include "lib/session_open.hpp"
#include "sftp/team_read.hpp"
#include "ssh/resolve.hpp"
#include "teamnet/client.hpp"
#include "vault/vault.hpp"

namespace lib {

namespace {

using util::fail;
using util::Result;
using util::Task;

}  // namespace

Task<sftp::SignedIn> AppFileHost::lock_signed_in() {
  auto g = co_await state_.signed_in.lock.lock();
  std::optional<std::string> id = state_.signed_in.value;
  co_return sftp::SignedIn{std::move(g), std::move(id)};
}

Task<std::optional<std::string>> AppFileHost::user_role(std::string user_id) {
  auto g = co_await state_.store_lock.lock();
  const models::User* u = user_by_id(*state_.store, user_id);
  if (!u) co_return std::nullopt;
  co_return u->role;
}

Task<Result<>> AppFileHost::authorize(std::string user_id, std::string command, std::string server_id) {
  // Named arguments: GCC 12 mishandles temporaries inside co_await.
  nlohmann::json args = nlohmann::json::object();
  args["serverId"] = std::move(server_id);
  auto r = co_await authorize_user(state_, user_id, command, args, "session account no longer exists", false);
  co_return r;
}

Task<Result<ssh::SshTarget>> AppFileHost::ssh_target(std::string server_id) {
  BV_CO_TRY(t, co_await ssh_target_outside_lock(state_, std::move(server_id)));
  co_return std::move(t.first);
}

Result<std::filesystem::path> AppFileHost::data_dir() {
  if (state_.data_dir.empty()) return fail("the application data directory is not known");
  return state_.data_dir;
}

std::filesystem::path AppFileHost::pin_path() {
  return known_hosts::default_path();
}

Task<Result<std::optional<nlohmann::json>>> AppFileHost::team_file(std::string server_id, sftp::TeamRead op,
                                                                   std::string path) {
  std::optional<std::string> user_id;
  {
    auto g = co_await state_.signed_in.lock.lock();
    user_id = state_.signed_in.value;
  }
  if (!user_id) co_return fail("sign in to continue");
  std::optional<sftp::TeamRoute> route;
  {
    auto g = co_await state_.store_lock.lock();
    const Store& s = *state_.store;
    const models::User* user = user_by_id(s, *user_id);
    if (!user) co_return fail("session account no longer exists");
    const models::Server* server = models::find_server(s.servers, server_id);
    if (!server) co_return fail("server not found");
    BV_CO_TRY(decided,
              sftp::remote_route(*user, *server, s.auths, s.enrollment, std::chrono::system_clock::now()));
    route = std::move(decided);
  }
  if (!route) co_return std::optional<nlohmann::json>();
  auto token = co_await util::blocking([] { return vault::get_secret(models::kMemberTokenKey); });
  if (!token) co_return fail("this team membership is no longer available; join again");
  static constexpr const char* kOps[] = {"file-open", "file-list", "file-download"};
  nlohmann::json request = {{"op", kOps[static_cast<int>(op)]}, {"serverId", server_id}, {"token", *token}};
  if (op != sftp::TeamRead::Open) request["path"] = path;
  // A download's bytes arrive decoded from the reply's frame, never held as base64 text first.
  BV_CO_TRY(reply,
            co_await teamnet::call(route->host, route->port, route->cert_fingerprint, std::move(request), {},
                                   op == sftp::TeamRead::Download ? "bytes" : ""));
  co_return std::optional<nlohmann::json>(std::move(reply));
}

FileServices::FileServices(AppState& state) : host(state) {
  bridge = std::make_shared<native_files::Services>(native_files::Services{
      host, cache, bridge_runtime.executor(),
      [&state](std::string user_id, std::string rule, nlohmann::json args) -> Task<Result<>> {
        co_return co_await authorize_user(state, user_id, rule, args, "Account no longer exists.", true);
      },
      [&state](std::string user_id) -> Task<Result<bool>> {
        auto g = co_await state.store_lock.lock();
        const models::User* u = user_by_id(*state.store, user_id);
        if (!u) co_return fail("Account no longer exists.");
        co_return u->role != models::kRoleAdmin;
      }});
}

FileServices::~FileServices() {
  // Requests still arriving from the native side get "File service is unavailable." from here on.
  native_files::uninstall();
  bridge_runtime.stop();
}

}  // namespace lib
