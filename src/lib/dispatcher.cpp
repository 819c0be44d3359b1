#include "lib/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "util/layout_trace.hpp"

namespace lib {

bool is_session_input_command(std::string_view name) {
  // Keys and pointer events change meaning when reordered (a typed line, a drag): these go one
  // after the other per session. Opening and closing stay free so a stuck session can still close.
  static constexpr std::array<std::string_view, 8> kInput = {
      "write_terminal", "resize_terminal",       "vnc_pointer",           "vnc_key",
      "rdp_pointer",    "rdp_key",               "write_support_session", "resize_support_session"};
  for (auto n : kInput)
    if (n == name) return true;
  return false;
}

bool is_native_view_command(std::string_view name) {
  // A layout or detach answers at once while an attach first checks the account: run side by side,
  // the layout would reach the native view before the attach placed it and be lost, leaving the
  // view at a stale place over the page (or shown over a dialog the detach was meant to clear).
  static constexpr std::array<std::string_view, 6> kPlacement = {
      "nvl_attach", "nvl_server_attach", "nvl_server_close", "nvl_layout", "nvl_detach", "nvl_theme"};
  return std::find(kPlacement.begin(), kPlacement.end(), name) != kPlacement.end();
}

void Dispatcher::add(std::string name, CommandFn fn) {
  auto shared = std::make_shared<const CommandFn>(std::move(fn));
  std::unique_lock lk(m_);
  table_[std::move(name)] = std::move(shared);
}

bool Dispatcher::has(const std::string& name) const {
  std::shared_lock lk(m_);
  return table_.count(name) != 0;
}

std::vector<std::string> Dispatcher::names() const {
  std::shared_lock lk(m_);
  std::vector<std::string> out;
  for (const auto& [name, fn] : table_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

util::Task<CommandResult> Dispatcher::call(std::string name, Json args) {
  std::shared_ptr<const CommandFn> fn;
  {
    std::shared_lock lk(m_);
    auto it = table_.find(name);
    if (it != table_.end()) fn = it->second;
  }
  if (!fn) {
    if (fallback_) co_return co_await fallback_(std::move(name), std::move(args));
    co_return util::fail("Command " + name + " not found");
  }
  co_return co_await (*fn)(std::move(args));
}

void Dispatcher::invoke(std::string name, Json args, ReplyFn reply) {
  std::string lane;
  if (is_session_input_command(name) && args.is_object()) {
    auto it = args.find("sessionId");
    if (it != args.end() && it->is_string()) lane = it->get<std::string>();
  } else if (is_native_view_command(name)) {
    if (name == "nvl_layout" && util::layout_trace_on() && args.is_object() && args.value("w", Json()).is_number())
      util::layout_trace("arrived", args["w"].get<double>());
    // One lane for the one native view, named so that no session id can share it.
    lane = std::string("\0native-view", 12);
  }
  if (!lane.empty()) {
    // Queued here, before any await: the order of invoke is the order the session sees.
    std::lock_guard lk(lanes_m_);
    auto [slot, fresh] = lanes_.try_emplace(lane);
    if (!fresh) {
      slot->second.push_back(Pending{std::move(name), std::move(args), std::move(reply)});
      return;
    }
  }
  Pending call{std::move(name), std::move(args), std::move(reply)};
  if (rt_.io().get_executor().running_in_this_thread()) {
    // Called from an io thread (a reply that invokes the next command): queued behind the calls
    // already waiting rather than run inside the caller, so one caller's chain cannot hold a thread
    // while the others wait.
    util::asio::post(rt_.io(), [this, c = std::move(call), l = std::move(lane)]() mutable {
      start(std::move(c), std::move(l));
    });
    return;
  }
  start(std::move(call), std::move(lane));
}

void Dispatcher::advance(const std::string& lane) {
  std::optional<Pending> next;
  {
    std::lock_guard lk(lanes_m_);
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) return;
    if (it->second.empty()) {
      lanes_.erase(it);
      return;
    }
    next.emplace(std::move(it->second.front()));
    it->second.pop_front();
  }
  // Posted, not run here: a call that answers at once would otherwise start the next one inside
  // its own answer, and a long queue would nest that deep.
  util::asio::post(rt_.io(), [this, p = std::move(*next), lane]() mutable { start(std::move(p), std::move(lane)); });
}

void Dispatcher::start(Pending call, std::string lane) {
  // The reply is shared between the body and the completion handler so that exactly one of them
  // answers, whatever happens inside the body; that one answer also frees the session's lane.
  struct Once {
    Dispatcher* self;
    ReplyFn fn;
    std::string lane;
    std::atomic<bool> done{false};
    void answer(CommandResult r) {
      if (done.exchange(true)) return;
      fn(std::move(r));
      if (!lane.empty()) self->advance(lane);
    }
  };
  auto once = std::make_shared<Once>();
  once->self = this;
  once->fn = std::move(call.reply);
  once->lane = std::move(lane);
  // Parameters, not lambda captures: the coroutine frame must own everything it uses.
  auto body = [](Dispatcher* self, std::string n, Json a, std::shared_ptr<Once> o) -> util::Task<void> {
    o->answer(co_await self->call(std::move(n), std::move(a)));
  };
  util::asio::co_spawn(rt_.io(), body(this, std::move(call.name), std::move(call.args), once),
                       [once](std::exception_ptr e) {
                         if (!e) {
                           once->answer(util::fail("the command ended without an answer"));
                           return;
                         }
                         try {
                           std::rethrow_exception(e);
                         } catch (const std::exception& ex) {
                           once->answer(util::fail("internal error: " + std::string(ex.what())));
                         } catch (...) {
                           once->answer(util::fail("internal error"));
                         }
                       });
}

}  // namespace lib
