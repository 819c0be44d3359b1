/*
 * Carries file requests from a native view to the file services and sends the answers back as
 * JSON. bv_files_request checks and parses the request, registers an abort switch under its id and
 * spawns a coroutine that authorizes, runs the operation, authorizes again and replies on the main
 * thread. Each request must carry the token that surface() issued for the same server, user and
 * generation. install must come first, or requests are answered as unavailable; close_surface and
 * reset end the pending ones.
 */
#include "native_files/bridge.hpp"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "native_files/file_operations.hpp"
#include "native_files/generation.hpp"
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
// How often a running transfer tells the native view how far it is at most.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// One open workspace. The token counts only for this owner and within the generation it was issued
// in.
struct Surface {
  std::string owner;
  std::string token;
  std::uint64_t generation = 0;
};

// A pending request's abort switch: once set, the task does no further work and sends no reply.
struct Abort {
  // Atomic because a cancel or reset can set it while the task and its transfer are reading it.
  std::atomic<bool> aborted{false};
};

// m guards app and sv, requests_m guards requests, and surfaces_m guards surfaces. The functions
// here release one of these before taking another, so there is no lock order to respect; keep it
// that way.
struct State {
  std::mutex m;
  std::shared_ptr<util::AppHandle> app;
  std::shared_ptr<Services> sv;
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
  // With the replace handler, invalid UTF-8 in a file name or message becomes U+FFFD; the default
  // handler would throw here and the view would get no answer.
  std::string text = obj.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::shared_ptr<util::AppHandle> app;
  {
    std::lock_guard lk(state().m);
    app = state().app;
  }
  // After uninstall there is no main thread to post to, and the reply is dropped.
  if (!app) return;
  // id and text are captured by value because the posted function may run after this one has
  // returned.
  app->post_to_main([id, text] {
    if (bv_files_reply) bv_files_reply(id.c_str(), text.c_str());
  });
}

// Takes every pending request out, aborts it and answers it with `message`.
void end_all_requests(const std::string& message) {
  std::map<std::string, std::shared_ptr<Abort>> taken;
  {
    std::lock_guard lk(state().requests_m);
    // The swap empties the map under the lock, so the replies below go out without holding it.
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
  // All of these must match. If a reset moves the generation from 4 to 5, a token issued in 4
  // fails here even while its entry is still in the map.
  if (it == state().surfaces.end() || it->second.owner != user || it->second.token != *token ||
      it->second.generation != generation())
    return fail("The native file workspace has expired. Open Files again.");
  return {};
}

Task<Result<std::string>> authorize(Services& sv, const std::string& command, const Json& args) {
  if (!command_allowed(command)) co_return fail("Unsupported native file operation.");
  std::string user;
  {
    // The inner block ends the life of s before the access checks below are awaited.
    auto s = co_await sv.files.lock_signed_in();
    if (!s.user_id) co_return fail("Sign in to use files.");
    user = *s.user_id;
  }
  BV_CO_TRY_VOID(valid_surface(args, user));
  // "permissions" is not a file operation with a rule of its own, so it is checked as opening
  // files.
  auto rule = command == "permissions" ? std::string("sftp_open") : command;
  BV_CO_TRY_VOID(co_await sv.check_access(user, rule, args));
  // Commands starting with "local_" must pass their own rule and also the one for opening files on
  // the server.
  if (command.rfind("local_", 0) == 0) BV_CO_TRY_VOID(co_await sv.check_access(user, "sftp_open", args));
  co_return user;
}

// The bridge's own reading of a flag: anything but a boolean reads as false.
bool flag(const Json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(std::string(key));
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The transfer's progress, posted to the main thread for the request's view; nothing once aborted.
sftp::TransferProgress progress_reporter(std::string id, std::shared_ptr<const Abort> abort) {
  std::shared_ptr<util::AppHandle> app;
  {
    std::lock_guard lk(state().m);
    app = state().app;
  }
  if (!app) return nullptr;
  return sftp::thinned_progress(
      [app, id = std::move(id), abort](std::uint64_t done, std::uint64_t total) {
        if (abort->aborted) return;
        app->post_to_main([id, done, total] {
          if (bv_files_progress) bv_files_progress(id.c_str(), std::int64_t(done), std::int64_t(total));
        });
      },
      kProgressEvery);
}

Task<Result<Json>> dispatch(Services& sv, const std::string& user, const Request& req, const std::string& id,
                            std::shared_ptr<Abort> abort) {
  const Json& a = req.args;
  if (req.command == "permissions") {
    BV_CO_TRY(member, co_await sv.is_member(user));
    // A refusal is an answer here, not an error: it turns into writable = false.
    bool writable = bool(co_await sv.check_access(user, "sftp_upload", a));
    co_return Json{{"member", member}, {"writable", writable}};
  }
  const FileOperation* op = find_file_operation(req.command);
  if (!op) co_return fail("Unsupported native file operation.");
  // The arguments are read in the order the operation lists them.
  FileArgs values;
  for (const auto& k : op->keys) {
    if (k.kind != ArgKind::Text) {
      values.push(flag(a, k.key));
      continue;
    }
    // The first text argument that is missing or invalid ends the request with its own message;
    // flags cannot fail.
    BV_CO_TRY(text, arg(a, std::string(k.key)));
    values.push(std::move(text));
  }
  // Named arguments: GCC 12 mishandles temporaries inside co_await.
  // The cancel switch reaches the running transfer, which then removes its temporary file.
  FileContext context{sv.files, sv.cache, std::shared_ptr<const std::atomic<bool>>(abort, &abort->aborted)};
  if (!op->transfer.empty()) context.progress = progress_reporter(id, abort);
  auto result = co_await op->call(context, std::move(values));
  co_return result;
}

// Parameters are taken by value because the coroutine outlives the call that spawned it. The
// lambda may capture by reference, since this frame stays alive while run() is awaited.
Task<void> request_task(std::shared_ptr<Services> sv, Request req, std::string id, std::uint64_t gen,
                        std::shared_ptr<Abort> abort) {
  auto run = [&]() -> Task<Result<Json>> {
    // gen was read when the request arrived, so a reset between then and the start of this task
    // ends it here.
    if (generation() != gen) co_return fail("The file session ended.");
    BV_CO_TRY(user, co_await authorize(*sv, req.command, req.args));
    if (abort->aborted) co_return fail("aborted");
    BV_CO_TRY(value, co_await dispatch(*sv, user, req, id, abort));
    // The session may have changed while the operation was suspended, so generation and user are
    // compared again before the result is released.
    if (generation() != gen) co_return fail("The file session ended.");
    {
      auto s = co_await sv->files.lock_signed_in();
      if (!s.user_id || *s.user_id != user) co_return fail("The file session ended.");
    }
    // Access may have been withdrawn or the surface closed meanwhile. The value is then withheld,
    // but a finished operation is not undone.
    BV_CO_TRY_VOID(co_await authorize(*sv, req.command, req.args));
    co_return value;
  };
  Result<Json> result = fail("The file session ended.");
  // Without this an exception would leave the coroutine before the cleanup and the reply, and the
  // view would wait for an answer.
  try {
    result = co_await run();
  } catch (const std::exception& e) {
    result = fail(std::string("file request failed: ") + e.what());
  }
  {
    std::lock_guard lk(state().requests_m);
    auto it = state().requests.find(id);
    // The pointer is compared because a reused id may now belong to a newer request, whose entry
    // must stay.
    if (it != state().requests.end() && it->second == abort) state().requests.erase(it);
  }
  if (abort->aborted) co_return;  // cancelled, or already answered by a close or a reset
  reply(id, result);
}

}  // namespace

void install(std::shared_ptr<util::AppHandle> app, std::shared_ptr<Services> services) {
  // Both are set under one lock, so a request sees either the pair or neither.
  std::lock_guard lk(state().m);
  state().app = std::move(app);
  state().sv = std::move(services);
}

void uninstall() {
  std::lock_guard lk(state().m);
  state().app.reset();
  state().sv.reset();
}

std::optional<Request> parse_request(std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::nullopt;
  // The JSON parser keeps just one value of a repeated key, so repeats have to be caught during
  // parsing: {"command":"x","command":"y"} is refused.
  bool duplicate = false;
  std::set<std::string> seen;
  Json doc;
  try {
    doc = Json::parse(
        text,
        [&](int depth, Json::parse_event_t ev, Json& parsed) {
          // Depth 1 means keys of the outermost object; keys inside args lie deeper and are not
          // counted.
          if (depth == 1 && ev == Json::parse_event_t::key) {
            auto k = parsed.get<std::string>();
            if ((k == "command" || k == "args") && !seen.insert(k).second) duplicate = true;
          }
          // Returning false would drop the element from the parsed document.
          return true;
        },
        true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (duplicate || !doc.is_object() || !doc.contains("command") || !doc["command"].is_string())
    return std::nullopt;
  Request r;
  r.command = doc["command"].get<std::string>();
  // With null in place of args, arg() reports each text key as required and flag() reads false.
  r.args = doc.contains("args") ? doc["args"] : Json(nullptr);
  return r;
}

bool command_allowed(std::string_view c) {
  return c == "permissions" || find_file_operation(c) != nullptr;
}

util::Result<std::string> arg(const nlohmann::json& args, const std::string& key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      // A NUL would cut a path short at the system call ("victim\0.bak" acting on "victim").
      if (s.find('\0') != std::string::npos) return util::fail(key + " cannot contain a NUL character");
      // A text of 16384 bytes is accepted; one of 16385 falls through and gets the same "is
      // required" message as a missing key.
      if (s.size() <= kMaxArg) return s;
    }
  }
  return util::fail(key + " is required");
}

std::string surface(const std::string& server_id, const std::string& owner) {
  std::lock_guard lk(state().surfaces_m);
  const auto g = generation();
  auto it = state().surfaces.find(server_id);
  // Reopening by the same user in the same generation returns the same token, so requests already
  // under way stay valid. Another user or generation replaces it, and the old token stops working.
  if (it != state().surfaces.end() && it->second.owner == owner && it->second.generation == g)
    return it->second.token;
  Surface s{owner, util::new_uuid(), g};
  state().surfaces[server_id] = s;
  return s.token;
}

void close_surface(const std::string& server_id) {
  {
    std::lock_guard lk(state().surfaces_m);
    state().surfaces.erase(server_id);
  }
  // Pending requests are not recorded by server, so this ends those of every server, not just the
  // one closed.
  end_all_requests("The file workspace closed.");
}

void reset() {
  // From this point older tasks and tokens fail the generation check, even before the map is
  // cleared.
  bump_generation();
  {
    std::lock_guard lk(state().surfaces_m);
    state().surfaces.clear();
  }
  end_all_requests("The file session ended.");
}

std::size_t pending_requests() {
  // Cancelled requests have already left the map and are not counted, though their tasks may still
  // be winding down.
  std::lock_guard lk(state().requests_m);
  return state().requests.size();
}

}  // namespace native_files

extern "C" void bv_files_request(const char* request_id, const char* json) {
  using namespace native_files;
  if (!request_id || !json) return;
  std::string id = util::lossy_utf8(request_id);
  // The scan stops one byte past the limit, which is enough to tell 65536 bytes (accepted) from
  // anything longer (refused) without reading on.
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
  std::shared_ptr<Services> sv;
  {
    std::lock_guard lk(state().m);
    if (state().app) sv = state().sv;
  }
  if (!sv) {
    // Start-up has not stored the application handle yet. This call is on the main thread, so
    // the answer goes straight back.
    if (bv_files_reply) bv_files_reply(id.c_str(), R"({"error":"File service is unavailable."})");
    return;
  }
  // Read before spawning, so that a reset that comes before the task first runs is still noticed.
  const auto gen = generation();
  auto abort = std::make_shared<Abort>();
  {
    // Registered before the spawn: a task that finished first would find nothing to erase and
    // leave a stale entry behind.
    std::lock_guard lk(state().requests_m);
    state().requests[id] = abort;  // a reused id replaces the older entry without aborting it
  }
  // The task holds its own reference to the services, which keeps them alive if uninstall runs
  // meanwhile.
  boost::asio::co_spawn(sv->executor, request_task(sv, std::move(*req), id, gen, abort),
                        boost::asio::detached);
}

extern "C" void bv_files_cancel(const char* request_id) {
  using namespace native_files;
  if (!request_id) return;
  std::string id = util::lossy_utf8(request_id);
  std::lock_guard lk(state().requests_m);
  auto it = state().requests.find(id);
  // A cancelled request gets no reply, unlike one ended by a close or reset. An unknown or already
  // finished id is ignored.
  if (it != state().requests.end()) {
    it->second->aborted = true;
    state().requests.erase(it);
  }
}
