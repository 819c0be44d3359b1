#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace util {
void random_bytes(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness: never fall back to a weak source
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}
}  // namespace util
