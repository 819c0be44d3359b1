#pragma once
// A local HTTP(S) server standing in for REST APIs: a route table of method + path -> status,
// headers and body, and a record of every request received. HTTPS uses a throwaway CA.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace testsupport {

struct HttpRoute {
  HttpRoute() = default;
  // The positional form existing tables use: {method, path, status, headers, body, chunked}.
  HttpRoute(std::string m, std::string p, int s = 200, std::map<std::string, std::string> h = {},
            std::string b = {}, bool c = false)
      : method(std::move(m)),
        path(std::move(p)),
        status(s),
        headers(std::move(h)),
        body(std::move(b)),
        chunked(c) {}
  std::string method = "GET";
  std::string path;  // exact, without the query string
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  bool chunked = false;              // send the body chunked, without Content-Length
  std::optional<std::string> query;  // when set, the raw query must match exactly too
  int delay_ms = 0;                  // waited before answering
  int times = 0;                     // answers only its first this many matches; 0: every one
  // "close" or "reset": announces the whole body, sends its first half, then drops the connection
  // (shut without TLS close_notify, or aborted with a TCP reset).
  std::string cut;
  // "chunked", "length" or "close": the body is followed by more bytes without end (see
  // http_stub.py), to be sent in chunks, after an announced length of 1 TiB, or with no length.
  std::string endless;
};

struct HttpRequestRecord {
  std::string method, path, query, body;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string raw_body;                        // the body bytes exactly as received
  int active = 0;  // requests being answered when this one arrived, itself included
};

class HttpServer {
 public:
  explicit HttpServer(std::vector<HttpRoute> routes, bool tls = true);
  ~HttpServer();
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http://), without a trailing slash.
  std::string base_url() const;
  std::string ca_file() const { return ca_.ca_cert.string(); }
  std::vector<HttpRequestRecord> requests() const;
  // Replaces the route table; requests from then on see the new one (and fresh "times" counts).
  void set_routes(const std::vector<HttpRoute>& routes);
  // Stops (SIGSTOP) and resumes (SIGCONT) the server process: a peer that accepts nothing more
  // and answers nothing. Thaw before the server goes away.
  void freeze();
  void thaw();

 private:
  TempDir dir_{"bv-http"};
  TestCa ca_;
  bool tls_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> proc_;
};

}  // namespace testsupport
