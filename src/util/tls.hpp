#pragma once
// Self-signed TLS identities and certificate pinning for the links between installations (the team
// link, one-time support sessions). The client trusts no authority: it accepts exactly the
// certificate whose SHA-256 it pinned, while OpenSSL still checks the handshake signatures.
#include <array>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util::tls {

using Bytes = std::vector<std::uint8_t>;
using Fingerprint = std::array<std::uint8_t, 32>;

struct Identity {
  Bytes cert_der;
  Bytes key_der;            // PKCS#8
  std::string fingerprint;  // 64 lowercase hex digits of SHA-256(cert_der)
};

// Validity as ASN.1 time texts ("19750101000000Z"); empty texts give an hour ago to ten years on.
struct Validity {
  std::string not_before;
  std::string not_after;
};

// The oldest queued OpenSSL error as text (the queue is cleared).
std::string openssl_error();
// Lowercase hex, two digits per byte.
std::string hex(const std::uint8_t* data, std::size_t len);
std::string fingerprint_hex(const Bytes& der);

// A new P-256 key and a self-signed ECDSA-SHA256 certificate whose only subject alternative name
// is the DNS name given. Fails with OpenSSL's text alone; callers word the sentence.
util::Result<Identity> self_signed(std::string_view dns_name, const Validity& validity = {});
// Whether the PKCS#8 key is the private half of the certificate's public key.
bool key_matches_cert(const Bytes& cert_der, const Bytes& key_der);

// TLS 1.2 and 1.3, no client certificate, the one certificate as the whole chain. Failures read
// protocol_failed or "TLS certificate setup failed: " followed by OpenSSL's text.
util::Result<std::shared_ptr<boost::asio::ssl::context>> server_context(const Bytes& cert_der,
                                                                        const Bytes& key_der,
                                                                        std::string_view protocol_failed);

// The sentence of a pin mismatch from the pinned and the presented fingerprints (lowercase hex).
using MismatchText = std::function<std::string(const std::string& pinned, const std::string& presented)>;
// A client configuration (TLS 1.2 and 1.3) that accepts exactly the pinned certificate: chain,
// name, dates and revocation are not looked at.
std::shared_ptr<boost::asio::ssl::context> pinned_client_context(const Fingerprint& pin,
                                                                 MismatchText mismatch);
// After a failed handshake of a stream made from pinned_client_context: the mismatch sentence, or
// empty when the pin was not the reason.
std::string pin_failure(SSL* ssl);

}  // namespace util::tls
