/*
 * Decides by scheme whether an address may leave the app, working on the raw text without a URL
 * parser. Characters are checked first, then the scheme is split off and lowercased, and what
 * follows it is checked by that scheme's rule.
 */
#include "url_policy.hpp"

#include <string>

namespace framework {

util::Result<void> check_external_url(std::string_view url) {
  if (url.empty()) return util::fail("the address is empty");
  // Unsigned, so that UTF-8 bytes above 0x7f pass; as negative values they would count as control
  // characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return util::fail("the address contains spaces or control characters");
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return util::fail("the address has no scheme");
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "https" || scheme == "http") {
    if (!rest.starts_with("//")) return util::fail("the address is not valid");
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User info is cut before the host test: "u:p@:80" becomes ":80" and is refused.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return util::fail("the address has no host");
    return {};
  }
  if (scheme == "mailto") {
    if (rest.empty()) return util::fail("the mail address is empty");
    return {};
  }
  if (scheme == "tel") {
    if (rest.empty()) return util::fail("the telephone number is empty");
    return {};
  }
  return util::fail("only http, https, mailto and tel addresses can be opened");
}

}  // namespace framework
