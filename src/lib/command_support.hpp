#pragma once
// What every group of command wrappers shares: the gated `add` the core hands out, turning a
// body's Result into the call's answer, and reading arguments with the wrapper sentences.
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/args.hpp"
#include "lib/dispatcher.hpp"
#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

// Registers one named command behind the access gate.
using AddCommandFn = std::function<void(std::string_view, std::function<util::Task<CommandResult>(Args)>)>;

// Turns a body's Result<T> into the call's answer: null for void, the record's JSON value otherwise.
template <class T>
CommandResult answer(util::Result<T> r) {
  if (!r) return util::fail(std::move(r).error());
  if constexpr (std::is_void_v<T>) return Json(nullptr);
  else return rec::to_value(*r);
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
