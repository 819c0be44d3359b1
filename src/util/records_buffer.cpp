/*
 * Turns values into JSON text appended to out_, compact or indented. Each value or key first
 * passes through before_value, which uses counts_, one item count per open container, and
 * after_key_ to decide on commas and line breaks. Calls must therefore nest properly, with a key
 * before each object member's value. Strings take a fast path when a word-wise scan finds nothing
 * to escape, and any() drives the same calls recursively from a parsed tree.
 */
#include "util/records_buffer.hpp"

#include <charconv>
#include <cstring>

#include "util/text.hpp"

namespace rec {
namespace {

// Whether any byte of s is a quote, a backslash, a control character or not ASCII, eight at a time.
bool needs_care(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* p = s.data();
  const char* const e = p + s.size();
  for (; e - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // XOR turns a matching byte into zero, so a quote shows as a zero byte in q and a backslash as
    // one in b.
    const std::uint64_t q = w ^ (0x22ull * kOnes), b = w ^ (0x5Cull * kOnes);
    // A byte below 0x20 (or with its top bit set) shows in w - 0x20..; zero bytes of q or b show as
    // in the classic has-zero test.
    const std::uint64_t found = ((w - 0x20ull * kOnes) | w | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs;
    if (found) return true;
  }
  for (; p < e; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return true;
  }
  return false;
}

}  // namespace

void BufferWriter::newline_indent() {
  static constexpr std::string_view kSpaces =
      "                                                                                ";
  out_.push_back('\n');
  // Two spaces per open container: at depth 3, n is 6.
  std::size_t n = counts_.size() * 2;
  while (n > kSpaces.size()) {
    out_.append(kSpaces);
    n -= kSpaces.size();
  }
  out_.append(kSpaces.substr(0, n));
}

void BufferWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // A key is counted here and its value returns above, so a member counts once: in {"a":1,"b":2}
  // the key b finds 1 and writes the comma.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent();
}

void BufferWriter::open(char c) {
  before_value();
  out_.push_back(c);
  counts_.push_back(0);
}

void BufferWriter::close(char c) {
  std::size_t n = counts_.back();
  // Popped before the indent so the bracket lines up with the parent's items; an empty container
  // stays on one line.
  counts_.pop_back();
  if (pretty_ && n > 0) newline_indent();
  out_.push_back(c);
}

void BufferWriter::key(std::string_view k) {
  before_value();
  write_escaped(k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void BufferWriter::unsigned_int(std::uint64_t v) {
  before_value();
  // The longest 64-bit values need 20 characters, so the conversion cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void BufferWriter::signed_int(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void BufferWriter::floating(double v) {
  // JSON has no infinity or NaN. This must precede before_value, which would otherwise count the
  // item here as well.
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += describe_double(v);
}

void BufferWriter::write_escaped(std::string_view s) {
  if (!needs_care(s)) {
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
    return;
  }
  // Declared outside the if because s may point into it until the end.
  std::string fixed;
  if (!util::is_valid_utf8(s)) {
    fixed = util::lossy_utf8(s);
    s = fixed;
  }
  static const char* hex = "0123456789abcdef";
  out_.push_back('"');
  // Start of the plain bytes not yet copied; they go out in one append when an escape interrupts
  // them.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.substr(run, i - run));
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out_.append(u, 6);
      }
    }
    run = i + 1;
  }
  out_.append(s.substr(run));
  out_.push_back('"');
}

void BufferWriter::any(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: null(); break;
    case Json::value_t::boolean: boolean(v.get<bool>()); break;
    case Json::value_t::number_unsigned: unsigned_int(v.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: signed_int(v.get<std::int64_t>()); break;
    case Json::value_t::number_float: floating(v.get<double>()); break;
    case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) any(e);
      end_array();
      break;
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        any(it.value());
      }
      end_object();
      break;
    default: null();
  }
}

}  // namespace rec
