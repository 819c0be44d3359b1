/*
 * Holds plain value records, each paired with a rec::Describe specialization that ties its members
 * to camelCase JSON keys. Members marked rec::defaulted may be missing from the JSON when it is
 * read. No field here uses rec::skip_none, so an optional without a value is written as null.
 * Stored tickets sit in SupportState, and make_support_summary turns that into the SupportSummary
 * reply without changing it.
 */
#pragma once
// Remote-support tokens minted on this installation, the mint argument and replies, and the
// support tickets sent to the maker's service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kSupportTokenIdPrefix = "supp";
// This begins with kSupportTokenIdPrefix, so a starts-with test for "supp" alone matches ids of
// both kinds.
inline constexpr std::string_view kSupportSessionIdPrefix = "supp-sess";
inline constexpr std::string_view kTicketIdPrefix = "tkt";
// What mint_support_token uses when the input gives no port or lifetime.
inline constexpr std::uint16_t kDefaultSupportPort = 47611;
inline constexpr std::uint32_t kDefaultSupportTtlMin = 30;

// Values for SupportToken::status, which is a plain string, so the type itself does not reject
// other text.
inline constexpr std::string_view kTokenWaiting = "waiting";
inline constexpr std::string_view kTokenActive = "active";
inline constexpr std::string_view kTokenEnded = "ended";
inline constexpr std::string_view kTokenExpired = "expired";

// Values for Ticket::status, likewise a plain string.
inline constexpr std::string_view kTicketQueued = "queued";
inline constexpr std::string_view kTicketSent = "sent";

struct SupportToken {
  std::string id;
  std::string label;
  std::optional<std::string> target_server_id;  // null: a shell on this machine
  std::string host;
  std::uint16_t port = 0;
  std::string added_at;
  std::string expires_at;
  std::optional<std::string> used_at;
  std::string status;  // free text to the record
  bool operator==(const SupportToken&) const = default;
};

// The reader keeps absence; the mint command applies the defaults above.
struct MintSupportTokenInput {
  std::string label;
  std::optional<std::string> target_server_id;
  std::string host;
  // None and 0 stay distinct: only none calls for kDefaultSupportPort.
  std::optional<std::uint16_t> port;
  // In minutes; none calls for kDefaultSupportTtlMin.
  std::optional<std::uint32_t> ttl_min;
  bool operator==(const MintSupportTokenInput&) const = default;
};

struct MintedToken {
  // SupportToken has no member of this name; this reply is the record here that carries the token
  // itself.
  std::string token;
  std::string expires_at;
  bool operator==(const MintedToken&) const = default;
};

struct OpenedSupportSession {
  std::string session_id;
  std::string token_label;
  bool operator==(const OpenedSupportSession&) const = default;
};

struct Ticket {
  std::string id;
  std::string subject;
  std::string body;
  std::string category;
  // The summary compares this as text, so its order follows time only while all tickets use one
  // fixed-width format: "09:30" sorts before "10:00", but "9:30" would sort after it.
  std::string added_at;
  std::string status;
  std::optional<std::string> remote_id;
  std::optional<std::string> reply;
  std::optional<std::string> last_error;
  bool operator==(const Ticket&) const = default;
};

struct SupportState {
  std::vector<Ticket> tickets;  // oldest first
  bool operator==(const SupportState&) const = default;
};

// Reply of support_summary; only written.
struct SupportSummary {
  // Full copies of the stored tickets, bodies and errors included.
  std::vector<Ticket> tickets;
  bool operator==(const SupportSummary&) const = default;
};

// The stored tickets ordered by addedAt compared as text, greatest first; tickets with equal
// times keep their stored order.
SupportSummary make_support_summary(const SupportState& state);

}  // namespace models

template <>
struct rec::Describe<models::SupportToken> {
  using T = models::SupportToken;
  static constexpr std::string_view name = "SupportToken";
  // A record without addedAt still reads, with an empty string; a missing targetServerId or usedAt
  // reads as none.
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("label", &T::label),
      rec::field("targetServerId", &T::target_server_id, rec::defaulted), rec::field("host", &T::host),
      rec::field("port", &T::port), rec::field("addedAt", &T::added_at, rec::defaulted),
      rec::field("expiresAt", &T::expires_at), rec::field("usedAt", &T::used_at, rec::defaulted),
      rec::field("status", &T::status));
};

template <>
struct rec::Describe<models::MintSupportTokenInput> {
  using T = models::MintSupportTokenInput;
  static constexpr std::string_view name = "MintSupportTokenInput";
  // Only label and host must be given. The other three read as none when missing, which lets the
  // mint command tell an omitted value from a supplied one.
  static constexpr auto fields = rec::fields(
      rec::field("label", &T::label), rec::field("targetServerId", &T::target_server_id, rec::defaulted),
      rec::field("host", &T::host), rec::field("port", &T::port, rec::defaulted),
      rec::field("ttlMin", &T::ttl_min, rec::defaulted));
};

template <>
struct rec::Describe<models::MintedToken> {
  using T = models::MintedToken;
  static constexpr std::string_view name = "MintedToken";
  static constexpr auto fields =
      rec::fields(rec::field("token", &T::token), rec::field("expiresAt", &T::expires_at));
};

template <>
struct rec::Describe<models::OpenedSupportSession> {
  using T = models::OpenedSupportSession;
  static constexpr std::string_view name = "OpenedSupportSession";
  static constexpr auto fields =
      rec::fields(rec::field("sessionId", &T::session_id), rec::field("tokenLabel", &T::token_label));
};

template <>
struct rec::Describe<models::Ticket> {
  using T = models::Ticket;
  static constexpr std::string_view name = "Ticket";
  // A ticket lacking remoteId, reply or lastError still reads, with none for each; a missing
  // addedAt becomes empty text and so puts the ticket at the end of the summary.
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("subject", &T::subject), rec::field("body", &T::body),
      rec::field("category", &T::category), rec::field("addedAt", &T::added_at, rec::defaulted),
      rec::field("status", &T::status), rec::field("remoteId", &T::remote_id, rec::defaulted),
      rec::field("reply", &T::reply, rec::defaulted), rec::field("lastError", &T::last_error, rec::defaulted));
};

template <>
struct rec::Describe<models::SupportState> {
  using T = models::SupportState;
  static constexpr std::string_view name = "SupportState";
  // A stored state without this key reads as an empty ticket list.
  static constexpr auto fields = rec::fields(rec::field("tickets", &T::tickets, rec::defaulted));
};

template <>
struct rec::Describe<models::SupportSummary> {
  using T = models::SupportSummary;
  static constexpr std::string_view name = "SupportSummary";
  // Not defaulted: the record is only written, so a missing key never arises.
  static constexpr auto fields = rec::fields(rec::field("tickets", &T::tickets));
};
