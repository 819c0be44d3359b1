#pragma once
// Unicode-aware trimming and counting for the team records' text rules (names typed by people may
// carry any white space, and length limits count characters, not bytes).
#include <cstddef>
#include <string>
#include <string_view>

namespace models {

// Removes characters with the Unicode White_Space property from both ends. Invalid UTF-8 bytes
// are kept as they are.
std::string trim_unicode_ws(std::string_view s);
// The first max characters (code points) of s; never splits a character.
std::string first_chars(std::string_view s, std::size_t max);

}  // namespace models
