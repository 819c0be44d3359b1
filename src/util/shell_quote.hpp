#pragma once
// The one way the core puts an outside value into a remote POSIX shell command line.
#include <string>
#include <string_view>

namespace util {

// Single-quotes the value for a POSIX shell: 'it'\''s'. Every byte is kept as is, an empty value
// becomes '', so the shell always sees exactly one word with exactly these bytes.
std::string shell_quote(std::string_view value);

// The command run by /bin/sh with LC_ALL=C and LANG=C in its environment, for every remote command
// whose output is read back: a server's own locale (which sshd may set from /etc/default/locale)
// translates the texts the parsers look for. The variables are set on the command line itself, as
// assignments the login shell applies to the one program it starts.
std::string in_c_locale(std::string_view command);

}  // namespace util
