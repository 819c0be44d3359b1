#include "native_files/bridge.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "native_files/generation.hpp"
#include "navrillo/embedding.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace native_files {

namespace {

using util::fail;
using util::Result;
using util::Task;
using Json = nlohmann::json;

constexpr std::size_t kMaxRequestId = 128;
constexpr std::size_t kMaxRequestJson = 65536;
constexpr std::size_t kMaxArg = 16384;

struct Surface {
  std::string owner;
  std::string token;
  std::uint64_t generation = 0;
};

// A pending request's abort switch: once set, the task does no further work and sends no reply.
struct Abort {
  std::atomic<bool> aborted{false};
};

struct State {
  std::mutex m;
  std::shared_ptr<util::AppHandle> app;
  std::shared_ptr<BridgeHost> host;
  std::mutex requests_m;
  std::map<std::string, std::shared_ptr<Abort>> requests;
  std::mutex surfaces_m;
  std::map<std::string, Surface> surfaces;
};

State& state() {
  static State s;
  return s;
}

void reply(const std::string& id, const Result<Json>& result) {
  Json obj = Json::object();
  if (result)
    obj["value"] = *result;
  else
    obj["error"] = result.error().message;
  std::string text = obj.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::shared_ptr<util::AppHandle> app;
  {
    std::lock_guard lk(state().m);
    app = state().app;
  }
  if (!app) return;
  app->post_to_main([id, text] {
    if (bv_files_reply) bv_files_reply(id.c_str(), text.c_str());
  });
}

// Takes every pending request out, aborts it and answers it with `message`.
void end_all_requests(const std::string& message) {
  std::map<std::string, std::shared_ptr<Abort>> taken;
  {
    std::lock_guard lk(state().requests_m);
    taken.swap(state().requests);
  }
  for (auto& [id, abort] : taken) {
    abort->aborted = true;
    reply(id, fail(message));
  }
}

Result<> valid_surface(const Json& args, const std::string& user) {
  auto server = arg(args, "serverId");
  if (!server) return fail(server.error());
  auto token = arg(args, "contextToken");
  if (!token) return fail(token.error());
  std::lock_guard lk(state().surfaces_m);
  auto it = state().surfaces.find(*server);
  if (it == state().surfaces.end() || it->second.owner != user || it->second.token != *token ||
      it->second.generation != generation())
    return fail("The native file workspace has expired. Open Files again.");
  return {};
}

Task<Result<std::string>> authorize(BridgeHost& host, const std::string& command, const Json& args) {
  if (!command_allowed(command)) co_return fail("Unsupported native file operation.");
  std::string user;
  {
    auto s = co_await host.files().lock_signed_in();
    if (!s.user_id) co_return fail("Sign in to use files.");
    user = *s.user_id;
  }
  if (auto v = valid_surface(args, user); !v) co_return fail(v.error());
  auto rule = command == "permissions" ? std::string("sftp_open") : command;
  if (auto a = co_await host.check_access(user, rule, args); !a) co_return fail(a.error());
  if (command.rfind("local_", 0) == 0)
    if (auto a = co_await host.check_access(user, "sftp_open", args); !a) co_return fail(a.error());
  co_return user;
}

std::optional<bool> flag(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_boolean()) return args[key].get<bool>();
  return std::nullopt;
}
bool is_dir_flag(const Json& args) {
  return args.is_object() && args.contains("isDir") && args["isDir"].is_boolean() && args["isDir"].get<bool>();
}

Json rows(const std::vector<models::FsEntry>& v) {
  Json a = Json::array();
  for (auto& e : v) a.push_back(rec::to_value(e));
  return a;
}

template <class T>
Result<Json> as_null(const Result<T>& r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

Task<Result<Json>> dispatch(BridgeHost& host, const std::string& user, const Request& req,
                            std::shared_ptr<const std::atomic<bool>> cancel) {
  auto& f = host.files();
  auto& c = host.cache();
  const Json& a = req.args;
  const std::string& cmd = req.command;
  // The arguments are read in the order each operation lists them.
#define BV_ARG(name, key)                        \
  auto name##_r = arg(a, key);                   \
  if (!name##_r) co_return fail(name##_r.error()); \
  std::string name = *name##_r;
  if (cmd == "sftp_open") {
    BV_ARG(sid, "serverId");
    auto r = co_await sftp::sftp_open(f, c, sid);
    if (!r) co_return fail(r.error());
    co_return Json(*r);
  }
  if (cmd == "sftp_list") {
    BV_ARG(sid, "serverId");
    BV_ARG(path, "path");
    auto r = co_await sftp::sftp_list(f, c, sid, path);
    if (!r) co_return fail(r.error());
    co_return rows(*r);
  }
  if (cmd == "sftp_close") {
    BV_ARG(sid, "serverId");
    co_await sftp::sftp_close(c, sid);
    co_return Json(nullptr);
  }
  if (cmd == "sftp_mkdir") {
    BV_ARG(sid, "serverId");
    BV_ARG(path, "path");
    co_return as_null(co_await sftp::sftp_mkdir(f, c, sid, path));
  }
  if (cmd == "sftp_remove") {
    BV_ARG(sid, "serverId");
    BV_ARG(path, "path");
    co_return as_null(co_await sftp::sftp_remove(f, c, sid, path, is_dir_flag(a)));
  }
  if (cmd == "sftp_rename") {
    BV_ARG(sid, "serverId");
    BV_ARG(from, "from");
    BV_ARG(to, "to");
    co_return as_null(co_await sftp::sftp_rename(f, c, sid, from, to, flag(a, "replaceExisting").value_or(false)));
  }
  if (cmd == "sftp_upload") {
    BV_ARG(sid, "serverId");
    BV_ARG(local, "localPath");
    BV_ARG(remote, "remotePath");
    co_return as_null(
        co_await sftp::sftp_upload(f, c, sid, local, remote, flag(a, "replaceExisting").value_or(false),
                                   sftp::kTransferCap, cancel));
  }
  if (cmd == "sftp_download") {
    BV_ARG(sid, "serverId");
    BV_ARG(remote, "remotePath");
    BV_ARG(local, "localPath");
    co_return as_null(
        co_await sftp::sftp_download(f, c, sid, remote, local, flag(a, "replaceExisting").value_or(false),
                                     sftp::kTransferCap, std::nullopt, cancel));
  }
  if (cmd == "local_home") {
    auto r = co_await sftp::local_home(f);
    if (!r) co_return fail(r.error());
    co_return Json(*r);
  }
  if (cmd == "local_list") {
    BV_ARG(path, "path");
    auto r = co_await sftp::local_list(f, path);
    if (!r) co_return fail(r.error());
    co_return rows(*r);
  }
  if (cmd == "local_mkdir") {
    BV_ARG(path, "path");
    co_return as_null(co_await sftp::local_mkdir(f, path));
  }
  if (cmd == "local_remove") {
    BV_ARG(path, "path");
    co_return as_null(co_await sftp::local_remove(f, path, is_dir_flag(a)));
  }
  if (cmd == "local_rename") {
    BV_ARG(from, "from");
    BV_ARG(to, "to");
    co_return as_null(co_await sftp::local_rename(f, from, to));
  }
  if (cmd == "permissions") {
    auto member = co_await host.is_member(user);
    if (!member) co_return fail(member.error());
    bool writable = bool(co_await host.check_access(user, "sftp_upload", a));
    co_return Json{{"member", *member}, {"writable", writable}};
  }
#undef BV_ARG
  co_return fail("Unsupported native file operation.");
}

Task<void> request_task(std::shared_ptr<BridgeHost> host, Request req, std::string id, std::uint64_t gen,
                        std::shared_ptr<Abort> abort) {
  auto run = [&]() -> Task<Result<Json>> {
    if (generation() != gen) co_return fail("The file session ended.");
    auto user = co_await authorize(*host, req.command, req.args);
    if (!user) co_return fail(user.error());
    if (abort->aborted) co_return fail("aborted");
    // The cancel switch reaches the running transfer, which then removes its temporary file.
    auto value = co_await dispatch(*host, *user, req, std::shared_ptr<const std::atomic<bool>>(abort, &abort->aborted));
    if (!value) co_return value;
    if (generation() != gen) co_return fail("The file session ended.");
    {
      auto s = co_await host->files().lock_signed_in();
      if (!s.user_id || *s.user_id != *user) co_return fail("The file session ended.");
    }
    auto again = co_await authorize(*host, req.command, req.args);
    if (!again) co_return fail(again.error());
    co_return value;
  };
  Result<Json> result = fail("The file session ended.");
  try {
    result = co_await run();
  } catch (const std::exception& e) {
    result = fail(std::string("file request failed: ") + e.what());
  }
  {
    std::lock_guard lk(state().requests_m);
    auto it = state().requests.find(id);
    if (it != state().requests.end() && it->second == abort) state().requests.erase(it);
  }
  if (abort->aborted) co_return;  // cancelled, or already answered by a close or a reset
  reply(id, result);
}

}  // namespace

void install(std::shared_ptr<util::AppHandle> app, std::shared_ptr<BridgeHost> host) {
  std::lock_guard lk(state().m);
  state().app = std::move(app);
  state().host = std::move(host);
}

void uninstall() {
  std::lock_guard lk(state().m);
  state().app.reset();
  state().host.reset();
}

std::optional<Request> parse_request(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::nullopt;
  bool duplicate = false;
  std::set<std::string> seen;
  Json doc;
  try {
    doc = Json::parse(
        text,
        [&](int depth, Json::parse_event_t ev, Json& parsed) {
          if (depth == 1 && ev == Json::parse_event_t::key) {
            auto k = parsed.get<std::string>();
            if ((k == "command" || k == "args") && !seen.insert(k).second) duplicate = true;
          }
          return true;
        },
        true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (duplicate || !doc.is_object() || !doc.contains("command") || !doc["command"].is_string()) return std::nullopt;
  Request r;
  r.command = doc["command"].get<std::string>();
  r.args = doc.contains("args") ? doc["args"] : Json(nullptr);
  return r;
}

bool command_allowed(std::string_view c) {
  static const std::set<std::string, std::less<>> allowed = {
      "sftp_open",   "sftp_list",  "sftp_close", "sftp_mkdir",  "sftp_remove",  "sftp_rename",  "sftp_upload",
      "sftp_download", "local_home", "local_list", "local_mkdir", "local_remove", "local_rename", "permissions"};
  return allowed.count(c) != 0;
}

util::Result<std::string> arg(const nlohmann::json& args, const std::string& key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      if (s.size() <= kMaxArg && s.find('\0') == std::string::npos) return s;
    }
  }
  return util::fail(key + " is required");
}

std::string surface(const std::string& server_id, const std::string& owner) {
  std::lock_guard lk(state().surfaces_m);
  const auto g = generation();
  auto it = state().surfaces.find(server_id);
  if (it != state().surfaces.end() && it->second.owner == owner && it->second.generation == g) return it->second.token;
  Surface s{owner, util::new_uuid(), g};
  state().surfaces[server_id] = s;
  return s.token;
}

void close_surface(const std::string& server_id) {
  {
    std::lock_guard lk(state().surfaces_m);
    state().surfaces.erase(server_id);
  }
  end_all_requests("The file workspace closed.");
}

void reset() {
  bump_generation();
  {
    std::lock_guard lk(state().surfaces_m);
    state().surfaces.clear();
  }
  end_all_requests("The file session ended.");
  std::shared_ptr<util::AppHandle> app;
  {
    std::lock_guard lk(state().m);
    app = state().app;
  }
  if (app) (void)navrillo::reset(*app);
}

std::size_t pending_requests() {
  std::lock_guard lk(state().requests_m);
  return state().requests.size();
}

}  // namespace native_files

extern "C" void bv_files_request(const char* request_id, const char* json) {
  using namespace native_files;
  if (!request_id || !json) return;
  std::string id = util::lossy_utf8(request_id);
  std::size_t json_len = ::strnlen(json, kMaxRequestJson + 1);
  if (id.size() > kMaxRequestId || json_len > kMaxRequestJson) {
    reply(id, fail("Native request is too large."));
    return;
  }
  auto req = parse_request(std::string_view(json, json_len));
  if (!req) {
    reply(id, fail("Invalid file request."));
    return;
  }
  std::shared_ptr<BridgeHost> host;
  {
    std::lock_guard lk(state().m);
    if (state().app) host = state().host;
  }
  if (!host) {
    // Start-up has not stored the application handle yet. This call is on the main thread, so
    // the answer goes straight back.
    if (bv_files_reply) bv_files_reply(id.c_str(), R"({"error":"File service is unavailable."})");
    return;
  }
  const auto gen = generation();
  auto abort = std::make_shared<Abort>();
  {
    std::lock_guard lk(state().requests_m);
    state().requests[id] = abort;  // a reused id replaces the older entry without aborting it
  }
  boost::asio::co_spawn(host->executor(), request_task(host, std::move(*req), id, gen, abort), boost::asio::detached);
}

extern "C" void bv_files_cancel(const char* request_id) {
  using namespace native_files;
  if (!request_id) return;
  std::string id = util::lossy_utf8(request_id);
  std::lock_guard lk(state().requests_m);
  auto it = state().requests.find(id);
  if (it != state().requests.end()) {
    it->second->aborted = true;
    state().requests.erase(it);
  }
}
