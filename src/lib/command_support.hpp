#pragma once
// What every group of command wrappers shares: the gated `add` the core hands out, turning a
// body's Result into the call's answer, and reading arguments with the wrapper sentences.
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/args.hpp"
#include "lib/dispatcher.hpp"
#include "lib/prepared_answer.hpp"
#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

using CommandBody = std::function<util::Task<CommandResult>(Args)>;

// Registers one named command behind the access gate. Each call also records the source file it
// was made from, so the core can say which file owns every name it answers.
class AddCommandFn {
 public:
  using Sink = std::function<void(std::string_view name, CommandBody body, std::string_view file)>;
  explicit AddCommandFn(Sink sink) : sink_(std::move(sink)) {}
  void operator()(std::string_view name, CommandBody body,
                  std::source_location where = std::source_location::current()) const {
    sink_(name, std::move(body), where.file_name());
  }

 private:
  Sink sink_;
};

// A compiler's file name cut to its part under src/ ("lib/file_commands.cpp"), whatever folder the
// build ran from.
inline std::string source_file_under_src(std::string_view file) {
  auto pos = file.rfind("src/");
  return std::string(pos == std::string_view::npos ? file : file.substr(pos + 4));
}

// Turns a body's Result<T> into the call's answer: null for void, the record's JSON value otherwise.
template <class T>
CommandResult answer(util::Result<T> r) {
  if (!r) return util::fail(std::move(r).error());
  if constexpr (std::is_void_v<T>) return Json(nullptr);
  else return rec::to_value(*r);
}

// answer() for a body whose answer can be large (whole inventories): the same JSON, written as text
// straight from the records instead of through the generic value (lib/prepared_answer.hpp).
template <class T>
CommandResult prepared_answer(util::Result<T> r) {
  if (!r) return util::fail(std::move(r).error());
  return prepared_answer_value(*r);
}

}  // namespace lib

// Reads a required or optional argument inside a command coroutine `[..](Args a) -> Task<...>`,
// answering the reader's sentence when it is missing or malformed.
#define BV_ARG(var, type, key)                                    \
  auto var##_r = a.required<type>(key);                           \
  if (!var##_r) co_return util::fail(std::move(var##_r).error()); \
  type var = std::move(*var##_r)
#define BV_OPT_ARG(var, type, key)                                \
  auto var##_r = a.optional<type>(key);                           \
  if (!var##_r) co_return util::fail(std::move(var##_r).error()); \
  std::optional<type> var = std::move(*var##_r)
