#pragma once
// Large documents written by the records layer's one text writer into a buffer the caller owns,
// so its capacity carries over from one save to the next. The bytes are those of rec::to_pretty.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/records.hpp"

namespace rec {

// The pretty text of v, written into out (cleared first; its capacity is kept).
template <class T>
void write_pretty_into(const T& v, std::string& out) {
  out.clear();
  TextWriter w(out, true);
  Codec<T>::write(w, v);
}

// The pretty text of v handed to `sink` in pieces of about `piece` bytes as it is written, `buffer`
// holding one piece at a time: a large document goes out while the rest of it is still being written,
// without ever standing whole in memory.
template <class T>
void write_pretty_streamed(const T& v, std::string& buffer, TextWriter::Sink sink, std::size_t piece) {
  TextWriter w(buffer, true, std::move(sink), piece);
  Codec<T>::write(w, v);
  w.flush();
}

}  // namespace rec
