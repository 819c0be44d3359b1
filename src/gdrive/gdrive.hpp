#pragma once
// The Google Drive account: sign-in by OAuth 2.0 with PKCE over a one-shot loopback listener,
// the refresh token in the keychain, access tokens refreshed per Drive call, revocation, and the
// Drive v3 calls that keep backup bundles (list, multipart upload, download, delete).
//
// Every call here blocks (sockets, libcurl, the keychain): run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace gdrive {

inline constexpr std::string_view kRefreshEntry = "gdrive:refresh_token";
inline constexpr std::string_view kDefaultName = "brevane.bvbundle";
inline constexpr std::string_view kNotConnected = "Google Drive is not connected.";
// This build carries no OAuth client of its own and reads none from anywhere, so the sentence says what
// the user can do instead.
inline constexpr std::string_view kNotConfigured =
    "Google Drive backup needs a Google OAuth client ID and secret built into the installation, and this "
    "installation has none, so it cannot connect to Drive. Back up to an encrypted file instead and keep "
    "that file on another disk or in a folder your own sync service copies.";

// Google's endpoints and this installation's OAuth client. The defaults are Google's published
// services; the client id and secret are not part of the build and stay empty until the
// installation supplies them. Tests point every base at a loopback stand-in with its own CA.
struct GoogleSettings {
  std::string auth_base = "https://accounts.google.com";     // + "/o/oauth2/v2/auth"
  std::string token_base = "https://oauth2.googleapis.com";  // + "/token", "/revoke"
  std::string drive_base = "https://www.googleapis.com";     // + "/drive/v3/...", "/upload/drive/v3/..."
  std::string permissions_page = "https://myaccount.google.com/permissions";
  std::string scope = "https://www.googleapis.com/auth/drive.file";
  std::string client_id;
  std::string client_secret;
  std::optional<std::string> extra_ca_file;
  std::chrono::seconds sign_in_limit{300};
  std::chrono::seconds read_limit{10};
  // The whole token request is limited; Drive transfers have no overall limit (bundles may be
  // large) but one that stalls without a byte for this long is ended, so a frozen peer cannot hold
  // a command for ever.
  std::chrono::seconds token_limit{30};
  std::chrono::seconds drive_stall_limit{60};
  bool configured() const { return !client_id.empty() && !client_secret.empty(); }
};

// The settings the Drive commands use; the composition root (or a test) sets them once.
const GoogleSettings& settings();
void set_settings(GoogleSettings s);

struct GdriveStatus {
  bool configured = false;
  bool connected = false;
  std::optional<std::string> reason;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};

struct DriveFile {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
  std::string added_time;
  bool operator==(const DriveFile&) const = default;
};

struct Callback {
  std::optional<std::string> code, state, error;
};

std::string urlencode(std::string_view text);
std::pair<std::string, std::string> pkce_pair();
// The kept keys of the request line's query, decoded; nothing when the line has fewer than two words.
std::optional<Callback> read_callback(std::string_view request_line);
// (code, state), or the sentence of a callback that carries an error or no code.
util::Result<std::pair<std::string, std::string>> parse_callback(std::string_view request_line);
std::string done_page(std::string_view message, bool ok);
std::string html_escape(std::string_view text);

// The URL opener: hands the authorization URL to the user's browser.
using OpenUrl = std::function<util::Result<void>(const std::string&)>;

util::Result<TokenResponse> exchange(const GoogleSettings& g,
                                     const std::vector<std::pair<std::string, std::string>>& pairs);
util::Result<TokenResponse> access_token(const GoogleSettings& g, const std::string& refresh_token);
util::Result<std::string> authorize(const GoogleSettings& g, const OpenUrl& open_url);
util::Result<void> revoke(const GoogleSettings& g, const std::string& refresh_token);
// The access token for one Drive call, or the sentence to answer.
util::Result<std::string> gdrive_token(const GoogleSettings& g);

GdriveStatus status(const GoogleSettings& g);

std::string drive_error(long status, std::string_view body);
DriveFile to_file(const nlohmann::json& v);
util::Result<std::vector<DriveFile>> list(const GoogleSettings& g, const std::string& token);
util::Result<DriveFile> upload(const GoogleSettings& g, const std::string& token, const std::string& name,
                               std::string_view bytes);
// The cleaned local name of a listed Drive name.
std::string clean_name(std::string_view name);
util::Result<std::string> download(const GoogleSettings& g, const std::string& token,
                                   const std::string& file_id);
util::Result<void> remove(const GoogleSettings& g, const std::string& token, const std::string& file_id);
// Drive names as shown: control characters left out, invalid UTF-8 replaced.
std::string display_name(std::string_view name);
// The multipart body of an upload.
std::string multipart_body(std::string_view boundary, std::string_view name, std::string_view bytes);

}  // namespace gdrive

template <>
struct rec::Describe<gdrive::GdriveStatus> {
  using T = gdrive::GdriveStatus;
  static constexpr std::string_view name = "GdriveStatus";
  static constexpr auto fields =
      rec::fields(rec::field("configured", &T::configured), rec::field("connected", &T::connected),
                  rec::field("reason", &T::reason, rec::skip_none));
};
template <>
struct rec::Describe<gdrive::TokenResponse> {
  using T = gdrive::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields =
      rec::fields(rec::field("access_token", &T::access_token),
                  rec::field("refresh_token", &T::refresh_token), rec::field("expires_in", &T::expires_in));
};
template <>
struct rec::Describe<gdrive::DriveFile> {
  using T = gdrive::DriveFile;
  static constexpr std::string_view name = "DriveFile";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("name", &T::name), rec::field("size", &T::size),
                  rec::field("addedTime", &T::added_time));
};
