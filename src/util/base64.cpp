#include "util/base64.hpp"

#include <sodium.h>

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

}  // namespace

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
