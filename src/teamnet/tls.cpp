/*
 * Gives the team link its TLS pieces by handing most work to util::tls and adding its own
 * certificate name and error sentences. Only the reading of a typed fingerprint is done here. Its
 * 32 bytes are the pin that pinned_client_context takes, and pin_failure is asked about the same
 * connection once its handshake has failed.
 */
#include "teamnet/tls.hpp"

#include <fmt/format.h>

#include <cctype>

#include "util/tls.hpp"

namespace teamnet {
namespace ssl = boost::asio::ssl;

std::string fingerprint_hex(const Bytes& der) {
  return util::tls::fingerprint_hex(der);
}

util::Result<Identity> generate_identity() {
  auto id = util::tls::self_signed("brevane-team");
  if (!id) return util::fail("certificate generation failed: " + id.error().message);
  return Identity{std::move(id->cert_der), std::move(id->key_der), std::move(id->fingerprint)};
}

bool key_matches_cert(const Bytes& cert_der, const Bytes& key_der) {
  return util::tls::key_matches_cert(cert_der, key_der);
}

util::Result<std::shared_ptr<ssl::context>> acceptor_from_der(const Bytes& cert_der, const Bytes& key_der) {
  return util::tls::server_context(cert_der, key_der, "TLS setup failed: ");
}

util::Result<Fingerprint> parse_fingerprint(std::string_view text) {
  // Unicode white space as UTF-8 sequences, besides the ASCII ones.
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  std::string digits;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ':' || c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
      continue;
    }
    // A wide space must be skipped as a whole: U+00A0 is the two bytes C2 A0, and stepping over
    // only the first would leave A0 to fail the hex test.
    bool skipped = false;
    for (auto w : kWide)
      if (text.substr(i, w.size()) == w) {
        i += w.size();
        skipped = true;
        break;
      }
    if (skipped) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return util::fail("that fingerprint is not valid hex");
    // Lower case matters because nib below maps only 0-9 and a-f.
    digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    ++i;
  }
  // Counted after separators are dropped; it also keeps index 2 * i + 1, at most 63, inside
  // digits.
  if (digits.size() != 64) return util::fail("that fingerprint is not the right length");
  Fingerprint out{};
  auto nib = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  // Two digits make one byte, high half first: "7c" gives 7 << 4 | 12, which is 124.
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(nib(digits[2 * i]) << 4 | nib(digits[2 * i + 1]));
  return out;
}

std::shared_ptr<ssl::context> pinned_client_context(const Fingerprint& pin) {
  // Both arguments are strings, so the compiler would not notice a swap: the pinned one comes
  // first here but last in the sentence.
  return util::tls::pinned_client_context(pin, [](const std::string& pinned, const std::string& presented) {
    return fmt::format(
        "the Brevane presented a different certificate ({} instead of {}) \u2014 refusing to connect",
        presented, pinned);
  });
}

std::string pin_failure(SSL* s) {
  return util::tls::pin_failure(s);
}

}  // namespace teamnet
