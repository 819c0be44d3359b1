#pragma once
// The PDF table writer: a JSON table description drawn into an A4 PDF (cairo + pango). Callable
// from C; nothing in it knows what the rows mean.
#ifdef __cplusplus
extern "C" {
#endif

// Writes the table to path. Returns a newly allocated text: empty on success, otherwise the error
// sentence. Release it with bv_pdf_free.
char* bv_pdf_write_table(const char* path, const char* table);
// Releases a text returned by bv_pdf_write_table; null is ignored.
void bv_pdf_free(char* text);

#ifdef __cplusplus
}

#include <cstddef>
#include <string>

namespace pdf::detail {
// The copy behind every returned text; alloc is malloc outside tests. When it fails, a fixed
// out-of-memory sentence is returned instead (bv_pdf_free ignores it).
char* dup_text(const std::string& s, void* (*alloc)(std::size_t));
}  // namespace pdf::detail
#endif
