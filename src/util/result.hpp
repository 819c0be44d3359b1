#pragma once
// Result and Error: every fallible operation in the core answers with a plain English sentence. A
// refusal the caller may answer by choice (a name that is taken, say) also carries a short code
// from `codes` that the page tests instead of the sentence's words.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace util {

// The codes an error may carry; empty for every other refusal.
namespace codes {
// The destination name is taken; the same call with replaceExisting may replace it.
inline constexpr std::string_view kExists = "exists";
}  // namespace codes

struct Error {
  std::string message;
  std::string code;

  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  Error(std::string m, std::string_view c) : message(std::move(m)), code(c) {}

  // "sentence: cause" — lower-level causes are appended after ": ". The code stays.
  Error caused_by(std::string_view cause) const {
    if (cause.empty()) return *this;
    return Error(message + ": " + std::string(cause), code);
  }
  // Puts a context sentence in front of this error: "context: this". The code stays.
  Error within(std::string_view context) const { return Error(std::string(context) + ": " + message, code); }

  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string_view sentence, std::string_view cause) {
  return std::unexpected<Error>(Error(std::string(sentence)).caused_by(cause));
}

}  // namespace util

// Propagates the error of an expression of type Result<T>; the value is discarded.
#define BV_TRY_VOID(expr)                                          \
  do {                                                             \
    auto&& bv_try_r_ = (expr);                                     \
    if (!bv_try_r_) return ::util::fail(std::move(bv_try_r_).error()); \
  } while (0)

// In a coroutine answering a Result: evaluates expr (a Result<T>; it may hold a co_await), answers
// its error from the coroutine, and otherwise declares `var` holding the value. The shape of
// BV_ARG:  BV_CO_TRY(now, sign_in::unix_now());  // now is the value from here on
#define BV_CO_TRY(var, expr)                                        \
  auto var##_r = (expr);                                            \
  if (!var##_r) co_return ::util::fail(std::move(var##_r).error()); \
  auto var = std::move(*var##_r)
// The same for a Result whose value is not needed (Result<void> included).
#define BV_CO_TRY_VOID(expr)                                                    \
  do {                                                                          \
    auto bv_co_try_r_ = (expr);                                                 \
    if (!bv_co_try_r_) co_return ::util::fail(std::move(bv_co_try_r_).error()); \
  } while (0)
