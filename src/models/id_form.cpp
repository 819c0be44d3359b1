/*
 * Checks the textual form of a record id, without looking up whether such a record exists.
 */
#include "models/id_form.hpp"

#include <cstddef>

namespace models {

namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_v4_uuid(std::string_view u) {
  if (u.size() != 36) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    // Hyphens sit between the 8-4-4-4-12 digit groups.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (u[i] != '-') return false;
    } else if (!lower_hex(u[i])) {
      return false;
    }
  }
  // Version nibble 4, variant bits 10xx.
  return u[14] == '4' && (u[19] == '8' || u[19] == '9' || u[19] == 'a' || u[19] == 'b');
}

}  // namespace

bool has_id_form(std::string_view id, std::string_view prefix) {
  // With prefix "dev" the id must have 40 characters; this also keeps the index and substr below
  // in range.
  if (id.size() != prefix.size() + 1 + 36) return false;
  if (id.substr(0, prefix.size()) != prefix || id[prefix.size()] != '-') return false;
  return is_v4_uuid(id.substr(prefix.size() + 1));
}

}  // namespace models
