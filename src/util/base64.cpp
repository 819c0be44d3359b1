#include "util/base64.hpp"

#include <sodium.h>

#include <array>

#include "util/huge_pages.hpp"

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
  for (std::size_t q = 0; q < whole; ++q, s += 4) {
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
  for (std::size_t i = 0; i < whole; ++i, s += 3, d += 4) {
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
