/*
 * Keeps one process-wide peak of simultaneous checks; the compare-exchange loop retries so that a
 * smaller count never replaces a larger one.
 */
#include "sign_in/password_checks.hpp"

#include <atomic>

namespace sign_in {

namespace {
std::atomic<std::size_t>& highest() {
  static std::atomic<std::size_t> n{0};
  return n;
}
}  // namespace

std::size_t PasswordChecks::process_peak() {
  return highest().load();
}

void PasswordChecks::note_peak(std::size_t n) {
  for (std::size_t h = highest().load(); h < n && !highest().compare_exchange_weak(h, n);) {
  }
}

}  // namespace sign_in
