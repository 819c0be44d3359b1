/*
 * Rounds a buffer inwards to whole 2 MiB pages and advises the kernel to back those with huge
 * ones.
 */
#include "util/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace util {

void advise_huge_pages(void* p, std::size_t n) {
  if (!p || n < kHugePagesFrom) return;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  // 4 MiB starting at address 3 MiB gives the range 4 to 6 MiB.
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (start + n) & ~(kHugePage - 1);
  if (to <= from) return;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace util
