/*
 * Signs a user in to Google through the browser and works on Drive files over blocking HTTPS
 * requests. authorize listens on a loopback port, opens the consent page, waits for the redirect
 * that carries its state and trades the code for a refresh token, which it returns to the caller
 * without storing it. gdrive_token reads the stored refresh token from the vault and exchanges it
 * for an access token, which list, upload, download and remove take as a parameter. All HTTP
 * traffic to Google goes through request, which fails only on transport errors; its callers judge
 * the HTTP status.
 */
#include "gdrive/gdrive.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "http/http.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace gdrive {
namespace {

// n counts random bytes, not characters: 24 bytes become 32 characters. The URL alphabet has no
// '+' or '/'.
std::string random_b64url(std::size_t n) {
  std::vector<unsigned char> b(n);
  util::random_bytes(b.data(), n);
  return util::base64_encode(b.data(), n, util::Base64::url);
}

// Any HTTP status, 404 or 500 included, is an Answer.
struct Answer {
  long status = 0;
  std::string body;
};

// curl may call this many times for one body, so it appends. Returning anything but the full byte
// count would make curl abort the transfer.
std::size_t on_body(char* p, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// One blocking HTTPS request. The peer and its host name are always verified.
util::Result<Answer> request(const GoogleSettings& g, const std::string& method, const std::string& url,
                             const std::vector<std::string>& headers, const std::string* body,
                             long timeout_s) {
  CURL* c = curl_easy_init();
  if (!c) return util::fail("could not start the HTTP client");
  Answer a;
  // curl keeps only the pointer to this list, so it is freed after the transfer, not before.
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Any other scheme, plain http included, makes the transfer fail, so tokens and secrets aren't
  // sent unencrypted.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect comes back as its 3xx status, which the callers treat as a failure.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                   std::min<long>(30L, static_cast<long>(g.drive_stall_limit.count())));
  // A timeout_s of 0 sets no limit on the whole transfer. The Drive calls use that, since a large
  // file may rightly take long; the stall rule below then ends a dead connection.
  if (timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
  // The transfer is given up when it stays below 1 byte per second for drive_stall_limit seconds.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(g.drive_stall_limit.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Changes which authorities are accepted, while the peer and host name checks above stay on.
  if (g.extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, g.extra_ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl does not copy this buffer, so body has to outlive the transfer. The explicit size below
    // is what lets file bytes containing zeros go out whole; without it curl would measure the
    // data with strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body ? body->data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
  } else if (method != "GET") {
    // Used for DELETE. A body passed with a method other than POST is not sent.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return util::fail(curl_easy_strerror(rc));
  return a;
}

std::string bearer(const std::string& token) {
  return "Authorization: Bearer " + token;
}

// For answers whose body is JSON. The status is checked first, so an error body goes to
// drive_error and is never taken for a result.
util::Result<nlohmann::json> drive_json(const Answer& a) {
  if (a.status < 200 || a.status > 299) return util::fail(drive_error(a.status, a.body));
  auto v = rec::parse_value(a.body);
  if (!v) return util::fail("Drive's answer could not be read", v.error().message);
  return v;
}

// Keys and values are both encoded, so an '&' or '=' inside a secret can't split a pair.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += urlencode(k) + "=" + urlencode(v);
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a space before the escapes are decoded, so an escaped plus survives: "a%2Bb+c" gives
// "a+b c". UTF-8 is repaired only at the end, because one character may be spread over several
// escapes.
std::string decode_value(std::string_view v) {
  std::string plus(v);
  for (auto& ch : plus)
    if (ch == '+') ch = ' ';
  std::string out;
  for (std::size_t i = 0; i < plus.size(); ++i) {
    // Both digits must lie inside the text: in "%41" i is 0 and 2 < 3 holds. A '%' without two hex
    // digits after it is kept as it stands, so "50%" stays "50%".
    if (plus[i] == '%' && i + 2 < plus.size()) {
      const int hi = hex_digit(plus[i + 1]), lo = hex_digit(plus[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus[i]);
  }
  return util::lossy_utf8(out);
}

// The results are views into line, so the caller's text must outlive them. Runs of white space
// yield no empty words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

void send_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away: nothing to do about it
    done += static_cast<std::size_t>(n);
  }
}

// The first request line, up to and including its line feed; at most 8 KiB.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buf[8192];
  while (line.size() < sizeof buf) {
    // Peeks first and then takes only the bytes up to the line feed, so the headers stay in the
    // socket. The size shrinks by what is already held, which caps the line at 8192 bytes; a line
    // that reaches the cap is returned without its line feed. A close, an error or the receive
    // time-out gives nullopt.
    const ssize_t n = ::recv(fd, buf, sizeof buf - line.size(), MSG_PEEK);
    if (n <= 0) return std::nullopt;
    const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - buf + 1) : static_cast<std::size_t>(n);
    const ssize_t got = ::recv(fd, buf, take, 0);
    if (got <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(got));
    if (nl) return line;
  }
  return line;
}

// Closes its descriptor at the end of the scope, which covers the early returns and the continue
// statements in authorize. A copy would close the same descriptor again, so it is used only as a
// local.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex settings_lock;
GoogleSettings& current_settings() {
  static GoogleSettings s;
  return s;
}

}  // namespace

const GoogleSettings& settings() {
  std::lock_guard lk(settings_lock);
  return current_settings();
}
void set_settings(GoogleSettings s) {
  std::lock_guard lk(settings_lock);
  current_settings() = std::move(s);
}

std::string urlencode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The range check keeps bytes above 0x7F out whatever the locale says, so UTF-8 text is
    // escaped byte by byte: "é" becomes "%C3%A9".
    if (std::isalnum(c) && c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Returns the verifier and then its challenge. authorize puts the challenge in the browser URL and
// holds the verifier back until the token exchange, so a code seen by someone else can't be
// redeemed without it.
std::pair<std::string, std::string> pkce_pair() {
  std::string verifier = random_b64url(64);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The hash covers the verifier's text, not the 64 random bytes behind it, because the server
  // hashes the text it receives.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return {verifier, util::base64_encode(digest, sizeof digest, util::Base64::url)};
}

// Takes a line such as "GET /?code=abc&state=xyz HTTP/1.1" and reads the second word. nullopt
// means there was no second word; a target without a query gives a Callback with its fields unset.
std::optional<Callback> read_callback(std::string_view request_line) {
  auto w = words(request_line);
  if (w.size() < 2) return std::nullopt;
  const std::string_view target = w[1];
  const std::size_t q = target.find('?');
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  Callback cb;
  std::size_t at = 0;
  // Pieces without '=' and unknown keys are passed over, and when a key is repeated its last value
  // wins. Keys are compared undecoded. After a trailing '&' one empty piece is read and the loop
  // ends.
  while (at <= query.size() && !query.empty()) {
    const std::size_t amp = query.find('&', at);
    const std::string_view piece =
        query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      std::string value = decode_value(piece.substr(eq + 1));
      if (key == "code")
        cb.code = std::move(value);
      else if (key == "state")
        cb.state = std::move(value);
      else if (key == "error")
        cb.error = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return cb;
}

util::Result<std::pair<std::string, std::string>> parse_callback(std::string_view request_line) {
  auto cb = read_callback(request_line);
  if (!cb) return util::fail("the browser sent a request we could not read");
  // An error parameter is looked at before the code, so a refusal is reported as such and not as a
  // missing code. On success the pair is the code, then the state.
  if (cb->error) {
    if (*cb->error == "access_denied") return util::fail("you declined the Google sign-in");
    return util::fail("Google refused the sign-in: " + *cb->error);
  }
  if (!cb->code || !cb->state) return util::fail("Google's answer carried no authorization code");
  return std::pair{*cb->code, *cb->state};
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string done_page(std::string_view message, bool ok) {
  // Every value shown is escaped: the message may carry Google's "error" parameter verbatim.
  const std::string body = fmt::format(
      "<!doctype html><meta charset=utf-8><title>Brevane</title>"
      "<body style=\"font-family:-apple-system,system-ui,sans-serif;background:#0a0d11;color:#e7ebf0;"
      "display:flex;align-items:center;justify-content:center;min-height:100vh;margin:0\">"
      "<div style=\"max-width:30rem;padding:2rem;text-align:center\">"
      "<div style=\"width:9px;height:9px;border-radius:50%;background:{};margin:0 auto 1rem\"></div>"
      "<h1 style=\"font-size:1.1rem;font-weight:600;margin:0 0 0.5rem\">{}</h1>"
      "<p style=\"color:#8b97a6;font-size:0.9rem\">You can close this tab and go back to "
      "Brevane.</p></div></body>",
      ok ? "#0a7d55" : "#b23b2e", html_escape(message));
  // The status is 200 for failures too, since the page is only there to be read. The length counts
  // bytes, which is what Content-Length needs for non-ASCII text.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      body.size(), body);
}

// Serves both grants: authorize sends an authorization code, access_token a refresh token. Only
// pairs differs.
util::Result<TokenResponse> exchange(const GoogleSettings& g,
                                     const std::vector<std::pair<std::string, std::string>>& pairs) {
  const std::string body = form(pairs);
  auto a = request(g, "POST", g.token_base + "/token", {"content-type: application/x-www-form-urlencoded"},
                   &body, static_cast<long>(g.token_limit.count()));
  if (!a) return util::fail("could not reach Google to exchange the sign-in", a.error().message);
  if (a->status < 200 || a->status > 299) {
    // The detail falls back in steps: Google's error_description, then its error code, then the
    // bare HTTP status when the body isn't a JSON object with either as a string.
    std::string detail = fmt::format("HTTP {} {}", a->status, http::reason_phrase(a->status));
    if (auto v = rec::parse_value(a->body); v && v->is_object()) {
      if (v->contains("error_description") && (*v)["error_description"].is_string())
        detail = (*v)["error_description"].get<std::string>();
      else if (v->contains("error") && (*v)["error"].is_string())
        detail = (*v)["error"].get<std::string>();
    }
    return util::fail("Google refused the token exchange: " + detail);
  }
  auto t = rec::from_text<TokenResponse>(a->body);
  if (!t) return util::fail("Google's token answer could not be read", t.error().message);
  return t;
}

util::Result<TokenResponse> access_token(const GoogleSettings& g, const std::string& refresh_token) {
  return exchange(g, {{"client_id", g.client_id},
                      {"client_secret", g.client_secret},
                      {"refresh_token", refresh_token},
                      {"grant_type", "refresh_token"}});
}

// A missing refresh token is reported before missing client settings. Each call makes a fresh
// exchange over the network; no access token is kept between calls.
util::Result<std::string> gdrive_token(const GoogleSettings& g) {
  auto stored = vault::get_secret(kRefreshEntry);
  if (!stored) return util::fail(std::string(kNotConnected));
  if (!g.configured()) return util::fail(std::string(kNotConfigured));
  auto t = access_token(g, *stored);
  if (!t) return util::fail(std::move(t).error());
  return t->access_token;
}

// The two flags are independent, and connected only says that the vault yields a refresh token.
// Google isn't asked whether it still accepts it.
GdriveStatus status(const GoogleSettings& g) {
  GdriveStatus s;
  s.configured = g.configured();
  if (!s.configured) s.reason = std::string(kNotConfigured);
  s.connected = vault::get_secret(kRefreshEntry).has_value();
  return s;
}

util::Result<std::string> authorize(const GoogleSettings& g, const OpenUrl& open_url) {
  if (!g.configured()) return util::fail(std::string(kNotConfigured));
  Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one. Binding to
  // the loopback address keeps other machines from connecting.
  addr.sin_port = 0;
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.fd, 8) != 0)
    return util::fail("could not open a local port for the Google redirect", util::os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return util::fail(util::os_error_text(errno));
  // The listener has to exist before this, since its port is part of the address. The same string
  // is used again in the token exchange, where Google requires it to match the one in the browser
  // URL.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const auto [verifier, challenge] = pkce_pair();
  // Ties the redirect to this sign-in: the loop below accepts only a request that returns this
  // value.
  const std::string state = random_b64url(24);
  // access_type=offline asks for a refresh token, and prompt=consent makes Google ask again, since
  // a repeated sign-in may otherwise come back without one.
  const std::string url =
      g.auth_base + "/o/oauth2/v2/auth?client_id=" + urlencode(g.client_id) +
      "&redirect_uri=" + urlencode(redirect) + "&response_type=code&scope=" + urlencode(g.scope) +
      "&code_challenge=" + urlencode(challenge) + "&code_challenge_method=S256&state=" + urlencode(state) +
      "&access_type=offline&prompt=consent";
  if (auto opened = open_url(url); !opened)
    return util::fail("could not open your browser: " + opened.error().message);

  // One deadline spans the whole wait, so stray requests don't extend it.
  const auto deadline = std::chrono::steady_clock::now() + g.sign_in_limit;
  std::string code;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Besides ending the wait, this keeps a negative value from poll, which would take it as "wait
    // for ever".
    if (left.count() <= 0) return util::fail("the Google sign-in was not finished in time");
    pollfd p{listener.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return util::fail("the Google sign-in was not finished in time");
    Fd conn{::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
    if (conn.fd < 0) return util::fail("the Google redirect never arrived", util::os_error_text(errno));
    // Bounds each receive on this connection, so a client that connects and sends nothing can't
    // hold up the loop past the limit.
    timeval tv{static_cast<time_t>(g.read_limit.count()), 0};
    (void)::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto line = read_line(conn.fd);
    // A connection that closes, stalls or sends a blank line is dropped, and the wait goes on for
    // the real redirect.
    if (!line || util::trim_ascii_ws(*line).empty()) continue;
    auto w = words(*line);
    // Browsers ask for an icon on their own; answering it here keeps that request from being taken
    // for the outcome.
    if (w.size() >= 2 && w[1].starts_with("/favicon")) {
      send_all(conn.fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      continue;
    }
    // Only the request that carries the state we sent is the outcome; anything else that reaches
    // the port (another page, a guess) is turned away and the wait goes on.
    auto cb = read_callback(*line);
    if (!cb || !cb->state || *cb->state != state) {
      send_all(conn.fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      continue;
    }
    // The state already matches, so a failure here is Google's real answer and ends the sign-in.
    // The browser shows the same message the caller gets.
    auto parsed = parse_callback(*line);
    if (!parsed) {
      send_all(conn.fd, done_page(parsed.error().message, false));
      return util::fail(std::move(parsed).error());
    }
    send_all(conn.fd, done_page("Brevane is connected to Google Drive.", true));
    code = parsed->first;
    break;
  }
  // The verifier goes out here for the first time, so Google can hash it and compare it with the
  // challenge from the browser URL.
  auto t = exchange(g, {{"client_id", g.client_id},
                        {"client_secret", g.client_secret},
                        {"code", code},
                        {"code_verifier", verifier},
                        {"grant_type", "authorization_code"},
                        {"redirect_uri", redirect}});
  if (!t) return util::fail(std::move(t).error());
  // An access token alone would soon expire and leave nothing to renew it with, so a missing
  // refresh token counts as a failure.
  if (!t->refresh_token)
    return util::fail("Google did not return a refresh token \u2014 revoke the app at " + g.permissions_page +
                      " and connect again");
  return *t->refresh_token;
}

util::Result<void> revoke(const GoogleSettings& g, const std::string& refresh_token) {
  const std::string body = "token=" + urlencode(refresh_token);
  auto a = request(g, "POST", g.token_base + "/revoke", {"content-type: application/x-www-form-urlencoded"},
                   &body, static_cast<long>(g.token_limit.count()));
  if (!a) return util::fail("could not reach Google to revoke access", a.error().message);
  // 400 counts as done as well: Google gives it for a token that is already invalid, and then
  // there is nothing left to revoke.
  if ((a->status >= 200 && a->status <= 299) || a->status == 400) return {};
  return util::fail(fmt::format("Google refused to revoke the token: HTTP {} {}", a->status,
                                http::reason_phrase(a->status)));
}

// Turns a failed Drive answer into one sentence for the user. A body that isn't JSON, or has no
// text at error.message, leaves only the status to report.
std::string drive_error(long status, std::string_view body) {
  std::optional<std::string> message;
  if (auto v = rec::parse_value(body); v && v->is_object() && v->contains("error")) {
    const auto& e = (*v)["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string())
      message = e["message"].get<std::string>();
  }
  // Checked before the message, because reconnecting is the remedy for a 401 whatever the body
  // says.
  if (status == 401) return "Google rejected the connection \u2014 reconnect Drive in Integrations.";
  if (!message) return "Google Drive answered HTTP " + std::to_string(status);
  if (status == 403 &&
      (message->find("storage") != std::string::npos || message->find("quota") != std::string::npos))
    return "Google Drive refused the upload: " + *message;
  return "Google Drive: " + *message;
}

// Drops control characters so that a file name from Drive can't carry line breaks or terminal
// escapes into what is shown. The text is repaired first, so the loop below steps over whole
// characters.
std::string display_name(std::string_view name) {
  std::string out;
  const std::string text = util::lossy_utf8(name);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = util::utf8_step(text, i).length;
    const auto c = static_cast<unsigned char>(text[i]);
    // The C1 controls are two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F. 0xC2 0xA0, the no-break
    // space, is the first one kept.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;  // U+0080..U+009F
    if (!(n == 1 && (c < 0x20 || c == 0x7f)) && !c1) out.append(text, i, n);
    i += n;
  }
  return out;
}

// Never fails: missing fields or fields of another type become empty text, and a value that isn't
// an object gives a default DriveFile.
DriveFile to_file(const nlohmann::json& v) {
  DriveFile f;
  if (!v.is_object()) return f;
  auto text = [&](const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  f.id = text("id");
  f.name = display_name(text("name"));
  f.added_time = text("createdTime");
  // Drive sends the size as a decimal string, but numbers are accepted too. A negative,
  // overflowing or malformed size leaves the field at its default.
  if (auto it = v.find("size"); it != v.end()) {
    if (it->is_string()) {
      std::string s = it->get<std::string>();
      if (!s.empty() && s[0] == '+') s.erase(0, 1);
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      // The number must use up the whole string: "12" is taken and "12kB" is not, since parsing
      // stops at the 'k'.
      if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) f.size = n;
    } else if (it->is_number_unsigned()) {
      f.size = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      f.size = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return f;
}

// Fetches a single page: the 50 newest files outside the trash. An answer without a "files" array
// gives an empty list, not an error.
util::Result<std::vector<DriveFile>> list(const GoogleSettings& g, const std::string& token) {
  const std::string url = g.drive_base + "/drive/v3/files?q=" + urlencode("trashed = false") +
                          "&orderBy=" + urlencode("createdTime desc") +
                          "&pageSize=50&fields=" + urlencode("files(id,name,size,createdTime)");
  auto a = request(g, "GET", url, {bearer(token)}, nullptr, 0);
  if (!a) return util::fail("could not reach Google Drive", a.error().message);
  auto v = drive_json(*a);
  if (!v) return util::fail(std::move(v).error());
  std::vector<DriveFile> out;
  if (v->is_object() && v->contains("files") && (*v)["files"].is_array())
    for (const auto& f : (*v)["files"]) out.push_back(to_file(f));
  return out;
}

// Builds two parts in the order Drive's multipart upload expects, the JSON metadata and then the
// content. The bytes go in unencoded, so the boundary must not occur in them. The extra 256 in the
// reserve leaves room for boundaries and part headers.
std::string multipart_body(std::string_view boundary, std::string_view name, std::string_view bytes) {
  const std::string meta = rec::dump_compact(nlohmann::json{{"name", std::string(name)}});
  std::string out;
  out.reserve(bytes.size() + meta.size() + 256);
  out += "--" + std::string(boundary) + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta;
  out += "\r\n--" + std::string(boundary) + "\r\nContent-Type: application/octet-stream\r\n\r\n";
  out += bytes;
  // The two dashes after the boundary mark the end of the body; without them the last part would
  // look unfinished.
  out += "\r\n--" + std::string(boundary) + "--\r\n";
  return out;
}

util::Result<DriveFile> upload(const GoogleSettings& g, const std::string& token, const std::string& name,
                               std::string_view bytes) {
  // 24 random bytes make a chance match inside the file practically impossible, so the content
  // isn't searched for the boundary.
  const std::string boundary = "bv" + random_b64url(24);
  const std::string body = multipart_body(boundary, name, bytes);
  auto a = request(
      g, "POST", g.drive_base + "/upload/drive/v3/files?uploadType=multipart&fields=id,name,size,createdTime",
      {bearer(token), "content-type: multipart/related; boundary=" + boundary}, &body, 0);
  if (!a) return util::fail("could not reach Google Drive", a.error().message);
  auto v = drive_json(*a);
  if (!v) return util::fail(std::move(v).error());
  return to_file(*v);
}

// Makes one path component out of a name. Separators are replaced first and outer dots cut
// afterwards, so "../a.txt" becomes ".._a.txt" and then "_a.txt".
std::string clean_name(std::string_view name) {
  std::string s(name);
  for (auto& c : s)
    if (c == '/' || c == '\\') c = '_';
  s = util::trim_ascii_ws(s);
  // A name of dots alone, such as "..", has no first non-dot character and ends up as
  // kDefaultName.
  const auto first = s.find_first_not_of('.');
  s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of('.') - first + 1);
  return s.empty() ? std::string(kDefaultName) : s;
}

util::Result<std::string> download(const GoogleSettings& g, const std::string& token,
                                   const std::string& file_id) {
  // The id is one path segment, whatever Drive or the caller put into it.
  auto a = request(g, "GET", g.drive_base + "/drive/v3/files/" + urlencode(file_id) + "?alt=media",
                   {bearer(token)}, nullptr, 0);
  if (!a) return util::fail("could not reach Google Drive", a.error().message);
  // With alt=media a good answer is the file itself, so the body is returned as raw bytes and
  // parsed as JSON only for an error.
  if (a->status < 200 || a->status > 299) return util::fail(drive_error(a->status, a->body));
  return std::move(a->body);
}

util::Result<void> remove(const GoogleSettings& g, const std::string& token, const std::string& file_id) {
  auto a = request(g, "DELETE", g.drive_base + "/drive/v3/files/" + urlencode(file_id), {bearer(token)},
                   nullptr, 0);
  if (!a) return util::fail("could not reach Google Drive", a.error().message);
  // 404 counts as success, so deleting a file that is already gone, or repeating a delete, does no
  // harm.
  if ((a->status >= 200 && a->status <= 299) || a->status == 404) return {};
  return util::fail(drive_error(a->status, a->body));
}

}  // namespace gdrive
