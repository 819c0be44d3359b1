#include "util/base64.hpp"

#include <sodium.h>

#include <array>

#include "util/huge_pages.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define BV_BASE64_WIDE 1
#endif

namespace util {
namespace {

int variant_of(Base64 form) {
  switch (form) {
    case Base64::standard:
      return sodium_base64_VARIANT_ORIGINAL;
    case Base64::unpadded:
      return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64::url:
      break;
  }
  return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

bool in_alphabet(unsigned char c, Base64 form) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return form == Base64::url ? c == '-' || c == '_' : c == '+' || c == '/';
}

// libsodium's decoder compares characters as signed values: a byte from 0x80 up matches "/" (or
// "_") and the text decodes "successfully". So every byte is checked here first, and padding may
// only end a text of whole quartets, at most two characters of it.
bool only_the_alphabet(std::string_view text, Base64 form) {
  std::size_t body = text.size();
  if (form == Base64::standard) {
    if (text.size() % 4 != 0) return false;
    while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
  }
  for (std::size_t i = 0; i < body; ++i)
    if (!in_alphabet(static_cast<unsigned char>(text[i]), form)) return false;
  return true;
}

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNone = 0xff;
constexpr std::array<std::uint8_t, 256> kStandardValues = [] {
  std::array<std::uint8_t, 256> v{};
  v.fill(kNone);
  for (std::uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kStandard[i])] = i;
  return v;
}();

#if BV_BASE64_WIDE
// The bulk of a file's bytes coded 24 bytes to 32 characters per step with AVX2, where the processor
// has it. The steps take only what the table coder would write and read the same way: the ends,
// the padding and any step holding a character outside the alphabet are left to the table coder,
// which alone decides what is refused.
// Set while the program's constructors run, which may come before the compiler's own detection:
// that is run first here.
const bool kWide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Codes steps of 24 bytes of s (n of them) into d while 28 can be read; answers the bytes taken.
[[gnu::target("avx2")]] std::size_t encode_wide(const unsigned char* s, std::size_t n, char* d) {
  // Each 3 bytes b0 b1 b2 become the 32-bit word (b1, b0, b2, b1), from which the four 6-bit values
  // are cut with two multiplications, then turned into characters by their range.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3,
                                          5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // The offset from a value to its character, by range: a-z (0), 0-9 (1-10), + (11), / (12), A-Z (13).
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0, 71, -4,
                                           -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  std::size_t i = 0;
  for (; n - i >= 28; i += 24, d += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 12));
    const __m256i in = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i v = _mm256_or_si256(ac, bd);
    __m256i range = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
    range = _mm256_or_si256(range,
                            _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), v), _mm256_set1_epi8(13)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, range)));
  }
  return i;
}

// Decodes steps of 32 characters of s (n of them) into out while 44 are left, so that each step's
// 32-byte store stays within the room for the whole text; stops before a step holding anything but
// alphabet characters. Answers the characters taken.
[[gnu::target("avx2")]] std::size_t decode_wide(const unsigned char* s, std::size_t n, std::uint8_t* out) {
  // A character is in the alphabet when the classes its low and its high half-byte allow meet.
  const __m256i low_classes = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                               0x1a, 0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                               0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i high_classes = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                                0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // The offset from a character to its value by its high half-byte ("/" counted as 1).
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                           -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                          4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  std::size_t i = 0;
  for (; n - i >= 44; i += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(low_classes, low), _mm256_shuffle_epi8(high_classes, high)))
      break;
    const __m256i slash = _mm256_cmpeq_epi8(text, _mm256_set1_epi8('/'));
    const __m256i v = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, high)));
    // Four 6-bit values to one 24-bit word, then the three bytes of each word in order.
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, gather),
                                                      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return i;
}
#endif

// Decodes the standard form into out (when given, with room for the whole length) and answers the
// length, or nothing unless the text is exactly that form: whole quartets, at most two "=" at the
// very end, and no stray bits before them.
std::optional<std::size_t> decode_standard(std::string_view text, std::uint8_t* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t pad = text[text.size() - 1] != '=' ? 0 : text[text.size() - 2] != '=' ? 1 : 2;
  const std::size_t whole = text.size() / 4 - (pad ? 1 : 0);
  std::size_t n = 0;
  std::size_t q = 0;
#if BV_BASE64_WIDE
  if (out && kWide) {
    const std::size_t taken = decode_wide(s, whole * 4, out);
    q = taken / 4;
    s += taken;
    n = q * 3;
  }
#endif
  for (; q < whole; ++q, s += 4) {
    const std::uint32_t a = kStandardValues[s[0]], b = kStandardValues[s[1]], c = kStandardValues[s[2]],
                        d = kStandardValues[s[3]];
    if ((a | b | c | d) & 0xc0) return std::nullopt;  // a character outside the alphabet
    const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    if (out) {
      out[n] = static_cast<std::uint8_t>(v >> 16);
      out[n + 1] = static_cast<std::uint8_t>(v >> 8);
      out[n + 2] = static_cast<std::uint8_t>(v);
    }
    n += 3;
  }
  if (pad) {
    const std::uint32_t a = kStandardValues[s[0]], b = kStandardValues[s[1]];
    const std::uint32_t c = pad == 1 ? kStandardValues[s[2]] : 0;
    if (((a | b | c) & 0xc0) != 0) return std::nullopt;
    const std::uint32_t v = a << 18 | b << 12 | c << 6;
    // The bits after the last whole byte must be zero, as in the strict decoder.
    if (pad == 2 ? (v & 0xffff) != 0 : (v & 0xff) != 0) return std::nullopt;
    if (out) {
      out[n] = static_cast<std::uint8_t>(v >> 16);
      if (pad == 1) out[n + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    n += 3 - pad;
  }
  return n;
}

}  // namespace

void base64_encode_data_to(std::string_view bytes, char* d) {
  const std::size_t whole = bytes.size() / 3;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
#if BV_BASE64_WIDE
  if (kWide) {
    const std::size_t taken = encode_wide(s, bytes.size(), d);
    i = taken / 3;
    s += taken;
    d += taken / 3 * 4;
  }
#endif
  for (; i < whole; ++i, s += 3, d += 4) {
    const std::uint32_t v = std::uint32_t(s[0]) << 16 | std::uint32_t(s[1]) << 8 | s[2];
    d[0] = kStandard[v >> 18];
    d[1] = kStandard[(v >> 12) & 63];
    d[2] = kStandard[(v >> 6) & 63];
    d[3] = kStandard[v & 63];
  }
  if (const std::size_t left = bytes.size() % 3; left) {
    const std::uint32_t v = std::uint32_t(s[0]) << 16 | (left == 2 ? std::uint32_t(s[1]) << 8 : 0);
    d[0] = kStandard[v >> 18];
    d[1] = kStandard[(v >> 12) & 63];
    d[2] = left == 2 ? kStandard[(v >> 6) & 63] : '=';
    d[3] = '=';
  }
}

std::optional<std::size_t> base64_decode_data_to(std::string_view text, std::uint8_t* out) {
  return decode_standard(text, out);
}

std::string base64_encode_data(std::string_view bytes) {
  std::string out;
  const std::size_t size = base64_encoded_size(bytes.size());
  // The size is answered as computed: GCC 12's library hands the operation the capacity, not it.
  out.resize_and_overwrite(size, [&](char* d, std::size_t room) {
    util::advise_huge_pages(d, room);
    base64_encode_data_to(bytes, d);
    return size;
  });
  return out;
}

std::optional<std::string> base64_decode_data(std::string_view text) {
  std::string out;
  std::optional<std::size_t> n;
  out.resize_and_overwrite(text.size() / 4 * 3, [&](char* d, std::size_t room) {
    util::advise_huge_pages(d, room);
    n = decode_standard(text, reinterpret_cast<std::uint8_t*>(d));
    return n.value_or(0);
  });
  if (!n) return std::nullopt;
  return out;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  return decode_standard(text, nullptr);
}

std::string base64_encode(std::string_view bytes, Base64 form) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), form);
}

std::string base64_encode(const std::uint8_t* data, std::size_t len, Base64 form) {
  const int variant = variant_of(form);
  const std::size_t cap = sodium_base64_encoded_len(len, variant);
  std::string out(cap, '\0');
  sodium_bin2base64(out.data(), cap, data, len, variant);
  out.resize(cap - 1);  // the terminating NUL
  return out;
}

std::optional<std::size_t> base64_decode_into(std::string_view text, Base64 form, std::uint8_t* out,
                                              std::size_t cap) {
  if (!only_the_alphabet(text, form)) return std::nullopt;
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, cap, text.data(), text.size(), nullptr, &len, &end, variant_of(form)) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  return len;
}

}  // namespace util
