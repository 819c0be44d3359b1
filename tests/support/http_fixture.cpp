/*
 * Runs a Python stub web server as a child process and exchanges data with it through files in a
 * temporary folder. Routes go out as a JSON table that can be replaced while the stub runs, and
 * received requests come back as one JSON object per line. The constructor writes both files
 * before it starts the stub, and returns only once that process itself holds the port.
 */
#include "support/http_fixture.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/paths.hpp"

namespace testsupport {

namespace {
// Collects six bits per character and emits a byte whenever eight are available; bits is the
// surplus beyond one byte, hence the start at -8. Decoding stops at the first character outside
// the alphabet, padding included. "TWE=": T and W give val 1238 and bits 4, so 1238 >> 4 = 77,
// 'M'; E then yields 'a', and '=' ends the loop.
std::string base64_decode(const std::string& in) {
  std::string out;
  int val = 0, bits = -8;
  for (unsigned char c : in) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      break;
    val = (val << 6) + d;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}
}  // namespace

void HttpServer::freeze() {
  ::kill(proc_->pid(), SIGSTOP);
}
// A stopped process leaves SIGTERM pending, so without a thaw the PeerProcess destructor polls for
// about two seconds before it resorts to SIGKILL.
void HttpServer::thaw() {
  ::kill(proc_->pid(), SIGCONT);
}

void HttpServer::set_routes(const std::vector<HttpRoute>& routes) {
  nlohmann::json table = nlohmann::json::array();
  for (const auto& r : routes)
    table.push_back({{"method", r.method},
                     {"path", r.path},
                     {"status", r.status},
                     {"headers", r.headers},
                     {"body", r.body},
                     {"chunked", r.chunked},
                     {"query", r.query ? nlohmann::json(*r.query) : nlohmann::json()},
                     {"delay_ms", r.delay_ms},
                     {"times", r.times},
                     {"cut", r.cut},
                     {"endless", r.endless}});
  // Whole or not at all: the stub reads the table again when the file changes.
  write_file(dir_ / "routes.json.new", table.dump());
  std::filesystem::rename(dir_ / "routes.json.new", dir_ / "routes.json");
}

HttpServer::HttpServer(std::vector<HttpRoute> routes, bool tls) : tls_(tls) {
  set_routes(routes);
  // Lets requests() read an empty record before the first request arrives.
  write_file(dir_ / "requests.jsonl", "");
  if (tls) ca_ = make_test_ca(dir_ / "ca");
  for (int attempt = 0; attempt < 5 && !proc_; ++attempt) {
    port_ = free_port();
    std::vector<std::string> argv = {"/usr/bin/python3", source_dir() + "/tests/support/http_stub.py",
                                     std::to_string(port_), (dir_ / "routes.json").string(),
                                     (dir_ / "requests.jsonl").string()};
    if (tls) {
      argv.push_back(ca_.server_cert.string());
      argv.push_back(ca_.server_key.string());
    }
    auto p = std::make_unique<PeerProcess>(argv);
    // A stub that lost its port to another process is destroyed at the end of this pass, and the
    // next pass picks a new port.
    if (wait_for_own_port(*p, port_, std::chrono::seconds(15))) proc_ = std::move(p);
  }
  if (!proc_) throw std::runtime_error("http_stub.py did not start");
}

// Members go in reverse order of declaration, so proc_ stops the stub before dir_ is destroyed.
HttpServer::~HttpServer() = default;

std::string HttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Reads the whole file again on each call, so the result is a snapshot; a line that is not valid
// JSON throws.
std::vector<HttpRequestRecord> HttpServer::requests() const {
  std::vector<HttpRequestRecord> out;
  std::istringstream in(read_file(dir_ / "requests.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    HttpRequestRecord r{j["method"], j["path"], j["query"], j["body"], {}, {}, 0};
    for (auto& [k, v] : j["headers"].items()) r.headers[k] = v.get<std::string>();
    r.raw_body = base64_decode(j.value("raw", std::string()));
    r.active = j.value("active", 0);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace testsupport
