#pragma once
// One HTTPS exchange over libcurl, for the services that talk to web APIs (Cloudflare now; RDAP,
// Google and Apple's keys can join). It blocks: callers run it on the blocking pool. Peer and host
// name verification are always on, only https is spoken (redirects too, and only when a caller
// allows them) and libcurl's verbose output is never enabled, so header values (tokens) are never
// printed.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace http {

struct Limits {
  std::chrono::milliseconds connect{10000};
  // The whole exchange: connect, send and reading the reply body.
  std::chrono::milliseconds total{30000};
  // The most reply bytes kept; a longer body fails the exchange, an announced one before it is read.
  std::size_t max_body = std::size_t{16} << 20;
  // Redirects followed, each only to https; 0 answers a redirect as it is.
  long max_redirects = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent byte for byte when present
};

struct Response {
  long status = 0;
  std::string body;
  // The final reply's Retry-After header as sent (seconds or an HTTP date), trimmed; none without one.
  std::optional<std::string> retry_after;
};

// Connections, DNS answers and TLS sessions shared by every exchange made through it (the copies of
// one API client share one). Safe for use from several threads at once.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void* share_handle() const;  // the CURLSH*
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct Settings {
  Limits limits;
  std::optional<std::string> ca_file;  // trusted instead of the system store (tests' throwaway CA)
  std::shared_ptr<Pool> pool;          // none: a connection of its own
  std::optional<std::string> user_agent;
};

// Where an exchange failed: before a reply arrived (connect, TLS, time-out, redirects), with a body
// past the cap, while the final reply's body was being read, or because the caller cancelled.
enum class Stage { send, too_large, read, cancelled };

struct Failure {
  Stage stage = Stage::send;
  std::string message;
};

// The exchange with the stage of a failure told apart, for callers whose sentences differ by it.
std::expected<Response, Failure> exchange(const Request& request, const Settings& settings,
                                          const util::CancelFlag* cancel = nullptr);

// Performs the exchange. Fails with libcurl's own description of a transport, TLS or time-out
// failure, with "reply body is larger than N bytes" past the cap, and with "request cancelled"
// once cancel is raised.
util::Result<Response> perform(const Request& request, const Settings& settings,
                               const util::CancelFlag* cancel = nullptr);

// The standard reason phrase of a status ("Bad Gateway"), and the status with it ("502 Bad Gateway").
std::string reason_phrase(long status);
std::string status_text(long status);

}  // namespace http
