#pragma once
// The command dispatcher: each call from the page becomes one coroutine on the io pool, answered
// exactly once with a JSON value or a plain sentence. Input to one remote session (keys, pointer,
// terminal writes and resizes) runs one call at a time, in the order invoke received it, and so do
// the calls that place the native view.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

using Json = nlohmann::json;
using CommandResult = util::Result<Json>;
using CommandFn = std::function<util::Task<CommandResult>(Json args)>;
// Called once per invoke, on an io thread: ok with the JSON result, or the error sentence.
using ReplyFn = std::function<void(CommandResult)>;

// Commands whose calls for one "sessionId" take effect in arrival order.
bool is_session_input_command(std::string_view name);
// The commands that place, move, theme and hide the native view: all of them take effect in
// arrival order, one after the other.
bool is_native_view_command(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(util::Runtime& rt) : rt_(rt) {}

  void add(std::string name, CommandFn fn);
  // Runs for a name that is not in the table (the access gate still decides first).
  void set_fallback(std::function<util::Task<CommandResult>(std::string name, Json args)> fn) { fallback_ = std::move(fn); }
  bool has(const std::string& name) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;

  // Starts the call and returns at once. Unknown names, thrown exceptions and bodies that never
  // produce a value all still answer. A session input command waits, before anything of it runs,
  // until the calls invoke received earlier for the same session have answered; a native view
  // command likewise waits for the native view commands received before it.
  void invoke(std::string name, Json args, ReplyFn reply);

  // Awaitable form of invoke for in-process callers and tests (not ordered per session).
  util::Task<CommandResult> call(std::string name, Json args);

 private:
  struct Pending {
    std::string name;
    Json args;
    ReplyFn reply;
  };
  // Runs one call; when lane is not empty, the call holds that session's lane until it answers.
  void start(Pending call, std::string lane);
  // The call holding lane has answered: the next one waiting there starts, or the lane goes.
  void advance(const std::string& lane);

  util::Runtime& rt_;
  mutable std::shared_mutex m_;
  // Held by pointer so that a lookup copies a counted pointer, not the function and its captures.
  std::unordered_map<std::string, std::shared_ptr<const CommandFn>> table_;
  std::function<util::Task<CommandResult>(std::string, Json)> fallback_;

  // Per session id: the calls waiting behind the one that runs. A lane exists while a call runs.
  std::mutex lanes_m_;
  std::unordered_map<std::string, std::deque<Pending>> lanes_;
};

}  // namespace lib
