#include "lib/file_host.hpp"

#include "known_hosts/known_hosts.hpp"
#include "ssh/resolve.hpp"

namespace lib {

namespace {

using util::fail;
using util::Result;
using util::Task;


class AppBridgeHost final : public native_files::BridgeHost {
 public:
  AppBridgeHost(AppState& state, FileServices& files) : state_(state), files_(files) {}
  sftp::FileHost& files() override { return files_.host; }
  sftp::ConnCache& cache() override { return files_.cache; }
  util::Executor executor() override { return files_.bridge_runtime.executor(); }

  Task<Result<>> check_access(std::string user_id, std::string rule, nlohmann::json args) override {
    auto r = co_await authorize_user(state_, user_id, rule, args, "Account no longer exists.", true);
    co_return r;
  }

  Task<Result<bool>> is_member(std::string user_id) override {
    auto g = co_await state_.store_lock.lock();
    const models::User* u = user_by_id(*state_.store, user_id);
    if (!u) co_return fail("Account no longer exists.");
    co_return u->role != models::kRoleAdmin;
  }

 private:
  AppState& state_;
  FileServices& files_;
};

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
  auto g = co_await state_.store_lock.lock();
  auto t = ssh::ssh_target(state_.store->servers, state_.store->auths, server_id, ssh::vault_secrets());
  if (!t) co_return fail(std::move(t).error());
  co_return std::move(t->first);
}

Result<std::filesystem::path> AppFileHost::data_dir() {
  if (state_.data_dir.empty()) return fail("the application data directory is not known");
  return state_.data_dir;
}

std::filesystem::path AppFileHost::pin_path() {
  return known_hosts::default_path();
}

FileServices::FileServices(AppState& state) : host(state) {
  bridge = std::make_shared<AppBridgeHost>(state, *this);
}

FileServices::~FileServices() {
  // Requests still arriving from the native side get "File service is unavailable." from here on.
  native_files::uninstall();
  bridge_runtime.stop();
}

}  // namespace lib
