#pragma once
// Large documents written by the records layer's one text writer into a buffer the caller owns,
// so its capacity carries over from one save to the next. The bytes are those of rec::to_pretty.
#include <string>

#include "util/records.hpp"

namespace rec {

// The pretty text of v, written into out (cleared first; its capacity is kept).
template <class T>
void write_pretty_into(const T& v, std::string& out) {
  out.clear();
  TextWriter w(out, true);
  Codec<T>::write(w, v);
}

}  // namespace rec
