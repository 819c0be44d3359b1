#pragma once
// Which addresses the framework hands to the user's browser or mail program.
#include <string_view>

#include "util/result.hpp"

namespace framework {

// Only https addresses with a host and mailto addresses pass; everything else (http, file,
// javascript, custom schemes, addresses with spaces or control characters) is refused.
util::Result<void> check_external_url(std::string_view url);

}  // namespace framework
