/*
 * Builds shell command text by quoting: each embedded single quote closes the quoted part, adds an
 * escaped quote and reopens it.
 */
#include "util/shell_quote.hpp"

namespace util {

std::string shell_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string in_c_locale(std::string_view command) {
  return "LC_ALL=C LANG=C /bin/sh -c " + shell_quote(command);
}

}  // namespace util
