#pragma once
// Which addresses the framework hands to the user's browser or mail program.
#include <string_view>

#include "util/result.hpp"

namespace framework {

// Only http and https addresses with a host, mailto and tel addresses pass (a server's admin page is
// often plain http); everything else (file, javascript, data, custom schemes, addresses with spaces
// or control characters) is refused.
util::Result<void> check_external_url(std::string_view url);

}  // namespace framework
