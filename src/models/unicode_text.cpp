#include "models/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace models {

namespace {

// Decodes the code point at byte offset i; returns its length, or 0 when the bytes are invalid.
std::size_t decode_at(std::string_view s, std::size_t i, UChar32& cp) {
  std::int32_t off = static_cast<std::int32_t>(i);
  std::int32_t len = static_cast<std::int32_t>(s.size());
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), off, len, cp);
  if (cp < 0) return 0;
  return static_cast<std::size_t>(off) - i;
}

}  // namespace

std::string trim_unicode_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    UChar32 cp;
    std::size_t n = decode_at(s, begin, cp);
    if (n == 0 || !u_isUWhiteSpace(cp)) break;
    begin += n;
  }
  // Walk forward once more, remembering where the last non-space character ends.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < s.size()) {
    UChar32 cp;
    std::size_t n = decode_at(s, i, cp);
    if (n == 0) {
      ++i;
      end = i;
      continue;
    }
    i += n;
    if (!u_isUWhiteSpace(cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string first_chars(std::string_view s, std::size_t max) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < max) {
    UChar32 cp;
    std::size_t n = decode_at(s, i, cp);
    i += n == 0 ? 1 : n;
    ++count;
  }
  return std::string(s.substr(0, i));
}

}  // namespace models
