#pragma once
// Large buffers written once and then handed away (a listing's reply of tens of megabytes, a file
// of megabytes in base64) are memory the allocator maps afresh each time, and every 4 KiB page of
// it costs a fault when first written; on a virtual machine each fault is dear (there, filling fresh
// memory costs some 7 ms of processor time per MB in 4 KiB pages, 0.1 ms in huge ones). Asking for
// huge pages there makes one fault per 2 MiB. Only advice: where the system has none to give, the
// pages stay ordinary.
#include <cstddef>

namespace util {

// Buffers from this size on are worth the advice: wherever such a buffer starts, at least one whole
// huge page lies inside it.
inline constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;

// Advises huge pages for the whole 2 MiB pages inside the n bytes at p, before they are written.
// Does nothing below kHugePagesFrom.
void advise_huge_pages(void* p, std::size_t n);

}  // namespace util
