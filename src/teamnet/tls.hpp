#pragma once
// The team link's TLS: the host's self-signed P-256 identity, the server configuration built from
// it, fingerprints, and the member's pinned check. Members trust no authority: they accept exactly
// the certificate whose SHA-256 they pinned, while OpenSSL still checks the handshake signatures.
#include <array>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "teamnet/crypto.hpp"
#include "util/result.hpp"

namespace teamnet {

using Fingerprint = std::array<std::uint8_t, 32>;

struct Identity {
  Bytes cert_der;
  Bytes key_der;            // PKCS#8
  std::string fingerprint;  // 64 lowercase hex digits of SHA-256(cert_der)
};

// A new P-256 key and a self-signed ECDSA-SHA256 certificate whose subject alternative name is the
// DNS name "brevane-team".
util::Result<Identity> generate_identity();
std::string fingerprint_hex(const Bytes& der);
// Whether the PKCS#8 key is the private half of the certificate's public key.
bool key_matches_cert(const Bytes& cert_der, const Bytes& key_der);

// TLS 1.2 and 1.3, no client certificate, the one certificate as the whole chain.
util::Result<std::shared_ptr<boost::asio::ssl::context>> acceptor_from_der(const Bytes& cert_der,
                                                                           const Bytes& key_der);

// Drops Unicode white space and ":"; the rest must be exactly 64 hexadecimal digits of either case.
util::Result<Fingerprint> parse_fingerprint(std::string_view text);

// A client configuration that accepts exactly the pinned certificate (PinnedCert): chain,
// name, dates and revocation are not looked at.
std::shared_ptr<boost::asio::ssl::context> pinned_client_context(const Fingerprint& pin);
// After a failed handshake of a stream made from pinned_client_context: the mismatch sentence, or
// empty when the pin was not the reason.
std::string pin_failure(SSL* ssl);

}  // namespace teamnet
