#pragma once
// The JSON records layer. A record type is declared once with a field table (rec::Describe<T>), and
// gets from it:
//   - readers from text (streaming, with "duplicate field" and " at line L column C") and from a
//     generic value, both also accepting the array form;
//   - writers as pretty text, compact text (declaration order) and as a generic value (sorted keys).
// Error sentences follow the common JSON reader forms ("missing field `x`", "invalid type: string
// \"a\", expected u16", "unknown variant `x`, expected one of `a`, `b`", "invalid length 2, expected
// struct Server with 22 elements").
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/base64.hpp"
#include "util/result.hpp"

namespace rec {

using Json = nlohmann::json;

// Bytes inside a generic value (a file a reply carries): a binary value of this subtype stands for
// the standard base64 text of its bytes. Every writer writes it as that string, so the text is the
// one a value holding the base64 string gives, and the text is written straight from the bytes;
// parse_value reads one member back as bytes when asked to. Binary values of any other subtype
// are written as null.
inline constexpr std::uint64_t kBytesSubtype = 0x6236;
inline Json bytes_value(std::vector<std::uint8_t> bytes) {
  return Json::binary(std::move(bytes), kBytesSubtype);
}
// The bytes of a value bytes_value made, or nothing for any other value.
inline std::optional<std::string_view> bytes_of(const Json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kBytesSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// ---------------------------------------------------------------------------------------------
// Declarations

template <class T>
struct Describe;  // specialised per record, enumeration or tagged union

struct defaulted_t {};
inline constexpr defaulted_t defaulted{};
template <auto V>
struct default_value_t {};
template <auto V>
inline constexpr default_value_t<V> default_value{};
template <auto F>
struct default_fn_t {};
template <auto F>
inline constexpr default_fn_t<F> default_fn{};
struct skip_none_t {};
inline constexpr skip_none_t skip_none{};
struct skip_empty_t {};
inline constexpr skip_empty_t skip_empty{};
struct skip_false_t {};
inline constexpr skip_false_t skip_false{};
template <auto P>
struct skip_if_t {};
template <auto P>
inline constexpr skip_if_t<P> skip_if{};

template <class C, class M, class... Opts>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
};

template <class C, class M, class... Opts>
constexpr Field<C, M, Opts...> field(std::string_view key, M C::*member, Opts...) {
  return {key, member};
}

template <class... F>
constexpr auto fields(F... f) {
  return std::make_tuple(f...);
}

// A record's field name as the text writer puts it, worked out once when the program is built: the
// quoted name, a colon and a space, in a fixed-size block that is copied whole. A name that needs
// escaping or is too long for the block has size 0 and goes the general way.
struct KeyToken {
  static constexpr std::size_t kBlock = 48;
  char text[kBlock] = {};
  std::size_t size = 0;
};

constexpr KeyToken make_key_token(std::string_view k) {
  KeyToken t;
  if (k.size() + 4 > KeyToken::kBlock) return t;
  for (char c : k) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return t;
  }
  t.text[0] = '"';
  for (std::size_t i = 0; i < k.size(); ++i) t.text[1 + i] = k[i];
  t.text[k.size() + 1] = '"';
  t.text[k.size() + 2] = ':';
  t.text[k.size() + 3] = ' ';
  t.size = k.size() + 4;
  return t;
}

template <class E>
struct Variant {
  E value;
  std::string_view name;
};
template <class E, std::size_t N>
constexpr std::array<Variant<E>, N> variants(const Variant<E> (&v)[N]) {
  std::array<Variant<E>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = v[i];
  return out;
}

template <class A>
struct Alt {
  using Type = A;
  std::string_view tag;
  std::string_view display;  // the variant's own name in messages ("Urls"); empty: the tag, capitalised
};
template <class A>
constexpr Alt<A> alt(std::string_view tag, std::string_view display = {}) {
  return {tag, display};
}
template <class U, class... A>
constexpr auto alternatives(A... a) {
  return std::make_tuple(a...);
}

// Specialise for a member type that needs its own JSON shape:
//   template <> struct rec::Codec<MyType> {
//     template <class S> static void read(S& s, MyType& out);   // s: rec::TextSource or ValueSource
//     template <class W> static void write(W& w, const MyType& v);
//   };
template <class T, class = void>
struct Codec;

// The declared name of an enumeration's value; empty (no data) for a value outside the set.
template <class E>
std::string_view enum_name(E v);

// ---------------------------------------------------------------------------------------------
// Traits

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Describe<T>::fields)>> : std::true_type {};
template <class T, class = void>
struct is_enum_desc : std::false_type {};
template <class T>
struct is_enum_desc<T, std::void_t<decltype(Describe<T>::variants)>> : std::true_type {};
template <class T, class = void>
struct is_union_desc : std::false_type {};
template <class T>
struct is_union_desc<T, std::void_t<decltype(Describe<T>::alternatives)>> : std::true_type {};

template <class Opt, class F>
struct has_opt;
template <class Opt, class C, class M, class... Opts>
struct has_opt<Opt, Field<C, M, Opts...>> : std::disjunction<std::is_same<Opt, Opts>...> {};

template <class M, class O>
struct default_pick {
  static constexpr bool value = false;
  static M make() { return M{}; }
};
template <class M, auto V>
struct default_pick<M, default_value_t<V>> {
  static constexpr bool value = true;
  static M make() { return M(V); }
};
template <class M, auto Fn>
struct default_pick<M, default_fn_t<Fn>> {
  static constexpr bool value = true;
  static M make() { return Fn(); }
};
template <class M>
struct default_pick<M, defaulted_t> {
  static constexpr bool value = true;
  static M make() { return M{}; }
};

template <class M, class... Opts>
struct first_default {
  static M make() { return M{}; }
};
template <class M, class O, class... Rest>
struct first_default<M, O, Rest...> {
  static M make() {
    if constexpr (default_pick<M, O>::value) return default_pick<M, O>::make();
    else return first_default<M, Rest...>::make();
  }
};

// Gives a member its default. A value with something to destroy (a string, a list, a record) is
// replaced out of line, once per member type: written out at every defaulted member of every record
// it made much of the readers' code.
template <class M, class... Opts>
[[gnu::noinline]] void set_default(M& m) {
  m = first_default<M, Opts...>::make();
}

template <class F>
struct field_default;
template <class C, class M, class... Opts>
struct field_default<Field<C, M, Opts...>> {
  static constexpr bool value = (default_pick<M, Opts>::value || ...);
  static M make() { return first_default<M, Opts...>::make(); }
  static void assign(M& m) {
    if constexpr (std::is_trivially_destructible_v<M>) m = make();
    else set_default<M, Opts...>(m);
  }
};

template <class M, class O>
struct skip_pick {
  static bool skip(const M&) { return false; }
};
template <class M>
struct skip_pick<M, skip_none_t> {
  static bool skip(const M& v) { return !v.has_value(); }
};
template <class M>
struct skip_pick<M, skip_empty_t> {
  static bool skip(const M& v) { return v.empty(); }
};
template <class M>
struct skip_pick<M, skip_false_t> {
  static bool skip(const M& v) { return !v; }
};
template <class M, auto P>
struct skip_pick<M, skip_if_t<P>> {
  static bool skip(const M& v) { return P(v); }
};

template <class F>
struct field_skip;
template <class C, class M, class... Opts>
struct field_skip<Field<C, M, Opts...>> {
  static bool skip(const M& v) { return (skip_pick<M, Opts>::skip(v) || ...); }
};

// ---------------------------------------------------------------------------------------------
// Errors inside the layer travel as exceptions and leave it as util::Error.

struct ReadError {
  std::string message;
  bool positioned = false;  // a position was already appended
};

std::string describe_double(double d);
std::string quote_debug(std::string_view s);
std::string unknown_variant_message(std::string_view got, const std::vector<std::string_view>& names);
std::string capitalised(std::string_view s);

enum class Kind { Null, Bool, Number, String, Array, Object, End };

// The deepest nesting of arrays and objects any reader takes. Parsing, copying, comparing and
// destroying a value all walk it, and the library's own walks recurse: a limit on the way in keeps
// every later walk within the stack.
inline constexpr int kMaxDepth = 128;

// True when v nests no more than limit arrays and objects (a scalar is depth 0). Walks without
// recursion, so it is safe on a value of any depth.
bool within_depth(const Json& v, int limit = kMaxDepth);

struct Number {
  enum Tag { Unsigned, Signed, Float } tag = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string describe() const;  // "integer `5`", "floating point `1.5`"
};

// ---------------------------------------------------------------------------------------------
// Sources: the codecs read "the current value" through one of these.

class TextSource {
 public:
  static constexpr bool text_mode = true;
  static constexpr int kMaxDepth = rec::kMaxDepth;
  explicit TextSource(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Kind peek_kind();
  void read_null();
  bool read_bool();
  Number read_number();
  std::string read_string();
  // The current string into out (replacing what it held).
  void read_string_into(std::string& out);
  void begin_object();
  bool next_key(std::string& key);  // false at the end of the object (consumed)
  // The same, the name seen where it lies in the text when it has no escape (else decoded into a
  // buffer of the source's own): valid until the next call.
  bool next_key_view(std::string_view& key);
  // Notes whether any member name read from now on, at any depth (skipped values included), is one
  // of `names` (the caller keeps them alive): a cheap look for names a document should not hold.
  void watch_keys(const std::string_view* names, std::size_t count) {
    watched_ = names;
    watched_count_ = count;
  }
  bool saw_watched_key() const { return saw_watched_; }
  void begin_array();
  bool next_element();  // false at the end of the array (consumed)
  // How many elements of the open array are left, the current one included, to make room for them
  // at once: read ahead without checking anything (reading them checks), and 0 where the count would
  // take more memory than elements of element_size bytes could come from text that short.
  std::size_t elements_left(std::size_t element_size) const;
  void skip_value();
  // Consumes the current value, with the checks and limits of reading it, and answers its text.
  std::string_view raw_value();
  Json read_any();
  // read_any, with the top-level object's member of that name read as bytes (parse_value).
  Json read_any(std::string_view bytes_member);
  // Consumes the current value when it is a string of exact standard base64 without escapes and
  // answers its bytes; otherwise consumes nothing and answers nothing.
  std::optional<std::vector<std::uint8_t>> read_base64();
  // Consumes the current value and names it for an invalid-type message.
  std::string describe_current();
  // After the top-level value: only white space may follow.
  void finish();
  // Fails because the array has more elements than the record takes.
  [[noreturn]] void too_many_elements(std::size_t expected);

  [[noreturn]] void fail(std::string message) const;       // at the last consumed character
  [[noreturn]] void fail_peek(std::string message) const;  // at the next character
  std::string position_suffix(std::size_t consumed) const;

 private:
  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }
  void expect_ident(std::string_view rest);
  void enter();
  void leave() { --depth_; }
  void parse_string_into(std::string& out);
  // The general way, for a string with escapes or bytes outside ASCII.
  void parse_escaped_into(std::string& out);
  // The string at p_ (its opening quote), consumed into `out` as a view of the text when it holds
  // no escape and no byte outside ASCII; else false, and nothing consumed.
  bool plain_string(std::string_view& out);
  void note_key(std::string_view key) {
    for (std::size_t i = 0; i < watched_count_; ++i)
      if (key == watched_[i]) saw_watched_ = true;
  }
  void skip_string();
  Number parse_number();
  void skip_any(int depth);
  Json parse_any();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Per open container: true while its first element/member is still to come.
  std::vector<bool> first_;
  std::string key_buffer_;  // next_key_view's name when it had to be decoded
  const std::string_view* watched_ = nullptr;
  std::size_t watched_count_ = 0;
  bool saw_watched_ = false;
};

class ValueSource {
 public:
  static constexpr bool text_mode = false;
  explicit ValueSource(const Json& v) : cur_(&v) {}

  Kind peek_kind() const;
  void read_null() {}
  bool read_bool() const { return cur_->get<bool>(); }
  Number read_number() const;
  std::string read_string() const { return cur_->get<std::string>(); }
  void read_string_into(std::string& out) const { out = cur_->get_ref<const std::string&>(); }
  void begin_object();  // both refuse to open more than kMaxDepth containers
  bool next_key(std::string& key);
  bool next_key_view(std::string_view& key);
  void begin_array();
  bool next_element();
  std::size_t elements_left(std::size_t) const {
    const Frame& f = stack_.back();
    return f.container->size() - f.index;
  }
  void skip_value() {}
  // A copy of the current value; refused when the copy would nest deeper than kMaxDepth.
  Json read_any() const;
  std::string describe_current() const;
  void finish() {}
  [[noreturn]] void too_many_elements(std::size_t expected);
  [[noreturn]] void fail(std::string message) const { throw ReadError{std::move(message)}; }
  [[noreturn]] void fail_peek(std::string message) const { throw ReadError{std::move(message)}; }

 private:
  struct Frame {
    const Json* container;
    Json::const_iterator it;
    std::size_t index = 0;
    bool started = false;
  };
  const Json* cur_;
  std::vector<Frame> stack_;
};

// ---------------------------------------------------------------------------------------------
// Writers

// The one text writer: into its own text, or appending to a buffer the caller owns (so the
// buffer's capacity carries over from one large save to the next). Text that needs no escape is
// copied in one piece.
//
// Each token goes in with its separator in one step: the writer takes room beyond the text's visible
// end (the string is sized to the room taken) and writes into it directly, then cuts the string back
// to what was written once a whole value is done, and when it goes away. A value of many megabytes
// is written without a capacity check and terminator per character.
class TextWriter {
 public:
  // Takes the text written so far, in order; a streaming writer hands its text over in pieces. The
  // piece is the writer's buffer itself, sized to the text in it: the sink may swap it for another
  // buffer (whose bytes the writer writes over), so a piece can stay in use after the call, on
  // another thread, without a copy. A sink that takes a string_view leaves the buffer to the writer.
  using Sink = std::function<void(std::string&)>;

  explicit TextWriter(bool pretty) : pretty_(pretty), out_(own_), len_(0) {}
  TextWriter(std::string& out, bool pretty) : pretty_(pretty), out_(out), len_(out.size()) {}
  // Streaming: the text goes to `sink` whenever about `piece` bytes of it stand in `buffer` (whose
  // memory is reused for each piece, or the buffer the sink swapped in), and the rest at flush(). The
  // pieces joined are the text the other writers give.
  TextWriter(std::string& buffer, bool pretty, Sink sink, std::size_t piece)
      : pretty_(pretty), out_(buffer), len_(0), sink_(std::move(sink)), piece_(std::max(piece, 2 * kSlack)) {
    fresh_piece(piece_);
  }
  ~TextWriter() { settle(); }
  // A streaming writer hands over what it still holds.
  void flush() {
    if (sink_ && len_ > 0) {
      settle();
      sink_(out_);
    }
    len_ = 0;
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k) {
    const std::size_t tail = pretty_ ? 2 : 1;
    char* p = value_room(k.size() + 2 + tail);
    if (copy_plain(p + 1, k.data(), k.size())) {
      *p = '"';
      std::memcpy(p + 1 + k.size(), "\": ", 3);  // the space lies in the slack when the text is compact
      len_ += k.size() + 2 + tail;
    } else {
      write_escaped(k);
      put(pretty_ ? std::string_view(": ") : std::string_view(":"));
    }
    after_key_ = true;
  }
  // A record field's name, its text made ready beforehand (make_key_token); k is the same name.
  void key(const KeyToken& t, std::string_view k) {
    if (t.size == 0) return key(k);
    std::memcpy(value_room(KeyToken::kBlock), t.text, KeyToken::kBlock);
    len_ += pretty_ ? t.size : t.size - 1;  // compact text has no space after the colon
    after_key_ = true;
  }
  // A record member with a scalar value: the separator, the name (made ready as for key()) and the
  // value go in under one room check, as key() followed by the value's own call would write them.
  [[gnu::noinline]] void member_string(const KeyToken& t, std::string_view k, std::string_view s) {
    char* p = member_room(t, k, s.size() + 2);
    if (copy_plain(p + 1, s.data(), s.size())) {
      *p = '"';
      p[1 + s.size()] = '"';
      len_ += s.size() + 2;
    } else {
      write_escaped(s);
    }
  }
  [[gnu::noinline]] void member_unsigned(const KeyToken& t, std::string_view k, std::uint64_t v) {
    char* p = member_room(t, k, 20);
    len_ += static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p);
  }
  [[gnu::noinline]] void member_signed(const KeyToken& t, std::string_view k, std::int64_t v) {
    char* p = member_room(t, k, 20);
    len_ += static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p);
  }
  [[gnu::noinline]] void member_boolean(const KeyToken& t, std::string_view k, bool b) {
    // Both words copied as five bytes; only the written length differs.
    std::memcpy(member_room(t, k, 5), b ? "true " : "false", 5);
    len_ += b ? 4 : 5;
  }
  [[gnu::noinline]] void member_null(const KeyToken& t, std::string_view k) {
    std::memcpy(member_room(t, k, 4), "null", 4);
    len_ += 4;
  }
  void null() { token("null"); }
  void boolean(bool b) { token(b ? std::string_view("true") : std::string_view("false")); }
  void unsigned_int(std::uint64_t v) {
    char* p = value_room(20);
    len_ += static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p);
    done();
  }
  void signed_int(std::int64_t v) {
    char* p = value_room(20);
    len_ += static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p);
    done();
  }
  void floating(double v);
  void string(std::string_view s) {
    char* p = value_room(s.size() + 2);
    if (copy_plain(p + 1, s.data(), s.size())) {
      *p = '"';
      p[1 + s.size()] = '"';
      len_ += s.size() + 2;
    } else {
      write_escaped(s);
    }
    done();
  }
  // The standard base64 text of bytes as a string, coded straight into the text.
  void base64(std::string_view bytes) {
    const std::size_t n = util::base64_encoded_size(bytes.size());
    char* p = value_room(n + 2);
    *p = '"';
    util::base64_encode_data_to(bytes, p + 1);
    p[1 + n] = '"';
    len_ += n + 2;
    done();
  }
  // Writes a generic value without recursion, whatever its depth.
  void any(const Json& v);
  std::string take() {
    settle();
    len_ = 0;
    return std::move(out_);
  }

 private:
  // Every room taken has this much more behind it, so short pieces (a line break with its indent, a
  // key's closing quote and colon) go in as fixed-size copies and a copied string can be checked in
  // whole 16-byte blocks without reading past the buffer.
  static constexpr std::size_t kSlack = 64;
  // n bytes of room at the end of the written text (and kSlack beyond them).
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (out_.size() - len_ < n + kSlack) [[unlikely]] grow(n + kSlack);
    return out_.data() + len_;
  }
  [[gnu::cold]] void grow(std::size_t n);
  // A streaming writer's buffer made `size` bytes long to write on from its start; what it held is
  // dropped, not moved.
  void fresh_piece(std::size_t size) {
    out_.clear();
    out_.resize_and_overwrite(size, [](char*, std::size_t m) { return m; });
  }
  // Whether any of the eight bytes of w is a quote, backslash, control character or outside ASCII.
  static bool word_bad(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const std::uint64_t q = w ^ (0x22ull * kOnes), b = w ^ (0x5Cull * kOnes);
    return ((w - 0x20ull * kOnes) | w | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs;
  }
  // Whether the n bytes at p go out as they are, for 16 bytes or more, 16 at a time (the last block
  // overlapping the one before).
  static bool block_plain(const char* p, std::size_t n);
  // Copies the n bytes at s to d (room for them and the slack taken) and says whether they go out as
  // they are: no quote, backslash, control character or byte outside ASCII (text that is not ASCII is
  // checked for UTF-8 by the escaper). Short text, most of a store, is checked and copied in one pass
  // of whole words that overlap rather than byte by byte, without a call, never reading outside the n
  // bytes. When it is not plain (or a false alarm), the escaper writes over what was copied.
  [[gnu::always_inline]] static bool copy_plain(char* d, const char* s, std::size_t n) {
    if (n >= 16) {
      if (n <= 128) return copy_plain_blocks(d, s, n);
      if (!block_plain(s, n)) return false;
      std::memcpy(d, s, n);
      return true;
    }
    if (n >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
      return !word_bad(a) && !word_bad(b);
    }
    std::uint64_t w = 0x2020202020202020ull;  // up to seven bytes, the rest spaces (plain)
    if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
      w = a | std::uint64_t{b} << 32;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        d[i] = s[i];
        w = (w & ~(std::uint64_t{0xff} << (8 * i))) | std::uint64_t{static_cast<unsigned char>(s[i])}
                                                          << (8 * i);
      }
    }
    return !word_bad(w);
  }
  // copy_plain for 16 to 128 bytes, 16 at a time (the last block overlapping the one before).
  static bool copy_plain_blocks(char* d, const char* s, std::size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
    __m128i bad = _mm_setzero_si128();
    auto block = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), v);
      // As signed bytes, everything below a space is a control character or a byte outside ASCII.
      bad =
          _mm_or_si128(bad, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space)));
    };
    std::size_t at = 0;
    for (; at + 16 <= n; at += 16) block(at);
    if (at < n) block(n - 16);
    return _mm_movemask_epi8(bad) == 0;
#else
    std::uint64_t bad = 0;
    auto word = [&](std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, s + at, 8);
      std::memcpy(d + at, &w, 8);
      bad |= word_bad(w);
    };
    std::size_t at = 0;
    for (; at + 8 <= n; at += 8) word(at);
    if (at < n) word(n - 8);
    return bad == 0;
#endif
  }
  // A line break and an indent of up to kSlack - 1 spaces, copied whole.
  static const char kLineAndIndent[kSlack];
  // Writes a line break and indent at p (room for them and the slack taken); returns the end.
  static char* line(char* p, std::size_t indent) {
    if (indent < 16) {
      // The depth of nearly every line of a document: one 16-byte copy rather than four.
      std::memcpy(p, kLineAndIndent, 16);
    } else if (indent < kSlack) {
      std::memcpy(p, kLineAndIndent, kSlack);
    } else {
      *p = '\n';
      std::memset(p + 1, ' ', indent);
    }
    return p + 1 + indent;
  }
  // The separator before a value (comma, line break and indent as due), with room for n more bytes
  // after it; returns where those go.
  [[gnu::always_inline]] char* value_room(std::size_t n) {
    if (after_key_) {
      after_key_ = false;
      return room(n);
    }
    if (counts_.empty()) return room(n);
    const bool comma = counts_.back()++ > 0;
    if (!pretty_) {
      char* p = room(n + 1);
      *p = ',';
      len_ += comma;
      return p + comma;
    }
    const std::size_t indent = counts_.size() * 2;
    char* const start = room(n + 2 + indent);
    char* p = start;
    *p = ',';
    p = line(p + comma, indent);
    len_ += static_cast<std::size_t>(p - start);
    return p;
  }
  // The separator and a member's name, inside an object; returns where the value's n bytes go.
  [[gnu::always_inline]] char* member_room(const KeyToken& t, std::string_view k, std::size_t n) {
    if (t.size == 0) [[unlikely]] {
      key(k);
      return value_room(n);
    }
    char* const p = value_room(KeyToken::kBlock + n);
    std::memcpy(p, t.text, KeyToken::kBlock);
    const std::size_t used = pretty_ ? t.size : t.size - 1;  // compact text has no space after the colon
    len_ += used;
    return p + used;
  }
  void token(std::string_view t) {
    std::memcpy(value_room(t.size()), t.data(), t.size());
    len_ += t.size();
    done();
  }
  void put(std::string_view t) {
    std::memcpy(room(t.size()), t.data(), t.size());
    len_ += t.size();
  }
  void done() {
    if (counts_.empty()) settle();
  }
  void settle() {
    if (out_.size() != len_) out_.resize(len_);
  }
  void open(char c) {
    *value_room(1) = c;
    ++len_;
    counts_.push_back(0);
  }
  void close(char c) {
    const std::size_t n = counts_.back();
    counts_.pop_back();
    const std::size_t indent = counts_.size() * 2;
    char* const start = room(2 + indent);
    char* p = pretty_ && n > 0 ? line(start, indent) : start;
    *p++ = c;
    len_ += static_cast<std::size_t>(p - start);
    done();
  }
  // The quoted, escaped form of s at the end of the text (len_), over whatever the room holds.
  void write_escaped(std::string_view s);
  bool pretty_;
  bool after_key_ = false;
  std::string own_;
  std::string& out_;
  std::size_t len_;  // bytes written; out_ may be longer while a value is under way
  std::vector<std::size_t> counts_;
  Sink sink_;  // set when streaming
  std::size_t piece_ = 0;
};

// The compact text of to_value(v), written straight from v without building the generic value: the
// members of every record and tagged union in ascending byte order of their names, as a generic
// value holds them (maps and generic values are already in that order). Neither may name two members
// alike, nor a union's tag a member of its alternatives: a generic value keeps only one of those.
class SortedTextWriter : public TextWriter {
 public:
  explicit SortedTextWriter(std::string& out) : TextWriter(out, false) {}
  // Streaming, as TextWriter's streaming writer.
  SortedTextWriter(std::string& buffer, Sink sink, std::size_t piece)
      : TextWriter(buffer, false, std::move(sink), piece) {}
};
template <class W>
inline constexpr bool sorts_members = std::is_same_v<W, SortedTextWriter>;

class ValueWriter {
 public:
  void begin_object() { push(Json::object()); }
  void end_object() { pop(); }
  void begin_array() { push(Json::array()); }
  void end_array() { pop(); }
  void key(std::string_view k) { key_ = std::string(k); }
  void null() { put(nullptr); }
  void boolean(bool b) { put(b); }
  void unsigned_int(std::uint64_t v) { put(v); }
  void signed_int(std::int64_t v) { put(v); }
  void floating(double v) {
    if (std::isfinite(v)) put(v);
    else put(nullptr);
  }
  void string(std::string_view s);
  void base64(std::string_view bytes) { put(util::base64_encode_data(bytes)); }
  // Rebuilds a generic value without recursion, whatever its depth (never the library's copy).
  void any(const Json& v);
  Json take() { return std::move(root_); }

 private:
  void put(Json v);
  void push(Json v);
  void pop();
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

// ---------------------------------------------------------------------------------------------
// Codecs

template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class S>
[[noreturn]] void invalid_type(S& s, std::string_view expected) {
  std::string found = s.describe_current();
  s.fail("invalid type: " + found + ", expected " + std::string(expected));
}

// The readers' failures, out of line (they build their message; none is on the way of a good
// document).
template <class S>
[[noreturn, gnu::noinline, gnu::cold]] void fail_field(S& s, std::string_view what, std::string_view key) {
  s.fail(std::string(what) + " `" + std::string(key) + "`");
}
// A record read by position ran out of values: got of count, what naming the record.
template <class S>
[[noreturn, gnu::noinline, gnu::cold]] void fail_length(S& s, std::size_t got, std::string_view what,
                                                     std::size_t count) {
  s.fail("invalid length " + std::to_string(got) + ", expected " + std::string(what) + " with " +
         std::to_string(count) + (count == 1 ? " element" : " elements"));
}

// Whether a and b are the same name, compared in a few whole words rather than by a call for the
// short names of records.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  auto word = [](const char* p, std::size_t k) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, k);
    return w;
  };
  if (n >= 8)
    return word(a.data(), 8) == word(b.data(), 8) && word(a.data() + n - 8, 8) == word(b.data() + n - 8, 8);
  if (n >= 4)
    return word(a.data(), 4) == word(b.data(), 4) && word(a.data() + n - 4, 4) == word(b.data() + n - 4, 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Where key stands among names, or names.size() when it is none of them.
template <std::size_t N>
std::size_t find_key(const std::array<std::string_view, N>& names, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (same_name(names[i], key)) return i;
  return N;
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_same_v<T, bool>>> {
  template <class S>
  static void read(S& s, bool& out) {
    if (s.peek_kind() != Kind::Bool) invalid_type(s, "a boolean");
    out = s.read_bool();
  }
  template <class W>
  static void write(W& w, bool v) {
    w.boolean(v);
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  template <class S>
  static void read(S& s, T& out) {
    if (s.peek_kind() != Kind::Number) invalid_type(s, int_name<T>());
    Number n = s.read_number();
    if (n.tag == Number::Float)
      s.fail("invalid type: " + n.describe() + ", expected " + std::string(int_name<T>()));
    bool ok;
    if (n.tag == Number::Unsigned) {
      ok = n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (ok) out = static_cast<T>(n.u);
    } else {
      if constexpr (std::is_signed_v<T>) {
        ok = n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
             n.i <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
        if (ok) out = static_cast<T>(n.i);
      } else {
        ok = false;
      }
    }
    if (!ok) s.fail("invalid value: " + n.describe() + ", expected " + std::string(int_name<T>()));
  }
  template <class W>
  static void write(W& w, T v) {
    if constexpr (std::is_signed_v<T>) w.signed_int(v);
    else w.unsigned_int(v);
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  template <class S>
  static void read(S& s, T& out) {
    if (s.peek_kind() != Kind::Number) invalid_type(s, sizeof(T) == 4 ? "f32" : "f64");
    Number n = s.read_number();
    out = static_cast<T>(n.tag == Number::Float ? n.f : n.tag == Number::Unsigned ? static_cast<double>(n.u)
                                                                                   : static_cast<double>(n.i));
  }
  template <class W>
  static void write(W& w, T v) {
    w.floating(static_cast<double>(v));
  }
};

template <>
struct Codec<std::string> {
  template <class S>
  static void read(S& s, std::string& out) {
    if (s.peek_kind() != Kind::String) invalid_type(s, "a string");
    s.read_string_into(out);
  }
  template <class W>
  static void write(W& w, const std::string& v) {
    w.string(v);
  }
};

template <>
struct Codec<Json> {
  template <class S>
  static void read(S& s, Json& out) {
    out = s.read_any();
  }
  template <class W>
  static void write(W& w, const Json& v) {
    w.any(v);
  }
};

// A value kept as the text it was read from, for a member that is only passed on: read with every
// check and limit of a generic value, but not built into one.
struct RawValue {
  std::string text;
  bool operator==(const RawValue&) const = default;
};

template <>
struct Codec<RawValue> {
  template <class S>
  static void read(S& s, RawValue& out) {
    static_assert(S::text_mode, "a raw value is read from text only");
    out.text = std::string(s.raw_value());
  }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class S>
  static void read(S& s, std::optional<T>& out) {
    if (s.peek_kind() == Kind::Null) {
      s.read_null();
      out.reset();
      return;
    }
    // Read in place: a failed read fails the whole document, so a half-read value is never seen.
    Codec<T>::read(s, out.emplace());
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static constexpr std::size_t kCountAfter = 16;
  template <class S>
  [[gnu::noinline]] static void read(S& s, std::vector<T, A>& out) {
    if (s.peek_kind() != Kind::Array) invalid_type(s, "a sequence");
    out.clear();
    s.begin_array();
    while (s.next_element()) {
      // A long array is counted once its first elements are in, and room made for all of it: grown
      // one doubling after another, every record would move at each step, and the old and the new
      // room would both be held at once.
      if (out.size() == kCountAfter) out.reserve(kCountAfter + s.elements_left(sizeof(T)));
      // Read in place rather than into a value moved in after: a failed read fails the whole
      // document, so the half-read last element is never seen.
      Codec<T>::read(s, out.emplace_back());
    }
  }
  template <class W>
  [[gnu::noinline]] static void write(W& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  template <class S>
  [[gnu::noinline]] static void read(S& s, std::map<std::string, T, C, A>& out) {
    if (s.peek_kind() != Kind::Object) invalid_type(s, "a map");
    out.clear();
    s.begin_object();
    std::string key;
    while (s.next_key(key)) {
      T v{};
      Codec<T>::read(s, v);
      out[key] = std::move(v);  // a repeated key keeps its last value, as maps do
    }
  }
  template <class W>
  [[gnu::noinline]] static void write(W& w, const std::map<std::string, T, C, A>& v) {
    static_assert(
        !sorts_members<W> || std::is_same_v<C, std::less<std::string>> || std::is_same_v<C, std::less<>>,
        "a map of another order than its keys' bytes is not written sorted");
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// Records --------------------------------------------------------------------------------------

template <class T>
struct RecordCodec {
  static constexpr auto& table() { return Describe<T>::fields; }
  static constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(Describe<T>::fields)>>;

  template <class F>
  static void assign_missing(const F& f, T& out, auto&& on_missing) {
    using M = typename F::Member;
    if constexpr (field_default<F>::value) {
      field_default<F>::assign(out.*(f.member));
    } else if constexpr (is_optional<M>::value) {
      on_missing(f.key, true);
      (out.*(f.member)).reset();
    } else {
      on_missing(f.key, false);
    }
  }

  // The entry points of each record type's reader and writer are functions of their own: inlined
  // whole into the reader or writer of a whole document they make one function too large for the
  // compiler's back end to handle in reasonable time, for no gain at run time.
  template <class S>
  [[gnu::noinline]] static void read_map(S& s, T& out) {
    std::array<bool, count> seen{};
    s.begin_object();
    std::string_view key;
    std::size_t next = 0;
    while (s.next_key_view(key)) {
      // The member is found by its name, then read by its position. A document written by the
      // writers has its members in declaration order, so the one after the last is tried first.
      const std::size_t idx = next < count && same_name(keys[next], key) ? next : find_key(keys, key);
      if (idx == count) {
        s.skip_value();
        continue;
      }
      next = idx + 1;
      if constexpr (S::text_mode) {
        if (seen[idx]) fail_field(s, "duplicate field", key);
      }
      seen[idx] = true;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_cast<void>(((idx == I ? (read_member<I>(s, out), true) : false) || ...));
      }(std::make_index_sequence<count>{});
    }
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&](const auto& fd) {
                if (!seen[i]) assign_missing(fd, out, [&](std::string_view k, bool optional) {
                    if (!optional) fail_field(s, "missing field", k);
                  });
                ++i;
              }(f),
              ...);
        },
        table());
  }

  // Values by position; trailing values with a default may be left off. The array has been opened.
  template <class S>
  [[gnu::noinline]] static void read_positional(S& s, T& out, std::string_view what, std::size_t first_index = 0) {
    bool ended = false;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&](const auto& fd) {
                using F = std::decay_t<decltype(fd)>;
                using M = typename F::Member;
                if (!ended && !s.next_element()) ended = true;
                if (!ended) {
                  Codec<M>::read(s, out.*(fd.member));
                } else if constexpr (field_default<F>::value) {
                  field_default<F>::assign(out.*(fd.member));
                } else {
                  fail_length(s, first_index + i, what, count);
                }
                ++i;
              }(f),
              ...);
        },
        table());
    if (!ended && s.next_element()) s.too_many_elements(count);
  }

  static constexpr std::array<std::string_view, count> keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, count>{f.key...}; }, Describe<T>::fields);

  // The members' positions in ascending byte order of their names.
  static constexpr std::array<std::size_t, count> by_name = [] {
    std::array<std::size_t, count> order{};
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    for (std::size_t i = 1; i < count; ++i)
      for (std::size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j)
        std::swap(order[j], order[j - 1]);
    return order;
  }();
  static constexpr bool names_distinct = [] {
    for (std::size_t i = 1; i < count; ++i)
      if (!(keys[by_name[i - 1]] < keys[by_name[i]])) return false;
    return true;
  }();
  static constexpr bool has_name(std::string_view k) {
    for (const auto& name : keys)
      if (name == k) return true;
    return false;
  }

  template <std::size_t I, class S>
  static void read_member(S& s, T& out) {
    const auto& fd = std::get<I>(table());
    using M = typename std::decay_t<decltype(fd)>::Member;
    Codec<M>::read(s, out.*(fd.member));
  }

  template <class S>
  static void read(S& s, T& out, std::string_view what) {
    Kind k = s.peek_kind();
    if (k == Kind::Object) {
      read_map(s, out);
    } else if (k == Kind::Array) {
      s.begin_array();
      read_positional(s, out, what);
    } else {
      invalid_type(s, what);
    }
  }

  template <class W>
  [[gnu::noinline]] static void write_members(W& w, const T& v) {
    if constexpr (sorts_members<W>) {
      write_members_sorted(w, v, std::nullopt, [] {});
    } else {
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (write_member<I>(w, v), ...);
      }
      (std::make_index_sequence<count>{});
    }
  }

  // The members in ascending order of their names, and `extra` (a member of that name that is not
  // one of the record's own, such as a union's tag) written where its name falls among them.
  template <class W, class Extra>
  static void write_members_sorted(W& w, const T& v, std::optional<std::string_view> extra_name,
                                   Extra extra) {
    static_assert(names_distinct, "a record naming two members alike is not written sorted");
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      (
          [&] {
            if (extra_name && *extra_name < keys[by_name[J]]) {
              extra();
              extra_name.reset();
            }
            write_member<by_name[J]>(w, v);
          }(),
          ...);
    }
    (std::make_index_sequence<count>{});
    if (extra_name) extra();
  }

 private:
  // Each field's name as the text writer puts it, made once when the program is built.
  template <std::size_t I>
  static constexpr KeyToken key_token = make_key_token(std::get<I>(Describe<T>::fields).key);

  template <std::size_t I, class W>
  static void write_member(W& w, const T& v) {
    const auto& fd = std::get<I>(table());
    using F = std::decay_t<decltype(fd)>;
    using M = typename F::Member;
    const M& m = v.*(fd.member);
    if (field_skip<F>::skip(m)) return;
    if constexpr (std::is_base_of_v<TextWriter, W>) {
      write_text_member(w, key_token<I>, fd.key, m);
    } else {
      w.key(fd.key);
      Codec<M>::write(w, m);
    }
  }

  // A member as text: scalars (and optional ones) in one step with their name, anything else
  // through its codec after the name.
  template <class W, class M>
  static void write_text_member(W& w, const KeyToken& t, std::string_view k, const M& m) {
    if constexpr (std::is_same_v<M, std::string>) {
      w.member_string(t, k, m);
    } else if constexpr (std::is_same_v<M, bool>) {
      w.member_boolean(t, k, m);
    } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
      w.member_signed(t, k, m);
    } else if constexpr (std::is_integral_v<M>) {
      w.member_unsigned(t, k, m);
    } else if constexpr (is_enum_desc<M>::value) {
      const std::string_view name = enum_name(m);
      if (name.data() == nullptr) w.member_null(t, k);  // outside the declared set: no name to write
      else w.member_string(t, k, name);
    } else if constexpr (is_optional<M>::value) {
      using V = typename M::value_type;
      if constexpr (std::is_same_v<V, std::string> || std::is_integral_v<V> || is_enum_desc<V>::value) {
        if (m) write_text_member(w, t, k, *m);
        else w.member_null(t, k);
      } else {
        w.key(t, k);
        Codec<M>::write(w, m);
      }
    } else {
      w.key(t, k);
      Codec<M>::write(w, m);
    }
  }
};

template <class T>
struct Codec<T, std::enable_if_t<is_record<T>::value>> {
  template <class S>
  static void read(S& s, T& out) {
    static const std::string what = "struct " + std::string(Describe<T>::name);
    RecordCodec<T>::read(s, out, what);
  }
  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    RecordCodec<T>::write_members(w, v);
    w.end_object();
  }
};

// Enumerations ---------------------------------------------------------------------------------

template <class E>
struct EnumCodec {
  static std::vector<std::string_view> names() {
    std::vector<std::string_view> n;
    for (const auto& v : Describe<E>::variants) n.push_back(v.name);
    return n;
  }
  template <class S>
  static E by_name(S& s, const std::string& name) {
    for (const auto& v : Describe<E>::variants)
      if (v.name == name) return v.value;
    s.fail(unknown_variant_message(name, names()));
  }
};

template <class T>
struct Codec<T, std::enable_if_t<is_enum_desc<T>::value>> {
  template <class S>
  static void read(S& s, T& out) {
    Kind k = s.peek_kind();
    if (k == Kind::String) {
      out = EnumCodec<T>::by_name(s, s.read_string());
      return;
    }
    if (k == Kind::Object) {
      // {"name": null} names a unit variant too.
      s.begin_object();
      std::string key;
      if (!s.next_key(key)) s.fail("invalid type: map, expected enum " + std::string(Describe<T>::name));
      out = EnumCodec<T>::by_name(s, key);
      if (s.peek_kind() != Kind::Null) invalid_type(s, "unit variant");
      s.read_null();
      if (s.next_key(key)) s.fail("invalid type: map, expected enum " + std::string(Describe<T>::name));
      return;
    }
    invalid_type(s, S::text_mode ? "enum " + std::string(Describe<T>::name) : std::string("string or map"));
  }
  template <class W>
  static void write(W& w, const T& v) {
    for (const auto& d : Describe<T>::variants)
      if (d.value == v) return w.string(d.name);
    w.null();  // a value outside the declared set has no name to write
  }
};

template <class E>
std::string_view enum_name(E v) {
  for (const auto& d : Describe<E>::variants)
    if (d.value == v) return d.name;
  return {};
}

// Internally tagged unions ---------------------------------------------------------------------

template <class U>
struct UnionCodec {
  static constexpr auto& alts() { return Describe<U>::alternatives; }
  static std::string union_name() { return std::string(Describe<U>::name); }
  static std::vector<std::string_view> tags() {
    std::vector<std::string_view> t;
    std::apply([&](const auto&... a) { (t.push_back(a.tag), ...); }, alts());
    return t;
  }
  template <class A>
  static std::string variant_name(const A& a) {
    return "struct variant " + union_name() + "::" +
           (a.display.empty() ? capitalised(a.tag) : std::string(a.display));
  }

  // The member list as read from text keeps repeated keys so that they can be refused.
  using Pairs = std::vector<std::pair<std::string, Json>>;

  template <class S>
  static void read(S& s, U& out) {
    const std::string tag(Describe<U>::tag);
    Kind k = s.peek_kind();
    if (k == Kind::Array) {
      s.begin_array();
      if (!s.next_element()) s.fail("invalid length 0, expected " + std::string("internally tagged enum ") + union_name());
      if (s.peek_kind() != Kind::String) invalid_type(s, "variant identifier");
      std::string name = s.read_string();
      bool found = false;
      std::apply(
          [&](const auto&... a) {
            (
                [&](const auto& alt) {
                  using A = typename std::decay_t<decltype(alt)>::Type;
                  if (found || alt.tag != name) return;
                  found = true;
                  A v{};
                  RecordCodec<A>::read_positional(s, v, variant_name(alt));
                  out.value = std::move(v);
                }(a),
                ...);
          },
          alts());
      if (!found) s.fail(unknown_variant_message(name, tags()));
      return;
    }
    if (k != Kind::Object) invalid_type(s, "internally tagged enum " + union_name());
    Pairs pairs;
    s.begin_object();
    std::string key;
    std::optional<std::string> kind;
    while (s.next_key(key)) {
      if (key == tag) {
        if (kind && S::text_mode) s.fail("duplicate field `" + tag + "`");
        if (s.peek_kind() != Kind::String) invalid_type(s, "variant identifier");
        kind = s.read_string();
      } else {
        pairs.emplace_back(key, s.read_any());
      }
    }
    if (!kind) s.fail("missing field `" + tag + "`");
    bool found = false;
    std::apply(
        [&](const auto&... a) {
          (
              [&](const auto& alt) {
                using A = typename std::decay_t<decltype(alt)>::Type;
                if (found || alt.tag != *kind) return;
                found = true;
                out.value = read_alternative<A>(s, pairs, variant_name(alt));
              }(a),
              ...);
        },
        alts());
    if (!found) s.fail(unknown_variant_message(*kind, tags()));
  }

  template <class A, class S>
  static A read_alternative(S& s, const Pairs& pairs, const std::string& what) {
    if constexpr (S::text_mode) {
      // A repeated member of the variant's own table is refused, as for any record read from text.
      std::apply(
          [&](const auto&... f) {
            (
                [&](const auto& fd) {
                  int n = 0;
                  for (const auto& p : pairs) n += p.first == fd.key;
                  if (n > 1) s.fail("duplicate field `" + std::string(fd.key) + "`");
                }(f),
                ...);
          },
          Describe<A>::fields);
    }
    Json obj = Json::object();
    for (const auto& p : pairs) obj[p.first] = p.second;
    ValueSource vs(obj);
    A v{};
    try {
      RecordCodec<A>::read(vs, v, what);
    } catch (ReadError& e) {
      s.fail(std::move(e.message));
    }
    return v;
  }

  template <class W>
  static void write(W& w, const U& u) {
    w.begin_object();
    if constexpr (!sorts_members<W>) w.key(Describe<U>::tag);
    std::apply(
        [&](const auto&... a) {
          (
              [&](const auto& alt) {
                using A = typename std::decay_t<decltype(alt)>::Type;
                const A* v = std::get_if<A>(&u.value);
                if (!v) return;
                if constexpr (sorts_members<W>) {
                  static_assert(!RecordCodec<A>::has_name(Describe<U>::tag),
                                "a union whose tag names a member is not written sorted");
                  RecordCodec<A>::write_members_sorted(w, *v, Describe<U>::tag, [&] {
                    w.key(Describe<U>::tag);
                    w.string(alt.tag);
                  });
                } else {
                  w.string(alt.tag);
                  RecordCodec<A>::write_members(w, *v);
                }
              }(a),
              ...);
        },
        alts());
    w.end_object();
  }
};

template <class T>
struct Codec<T, std::enable_if_t<is_union_desc<T>::value>> {
  template <class S>
  static void read(S& s, T& out) {
    UnionCodec<T>::read(s, out);
  }
  template <class W>
  static void write(W& w, const T& v) {
    UnionCodec<T>::write(w, v);
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T>
util::Result<T> from_text(std::string_view text) {
  TextSource s(text);
  T out{};
  try {
    Codec<T>::read(s, out);
    s.finish();
  } catch (ReadError& e) {
    return util::fail(std::move(e.message));
  }
  return out;
}

template <class T>
util::Result<T> from_value(const Json& value) {
  ValueSource s(value);
  T out{};
  try {
    Codec<T>::read(s, out);
  } catch (ReadError& e) {
    return util::fail(std::move(e.message));
  }
  return out;
}

template <class T>
std::string to_pretty(const T& v) {
  TextWriter w(true);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
std::string to_compact(const T& v) {
  TextWriter w(false);
  Codec<T>::write(w, v);
  return w.take();
}

// rec::dump_compact(rec::to_value(v)) appended to out, without the generic value (SortedTextWriter).
template <class T>
void append_sorted_compact(const T& v, std::string& out) {
  SortedTextWriter w(out);
  Codec<T>::write(w, v);
}

template <class T>
Json to_value(const T& v) {
  ValueWriter w;
  Codec<T>::write(w, v);
  return w.take();
}

// Generic values: parsing with the same messages and limits as the record readers (a repeated key
// keeps its last value), and printing with the writers' escaping (keys in the value's own order).
util::Result<Json> parse_value(std::string_view text);
// The same, with the string of the top-level object's member `bytes_member` read as bytes
// (bytes_value) when it is exact standard base64 written without escapes: decoded where it lies in
// the text, never held as a string. Any other value of that member is read as parse_value reads it.
util::Result<Json> parse_value(std::string_view text, std::string_view bytes_member);
std::string dump_pretty(const Json& v);
std::string dump_compact(const Json& v);

}  // namespace rec
