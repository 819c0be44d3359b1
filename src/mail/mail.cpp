/*
 * Builds plain-text mails and delivers them over SMTP through libcurl. Stored settings become a
 * MailConfig, build_transport checks them and yields a transport, and run_session carries out one
 * session with it, either a message upload or a NOOP check. Sending parses the addresses and
 * builds the message before the network is touched, so bad input fails without a connection.
 * Sessions block, so they run on their own threads under a deadline and a cancel flag, while the
 * waiting coroutine keeps alive the data they refer to.
 */
#include "mail/mail.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

#include "logs/event_log.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace mail {

namespace {

bool is_blank(std::string_view s) {
  return util::trim_ascii_ws(s).empty();
}

// Accepts a leading plus, so "+587" gives 587. Empty text, a plus alone, any other character and
// values above 65535 give nullopt, which from_map treats like a missing port.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for unsigned shows up in ec; one such as 70000 fits there and is caught by
  // the range test.
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Judges the text alone, with no name lookup: lower-case "localhost", an IPv4 literal in the 127
// block, or ::1 with or without brackets. Any other name counts as remote, which makes
// build_transport refuse to send it a password unencrypted.
bool is_loopback_host(std::string_view host) {
  std::string h(host);
  if (h == "localhost") return true;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr a4{};
  // The address is in network byte order; after ntohl the top byte is the first octet, so the
  // shift leaves 127 for the whole loopback block.
  if (::inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, h.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

// Returns why an address is refused, or nullopt if it is accepted. The local part must be unquoted
// ASCII, the domain ASCII labels or a bracketed IPv4 literal. Spaces, angle brackets and line
// breaks cannot pass, so format_mailbox and submit can put the result between angle brackets
// without escaping.
std::optional<std::string> address_problem(std::string_view a) {
  if (a.empty()) return "the address is empty";
  if (has_line_break(a)) return "line breaks are not allowed in an address";
  // Splits at the last '@'. With two of them the first falls into the local part, where is_atext
  // refuses it.
  auto at = a.rfind('@');
  if (at == std::string_view::npos) return "missing '@'";
  std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
  if (local.empty()) return "the part before '@' is empty";
  if (domain.empty()) return "the domain is empty";
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
    return "misplaced '.' before '@'";
  for (char c : local)
    if (!is_atext(c) && c != '.') return fmt::format("invalid character '{}' before '@'", std::string(1, c));
  if (domain.front() == '[') {
    if (domain.back() != ']') return "unclosed domain literal";
    // A lone "[" has already failed the test above, so there are at least two characters and
    // size() - 2 cannot wrap.
    std::string ip(domain.substr(1, domain.size() - 2));
    in_addr a4{};
    if (::inet_pton(AF_INET, ip.c_str(), &a4) != 1) return "invalid domain literal";
    return std::nullopt;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A doubled or trailing dot yields an empty label and fails here. A domain of one label
    // passes.
    if (label.empty() || label.size() > 63) return "invalid domain";
    if (label.front() == '-' || label.back() == '-') return "invalid domain";
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
        return fmt::format("invalid character '{}' in the domain", std::string(1, c));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return std::nullopt;
}

std::string rfc5322_date(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  // Fixed tables keep the names English; strftime would follow the process locale. The time is
  // UTC, as the +0000 at the end states.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string format_mailbox(const Mailbox& m) {
  if (m.name.empty()) return "<" + m.address + ">";
  bool ascii =
      std::all_of(m.name.begin(), m.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string name;
  if (!ascii) {
    // An encoded-word is not recognised inside quotes, so a non-ASCII name goes out without them.
    // An ASCII name is quoted, with quotes and backslashes escaped, so commas or dots in it need
    // no further care.
    name = encode_header_text(m.name);
  } else {
    name = "\"";
    for (char c : m.name) {
      if (c == '"' || c == '\\') name.push_back('\\');
      name.push_back(c);
    }
    name += "\"";
  }
  return name + " <" + m.address + ">";
}

// LF, CR and CRLF all become CRLF.
std::string crlf_lines(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r') {
      out += "\r\n";
      // Skips the LF of a CRLF pair, which would otherwise come out as a second line break.
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> split_recipients(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Commas and semicolons separate wherever they stand, and blank pieces are dropped: "a; ,b"
    // gives "a" and "b".
    std::size_t end = text.find_first_of(",;", start);
    std::string piece = util::trim_ascii_ws(
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

MailConfig MailConfig::from_map(const std::map<std::string, std::string>& m) {
  MailConfig c;
  // An empty map returns the struct's own defaults; the fallbacks below apply once there is at
  // least one entry.
  if (m.empty()) return c;
  auto get = [&](const char* k) -> const std::string* {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
  };
  if (auto v = get("mode")) c.mode = *v;
  // Needs the mode set first, since it decides the fallback host and port.
  const bool gmail = c.gmail();
  if (auto v = get("host"); v && !is_blank(*v))
    c.host = *v;
  else
    c.host = gmail ? std::string(kGmailHost) : std::string();
  std::optional<std::uint16_t> port;
  if (auto v = get("port")) port = parse_port(*v);
  // An unreadable port is not reported; it gets the same default as a missing one.
  c.port = port ? *port : static_cast<std::uint16_t>(gmail ? 587 : 25);
  if (auto v = get("security"); v && !is_blank(*v)) c.security = *v;
  if (auto v = get("user")) c.user = *v;
  if (auto v = get("from")) c.from = *v;
  if (auto v = get("to")) c.to = split_recipients(*v);
  return c;
}

std::string SmtpTransport::url() const {
  std::string h = host;
  // An IPv6 literal needs brackets to keep its colons apart from the port: ::1 with port 25
  // becomes [::1]:25. One already in brackets is left as it is.
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  // STARTTLS shares the plain scheme, since such a session starts unencrypted; run_session then
  // demands the upgrade through CURLOPT_USE_SSL.
  return fmt::format("{}://{}:{}", tls == TlsMode::Implicit ? "smtps" : "smtp", h, port);
}

// Settles every setting before a connection is opened. A blank user means a session without login,
// and a password passed along with it is ignored.
util::Result<SmtpTransport> build_transport(const MailConfig& config,
                                            const std::optional<std::string>& password,
                                            const util::Endpoints& trust) {
  SmtpTransport t;
  t.host = util::trim_ascii_ws(config.host);
  if (t.host.empty()) return util::fail("mail: host not configured");
  if (config.security == "none")
    t.tls = TlsMode::None;
  else if (config.security == "starttls")
    t.tls = TlsMode::StartTls;
  else if (config.security == "tls")
    t.tls = TlsMode::Implicit;
  else
    return util::fail(fmt::format("mail: unknown security mode \"{}\"", config.security));
  if (t.tls != TlsMode::None) {
    if (has_line_break(t.host) || t.host.find_first_of(" /?#@") != std::string::npos)
      return util::fail(fmt::format("mail: TLS setup failed: invalid server name \"{}\"", t.host));
    t.ca_file = trust.extra_ca_file;
  }
  t.port = config.port;
  if (!is_blank(config.user)) {
    if (!password) return util::fail(std::string(kNoPasswordStored));
    // Without encryption the password may only go to this same machine.
    if (t.tls == TlsMode::None && !is_loopback_host(t.host))
      return util::fail(
          fmt::format("mail: refusing to send the password to {} without encryption — set security to "
                      "\"starttls\" or \"tls\"",
                      t.host));
    t.credentials.emplace(config.user, *password);
  }
  return t;
}

// Accepts a bare address or a display name followed by an address in angle brackets. On success
// the address has passed address_problem and the name is valid UTF-8 without control characters;
// the header code relies on both, as it does not check again.
util::Result<Mailbox> parse_mailbox(std::string_view text) {
  if (has_line_break(text)) return util::fail("line breaks are not allowed in an address");
  std::string s = util::trim_ascii_ws(text);
  Mailbox m;
  auto lt = s.find('<');
  if (lt == std::string::npos) {
    if (s.find('>') != std::string::npos) return util::fail("unexpected '>'");
    m.address = s;
  } else {
    if (s.back() != '>') return util::fail("missing closing '>'");
    // The text holds '<' at lt and ends in '>', so it is at least lt + 2 long and the length
    // cannot wrap.
    m.address = s.substr(lt + 1, s.size() - lt - 2);
    std::string name = util::trim_ascii_ws(std::string_view(s).substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      std::string unq;
      for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        // A backslash gives way to the character after it. The bound keeps one that stands right
        // before the closing quote as itself, so that quote is not taken into the name.
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        unq.push_back(name[i]);
      }
      name = unq;
    }
    if (!util::is_valid_utf8(name)) return util::fail("the display name is not valid UTF-8");
    for (char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return util::fail("control character in the display name");
    m.name = name;
  }
  if (auto p = address_problem(m.address)) return util::fail(*p);
  return m;
}

std::string encode_header_text(std::string_view text) {
  bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f;
  });
  // Text containing "=?" is encoded even when plain, because a mail reader could take it for an
  // encoded-word.
  if (plain && text.find("=?") == std::string_view::npos) return std::string(text);
  // Encoded-words of at most 75 characters, each holding whole UTF-8 characters.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size()) {
      // The lead byte tells the character's length, so the step covers it whole and no
      // encoded-word ends in the middle of one.
      std::size_t len = 1;
      auto u = static_cast<unsigned char>(text[end]);
      if (u >= 0xF0)
        len = 4;
      else if (u >= 0xE0)
        len = 3;
      else if (u >= 0xC0)
        len = 2;
      // 45 bytes become 60 base64 characters; with 10 for the prefix and 2 for the suffix that
      // makes 72, within the limit of 75.
      if (end + len - i > 45) break;
      end = std::min(text.size(), end + len);
    }
    if (end == i) end = std::min(text.size(), i + 1);
    // Folds the header. Readers drop the white space between neighbouring encoded-words, so the
    // pieces join up again without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?B?" + util::base64_encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// Expects at least one recipient and mailboxes that came from parse_mailbox; send provides both.
// Headers are separated from the body by one empty line, which the transfer-encoding branch adds
// last.
util::Result<std::string> build_message(const Mailbox& from, const std::vector<Mailbox>& to,
                                        std::string_view subject, std::string_view body) {
  // A line break would end the Subject header and let the rest be read as further headers.
  if (has_line_break(subject))
    return util::fail("mail: failed to build message: the subject contains a line break");
  std::string subj = util::is_valid_utf8(subject) ? std::string(subject) : util::lossy_utf8(subject);
  std::string text = util::is_valid_utf8(body) ? std::string(body) : util::lossy_utf8(body);
  std::string msg;
  msg += "Date: " + rfc5322_date(std::chrono::system_clock::now()) + "\r\n";
  msg += "From: " + format_mailbox(from) + "\r\n";
  msg += "To: ";
  for (std::size_t i = 0; i < to.size(); ++i) {
    // Each further recipient goes on a folded line; the leading space marks it as part of the same
    // header.
    if (i) msg += ",\r\n ";
    msg += format_mailbox(to[i]);
  }
  msg += "\r\n";
  // The address has passed address_problem, so an '@' is present and this is the domain that was
  // checked there.
  std::string domain = from.address.substr(from.address.rfind('@') + 1);
  msg += "Message-ID: <" + util::new_uuid() + "@" + domain + ">\r\n";
  msg += "Subject: " + encode_header_text(subj) + "\r\n";
  msg += "MIME-Version: 1.0\r\n";
  msg += "Content-Type: text/plain; charset=utf-8\r\n";
  std::string lines = crlf_lines(text);
  bool long_line = false;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t e = lines.find("\r\n", start);
    // Counts the bytes between breaks without the CRLF: 998 still goes out as 8bit, 999 switches
    // the whole body to base64.
    if ((e == std::string::npos ? lines.size() : e) - start > 998) long_line = true;
    if (e == std::string::npos) break;
    start = e + 2;
  }
  if (long_line) {
    // SMTP limits lines to 998 octets; such bodies travel as base64 in 76-character lines.
    msg += "Content-Transfer-Encoding: base64\r\n\r\n";
    std::string b = util::base64_encode(text);
    for (std::size_t k = 0; k < b.size(); k += 76) msg += b.substr(k, 76) + "\r\n";
  } else {
    msg += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    msg += lines;
    // Makes the body end in a complete line; an empty body becomes a single CRLF.
    if (!lines.ends_with("\r\n")) msg += "\r\n";
  }
  return msg;
}

namespace {

// Read position in a message that is not copied, so the message must outlive the session.
struct Upload {
  std::string_view data;
  std::size_t pos = 0;
};

// Hands libcurl the next piece. Ten bytes read through a four-byte buffer come as 4, 4, 2 and then
// 0, and the 0 tells libcurl that the upload is complete.
std::size_t read_cb(char* buf, std::size_t size, std::size_t n, void* userp) {
  auto* u = static_cast<Upload*>(userp);
  std::size_t want = std::min(size * n, u->data.size() - u->pos);
  std::memcpy(buf, u->data.data() + u->pos, want);
  u->pos += want;
  return want;
}

// The error text is filled whenever code is not CURLE_OK. A cancelled session and one past its
// deadline both carry CURLE_OPERATION_TIMEDOUT, so callers must test cancelled before code.
struct CurlResult {
  CURLcode code = CURLE_OK;
  std::string error;
  bool cancelled = false;  // stopped by the caller or the core's shutdown, not by the time limit
};

// What one session saw of the server, read by libcurl's callbacks on the session's own thread.
struct SessionWatch {
  std::chrono::steady_clock::time_point deadline;
  const util::CancelFlag* cancel = nullptr;
  bool cancelled = false;
  std::vector<std::string> replies;  // the server's latest reply lines, CRLF dropped, oldest first
};

int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* userp) {
  // Keeps only what the server says. Sent commands arrive under another type and are ignored, so
  // login data never gets into the replies.
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* w = static_cast<SessionWatch*>(userp);
  // The data is not null-terminated, so its length has to come from size.
  std::string_view line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return 0;
  // A refusal is followed by QUIT's own reply, so a few lines are kept, never a whole session.
  if (w->replies.size() == 8) w->replies.erase(w->replies.begin());
  w->replies.emplace_back(line.substr(0, 300));
  return 0;
}

// Ends the session at its deadline, however long it waited before it started, or once it is cancelled.
int on_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* w = static_cast<SessionWatch*>(userp);
  if (w->cancel && w->cancel->load()) {
    // Any non-zero return makes libcurl abort with the same code, so this flag is what tells a
    // cancel from a passed deadline.
    w->cancelled = true;
    return 1;
  }
  return std::chrono::steady_clock::now() >= w->deadline ? 1 : 0;
}

// libcurl names a refused command by its code alone ("RCPT failed: 550"); the server's latest reply
// line with that code carries the reason, which the sentence takes instead.
std::string with_server_reason(std::string error, const std::vector<std::string>& replies) {
  // Takes "RCPT failed: 550" apart into the sentence and the code. With a latest reply of "550 no
  // such user" the result is "RCPT failed: 550 no such user"; an error of another shape, or one
  // without a matching reply, is returned unchanged.
  const auto colon = error.rfind(": ");
  if (colon == std::string::npos || !error.ends_with("failed" + error.substr(colon))) return error;
  const std::string code = error.substr(colon + 2);
  if (code.size() != 3) return error;
  // Searches from the newest line, as the same code may have been sent earlier in the session. A
  // hyphen after the code marks a line of a multi-line reply.
  for (auto it = replies.rbegin(); it != replies.rend(); ++it)
    if (it->size() > 4 && it->starts_with(code) && ((*it)[3] == ' ' || (*it)[3] == '-'))
      return error.substr(0, colon + 2) + code + " " + it->substr(4);
  return error;
}

// One SMTP session with the transport's server, TLS and login; `request` sets what it does.
template <class Request>
CurlResult run_session(const SmtpTransport& t, std::chrono::steady_clock::time_point deadline,
                       const util::CancelFlag& cancel, Request&& request) {
  CurlResult r;
  // Measured again here because the session's thread may have started late. Less than a
  // millisecond rounds down to 0 and counts as passed, which matters because libcurl reads a
  // timeout of 0 as no limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    r.code = CURLE_OPERATION_TIMEDOUT;
    r.error = "the time limit passed before the session could start";
    return r;
  }
  CURL* c = curl_easy_init();
  if (!c) {
    r.code = CURLE_FAILED_INIT;
    r.error = "could not initialise the SMTP client";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string url = t.url();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its timeouts, which are unsuitable in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // CURLUSESSL_ALL makes encryption a condition: if the server offers no STARTTLS the session
  // fails instead of going on in plain text.
  curl_easy_setopt(c, CURLOPT_USE_SSL,
                   static_cast<long>(t.tls == TlsMode::None ? CURLUSESSL_NONE : CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Takes the place of libcurl's default CA file for this session; certificate and host name are
  // still checked.
  if (t.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, t.ca_file->c_str());
  if (t.credentials) {
    curl_easy_setopt(c, CURLOPT_USERNAME, t.credentials->first.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, t.credentials->second.c_str());
  }
  // Runs before the watch is attached, so a request that set the debug or progress options would
  // be overridden below.
  request(c);
  SessionWatch watch{deadline, &cancel, false, {}};
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watch);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds on_debug only: no default debug output is set
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  r.code = curl_easy_perform(c);
  r.cancelled = watch.cancelled;
  // Only on_progress aborts, on a cancel or at the deadline. Both become a time-out here, and
  // r.cancelled keeps them apart.
  if (r.code == CURLE_ABORTED_BY_CALLBACK) r.code = CURLE_OPERATION_TIMEDOUT;
  // libcurl may leave the buffer empty, in which case its general text for the code is used.
  if (r.code != CURLE_OK)
    r.error = with_server_reason(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(r.code)),
                                 watch.replies);
  // The handle holds pointers to errbuf and watch on this stack frame and may still use them while
  // it closes the connection, so it must be freed before the function returns.
  curl_easy_cleanup(c);
  return r;
}

CurlResult submit(const SmtpTransport& t, std::chrono::steady_clock::time_point deadline,
                  const util::CancelFlag& cancel, const std::string& from, const std::vector<std::string>& rcpts,
                  const std::string& message) {
  curl_slist* list = nullptr;
  // These are the envelope recipients, which decide delivery; the To header inside the message is
  // only text to the server.
  for (const auto& a : rcpts) list = curl_slist_append(list, ("<" + a + ">").c_str());
  Upload up{message};
  const std::string mail_from = "<" + from + ">";
  CurlResult r = run_session(t, deadline, cancel, [&](CURL* c) {
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, list);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    // Lets libcurl announce the size, so a server that supports it can refuse too large a message
    // before the upload.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  });
  // libcurl does not copy the recipient list, so it can be freed only once the session is over.
  curl_slist_free_all(list);
  return r;
}

// Claims every byte as handled; returning less would make libcurl report a write error, and
// without a callback the reply would go to standard output.
std::size_t discard_cb(char*, std::size_t size, std::size_t n, void*) { return size * n; }

CurlResult noop_session(const SmtpTransport& t, std::chrono::steady_clock::time_point deadline,
                        const util::CancelFlag& cancel) {
  return run_session(t, deadline, cancel, [](CURL* c) {
    // NOOP goes out after connect, TLS and login, so those steps are tested without submitting a
    // mail.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_cb);
  });
}

}  // namespace

std::string gmail_hint() {
  return fmt::format(
      " — for Gmail this must be an App Password from {} (2-Step Verification required), not the normal "
      "account password",
      kGmailAppPasswords);
}

// The transport is taken by value so that it lives in the coroutine's frame while the session
// thread reads it by reference. Refusals and time-outs are ordinary results here; other failures
// come back as an error with the session's text.
util::Task<util::Result<ConnectionCheck>> check_connection(SmtpTransport transport, std::chrono::seconds limit) {
  const SmtpTransport& t = transport;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Mail sessions run on threads of their own: a blocking pool taken by other work (commands on
  // silent servers) must not hold a bounded mail call past its bound.
  auto r = co_await util::blocking_cancellable_own_thread(
      [&t, deadline](const util::CancelFlag& cancel) { return noop_session(t, deadline, cancel); });
  // Tested before the code, which for a cancelled session reads as a time-out.
  if (r.cancelled) co_return util::fail("mail: the connection test was cancelled");
  switch (r.code) {
    case CURLE_OK:
      co_return ConnectionCheck::Accepted;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_WEIRD_SERVER_REPLY:
      co_return ConnectionCheck::Rejected;
    case CURLE_OPERATION_TIMEDOUT:
      co_return ConnectionCheck::TimedOut;
    default:
      co_return util::fail(r.error);
  }
}

// Takes its arguments by value, so the caller's objects may go while the session runs. One bad
// recipient fails the whole send before anything reaches the server.
util::Task<util::Result<void>> send(MailConfig config, std::optional<std::string> password,
                                    std::vector<std::string> recipients, std::string subject,
                                    std::string body, util::Endpoints trust) {
  if (recipients.empty()) co_return util::fail("mail: no recipients");
  BV_CO_TRY(transport, build_transport(config, password, trust));
  auto from = parse_mailbox(util::trim_ascii_ws(config.from));
  if (!from)
    co_return util::fail(
        fmt::format("mail: invalid {} address \"{}\": {}", "from", config.from, from.error().message));
  std::vector<Mailbox> to;
  std::vector<std::string> rcpt;
  for (const auto& r : recipients) {
    auto m = parse_mailbox(util::trim_ascii_ws(r));
    if (!m)
      co_return util::fail(
          fmt::format("mail: invalid {} address \"{}\": {}", "recipient", r, m.error().message));
    rcpt.push_back(m->address);
    to.push_back(std::move(*m));
  }
  // The bound runs from the call itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSendLimitSeconds);
  BV_CO_TRY(message, build_message(*from, to, subject, body));
  // The lambda captures references into this coroutine's frame. They stay valid because the frame
  // is suspended at the co_await until the session thread has finished.
  const SmtpTransport& t = transport;
  const std::string& f = from->address;
  const std::string& msg = message;
  auto result = co_await util::blocking_cancellable_own_thread(
      [&t, deadline, &f, &rcpt, &msg](const util::CancelFlag& cancel) {
        return submit(t, deadline, cancel, f, rcpt, msg);
      });
  if (result.code == CURLE_OK) co_return util::Result<void>{};
  std::string err =
      result.cancelled ? fmt::format("mail: send to {}:{} was cancelled", config.host, config.port)
      : result.code == CURLE_OPERATION_TIMEDOUT
          ? fmt::format("mail: send to {}:{} timed out after {}s", config.host, config.port,
                        kSendLimitSeconds)
          : fmt::format("mail: send to {}:{} failed: {}", config.host, config.port, result.error);
  if (config.gmail()) err += gmail_hint();
  co_return util::fail(err);
}

namespace {
// Compared as a whole with the error text of the lookup, so the two must stay word for word the
// same; otherwise that text is passed on instead of the missing-password message.
constexpr std::string_view kVaultNoEntry = "no secret stored for this entry — re-enter it to continue";
}

// Takes the store lock itself, so callers must not hold it. Without a user no password is looked
// up, and build_transport later skips the login.
util::Task<util::Result<TransportSettings>> mail_transport_config(logs::Host& app) {
  auto guard = co_await app.store_lock().lock();
  auto integrations = app.integrations();
  auto it = std::find_if(integrations.begin(), integrations.end(),
                         [](const logs::IntegrationInfo& i) { return i.kind == "mail"; });
  if (it == integrations.end()) co_return util::fail("mail integration not found");
  // Checked apart from the search, so a missing integration and an unconnected one get different
  // messages.
  if (it->status != "connected")
    co_return util::fail("Mail integration is not connected — connect it under Integrations");
  TransportSettings s{MailConfig::from_map(it->config), std::nullopt};
  if (!is_blank(s.config.user)) {
    auto secret = app.get_secret(it->id);
    if (!secret) {
      // A missing entry is named as the missing mail password, the same sentence the alert path gives.
      if (secret.error().message == kVaultNoEntry) co_return util::fail(std::string(kNoPasswordStored));
      co_return util::fail(secret.error());
    }
    s.password = std::move(*secret);
  }
  co_return s;
}

std::string test_mail_body() {
  return fmt::format("This is a test email from Brevane, sent {}.", util::now_iso());
}


util::Task<util::Result<std::string>> send_test_mail(std::shared_ptr<logs::Host> app,
                                                     std::optional<std::string> to) {
  BV_CO_TRY(settings, co_await mail_transport_config(*app));
  std::vector<std::string> recipients;
  // A given address replaces the default recipients and is used as one entry, without splitting; a
  // blank one counts as not given.
  if (to && !is_blank(*to))
    recipients.push_back(util::trim_ascii_ws(*to));
  else
    recipients = settings.config.to;
  if (recipients.empty())
    co_return util::fail("no recipients — set a default recipient on the integration or pass one");
  auto r = co_await send(settings.config, settings.password, recipients, "[Brevane] Test mail",
                         test_mail_body(), app->endpoints());
  if (r) {
    std::string text = "sent to " + util::join(recipients, ", ");
    logs::log_event(app, "mail", "info", "Test mail sent", text);
    co_return text;
  }
  logs::log_event(app, "mail", "error", "Test mail failed", r.error().message);
  co_return util::fail(r.error());
}

namespace {

std::string mail_check_failure(const MailConfig& s, std::string text) {
  if (s.gmail()) text += gmail_hint();
  return text;
}

}  // namespace

// Settings and trust are references used across the co_await, so the caller must keep them alive
// until the task ends; verify_integration does so by awaiting it directly.
util::Task<util::Result<void>> verify_connection(const MailConfig& settings,
                                                 std::optional<std::string> password,
                                                 const util::Endpoints& trust, std::chrono::seconds limit) {
  // Settings that build_transport refuses return here, before a connection and without the Gmail
  // hint.
  BV_CO_TRY(transport, build_transport(settings, password, trust));
  auto check = co_await check_connection(std::move(transport), limit);
  if (!check)
    co_return util::fail(
        mail_check_failure(settings, fmt::format("mail: could not verify {}:{} — {}", settings.host,
                                                 settings.port, check.error().message)));
  switch (*check) {
    case ConnectionCheck::Accepted:
      co_return util::Result<void>{};
    case ConnectionCheck::Rejected:
      co_return util::fail(mail_check_failure(
          settings, fmt::format("mail: connected to {}:{} but the server rejected the check", settings.host,
                                settings.port)));
    // Leaves the switch for the return at the end, so every path yields a result.
    case ConnectionCheck::TimedOut:
      break;
  }
  co_return util::fail(mail_check_failure(
      settings,
      fmt::format("mail: verifying {}:{} timed out after {}s", settings.host, settings.port, limit.count())));
}

}  // namespace mail
