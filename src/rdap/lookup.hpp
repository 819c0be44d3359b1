#pragma once
// The registration-expiry lookup of one zone's domain over RDAP: a query through a bootstrap
// service that redirects to the registry, one retry of a failed query, the registrable parent for a
// subdomain the registry does not know, and the reading of the answer into a DomainExpiry. A
// lookup never fails: every problem becomes the record's `error`.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"
#include "models/domain_expiry.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace rdap {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The largest answer body read, in bytes.
inline constexpr std::size_t kMaxBody = std::size_t{1} << 20;
inline constexpr long kMaxRedirects = 10;

struct LookupSettings {
  std::string bootstrap;  // without a trailing slash
  std::chrono::milliseconds request_timeout{15000};
  std::chrono::steady_clock::duration retry_pause = std::chrono::seconds(2);
  std::optional<std::string> ca_file;
  Clock now = [] { return std::chrono::system_clock::now(); };

  static LookupSettings from(const util::Endpoints& endpoints);
};

// The HTTP settings of one lookup: the time limit, at most 10 redirects (https only), the cap on
// the body and the User-Agent "brevane/" with the version.
http::Settings client(const LookupSettings& settings);

// True for a host name of letters, digits and hyphens in dot-separated labels (1 to 63 characters,
// no hyphen at either end, at most 253 in all; one trailing dot allowed). Only such a name goes
// into a query's URL.
bool is_ldh_name(std::string_view name);

// One query for name: the body of a 2xx answer (UTF-8 decoded lossily), or the failure sentence.
util::Task<util::Result<std::string>> fetch_once(const LookupSettings& settings, const http::Settings& http,
                                                 std::string name);

// The DomainExpiry of an answer body for domain and zone evaluated at now.
models::DomainExpiry parse_rdap(std::string_view body, const std::string& domain, const std::string& zone_id,
                                std::chrono::system_clock::time_point now);

models::DomainExpiry failed(const std::string& domain, const std::string& zone_id,
                            std::chrono::system_clock::time_point now, std::string message);

// The eventDate text of the first event whose eventAction equals action (ASCII case folded).
std::optional<std::string> event_date(const nlohmann::json& answer, std::string_view action);

// The trimmed "fn" of the first registrar entity, looking one level into nested entities.
std::optional<std::string> registrar_name(const nlohmann::json& entities, bool descend);

// The registrable parent of a subdomain, or none for a name that is itself registrable.
std::optional<std::string> registrable(std::string_view name);

// Whole days from now to then, truncated toward zero.
std::int64_t days_between(std::chrono::system_clock::time_point now,
                          std::chrono::system_clock::time_point then);

// The lookup of one zone: at most two queries.
util::Task<models::DomainExpiry> lookup(const LookupSettings& settings, std::string zone_id,
                                        std::string name);

}  // namespace rdap
