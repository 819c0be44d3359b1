/*
 * Posts a summary of this installation (organization contact details, server and authentication
 * counts, app version) as JSON to the configured service. One pass copies what it needs from the
 * store under its lock, releases the lock, fetches or creates the bearer token in the vault, then
 * sends a single request. The caller gets no result: failures of the token or the request are only
 * logged.
 */
#include "organization_cloud/organization_cloud.hpp"

#include "http/http.hpp"
#include "models/unicode_text.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"
#include "util/records.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace organization_cloud {
namespace {

struct OrganizationSummary {
  std::string name, contact_email, website, phone;
};
struct UsageSummary {
  std::uint32_t server_count = 0;
  std::uint32_t authentication_count = 0;
};
struct SyncRequest {
  std::string install_id;
  OrganizationSummary organization;
  UsageSummary usage;
  std::string app_version;
};

}  // namespace
}  // namespace organization_cloud

// Specializations of rec::Describe cannot be declared inside organization_cloud, so that namespace
// is closed above and reopened below. The quoted names are the JSON keys, so contact_email is sent
// as "contactEmail"; changing one changes the request body.
template <>
struct rec::Describe<organization_cloud::OrganizationSummary> {
  using T = organization_cloud::OrganizationSummary;
  static constexpr std::string_view name = "OrganizationSummary";
  static constexpr auto fields =
      rec::fields(rec::field("name", &T::name), rec::field("contactEmail", &T::contact_email),
                  rec::field("website", &T::website), rec::field("phone", &T::phone));
};
template <>
struct rec::Describe<organization_cloud::UsageSummary> {
  using T = organization_cloud::UsageSummary;
  static constexpr std::string_view name = "UsageSummary";
  static constexpr auto fields = rec::fields(rec::field("serverCount", &T::server_count),
                                             rec::field("authenticationCount", &T::authentication_count));
};
template <>
struct rec::Describe<organization_cloud::SyncRequest> {
  using T = organization_cloud::SyncRequest;
  static constexpr std::string_view name = "SyncRequest";
  static constexpr auto fields =
      rec::fields(rec::field("installId", &T::install_id), rec::field("organization", &T::organization),
                  rec::field("usage", &T::usage), rec::field("appVersion", &T::app_version));
};

namespace organization_cloud {

util::Result<std::string> install_token(const std::string& install_id) {
  const std::string key = "organization-cloud." + install_id;
  auto got = vault::get_secret(key);
  if (got) return got;
  // Only a missing secret leads to a new token. Any other read error stops here, so a vault that
  // cannot be read for now does not get its existing token overwritten.
  if (!vault::is_missing_secret(got.error()))
    return util::fail("could not read organization sync key: " + got.error().message);
  unsigned char raw[32];
  util::random_bytes(raw, sizeof raw);
  std::string token = util::base64_encode(raw, sizeof raw, util::Base64::url);
  // Stored before it is returned, so a token that could not be kept is never sent.
  if (auto set = vault::set_secret(key, token); !set)
    return util::fail("could not store organization sync key: " + set.error().message);
  return token;
}

util::Task<void> sync_once(Env env) {
  // A core started without the maker's service (the test hosts) reports nothing.
  if (env.endpoints.maker_service.empty()) co_return;
  SyncRequest req;
  {
    // The guard lives to the end of this block, and req takes copies, so neither the vault nor the
    // network is waited on with the store locked.
    auto g = co_await env.store_lock->lock();
    Store& s = *env.store;
    if (s.users.empty() || models::trim_unicode_ws(s.org.name).empty() || s.writes_blocked) co_return;
    if (s.install_id.empty()) {
      std::string id;
      // Dropping the hyphens turns a standard 36-character UUID into 32 characters, within the
      // limit of 64 checked below.
      for (char c : util::new_uuid())
        if (c != '-') id.push_back(c);
      s.install_id = id;
      if (!s.save()) co_return;
    }
    req.install_id = s.install_id;
    req.organization = {s.org.name, s.org.contact_email, s.org.website, s.org.phone};
    req.usage = {static_cast<std::uint32_t>(s.servers.size()), static_cast<std::uint32_t>(s.auths.size())};
  }
  req.install_id = util::trim_ascii_ws(req.install_id);
  req.app_version = kAppVersion;
  // This only logs and does not leave the coroutine, so a caller that must stop needs its own
  // co_return.
  auto fail = [&](std::string why) { env.log_deferred(std::move(why)); };
  if (req.install_id.empty() || req.install_id.size() > 64) {
    fail("organization sync needs a persisted install identifier");
    co_return;
  }
  const std::string id = req.install_id;
  // Capturing by reference works because id sits in the coroutine frame, which stays alive while
  // this waits.
  auto token = co_await util::blocking([&] { return install_token(id); });
  if (!token) {
    fail(token.error().message);
    co_return;
  }
  http::Request r;
  r.method = "POST";
  r.url = env.endpoints.maker_service + "/api/organization";
  r.headers = {"Content-Type: application/json", "Authorization: Bearer " + *token};
  r.body = rec::to_compact(req);
  http::Settings hs;
  hs.limits.connect = std::chrono::milliseconds(12000);
  hs.limits.total = std::chrono::milliseconds(12000);
  hs.limits.max_body = std::size_t{1} << 20;
  hs.ca_file = env.endpoints.extra_ca_file;
  auto answer = co_await util::blocking_cancellable(
      [&](const util::CancelFlag& c) { return http::perform(r, hs, &c); });
  if (!answer) {
    fail("could not reach organization sync: " + answer.error().message);
    co_return;
  }
  // Any status outside 200 to 299 is logged, so a 304 counts as a failure too; the answer's body
  // is not read.
  if (answer->status < 200 || answer->status > 299)
    fail("organization sync returned HTTP " + http::status_text(answer->status));
}

}  // namespace organization_cloud
