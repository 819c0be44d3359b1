#pragma once
// A shared member and the lock that guards it.
#include "util/runtime.hpp"

namespace util {

// Take the lock, read or change the member, release.
template <class T>
struct Guarded {
  AsyncMutex lock;
  T value{};
};

}  // namespace util
