#include "support/http_fixture.hpp"
#include "support/paths.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

HttpServer::HttpServer(std::vector<HttpRoute> routes, bool tls) : tls_(tls) {
  nlohmann::json table = nlohmann::json::array();
  for (const auto& r : routes)
    table.push_back({{"method", r.method},
                     {"path", r.path},
                     {"status", r.status},
                     {"headers", r.headers},
                     {"body", r.body},
                     {"chunked", r.chunked}});
  write_file(dir_ / "routes.json", table.dump());
  write_file(dir_ / "requests.jsonl", "");
  if (tls) ca_ = make_test_ca(dir_ / "ca");
  for (int attempt = 0; attempt < 5 && !proc_; ++attempt) {
    port_ = free_port();
    std::vector<std::string> argv = {
        "/usr/bin/python3", source_dir() + "/tests/support/http_stub.py",
        std::to_string(port_), (dir_ / "routes.json").string(), (dir_ / "requests.jsonl").string()};
    if (tls) {
      argv.push_back(ca_.server_cert.string());
      argv.push_back(ca_.server_key.string());
    }
    auto p = std::make_unique<PeerProcess>(argv);
    if (wait_for_port(port_, std::chrono::seconds(15)) && p->running()) proc_ = std::move(p);
  }
  if (!proc_) throw std::runtime_error("http_stub.py did not start");
}

HttpServer::~HttpServer() = default;

std::string HttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequestRecord> HttpServer::requests() const {
  std::vector<HttpRequestRecord> out;
  std::istringstream in(read_file(dir_ / "requests.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    HttpRequestRecord r{j["method"], j["path"], j["query"], j["body"], {}};
    for (auto& [k, v] : j["headers"].items()) r.headers[k] = v.get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace testsupport
