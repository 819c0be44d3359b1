#include "util/text.hpp"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace util {
namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The end of the run of ASCII that starts at i, sixteen bytes at a time where the processor has
// SSE2 (a listing's reply of tens of megabytes is checked whole before it goes to the page), else
// eight.
std::size_t ascii_end(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  for (; n - i >= 16; i += 16)
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) break;
#endif
  for (; n - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Decodes s into out; returns the index of a truncated tail (s.size() when none). Valid stretches,
// most of what a shell prints, are appended in one piece each.
std::size_t decode(std::string_view s, std::string& out, bool keep_tail) {
  std::size_t from = 0, i = 0;
  while (i < s.size()) {
    i = ascii_end(s, i);
    if (i == s.size()) break;
    Utf8Step st = utf8_step(s, i);
    if (st.valid) {
      i += st.length;
      continue;
    }
    out.append(s.substr(from, i - from));
    if (st.truncated && keep_tail) return i;
    out.append(kReplacement);
    i += st.length;
    from = i;
  }
  out.append(s.substr(from));
  return s.size();
}
}  // namespace

Utf8Step utf8_step(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true, false};
  std::size_t n;
  // The allowed range of the second byte; later bytes are always 80..BF. These ranges leave out
  // overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    n = 3;
    lo = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC) {
    n = 3;
  } else if (c == 0xED) {
    n = 3;
    hi = 0x9F;
  } else if (c >= 0xEE && c <= 0xEF) {
    n = 3;
  } else if (c == 0xF0) {
    n = 4;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    n = 4;
    hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return {k, false, true};
    auto d = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return {k, false, false};  // the bytes so far are the maximal subpart
  }
  return {n, true, false};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; (i = ascii_end(s, i)) < s.size();) {
    Utf8Step st = utf8_step(s, i);
    if (!st.valid) return false;
    i += st.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  decode(s, out, false);
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += utf8_step(s, i).length;
  return n;
}

std::size_t utf8_prefix_bytes(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < max_chars; ++n) i += utf8_step(s, i).length;
  return i;
}

std::string clip_text(std::string_view s, std::size_t max_chars) {
  const std::size_t all = utf8_prefix_bytes(s, max_chars);
  if (all >= s.size()) return lossy_utf8(s);
  if (max_chars == 0) return std::string();
  std::string out = lossy_utf8(s.substr(0, utf8_prefix_bytes(s, max_chars - 1)));
  out.append(kEllipsis);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string trim_ascii_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string_view> split_ascii_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ws(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !ws(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Utf8Stream::feed(std::string_view chunk) {
  std::string out;
  if (pending_.empty()) {
    // The usual case: the chunk is decoded where it lies, into the one string returned.
    out.reserve(chunk.size());
    const std::size_t tail = decode(chunk, out, true);
    pending_.assign(chunk.substr(tail));
    return out;
  }
  std::string in = std::move(pending_);
  pending_.clear();
  in.append(chunk);
  out.reserve(in.size());
  const std::size_t tail = decode(in, out, true);
  pending_.assign(std::string_view(in).substr(tail));
  return out;
}

std::string Utf8Stream::finish() {
  std::string out;
  if (!pending_.empty()) decode(pending_, out, false);
  pending_.clear();
  return out;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

}  // namespace util
