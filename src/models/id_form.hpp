#pragma once
// Record ids made by the core: a prefix, a hyphen and a random version 4 UUID in lowercase
// hyphenated form ("user-…", "dev-…", "sch-…").
#include <string_view>

namespace models {

bool has_id_form(std::string_view id, std::string_view prefix);

}  // namespace models
