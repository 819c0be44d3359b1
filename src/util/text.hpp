#pragma once
// Small text helpers: UTF-8 checks, lossy decoding, trimming.
#include <string>
#include <string_view>

namespace util {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view s);
// Trims Unicode white space that is ASCII (space, tab, CR, LF, VT, FF) at both ends.
std::string trim_ascii_ws(std::string_view s);

// Incremental UTF-8 decoder: carries an incomplete trailing sequence into the next chunk, so
// characters split across reads arrive whole; invalid bytes become U+FFFD.
class Utf8Stream {
 public:
  std::string feed(std::string_view chunk);
  // Whatever is still pending at end of stream, replaced.
  std::string finish();

 private:
  std::string pending_;
};

}  // namespace util
