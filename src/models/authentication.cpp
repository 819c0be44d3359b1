/*
 * Creates and edits credential records and picks them by kind. The secret in the input is never
 * copied into a record, so a caller has to store it separately under the record's id.
 */
#include "models/authentication.hpp"

#include "util/ids.hpp"
#include "models/unicode_text.hpp"

namespace models {

Authentication make_authentication(const AuthInput& input) {
  Authentication a;
  a.id = util::new_id(kAuthIdPrefix);
  a.name = input.name;
  a.kind = input.kind;
  a.hint = input.hint;
  a.added_at = util::now_iso();
  a.from_brevane = false;
  return a;
}

void apply_auth_input(Authentication& auth, const AuthInput& input) {
  auth.name = input.name;
  auth.kind = input.kind;
  auth.hint = input.hint;
}

// Trimming serves this test only; " x " counts as a replacement.
bool secret_replaces_stored(std::string_view secret) { return !trim_unicode_ws(secret).empty(); }

util::Result<void> check_ssh_kind(std::string_view kind) {
  if (kind == kKindSshKey || kind == kKindPassword) return {};
  return util::fail("Unsupported SSH authentication type. Bind a password or SSH key.");
}

util::Result<const Authentication*> cloudflare_credential(const std::vector<Authentication>& auths) {
  for (const auto& a : auths)
    if (a.kind == kKindCfToken) return &a;
  return util::fail(std::string(kNoCfTokenMessage));
}

}  // namespace models
