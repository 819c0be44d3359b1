/*
 * Reads and writes JSON through two parallel pairs of classes, one for text and one for Json
 * values in memory. A reader is pulled along: peek_kind tells what comes next, begin_object or
 * begin_array opens a container, and next_key or next_element is called until it returns false,
 * with the value read after each true. Both readers refuse nesting beyond kMaxDepth; the text
 * reader's errors are thrown as ReadError, which parse_value turns into a failed result.
 * write_generic walks a Json value and feeds the same events to either writer, and the dump
 * functions are that walk into a TextWriter.
 */
#include "util/records.hpp"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/huge_pages.hpp"
#include "util/text.hpp"

namespace rec {

// ---------------------------------------------------------------------------------------------
// Helpers

std::string describe_double(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  char buf[64];
  // to_chars gives the shortest text that reads back as the same double; the steps after it settle
  // the form. 5 comes out as "5" and becomes "5.0", 1e20 comes out as "1e+20" and loses its plus.
  // TextWriter::floating writes this as a JSON number, so a change here changes documents as well
  // as messages.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  if (e != std::string::npos) {
    if (e + 1 < s.size() && s[e + 1] == '+') s.erase(e + 1, 1);
  } else if (s.find('.') == std::string::npos) {
    s += ".0";
  }
  return s;
}

std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[12];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string unknown_variant_message(std::string_view got, const std::vector<std::string_view>& names) {
  std::string m = "unknown variant `" + std::string(got) + "`, ";
  if (names.empty()) return m + "there are no variants";
  if (names.size() == 1) return m + "expected `" + std::string(names[0]) + "`";
  if (names.size() == 2) return m + "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  m += "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) m += ", ";
    m += "`" + std::string(names[i]) + "`";
  }
  return m;
}

// Changes an ASCII first letter only; text that starts with anything else comes back as it was.
std::string capitalised(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string Number::describe() const {
  switch (tag) {
    case Unsigned: return "integer `" + std::to_string(u) + "`";
    case Signed: return "integer `" + std::to_string(i) + "`";
    default: return "floating point `" + describe_double(f) + "`";
  }
}

namespace {
// Scalars are described with their value, containers by shape alone. Binary values have no case of
// their own and end in the default.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + describe_double(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quote_debug(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

// Open containers of a walk, each with its next member.
struct WalkFrame {
  const Json* value;
  Json::const_iterator next;
};

// Feeds a generic value to a writer with an explicit stack instead of recursion.
template <class W>
void write_generic(W& w, const Json& root) {
  // A scalar goes straight to the writer; a container is opened and pushed, and the loop closes it
  // once its members have run out. For {"a":[1]} the writer sees begin_object, key a, begin_array,
  // 1, end_array, end_object.
  std::vector<WalkFrame> open;
  auto emit = [&](const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        w.null();
        break;
      case Json::value_t::boolean:
        w.boolean(v.get<bool>());
        break;
      case Json::value_t::number_unsigned:
        w.unsigned_int(v.get<std::uint64_t>());
        break;
      case Json::value_t::number_integer:
        w.signed_int(v.get<std::int64_t>());
        break;
      case Json::value_t::number_float:
        w.floating(v.get<double>());
        break;
      case Json::value_t::string:
        w.string(v.get_ref<const std::string&>());
        break;
      case Json::value_t::binary:
        if (auto bytes = bytes_of(v))
          w.base64(*bytes);
        else
          w.null();
        break;
      case Json::value_t::array:
        w.begin_array();
        open.push_back({&v, v.cbegin()});
        break;
      case Json::value_t::object:
        w.begin_object();
        open.push_back({&v, v.cbegin()});
        break;
      default:
        w.null();
    }
  };
  emit(root);
  while (!open.empty()) {
    WalkFrame& f = open.back();
    if (f.next == f.value->cend()) {
      if (f.value->is_object())
        w.end_object();
      else
        w.end_array();
      open.pop_back();
      continue;
    }
    const Json& child = *f.next;
    if (f.value->is_object()) w.key(f.next.key());
    ++f.next;
    emit(child);  // may grow `open`: f is not used after this
  }
}
}  // namespace

// Counts containers, not scalars: a limit of 1 admits [1] but refuses [[1]], and a bare scalar
// passes even with a limit of 0. The walk keeps its own stack, so a deeply nested value cannot
// exhaust the call stack while it is being measured.
bool within_depth(const Json& v, int limit) {
  if (!v.is_structured()) return true;
  if (limit < 1) return false;
  std::vector<WalkFrame> open{{&v, v.cbegin()}};
  while (!open.empty()) {
    WalkFrame& f = open.back();
    if (f.next == f.value->cend()) {
      open.pop_back();
      continue;
    }
    const Json& child = *f.next;
    ++f.next;
    if (!child.is_structured()) continue;
    // open.size() is the depth of the container being walked, so a container inside it would be
    // one deeper than that.
    if (static_cast<int>(open.size()) >= limit) return false;
    open.push_back({&child, child.cbegin()});
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TextSource

std::string TextSource::position_suffix(std::size_t consumed) const {
  std::size_t line = 1, col = 0;
  const char* stop = begin_ + std::min<std::size_t>(consumed, static_cast<std::size_t>(end_ - begin_));
  for (const char* q = begin_; q < stop; ++q) {
    if (*q == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// For errors where the offending byte is already behind p_, or the text has ended; otherwise the
// reported column would be one short. See fail_peek for the other case.
void TextSource::fail(std::string message) const {
  throw ReadError{message + position_suffix(static_cast<std::size_t>(p_ - begin_)), true};
}

// For errors about the byte p_ still stands on: it is counted as consumed so that the column
// points at it. At the end of the text there is no such byte and nothing is added.
void TextSource::fail_peek(std::string message) const {
  std::size_t at = static_cast<std::size_t>(p_ - begin_) + (p_ < end_ ? 1 : 0);
  throw ReadError{message + position_suffix(at), true};
}

// Skips whitespace and judges by the first byte alone, so "nope" is Null here and is refused only
// by read_null. The end of the text is returned as End instead of thrown, leaving each caller to
// raise its own message.
Kind TextSource::peek_kind() {
  skip_ws();
  if (p_ >= end_) return Kind::End;
  switch (*p_) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Kind::Number;
      fail_peek("expected value");
  }
}

void TextSource::expect_ident(std::string_view rest) {
  for (char c : rest) {
    if (p_ >= end_) fail("EOF while parsing a value");
    if (*p_ != c) {
      // Steps over the wrong byte first, so that the column given by fail includes it.
      ++p_;
      fail("expected ident");
    }
    ++p_;
  }
}

void TextSource::read_null() {
  if (peek_kind() == Kind::End) fail("EOF while parsing a value");
  // The first letter is skipped without a look, so the caller must already know from peek_kind
  // that a null stands here.
  ++p_;
  expect_ident("ull");
}

bool TextSource::read_bool() {
  if (peek_kind() == Kind::End) fail("EOF while parsing a value");
  if (*p_ == 't') {
    ++p_;
    expect_ident("rue");
    return true;
  }
  // With End ruled out and 't' handled, the letter is taken to be 'f'; as in read_null the caller
  // has checked the kind before.
  ++p_;
  expect_ident("alse");
  return false;
}

Number TextSource::parse_number() {
  // Expects p_ on a minus sign or a digit. The grammar is checked by hand first, because
  // from_chars would accept forms JSON forbids, such as "1." or leading zeros; from_chars then
  // only converts the span found.
  const char* start = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    ++p_;
  }
  if (p_ >= end_) fail("EOF while parsing a value");
  // A leading zero ends the integer part, so "01" is read as 0 and the 1 is left for the caller,
  // where finish reports it as trailing characters.
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    fail_peek("invalid number");
  }
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (p_ >= end_ || !(*p_ >= '0' && *p_ <= '9')) {
      if (p_ >= end_) fail("EOF while parsing a value");
      fail_peek("invalid number");
    }
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !(*p_ >= '0' && *p_ <= '9')) {
      if (p_ >= end_) fail("EOF while parsing a value");
      fail_peek("invalid number");
    }
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  Number n;
  if (!is_float) {
    if (!neg) {
      // 18446744073709551615 still fits; one more overflows, from_chars reports an error, and
      // control falls through to the conversion to double. Negative integers do the same below the
      // signed 64-bit range.
      auto r = std::from_chars(start, p_, n.u);
      if (r.ec == std::errc()) {
        n.tag = Number::Unsigned;
        return n;
      }
    } else {
      auto r = std::from_chars(start, p_, n.i);
      if (r.ec == std::errc()) {
        n.tag = Number::Signed;
        return n;
      }
    }
  }
  // Fractions, exponents and integers too large for 64 bits are read as doubles.
  auto r = std::from_chars(start, p_, n.f);
  // 1e400 has no finite double and is refused instead of becoming infinity, which the writers
  // could not put back into JSON.
  if (r.ec != std::errc() || !std::isfinite(n.f)) fail("number out of range");
  n.tag = Number::Float;
  return n;
}

Number TextSource::read_number() {
  if (peek_kind() == Kind::End) fail("EOF while parsing a value");
  return parse_number();
}

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

namespace {
// The first byte from p on (before end) that is a quote, a backslash, a control character or outside
// ASCII: the end of the run a string copies or views as it is.
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
  // Whole blocks are loaded only while 16 bytes remain, so nothing past end is read; the byte loop
  // below finishes the rest, and does all the work without SSE2.
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, everything below a space is a control character or a byte outside ASCII.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(v, space));
    // Bit n of the mask belongs to byte n, so the lowest set bit is the first byte to stop at.
    if (const int bits = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 &&
         static_cast<unsigned char>(*p) < 0x80)
    ++p;
  return p;
}
}  // namespace

[[gnu::always_inline]] inline bool TextSource::plain_string(std::string_view& out) {
  // Expects p_ on the opening quote and moves it only on success, so after false the caller can
  // start the same string over with parse_escaped_into. The view points into the input text and
  // lives no longer than it. An unclosed string also returns false and gets its error from the
  // slow path.
  const char* from = p_ + 1;
  const char* stop = plain_run_end(from, end_);
  if (stop == end_ || *stop != '"') return false;
  p_ = stop + 1;
  out = std::string_view(from, static_cast<std::size_t>(stop - from));
  return true;
}

namespace {
void append_run(std::string& out, std::string_view chunk) {
  if (chunk.size() >= util::kHugePagesFrom && out.capacity() - out.size() < chunk.size()) {
    // A string of megabytes (a download in base64) lands in fresh memory.
    out.reserve(out.size() + chunk.size());
    util::advise_huge_pages(out.data() + out.size(), chunk.size());
  }
  out.append(chunk);
}
}  // namespace

void TextSource::parse_string_into(std::string& out) {
  // Most strings are plain ASCII: found in whole blocks and copied in one piece.
  if (std::string_view plain; plain_string(plain)) return append_run(out, plain);
  parse_escaped_into(out);
}

void TextSource::parse_escaped_into(std::string& out) {
  // Appends without clearing out, so callers that reuse a buffer must empty it first. Starts at
  // the opening quote and alternates between runs copied as they are and single escapes, until the
  // closing quote has been consumed.
  ++p_;  // opening quote
  for (;;) {
    const char* run = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    if (p_ > run) {
      std::string_view chunk(run, static_cast<std::size_t>(p_ - run));
      // Checking run by run is as strict as checking the whole string: a run ends only at an ASCII
      // byte or at the end of the text, so a valid multi-byte character is never split between two
      // runs.
      if (!util::is_valid_utf8(chunk)) fail("invalid unicode code point");
      append_run(out, chunk);
    }
    if (p_ >= end_) fail("EOF while parsing a string");
    char c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    if (c != '\\') {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++p_;
    if (p_ >= end_) fail("EOF while parsing a string");
    char e = *p_++;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Exactly four hex digits, each shifting the earlier ones up by four bits: 00e9 gives
        // 0xE9.
        auto read4 = [&]() -> std::uint32_t {
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (p_ >= end_) fail("EOF while parsing a string");
            int h = hexval(*p_++);
            if (h < 0) fail("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return v;
        };
        std::uint32_t cp = read4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ + 1 < end_ && p_[0] == '\\' && p_[1] == 'u') {
            p_ += 2;
            std::uint32_t lo = read4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            fail("unexpected end of hex escape");
          }
        }
        util::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: fail("invalid escape");
    }
  }
}

std::string TextSource::read_string() {
  std::string out;
  read_string_into(out);
  return out;
}

void TextSource::read_string_into(std::string& out) {
  if (peek_kind() == Kind::End) fail("EOF while parsing a value");
  // Cleared because parsing appends; the string usually keeps its capacity, so a caller reading
  // many values into one string saves allocations.
  out.clear();
  parse_string_into(out);
}

void TextSource::enter() {
  // The kMaxDepth-th container is still allowed and the next one is refused. This also bounds the
  // recursion of parse_any and skip_any, which open every container through here.
  if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
}

void TextSource::begin_object() {
  enter();
  // Skips the brace unchecked, so peek_kind must have returned Object just before. first_ holds
  // one flag per open container, true until its first member has been seen.
  ++p_;
  first_.push_back(true);
}

bool TextSource::next_key(std::string& key) {
  std::string_view view;
  if (!next_key_view(view)) return false;
  key.assign(view);
  return true;
}

// The view points into the input text or, for a key with escapes or non-ASCII characters, into
// key_buffer_, which the next such key overwrites, even one inside a nested object. Callers that
// keep a key across further reads should use next_key, which copies it. On true, p_ stands on the
// first byte of the value, and that value has to be consumed before the next call.
bool TextSource::next_key_view(std::string_view& key) {
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing an object");
  bool first = first_.back();
  if (*p_ == '}') {
    ++p_;
    // Closing the object drops its flag and its level, so the enclosing container's state is on
    // top again.
    first_.pop_back();
    leave();
    return false;
  }
  if (!first) {
    if (*p_ != ',') fail_peek("expected `,` or `}`");
    ++p_;
    skip_ws();
    if (p_ >= end_) fail("EOF while parsing a value");
    // A comma promises another member: {"a":1,} is refused here with its own message, while {,}
    // fails below because a key has to start with a quote.
    if (*p_ == '}') fail_peek("trailing comma");
  }
  first_.back() = false;
  if (*p_ != '"') fail_peek("key must be a string");
  if (!plain_string(key)) {
    key_buffer_.clear();
    parse_escaped_into(key_buffer_);
    key = key_buffer_;
  }
  if (watched_count_ > 0) note_key(key);
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing an object");
  if (*p_ != ':') fail_peek("expected `:`");
  ++p_;
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing a value");
  return true;
}

void TextSource::begin_array() {
  enter();
  ++p_;
  first_.push_back(true);
}

// True leaves p_ at the start of an element that the caller must consume, since the next call
// expects a comma or the closing bracket right after it. False means the bracket has been consumed
// and the array is closed.
bool TextSource::next_element() {
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    first_.pop_back();
    leave();
    return false;
  }
  if (!first_.back()) {
    if (*p_ != ',') fail_peek("expected `,` or `]`");
    ++p_;
    skip_ws();
    if (p_ >= end_) fail("EOF while parsing a value");
    if (*p_ == ']') fail_peek("trailing comma");
  }
  first_.back() = false;
  return true;
}

namespace {

// The bytes of one 64-byte block that matter to counting an array's elements, one bit per byte.
struct BlockBits {
  std::uint64_t quotes = 0, backslashes = 0, opens = 0, closes = 0, commas = 0;
};

// Reads exactly 64 bytes from p whatever they hold, so the caller has to supply a full block.
BlockBits block_bits(const char* p) {
  BlockBits b;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), comma = _mm_set1_epi8(','),
                fold = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  auto bits = [](__m128i hits, int at) {
    // Widened to 64 bits before shifting, because the last group of 16 is shifted by 48.
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << at;
  };
  for (int at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    // A bracket and a brace differ only in one bit.
    const __m128i w = _mm_or_si128(v, fold);
    b.quotes |= bits(_mm_cmpeq_epi8(v, quote), at);
    b.backslashes |= bits(_mm_cmpeq_epi8(v, backslash), at);
    b.commas |= bits(_mm_cmpeq_epi8(v, comma), at);
    b.opens |= bits(_mm_cmpeq_epi8(w, open), at);
    b.closes |= bits(_mm_cmpeq_epi8(w, close), at);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (p[i]) {
      case '"':
        b.quotes |= bit;
        break;
      case '\\':
        b.backslashes |= bit;
        break;
      case ',':
        b.commas |= bit;
        break;
      case '[':
      case '{':
        b.opens |= bit;
        break;
      case ']':
      case '}':
        b.closes |= bit;
        break;
      default:
        break;
    }
  }
#endif
  return b;
}

// Each bit set together with every bit below it that is set an odd number of times: for the quotes
// of a block, the bytes from an opening quote up to (not including) its closing one.
std::uint64_t prefix_xor(std::uint64_t x) {
  // Each step doubles the reach, from 1 to 32, so in the end every bit holds the parity of itself
  // and all bits below it. Quotes at bits 1 and 4 (0x12) give 0x0E, bits 1 to 3.
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

std::uint64_t bits_below(unsigned i) {
  // A bracket in the last byte of a block makes from equal to 64, and shifting a 64-bit value by
  // 64 is undefined; hence the separate case.
  return i >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << i) - 1;
}

}  // namespace

std::size_t TextSource::elements_left(std::size_t element_size) const {
  // The commas outside strings at the array's own depth, up to its closing bracket, found 64 bytes
  // at a time: which bytes lie inside strings follows from the quotes no backslash escapes, and only
  // the brackets outside strings are looked at one by one.
  std::size_t depth = 0, commas = 0;
  std::uint64_t escaped_next = 0;  // 1 when the last block ended in a backslash that escapes
  std::uint64_t in_string = 0;     // all ones when the last block ended inside a string
  char tail[64];
  const std::size_t size = static_cast<std::size_t>(end_ - p_);
  for (std::size_t at = 0; at < size; at += 64) {
    const std::size_t left = size - at;
    const char* block = p_ + at;
    if (left < 64) {
      // The last bytes, padded with bytes that matter to nothing.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, block, left);
      block = tail;
    }
    BlockBits b = block_bits(block);
    std::uint64_t escaped = escaped_next;
    escaped_next = 0;
    // Goes through the backslashes from the lowest up, since whether one escapes depends on the
    // one before. In \\" the first escapes the second, the second is then skipped, and the quote
    // after them still counts as a real one.
    for (std::uint64_t bs = b.backslashes & ~escaped; bs != 0; bs &= bs - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(bs));
      if (escaped >> i & 1) continue;  // escaped by the backslash before it
      // The escaped byte is the first of the next block, so the mark is carried over; shifting it
      // here would lose it.
      if (i == 63)
        escaped_next = 1;
      else
        escaped |= std::uint64_t{2} << i;
    }
    // Backslashes only escape inside strings; outside one the text is refused by the reader anyway.
    const std::uint64_t strings = prefix_xor(b.quotes & ~escaped) ^ in_string;
    // Spreads the top bit over the whole word: a block that ends inside a string gives all ones,
    // otherwise zero.
    in_string = static_cast<std::uint64_t>(-static_cast<std::int64_t>(strings >> 63));
    const std::uint64_t opens = b.opens & ~strings, closes = b.closes & ~strings, cs = b.commas & ~strings;
    unsigned from = 0;  // the first byte of the block not yet counted
    for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(brackets));
      // Commas are added up in stretches between brackets, and only for stretches at depth 0;
      // those within nested containers belong to other elements.
      if (depth == 0)
        commas += static_cast<std::size_t>(__builtin_popcountll(cs & bits_below(i) & ~bits_below(from)));
      from = i + 1;
      if (opens >> i & 1) {
        ++depth;
      } else if (depth == 0) {
        const std::size_t count = commas + 1, bytes = at + i;
        // Caps the memory a count can ask for in proportion to the text: count times element_size
        // may not exceed 4 * bytes + 4096. With 9 bytes of text and elements of 1000 bytes the
        // limit is 4132 / 1000 = 4, so a count of 5 gives 0. The max keeps a size of 0 from
        // dividing by zero.
        return count <= (4 * bytes + 4096) / std::max<std::size_t>(element_size, 1) ? count : 0;
      } else {
        --depth;
      }
    }
    // The commas after the block's last bracket, or all of them when it has none.
    if (depth == 0) commas += static_cast<std::size_t>(__builtin_popcountll(cs & ~bits_below(from)));
  }
  return 0;
}

void TextSource::too_many_elements(std::size_t) {
  // The reader stands before the extra element's comma.
  skip_ws();
  // Always ends in an error; stepping over the comma only decides which one, as a comma followed
  // by the closing bracket is a trailing comma and not an extra element.
  if (p_ < end_ && *p_ == ',') ++p_;
  skip_ws();
  if (p_ < end_ && *p_ == ']') fail_peek("trailing comma");
  fail_peek("trailing characters");
}

void TextSource::skip_string() {
  if (std::string_view plain; plain_string(plain)) return;
  // The decoded text is thrown away, but decoding is what finds the end of the string and refuses
  // bad escapes and invalid UTF-8.
  std::string sink;
  parse_escaped_into(sink);
}

void TextSource::skip_any(int) {
  // A skipped value is checked as strictly as one that is read, so malformed text cannot hide in a
  // member nobody uses. The recursion is bounded by enter().
  switch (peek_kind()) {
    case Kind::End: fail("EOF while parsing a value");
    case Kind::Null: read_null(); return;
    case Kind::Bool: read_bool(); return;
    case Kind::Number: parse_number(); return;
    case Kind::String: skip_string(); return;
    case Kind::Array:
      begin_array();
      while (next_element()) skip_any(0);
      return;
    case Kind::Object: {
      begin_object();
      std::string k;
      while (next_key(k)) skip_any(0);
      return;
    }
  }
}

void TextSource::skip_value() { skip_any(0); }

std::string_view TextSource::raw_value() {
  // Whitespace goes first so that the view starts on the value itself; it ends right after the
  // value's last byte. It points into the input text and must not outlive it.
  skip_ws();
  const char* start = p_;
  skip_any(0);
  return {start, static_cast<std::size_t>(p_ - start)};
}

Json TextSource::parse_any() {
  // Recursive, one call per level, with enter() as the limit. The tag of a number carries over to
  // the Json type, so an integer that fits 64 bits never passes through a double.
  switch (peek_kind()) {
    case Kind::End: fail("EOF while parsing a value");
    case Kind::Null: read_null(); return nullptr;
    case Kind::Bool: return read_bool();
    case Kind::Number: {
      Number n = parse_number();
      if (n.tag == Number::Unsigned) return n.u;
      if (n.tag == Number::Signed) return n.i;
      return n.f;
    }
    case Kind::String: {
      std::string s;
      parse_string_into(s);
      return s;
    }
    case Kind::Array: {
      Json a = Json::array();
      begin_array();
      while (next_element()) a.push_back(parse_any());
      return a;
    }
    case Kind::Object: {
      Json o = Json::object();
      begin_object();
      std::string k;
      while (next_key(k)) o[k] = parse_any();  // a repeated key keeps its last value
      return o;
    }
  }
  return nullptr;
}

Json TextSource::read_any() { return parse_any(); }

Json TextSource::read_any(std::string_view bytes_member) {
  if (peek_kind() != Kind::Object) return parse_any();
  Json o = Json::object();
  begin_object();
  std::string k;
  while (next_key(k)) {
    // Looks only at the members of the outermost object. If the value is not a string or not valid
    // base64, read_base64 has not moved past its start and the member is read as an ordinary value
    // below.
    if (k == bytes_member)
      if (auto bytes = read_base64()) {
        o[k] = bytes_value(std::move(*bytes));
        continue;
      }
    o[k] = parse_any();  // a repeated key keeps its last value
  }
  return o;
}

std::optional<std::vector<std::uint8_t>> TextSource::read_base64() {
  if (peek_kind() != Kind::String) return std::nullopt;
  // Base64 has neither quotes nor backslashes: the first quote ends the string, and an escape
  // before it shows as a character outside the alphabet, which the decoder refuses.
  const char* from = p_ + 1;
  const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end_ - from)));
  if (!quote) return std::nullopt;
  const std::string_view text(from, static_cast<std::size_t>(quote - from));
  std::vector<std::uint8_t> bytes;
  // Four characters hold three bytes: "aGVsbG8=" has 8, so room is 6, and the decoder's count of 5
  // trims the vector afterwards. The advice comes between reserve and resize because resize
  // already writes zeros into the memory.
  if (const std::size_t room = text.size() / 4 * 3; room > 0) {
    bytes.reserve(room);
    util::advise_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(room);
  }
  auto n = util::base64_decode_data_to(text, bytes.data());
  if (!n) return std::nullopt;
  bytes.resize(*n);
  // Moved only after the decoding has succeeded, so on every nullopt the value can still be read
  // another way.
  p_ = quote + 1;
  return bytes;
}

std::string TextSource::describe_current() {
  // Scalars are consumed, so an error raised next is placed behind them; an array or object is
  // left standing at its opening bracket.
  switch (peek_kind()) {
    case Kind::End: fail("EOF while parsing a value");
    case Kind::Null: read_null(); return "null";
    case Kind::Bool: return std::string("boolean `") + (read_bool() ? "true" : "false") + "`";
    case Kind::Number: return parse_number().describe();
    case Kind::String: return "string " + quote_debug(read_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

void TextSource::finish() {
  // Reading a value stops at its end, so without this call "1 2" would pass as 1.
  skip_ws();
  if (p_ < end_) fail_peek("trailing characters");
}

// ---------------------------------------------------------------------------------------------
// ValueSource

Kind ValueSource::peek_kind() const {
  // Never End, as a value in memory is always there. Types without a Kind, such as binary, count
  // as Null.
  switch (cur_->type()) {
    case Json::value_t::null: return Kind::Null;
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Kind::Number;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

Number ValueSource::read_number() const {
  Number n;
  // The unsigned test has to come first, because is_number_integer is true for unsigned values
  // too. Non-negative signed values are turned into Unsigned, the tag that TextSource gives a
  // number without a minus sign, so callers see the same tag from both sources.
  if (cur_->is_number_unsigned()) {
    n.tag = Number::Unsigned;
    n.u = cur_->get<std::uint64_t>();
  } else if (cur_->is_number_integer()) {
    std::int64_t i = cur_->get<std::int64_t>();
    if (i >= 0) {
      n.tag = Number::Unsigned;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.tag = Number::Signed;
      n.i = i;
    }
  } else {
    n.tag = Number::Float;
    n.f = cur_->get<double>();
  }
  return n;
}

std::string ValueSource::describe_current() const { return describe_json(*cur_); }

Json ValueSource::read_any() const {
  // The containers already open use up part of the limit: with 3 open, the value itself may nest
  // only kMaxDepth - 3 levels.
  if (!within_depth(*cur_, kMaxDepth - static_cast<int>(stack_.size()))) fail("recursion limit exceeded");
  return *cur_;
}

void ValueSource::begin_object() {
  if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) fail("recursion limit exceeded");
  // The two container kinds share Frame: objects advance the iterator, arrays the index.
  stack_.push_back(Frame{cur_, cur_->cbegin(), 0, false});
}

bool ValueSource::next_key(std::string& key) {
  std::string_view view;
  if (!next_key_view(view)) return false;
  key.assign(view);
  return true;
}

bool ValueSource::next_key_view(std::string_view& key) {
  Frame& f = stack_.back();
  // Moves past the previous member here and not when it is handed out. Unlike with TextSource the
  // caller may leave a value unread, but a nested container it has opened must be finished, or its
  // frame is still on top.
  if (f.started) ++f.it;
  f.started = true;
  if (f.it == f.container->cend()) {
    // Back to the container itself, so that cur_ is what it was before begin_object. This has to
    // precede pop_back, which ends the life of f.
    cur_ = f.container;
    stack_.pop_back();
    return false;
  }
  key = f.it.key();
  cur_ = &f.it.value();
  return true;
}

void ValueSource::begin_array() {
  if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) fail("recursion limit exceeded");
  stack_.push_back(Frame{cur_, cur_->cbegin(), 0, false});
}

bool ValueSource::next_element() {
  Frame& f = stack_.back();
  if (f.started) ++f.index;
  f.started = true;
  if (f.index >= f.container->size()) {
    cur_ = f.container;
    stack_.pop_back();
    return false;
  }
  cur_ = &(*f.container)[f.index];
  return true;
}

void ValueSource::too_many_elements(std::size_t) {
  fail("invalid length " + std::to_string(stack_.back().container->size()) +
       ", expected fewer elements in array");
}

// ---------------------------------------------------------------------------------------------
// TextWriter

namespace {

// Whether any byte of s is a quote, a backslash, a control character or not ASCII, eight at a time.
[[maybe_unused]] bool needs_care(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* p = s.data();
  const char* const e = p + s.size();
  for (; e - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t q = w ^ (0x22ull * kOnes), b = w ^ (0x5Cull * kOnes);
    // A byte below 0x20 (or with its top bit set) shows in w - 0x20..; zero bytes of q or b show as
    // in the classic has-zero test.
    const std::uint64_t found =
        ((w - 0x20ull * kOnes) | w | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs;
    if (found) return true;
  }
  for (; p < e; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return true;
  }
  return false;
}

}  // namespace

void TextWriter::grow(std::size_t n) {
  // A streaming writer hands over the finished text and writes on at the start of the buffer it then
  // holds: room is only ever asked for before a token, so everything before len_ is whole.
  if (sink_) {
    flush();
    // At least n, so a token larger than the usual piece still fits into the new buffer.
    fresh_piece(std::max(piece_, n));
    return;
  }
  // Within the capacity the string only changes its size. Beyond it the string's own growth (at
  // least doubling) applies, and the new size leaves an eighth more room: a single string of
  // megabytes (a download in base64) would otherwise fill the buffer to its last byte and the few
  // bytes after it move all of it again. Room never written is never touched. The bytes past len_
  // are written before they are ever read.
  const std::size_t want = len_ + n;
  // The size of out_ is only the room available; the text itself ends at len_. For len_ 1000, n
  // 100 and a capacity of 1024, want is 1100 and the new size 1100 + 137 = 1237.
  const std::size_t cap = out_.capacity();
  const std::size_t size = want <= cap ? cap : want + want / 8;
  out_.resize_and_overwrite(size, [&](char* p, std::size_t m) {
    if (size > cap) util::advise_huge_pages(p + len_, m - len_);
    return m;
  });
}

void TextWriter::floating(double v) {
  // JSON has no form for NaN or the infinities, so they are written as null and do not come back
  // as numbers.
  if (!std::isfinite(v)) return null();
  token(describe_double(v));
}

// The first 1 + n bytes are a line break with n spaces of indent. If kSlack grows, spaces must be
// added here too, or the remaining bytes would be zero.
const char TextWriter::kLineAndIndent[TextWriter::kSlack] = {
    '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

bool TextWriter::block_plain(const char* p, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
  auto bad = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    // As signed bytes, everything below a space is a control character or a byte outside ASCII.
    const __m128i b = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                   _mm_cmplt_epi8(v, space));
    return _mm_movemask_epi8(b) != 0;
  };
  // A rest shorter than 16 is covered by checking the last 16 bytes, which overlap the block
  // before: for 40 bytes the loads start at 0, 16 and 24. So n must be at least 16 or zero, or
  // that last load would begin before p.
  for (std::size_t at = 0; at + 16 <= n; at += 16)
    if (bad(at)) return false;
  return n % 16 == 0 || !bad(n - 16);
#else
  return !needs_care(std::string_view(p, n));
#endif
}

// The quoted, escaped form of text that needs care (see needs_care), at the end of the text.
void TextWriter::write_escaped(std::string_view s) {
  // Holds the repaired text for as long as s views it, so it has to be declared outside the if.
  std::string fixed;
  if (!util::is_valid_utf8(s)) {
    fixed = util::lossy_utf8(s);
    s = fixed;
  }
  static const char* hex = "0123456789abcdef";
  put("\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes outside ASCII stay as they are, since the text is valid UTF-8 by now. Unescaped bytes
    // gather in a run that is written in one piece before the next escape.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(s.substr(run, i - run));
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      case '\b':
        put("\\b");
        break;
      case '\f':
        put("\\f");
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        put(std::string_view(u, 6));
      }
    }
    run = i + 1;
  }
  put(s.substr(run));
  put("\"");
}

void TextWriter::any(const Json& v) {
  write_generic(*this, v);
}

// ---------------------------------------------------------------------------------------------
// ValueWriter

void ValueWriter::string(std::string_view s) {
  // Json stores any bytes, but its own dump throws on invalid UTF-8, so bad text is repaired on
  // the way in, as TextWriter does.
  if (util::is_valid_utf8(s)) put(std::string(s));
  else put(util::lossy_utf8(s));
}

void ValueWriter::any(const Json& v) {
  write_generic(*this, v);
}

void ValueWriter::put(Json v) {
  // With no container open the value is the whole document; otherwise it goes into the innermost
  // one, for an object under key_, which must have been set before.
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Json& top = *stack_.back();
  if (top.is_object()) top[key_] = std::move(v);
  else top.push_back(std::move(v));
}

void ValueWriter::push(Json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    stack_.push_back(&root_);
    return;
  }
  // The value is moved in first and its address taken from the parent, as v itself is gone
  // afterwards. The pointers on stack_ stay valid because only the innermost container ever grows:
  // no parent gains a member, and so moves its elements, while a child is open.
  Json& top = *stack_.back();
  Json* slot;
  if (top.is_object()) {
    top[key_] = std::move(v);
    slot = &top[key_];
  } else {
    top.push_back(std::move(v));
    slot = &top.back();
  }
  stack_.push_back(slot);
}

// The container already sits inside its parent, so closing it only drops the pointer.
void ValueWriter::pop() { stack_.pop_back(); }

// ---------------------------------------------------------------------------------------------
// Generic values

util::Result<Json> parse_value(std::string_view text) {
  TextSource s(text);
  try {
    Json v = s.read_any();
    // Inside the try, since text left over after the value is an error like any other. Only
    // ReadError becomes a failed result; other exceptions, such as a failed allocation, pass
    // through.
    s.finish();
    return v;
  } catch (ReadError& e) {
    return util::fail(std::move(e.message));
  }
}

util::Result<Json> parse_value(std::string_view text, std::string_view bytes_member) {
  TextSource s(text);
  try {
    Json v = s.read_any(bytes_member);
    s.finish();
    return v;
  } catch (ReadError& e) {
    return util::fail(std::move(e.message));
  }
}

std::string dump_pretty(const Json& v) {
  TextWriter w(true);
  w.any(v);
  return w.take();
}

std::string dump_compact(const Json& v) {
  TextWriter w(false);
  w.any(v);
  return w.take();
}

}  // namespace rec
