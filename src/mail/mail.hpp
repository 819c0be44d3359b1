#pragma once
// Mail settings of the mail integration and the SMTP transport (libcurl) that sends plain-text mail.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/host.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace mail {

inline constexpr std::string_view kGmailHost = "smtp.gmail.com";
inline constexpr std::string_view kGmailAppPasswords = "https://myaccount.google.com/apppasswords";
inline constexpr int kSendLimitSeconds = 20;

struct MailConfig {
  std::string mode = "smtp";
  std::string host;
  std::uint16_t port = 25;
  std::string security = "starttls";
  std::string user;
  std::string from;
  std::vector<std::string> to;

  // Parses the integration's config map; never fails (bad values fall back to defaults).
  static MailConfig from_map(const std::map<std::string, std::string>& config);
  bool gmail() const { return mode == "gmail"; }
  bool operator==(const MailConfig&) const = default;
};

// Splits at "," and ";", trims each piece and drops the empty ones.
std::vector<std::string> split_recipients(std::string_view text);

enum class TlsMode { None, StartTls, Implicit };

// A configured, not yet connected SMTP transport.
struct SmtpTransport {
  std::string host;  // trimmed
  std::uint16_t port = 25;
  TlsMode tls = TlsMode::StartTls;
  std::optional<std::pair<std::string, std::string>> credentials;  // user (untrimmed), password
  std::optional<std::string> ca_file;
  std::string url() const;
};

util::Result<SmtpTransport> build_transport(const MailConfig& config,
                                            const std::optional<std::string>& password,
                                            const util::Endpoints& trust = util::Endpoints::production());

// One mailbox: an address alone, or a display name and the address in angle brackets.
struct Mailbox {
  std::string name;
  std::string address;
};
util::Result<Mailbox> parse_mailbox(std::string_view text);

// The whole RFC 5322 message (CRLF line ends). Refuses line breaks in the subject.
util::Result<std::string> build_message(const Mailbox& from, const std::vector<Mailbox>& to,
                                        std::string_view subject, std::string_view body);

// RFC 2047 encoded-words for header text that is not plain ASCII; ASCII text is returned as is.
std::string encode_header_text(std::string_view text);

util::Task<util::Result<void>> send(MailConfig config, std::optional<std::string> password,
                                    std::vector<std::string> recipients, std::string subject,
                                    std::string body, util::Endpoints trust = util::Endpoints::production());

struct TransportSettings {
  MailConfig config;
  std::optional<std::string> password;
};
// The settings and password of the first mail integration, which must be connected.
util::Task<util::Result<TransportSettings>> mail_transport_config(logs::Host& app);

// The connection test of a transport: greeting, EHLO, TLS and login as configured, then NOOP.
// Accepted, rejected (login or command refused), out of time (libcurl's own limit, so the blocking
// call ends by itself), or an error with the transport's message.
enum class ConnectionCheck { Accepted, Rejected, TimedOut };
util::Task<util::Result<ConnectionCheck>> check_connection(SmtpTransport transport, std::chrono::seconds limit);

// The hint appended to mail failures in Gmail mode.
std::string gmail_hint();

// The connection check of an integration's settings as one answer: nothing when the server accepted
// it, else the sentence for a refusal, a time-out after `limit` or the transport's error (with the
// Gmail hint in Gmail mode).
util::Task<util::Result<void>> verify_connection(const MailConfig& settings,
                                                 std::optional<std::string> password,
                                                 const util::Endpoints& trust, std::chrono::seconds limit);

std::string test_mail_body();

// Command send_test_mail.
util::Task<util::Result<std::string>> send_test_mail(std::shared_ptr<logs::Host> app,
                                                     std::optional<std::string> to);

inline constexpr std::string_view kNoPasswordStored =
    "mail: no password stored for this account — reconnect the integration";

}  // namespace mail
