#pragma once
// Password hashing and checking for sign-in and registration. Each Argon2id call takes tens of
// MiB and a core's worth of work, so a flood of sign-ins from outside must not take the blocking
// pool that every other command shares: at most `slots` run at once, later ones wait in arrival
// order without holding a thread.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "util/runtime.hpp"

namespace sign_in {

class PasswordChecks {
 public:
  static constexpr std::size_t kDefaultSlots = 2;
  explicit PasswordChecks(std::size_t slots = kDefaultSlots) : slots_(slots) {}
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Waits for a slot, then runs fn on the blocking pool. Await in the same expression (see
  // util::blocking for why): `co_await checks.run([&] { ... })`.
  template <class F>
  auto run(F&& fn) -> util::Task<std::invoke_result_t<std::decay_t<F>&>> {
    auto slot = co_await slots_.acquire();
    note_peak(slots_.peak());
    co_return co_await util::blocking(std::forward<F>(fn));
  }

  // The most checks that ever ran at the same time here (diagnostics and tests).
  std::size_t peak() const { return slots_.peak(); }
  // The same, highest over every instance of this process.
  static std::size_t process_peak();

 private:
  static void note_peak(std::size_t n);
  util::AsyncSemaphore slots_;
};

}  // namespace sign_in
