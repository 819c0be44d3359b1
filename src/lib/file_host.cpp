/*
 * Answers the file operations' questions about users, permissions, SSH targets and paths from the
 * application state, and sends reads of team servers through their host when the route calls for
 * it. The store lookups written out here copy what they need under the lock and release it before
 * any vault or network call, while lock_signed_in hands its guard to the caller. team_file and
 * team_download both start from team_request, whose empty optional means "read the server
 * directly" and is passed up as success. FileServices joins this host, the connection cache and a
 * small pool into the native bridge and takes them down in order.
 */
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
  // The guard travels with the copied id, so the signed-in user stays locked for as long as the
  // caller keeps the result.
  co_return sftp::SignedIn{std::move(g), std::move(id)};
}

Task<std::optional<std::string>> AppFileHost::user_role(std::string user_id) {
  auto g = co_await state_.store_lock.lock();
  const models::User* u = user_by_id(*state_.store, user_id);
  // An unknown user is an empty optional, not an error. The role is copied out while the guard is
  // still held, because u points into the store.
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
  // The call yields a pair, of which only the target is passed on; a failure returns from here
  // through the macro.
  BV_CO_TRY(t, co_await ssh_target_outside_lock(state_, std::move(server_id)));
  co_return std::move(t.first);
}

Result<std::filesystem::path> AppFileHost::data_dir() {
  // Joining a name to an empty path gives a relative one, which would land in the working
  // directory, so a missing directory is an error.
  if (state_.data_dir.empty()) return fail("the application data directory is not known");
  return state_.data_dir;
}

// The same path that reset_known_hosts inspects, so both work on one pin file.
std::filesystem::path AppFileHost::pin_path() {
  return known_hosts::default_path();
}

namespace {

// A read of a team server that goes through its host: where to, and the request.
struct TeamRequest {
  sftp::TeamRoute route;
  nlohmann::json request;
};

// The route of the server for the signed-in user and the request of `op`; none when the read goes
// straight to the server.
Task<Result<std::optional<TeamRequest>>> team_request(AppState& state, std::string server_id, std::string op,
                                                      std::optional<std::string> path) {
  std::optional<std::string> user_id;
  {
    // The id is copied in its own scope, so this lock is released before the store lock is taken
    // and the two are never held together here.
    auto g = co_await state.signed_in.lock.lock();
    user_id = state.signed_in.value;
  }
  if (!user_id) co_return fail("sign in to continue");
  std::optional<sftp::TeamRoute> route;
  {
    // user and server point into the store and are valid only under this guard; the route is moved
    // to the outer variable to outlive it.
    auto g = co_await state.store_lock.lock();
    const Store& s = *state.store;
    const models::User* user = user_by_id(s, *user_id);
    if (!user) co_return fail("session account no longer exists");
    const models::Server* server = models::find_server(s.servers, server_id);
    if (!server) co_return fail("server not found");
    BV_CO_TRY(decided,
              sftp::remote_route(*user, *server, s.auths, s.enrollment, std::chrono::system_clock::now()));
    route = std::move(decided);
  }
  if (!route) co_return std::optional<TeamRequest>();
  // The vault read may block, so it runs through util::blocking, after both locks are released.
  // Whatever the reason it fails, the caller gets the same message.
  auto token = co_await util::blocking([] { return vault::get_secret(models::kMemberTokenKey); });
  if (!token) co_return fail("this team membership is no longer available; join again");
  nlohmann::json request = {{"op", std::move(op)}, {"serverId", std::move(server_id)}, {"token", *token}};
  // Without a path the key is left out altogether, as for "file-open".
  if (path) request["path"] = std::move(*path);
  co_return std::optional<TeamRequest>(TeamRequest{std::move(*route), std::move(request)});
}

// Adapts a teamnet stream to the piece interface of the SFTP code and owns it, so the stream lives
// as long as the TeamDownload that holds this object.
class StreamPieces final : public sftp::TeamPieces {
 public:
  explicit StreamPieces(std::unique_ptr<teamnet::FileStream> s) : stream_(std::move(s)) {}
  Task<Result<std::optional<std::string_view>>> next() override { return stream_->next(); }

 private:
  std::unique_ptr<teamnet::FileStream> stream_;
};

}  // namespace

Task<Result<std::optional<nlohmann::json>>> AppFileHost::team_file(std::string server_id, sftp::TeamRead op,
                                                                   std::string path) {
  // Indexed by the numeric value of sftp::TeamRead, so the order must follow that enum:
  // "file-download" is sent only while Download is 2. A new enumerator needs its name here, or the
  // index runs past the end.
  static constexpr const char* kOps[] = {"file-open", "file-list", "file-download"};
  std::optional<std::string> sent_path;
  if (op != sftp::TeamRead::Open) sent_path = std::move(path);
  BV_CO_TRY(rq, co_await team_request(state_, server_id, kOps[static_cast<int>(op)], std::move(sent_path)));
  if (!rq) co_return std::optional<nlohmann::json>();
  // A download's bytes arrive decoded from the reply's frame, never held as base64 text first.
  BV_CO_TRY(reply, co_await teamnet::call(rq->route.host, rq->route.port, rq->route.cert_fingerprint,
                                          std::move(rq->request), {},
                                          op == sftp::TeamRead::Download ? "bytes" : ""));
  co_return std::optional<nlohmann::json>(std::move(reply));
}

Task<Result<std::optional<sftp::TeamDownload>>> AppFileHost::team_download(std::string server_id,
                                                                           std::string path) {
  // server_id and path are copied, not moved, because the fallback below may need them again.
  BV_CO_TRY(rq, co_await team_request(state_, server_id, "file-stream", path));
  if (!rq) co_return std::optional<sftp::TeamDownload>();
  auto opened = co_await teamnet::stream_call(rq->route.host, rq->route.port, rq->route.cert_fingerprint,
                                              std::move(rq->request));
  // A host that does not know streamed downloads refuses the request as undecodable: it gets the
  // download it knows, answered in one reply.
  if (!opened && opened.error().message == "bad request") {
    // The first request was moved into stream_call, so team_file builds a fresh one, deciding the
    // route and reading the token again. That second decision can come out as a direct read, hence
    // the empty case.
    BV_CO_TRY(whole, co_await team_file(std::move(server_id), sftp::TeamRead::Download, std::move(path)));
    if (!whole) co_return std::optional<sftp::TeamDownload>();
    co_return std::optional<sftp::TeamDownload>(sftp::TeamDownload{nullptr, std::move(*whole)});
  }
  if (!opened) co_return fail(std::move(opened).error());
  sftp::TeamDownload download;
  // A consumer tells the two forms apart by pieces: non-null means pull the data bit by bit, null
  // means the reply is already complete in whole, as in the fallback above.
  if (opened->pieces)
    download.pieces = std::make_unique<StreamPieces>(std::move(opened->pieces));
  else
    download.whole = std::move(opened->head);
  co_return std::optional<sftp::TeamDownload>(std::move(download));
}

// Both lambdas keep a reference to state, so it must outlive the bridge; it does, as the owner of
// this object.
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
        // True for everyone but administrators. A missing account is an error, so it can't be
        // mistaken for either answer.
        co_return u->role != models::kRoleAdmin;
      }});
}

FileServices::~FileServices() {
  // Requests still arriving from the native side get "File service is unavailable." from here on.
  native_files::uninstall();
  // Stopped only after the uninstall, so no new request reaches a stopping pool, and in the
  // destructor body, while host and cache, which running tasks use, still exist.
  bridge_runtime.stop();
}

}  // namespace lib
