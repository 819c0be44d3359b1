#pragma once
// Large buffers written once and then handed away (a listing's reply of tens of megabytes) are
// memory the allocator maps afresh each time, and every 4 KiB page of it costs a fault when first
// written; on a virtual machine each fault is dear. Asking for huge pages there makes one fault per
// 2 MiB. Only advice: where the system has none to give, the pages stay ordinary.
#include <cstddef>

namespace util {

// Buffers from this size on are worth the advice.
inline constexpr std::size_t kHugePagesFrom = std::size_t{16} << 20;

// Advises huge pages for the whole 2 MiB pages inside the n bytes at p, before they are written.
// Does nothing below kHugePagesFrom.
void advise_huge_pages(void* p, std::size_t n);

}  // namespace util
