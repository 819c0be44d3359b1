#pragma once
// The operating system's secure random source.
#include <cstddef>

namespace util {
// Fills buf with cryptographically secure random bytes; aborts if the kernel cannot supply them.
void random_bytes(void* buf, std::size_t len);
}  // namespace util
