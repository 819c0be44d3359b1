#pragma once
// URL-safe base64 without padding (tokens, keys, identifiers in addresses).
#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string base64url_encode(std::string_view bytes);
// Nothing for any character outside the URL-safe alphabet, padding or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace util
