/*
 * Runs one blocking HTTPS exchange through libcurl and turns its outcome into a response or a
 * failure tagged with the stage it reached. Each call gets its own easy handle and a state record
 * on the stack, which the body, header and progress callbacks fill while curl_easy_perform runs.
 * The result code is then read together with that record, since the code alone cannot tell an
 * oversized body from other write errors. A pool, when given, lends its share handle so that
 * separate calls reuse connections, DNS answers and TLS sessions under per-kind locks.
 */
#include "http/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace http {

struct Pool::Impl {
  CURLSH* share = nullptr;
  // One lock per kind of shared data, as libcurl asks for.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

// The access argument is ignored, so shared reads take the mutex exclusively too. The array has
// CURL_LOCK_DATA_LAST entries, which makes the kind of data a valid index.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<Pool::Impl*>(userp)->locks[static_cast<std::size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<Pool::Impl*>(userp)->locks[static_cast<std::size_t>(data)].unlock();
}

// State of one exchange, handed to the callbacks as their user pointer. They run inside
// curl_easy_perform on the calling thread, so only the cancel flag, which another thread may
// raise, is atomic.
struct Exchange {
  std::size_t cap = 0;
  bool too_large = false;
  // The status line of the reply whose headers came last, and whether they were complete: a
  // failure after a final (non-redirect) reply's headers happened while its body was read.
  long header_status = 0;
  bool final_headers = false;
  std::optional<std::string> retry_after;  // of the reply whose headers came last
  const util::CancelFlag* cancel = nullptr;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  const std::size_t len = size * n;
  // The body never grows past cap, so the subtraction cannot wrap. With cap 10 and 8 bytes kept, a
  // chunk of 2 fits and a chunk of 3 ends the transfer without being appended.
  if (len > x->cap - x->body.size()) {
    x->too_large = true;
    return 0;  // libcurl stops the transfer
  }
  x->body.append(data, len);
  return len;
}

// libcurl passes one complete header line per call, for interim and redirect replies as well as
// the last one, so a status line starts the record afresh.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  const std::string_view line(data, size * n);
  constexpr std::string_view kRetryAfter = "retry-after:";
  if (line.starts_with("HTTP/")) {
    x->final_headers = false;
    // Without this reset, a Retry-After sent with a redirect would be reported as belonging to the
    // reply that followed it.
    x->retry_after.reset();
    const auto sp = line.find(' ');
    // For "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 give 200; "HTTP/2
    // 200" works the same way.
    x->header_status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends a header block. 200 or 404 counts as final here; 100 and 302 do not.
    x->final_headers = x->header_status >= 200 && (x->header_status < 300 || x->header_status >= 400);
  } else if (line.size() > kRetryAfter.size() &&
             std::ranges::equal(line.substr(0, kRetryAfter.size()), kRetryAfter, [](char a, char b) {
               // Only the received character is lowered, so kRetryAfter has to stay in lower case.
               return std::tolower(static_cast<unsigned char>(a)) == b;
             })) {
    std::string_view value = line.substr(kRetryAfter.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    x->retry_after = std::string(value);
  }
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

// A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which exchange reports as
// cancelled. A null flag means the call cannot be cancelled.
int on_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(userp);
  return x->cancel && x->cancel->load() ? 1 : 0;
}

struct EasyHandle {
  CURL* c = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    // The handle goes first because it still refers to the header list.
    if (c) curl_easy_cleanup(c);
    curl_slist_free_all(headers);
  }
};

}  // namespace

Pool::Pool() : impl_(std::make_unique<Impl>()) {
  impl_->share = curl_share_init();
  if (!impl_->share) return;  // exchanges then simply use connections of their own
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // Impl lives on the heap, so this address stays valid for as long as the pool does.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Pool::~Pool() {
  // This runs before impl_ is destroyed, so the mutexes still exist if libcurl locks them during
  // cleanup.
  if (impl_->share) curl_share_cleanup(impl_->share);
}

void* Pool::share_handle() const {
  return impl_->share;
}

std::expected<Response, Failure> exchange(const Request& request, const Settings& settings,
                                          const util::CancelFlag* cancel) {
  auto failure = [](Stage stage, std::string message) {
    return std::unexpected(Failure{stage, std::move(message)});
  };
  EasyHandle h;
  if (!h.c) return failure(Stage::send, "could not initialize HTTP client");
  for (const auto& line : request.headers) {
    // A failed append returns null and leaves the old list intact, so h.headers is replaced only
    // after the check and the destructor can still free it.
    curl_slist* next = curl_slist_append(h.headers, line.c_str());
    if (!next) return failure(Stage::send, "could not initialize HTTP client");
    h.headers = next;
  }
  Exchange x;
  x.cap = settings.limits.max_body;
  x.cancel = cancel;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.c;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  if (settings.limits.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, settings.limits.max_redirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (settings.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent->c_str());
  // An announced length past the cap is refused before any of the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.limits.max_body));
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.limits.total.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
  if (settings.pool && settings.pool->share_handle())
    curl_easy_setopt(c, CURLOPT_SHARE, settings.pool->share_handle());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  // Progress reporting is off by default, and on_progress would then never be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  if (request.body) {
    // The explicit size lets a body contain zero bytes. libcurl does not copy the data, so request
    // must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  }
  // Setting POSTFIELDS has already selected POST, so a POST with a body needs nothing more.
  // CUSTOMREQUEST changes only the verb: a DELETE without a body goes out as a renamed GET, a PUT
  // with one as a renamed POST.
  if (request.method == "GET")
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  else if (request.method != "POST" || !request.body)
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  const CURLcode rc = curl_easy_perform(c);
  // Tested before the general error because a stop in on_body reaches here as a plain write error.
  // An announced and a discovered excess thus give the same message.
  if (x.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return failure(Stage::too_large,
                   fmt::format("reply body is larger than {} bytes", settings.limits.max_body));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return failure(Stage::cancelled, "request cancelled");
  if (rc != CURLE_OK) {
    // A connection lost after the headers of a 200 is a read failure; a time-out at that same
    // point still counts as send.
    const bool reading = x.final_headers && rc != CURLE_OPERATION_TIMEDOUT;
    return failure(reading ? Stage::read : Stage::send,
                   errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  Response r;
  // An HTTP error status is not a failure here: a 503 comes back as a Response, and callers must
  // check status themselves.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(x.body);
  r.retry_after = std::move(x.retry_after);
  return r;
}

// Drops the stage and keeps only the message.
util::Result<Response> perform(const Request& request, const Settings& settings,
                               const util::CancelFlag* cancel) {
  auto r = exchange(request, settings, cancel);
  if (!r) return util::fail(std::move(r.error().message));
  return std::move(*r);
}

std::string reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

// A status outside the table keeps its number: 418 gives "418 <unknown status code>".
std::string status_text(long status) {
  return std::to_string(status) + " " + reason_phrase(status);
}

}  // namespace http
