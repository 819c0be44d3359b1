/*
 * Tests the mail settings of a connect request against the server. If the request names a user but
 * brings no password, the stored one is used, provided the stored integration has the same host,
 * port and user.
 */
#include <optional>
#include <string>
#include <utility>

#include "mail/mail.hpp"
#include "mail/services.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace mail {

namespace {

constexpr std::string_view kSeededMailId = "int-mail";

// The mail server a stored password was given for.
bool same_mail_target(const MailConfig& a, const MailConfig& b) {
  // The host is compared trimmed, as build_transport trims it too; the user must match exactly.
  return util::trim_ascii_ws(a.host) == util::trim_ascii_ws(b.host) && a.port == b.port && a.user == b.user;
}

}  // namespace

util::Task<util::Result<void>> verify_integration(Services s, models::ConnectRequest req) {
  const auto settings = MailConfig::from_map(req.config);
  std::optional<std::string> password = req.secret;
  if (!password && !util::trim_ascii_ws(settings.user).empty()) {
    auto stored_secret = co_await util::blocking([] { return vault::get_secret(kSeededMailId); });
    if (stored_secret) {
      std::optional<std::map<std::string, std::string>> stored;
      {
        auto g = co_await s.store_lock.lock();
        for (const auto& i : s.store->integrations)
          if (i.kind == "mail") {
            stored = i.config;
            break;
          }
      }
      // Keeps a stored password from going to another server: changing only port 587 to 465
      // already asks for it again.
      if (!stored || !same_mail_target(MailConfig::from_map(*stored), settings))
        co_return util::fail(std::string(models::kReenterPassword));
      password = std::move(*stored_secret);
    }
  }
  co_return co_await verify_connection(settings, std::move(password), s.endpoints, kCheckLimit);
}

}  // namespace mail
