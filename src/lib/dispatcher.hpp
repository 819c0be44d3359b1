#pragma once
// The command dispatcher: each call from the page becomes one coroutine on the io pool, answered
// exactly once with a JSON value or a plain sentence.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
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
  // produce a value all still answer.
  void invoke(std::string name, Json args, ReplyFn reply);

  // Awaitable form of invoke for in-process callers and tests.
  util::Task<CommandResult> call(std::string name, Json args);

 private:
  util::Runtime& rt_;
  mutable std::shared_mutex m_;
  std::unordered_map<std::string, CommandFn> table_;
  std::function<util::Task<CommandResult>(std::string, Json)> fallback_;
};

}  // namespace lib
