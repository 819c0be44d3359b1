#include "util/text.hpp"

namespace util {
namespace {
// Length of the valid UTF-8 sequence at s[i], 0 when invalid, -1 when truncated at the end.
int seq_len(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  int n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  for (int k = 1; k < n; ++k) {
    if (i + k >= s.size()) return -1;
    auto d = static_cast<unsigned char>(s[i + k]);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
  }
  return n;
}
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes s into out; returns the index of a truncated tail (s.size() when none).
std::size_t decode(std::string_view s, std::string& out, bool keep_tail) {
  std::size_t i = 0;
  while (i < s.size()) {
    int n = seq_len(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else if (n < 0 && keep_tail) {
      return i;
    } else if (n < 0) {
      out.append(kReplacement);  // truncated sequence at the very end
      return s.size();
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  return s.size();
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    int n = seq_len(s, i);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  decode(s, out, false);
  return out;
}

std::string trim_ascii_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string Utf8Stream::feed(std::string_view chunk) {
  std::string in = std::move(pending_);
  pending_.clear();
  in.append(chunk);
  std::string out;
  out.reserve(in.size());
  std::size_t tail = decode(in, out, true);
  pending_ = in.substr(tail);
  return out;
}

std::string Utf8Stream::finish() {
  std::string out;
  if (!pending_.empty()) decode(pending_, out, false);
  pending_.clear();
  return out;
}

}  // namespace util
