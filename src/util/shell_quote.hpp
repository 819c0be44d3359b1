#pragma once
// The one way the core puts an outside value into a remote POSIX shell command line.
#include <string>
#include <string_view>

namespace util {

// Single-quotes the value for a POSIX shell: 'it'\''s'. Every byte is kept as is, an empty value
// becomes '', so the shell always sees exactly one word with exactly these bytes.
std::string shell_quote(std::string_view value);

}  // namespace util
