#pragma once
// Identifiers, timestamps and short texts shared by the whole core.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// A random version 4 UUID, 36 characters, lowercase and hyphenated.
std::string new_uuid();
// prefix + "-" + new_uuid(); the prefix is not checked.
std::string new_id(std::string_view prefix);
// Current UTC time as RFC 3339 with "+00:00" and a 3/6/9-digit fraction left out when zero.
std::string now_iso();
std::string format_iso(std::chrono::system_clock::time_point t);
// RFC 3339 to a time point; nullopt when the text does not parse.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
// At most max bytes of the end of text, never split inside a character, after a leading "…".
std::string tail_str(std::string_view text, std::size_t max);
// The machine's name as a teammate would see it, or "a teammate's machine".
std::string hostname_for_display();

}  // namespace util
