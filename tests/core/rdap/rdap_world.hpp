#pragma once
// Two RDAP stand-ins on loopback, each with its own throwaway CA: a bootstrap service that answers
// "/domain/NAME" with a 302 to the registry, and the registry serving RFC 9083 domain objects under
// "/rdap/domain/NAME". Lookups trust both CAs and read a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rdap/lookup.hpp"
#include "support/http_fixture.hpp"
#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"
#include "util/ids.hpp"

namespace rdaptest {

using nlohmann::json;
using testsupport::HttpRoute;
using testsupport::HttpServer;

inline std::chrono::system_clock::time_point at(const std::string& iso) {
  return *util::parse_rfc3339(iso);
}

// A domain object with its expiration, registration, statuses and a registrar entity.
inline json domain_answer(const std::string& expires,
                          const std::string& registrar = "Example Registrar, Inc.",
                          const std::string& registered = "2015-03-01T10:00:00+02:00") {
  json registrar_entity = {
      {"objectClassName", "entity"},
      {"roles", {"registrar"}},
      {"vcardArray",
       {"vcard", {{"version", json::object(), "text", "4.0"}, {"fn", json::object(), "text", registrar}}}}};
  return {{"objectClassName", "domain"},
          {"ldhName", "example.com"},
          {"status", {"client transfer prohibited", "active"}},
          {"entities", {registrar_entity}},
          {"events",
           {{{"eventAction", "registration"}, {"eventDate", registered}},
            {{"eventAction", "expiration"}, {"eventDate", expires}},
            {{"eventAction", "last update of RDAP database"}, {"eventDate", "2026-01-01T00:00:00Z"}}}}};
}

// A registry route for one domain.
inline HttpRoute registry_route(const std::string& domain, std::string body, int status = 200,
                                std::optional<int> times = std::nullopt) {
  HttpRoute r("GET", "/rdap/domain/" + domain, status, {{"Content-Type", "application/rdap+json"}},
              std::move(body));
  r.times = times.value_or(0);
  return r;
}

inline HttpRoute redirect(const std::string& from, const std::string& to) {
  return HttpRoute("GET", from, 302, {{"Location", to}}, "");
}

struct RdapWorld {
  // Every registry domain gets its bootstrap redirect; `bootstrap_extra` routes come first.
  explicit RdapWorld(std::vector<HttpRoute> registry_routes, std::vector<HttpRoute> bootstrap_extra = {})
      : registry(registry_routes), bootstrap(bootstrap_routes(registry_routes, std::move(bootstrap_extra))) {
    testsupport::write_file(dir / "cas.pem", testsupport::read_file(registry.ca_file()) +
                                                 testsupport::read_file(bootstrap.ca_file()));
  }
  ~RdapWorld() { rt.stop(); }

  rdap::LookupSettings settings() {
    rdap::LookupSettings s;
    s.bootstrap = bootstrap.base_url();
    s.ca_file = (dir / "cas.pem").string();
    s.request_timeout = std::chrono::milliseconds(5000);
    s.retry_pause = std::chrono::milliseconds(50);
    s.now = [this] {
      std::lock_guard l(clock_mutex);
      return now;
    };
    return s;
  }
  void set_now(std::chrono::system_clock::time_point t) {
    std::lock_guard l(clock_mutex);
    now = t;
  }

  models::DomainExpiry lookup(const std::string& zone, const std::string& name) {
    return testsupport::run_task(rt, rdap::lookup(settings(), zone, name));
  }
  models::DomainExpiry lookup_with(const rdap::LookupSettings& s, const std::string& zone,
                                   const std::string& name) {
    return testsupport::run_task(rt, rdap::lookup(s, zone, name));
  }

  // The paths the bootstrap and the registry were asked for, in order.
  std::vector<std::string> bootstrap_paths() const { return paths(bootstrap); }
  std::vector<std::string> registry_paths() const { return paths(registry); }

  testsupport::TempDir dir{"bv-rdap"};
  HttpServer registry;
  HttpServer bootstrap;
  util::Runtime rt{2};
  std::mutex clock_mutex;
  std::chrono::system_clock::time_point now = at("2026-03-01T12:00:00Z");

 private:
  std::vector<HttpRoute> bootstrap_routes(const std::vector<HttpRoute>& reg, std::vector<HttpRoute> extra) {
    std::vector<HttpRoute> out = std::move(extra);
    for (const auto& r : reg) {
      const std::string prefix = "/rdap/domain/";
      if (r.path.rfind(prefix, 0) != 0) continue;
      out.push_back(redirect("/domain/" + r.path.substr(prefix.size()), registry.base_url() + r.path));
    }
    return out;
  }
  static std::vector<std::string> paths(const HttpServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(r.path);
    return out;
  }
};

}  // namespace rdaptest
