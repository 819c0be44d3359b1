#pragma once
// Credentials as the system keeps and shows them (never with the secret, which lives in the vault
// under the credential's id), and the argument that creates or edits one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

inline constexpr std::string_view kAuthIdPrefix = "auth";
inline constexpr std::string_view kKindSshKey = "ssh-key";
inline constexpr std::string_view kKindPassword = "password";
inline constexpr std::string_view kKindCfToken = "cf-token";
inline constexpr std::string_view kKindApiKey = "api-key";
inline constexpr std::string_view kKindCloudCred = "cloud-cred";
inline constexpr std::string_view kTeamCredentialManagedMessage = "Team credentials are managed by the team administrator.";
inline constexpr std::string_view kNoCfTokenMessage = "No Cloudflare token configured — add one under Authentications";

struct Authentication {
  std::string id;
  std::string name;
  std::string kind;  // any text is kept; consumers compare exactly
  std::string hint;  // the login user for "ssh-key" and "password"
  std::string added_at;
  bool from_brevane = false;
  bool operator==(const Authentication&) const = default;
};

struct AuthInput {
  std::string name;
  std::string kind;
  std::string hint;
  std::string secret;
  bool operator==(const AuthInput&) const = default;
};

// A new local credential from the input: "auth-" and a fresh UUID, addedAt now, not from a team.
Authentication make_authentication(const AuthInput& input);

// An edit changes name, kind and hint (empty values included); id, addedAt and the team mark stay.
void apply_auth_input(Authentication& auth, const AuthInput& input);

// On edit, a secret of white space only keeps the stored secret; anything else replaces it as given.
bool secret_replaces_stored(std::string_view secret);

// SSH logs in with a key or a password and nothing else.
util::Result<void> check_ssh_kind(std::string_view kind);

// The credential that supplies the Cloudflare API token: the first "cf-token" in store order.
util::Result<const Authentication*> cloudflare_credential(const std::vector<Authentication>& auths);

}  // namespace models

template <>
struct rec::Describe<models::Authentication> {
  using T = models::Authentication;
  static constexpr std::string_view name = "Authentication";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("name", &T::name), rec::field("kind", &T::kind),
                  rec::field("hint", &T::hint), rec::field("addedAt", &T::added_at, rec::defaulted),
                  rec::field("fromBrevane", &T::from_brevane, rec::defaulted, rec::skip_false));
};

template <>
struct rec::Describe<models::AuthInput> {
  using T = models::AuthInput;
  static constexpr std::string_view name = "AuthInput";
  static constexpr auto fields = rec::fields(rec::field("name", &T::name), rec::field("kind", &T::kind),
                                             rec::field("hint", &T::hint), rec::field("secret", &T::secret));
};
