#pragma once
// A Cloudflare stand-in on loopback (HTTPS with a throwaway CA, speaking the v4 envelope) and the
// application pieces the Cloudflare commands reach: a store with one "cf-token" credential, its
// secret, the record-zone map and an event log in a temporary folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cloudflare/services.hpp"
#include "support/http_fixture.hpp"
#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"

namespace cftest {

using nlohmann::json;
using testsupport::HttpRoute;
using testsupport::HttpServer;
using testsupport::run_task;

inline const std::string kToken = "cf-test-token-0123";
inline const std::string kApi = "/client/v4";

// A successful envelope around result, with result_info when given.
inline std::string ok_envelope(const json& result, const json& info = nullptr) {
  json e = {{"success", true}, {"errors", json::array()}, {"messages", json::array()}, {"result", result}};
  if (!info.is_null()) e["result_info"] = info;
  return e.dump();
}
inline std::string error_envelope(int code, const std::string& message) {
  return json{{"success", false}, {"errors", {{{"code", code}, {"message", message}}}}, {"result", nullptr}}.dump();
}
// A route under the API base.
inline HttpRoute api(std::string method, std::string path, std::string body, int status = 200,
                     std::optional<std::string> query = std::nullopt, int delay_ms = 0) {
  HttpRoute r;
  r.method = std::move(method);
  r.path = kApi + path;
  r.status = status;
  r.body = std::move(body);
  r.query = std::move(query);
  r.delay_ms = delay_ms;
  return r;
}
inline HttpRoute zone_route(const std::string& id, const std::string& name) {
  return api("GET", "/zones/" + id, ok_envelope({{"id", id}, {"name", name}}));
}

inline util::Endpoints endpoints_for(const HttpServer& s) {
  util::Endpoints e;
  e.cloudflare_api = s.base_url() + kApi;
  e.extra_ca_file = s.ca_file();
  return e;
}

struct World {
  explicit World(std::vector<HttpRoute> routes) : server(std::move(routes)) {
    host = std::make_shared<testsupport::MemoryHost>(rt, dir.path());
    host->endpoints_ = endpoints_for(server);
    store->auths.push_back({"auth-cf", "Cloudflare", "cf-token", "", "", false});
    host->secrets["auth-cf"] = kToken;
    services.log = host;
  }
  ~World() {
    host->drain();
    rt.stop();
  }

  template <class T>
  T run(util::Task<T> t) {
    return run_task(rt, std::move(t));
  }
  cloudflare::CfClient client() const { return cloudflare::CfClient::new_(kToken, host->endpoints_); }

  // Requests the stand-in received, without the API base in front of their paths.
  std::vector<testsupport::HttpRequestRecord> requests() const {
    auto all = server.requests();
    for (auto& r : all)
      if (r.path.rfind(kApi, 0) == 0) r.path = r.path.substr(kApi.size());
    return all;
  }
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
  // Every event written so far (waits for the event tasks first).
  std::vector<json> events() {
    host->drain();
    std::vector<json> out;
    if (!std::filesystem::exists(dir.path() / "logs")) return out;
    for (auto& f : std::filesystem::directory_iterator(dir.path() / "logs")) {
      std::istringstream in(testsupport::read_file(f.path()));
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }

  testsupport::TempDir dir{"bv-cf"};
  HttpServer server;
  util::Runtime rt{2};
  std::shared_ptr<testsupport::MemoryHost> host;
  util::AsyncMutex store_lock;
  std::shared_ptr<Store> store = std::make_shared<Store>();
  cloudflare::RecordZones zones;
  cloudflare::AccountCache accounts;
  cloudflare::Services services{store_lock, store, zones, accounts, nullptr};
};

// A call against a stand-in that froze: it ends (the wait is a hang guard, far above the client's own
// limit) with the client's time-out, and the stand-in is thawed after. libcurl names the stage the
// limit ran out in: the TLS handshake ("SSL connection timeout") when the frozen server had not taken
// the connection yet, the reply ("Operation timed out") after.
template <class T>
void expect_ends_at_the_limit(World& w, std::future<util::Result<T>>& f) {
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = f.get();
  w.server.thaw();
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::regex_search(r.error().message, std::regex("time(d)? ?out", std::regex::icase)))
      << r.error().message;
}

}  // namespace cftest
