#pragma once
// Base64 in the three forms the system reads and writes (RFC 4648): standard with "=" padding
// (bundles, team snapshots, file bytes, mail), standard without padding (password hashes and key
// fingerprints) and URL-safe without padding (tokens, keys and identifiers in addresses).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

enum class Base64 { standard, unpadded, url };

std::string base64_encode(std::string_view bytes, Base64 form = Base64::standard);
std::string base64_encode(const std::uint8_t* data, std::size_t len, Base64 form = Base64::standard);

// Decodes `text` into `out` (room for `cap` bytes) and answers the length; nothing unless the text
// is exactly the form: a byte outside its alphabet (any byte from 0x80 up included), padding where
// the form has none or anywhere but the end, an impossible length or stray bits after the last byte.
std::optional<std::size_t> base64_decode_into(std::string_view text, Base64 form, std::uint8_t* out,
                                              std::size_t cap);

// The decoded bytes as a std::string or a byte vector.
template <class Buffer = std::string>
std::optional<Buffer> base64_decode(std::string_view text, Base64 form = Base64::standard) {
  Buffer out(text.size() / 4 * 3 + 3, 0);
  auto n = base64_decode_into(text, form, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

// The standard form for bulk bytes that are not secret (file contents a team host relays): one table
// look-up per character instead of the constant-time arithmetic above, which the secrets keep.
// Same text and the same acceptance as base64_encode and base64_decode in the standard form.
std::string base64_encode_data(std::string_view bytes);
std::optional<std::string> base64_decode_data(std::string_view text);
// The decoded length of a text base64_decode_data would take, or nothing; decodes nothing.
std::optional<std::size_t> base64_decoded_size(std::string_view text);
// The same coding in place, for callers that write into a buffer of their own (a frame): the
// length of the text of n bytes; the text of the bytes written at out (room for that length); and
// the bytes of a text written at out (room for text.size() / 4 * 3), answering their length, or
// nothing when base64_decode_data would refuse the text (out's content is then unspecified).
constexpr std::size_t base64_encoded_size(std::size_t n) {
  return (n / 3 + (n % 3 ? 1 : 0)) * 4;
}
void base64_encode_data_to(std::string_view bytes, char* out);
std::optional<std::size_t> base64_decode_data_to(std::string_view text, std::uint8_t* out);

}  // namespace util
