/*
 * Builds self-signed identities and the TLS contexts that present or pin them. Certificates and
 * keys travel as DER bytes and are parsed into owning pointers only while a function needs them. A
 * pinned client context replaces OpenSSL's chain check with a comparison of SHA-256 fingerprints;
 * on a mismatch the callback stores a sentence on the SSL object, where pin_failure finds it after
 * the handshake. Failures elsewhere are read from OpenSSL's per-thread error queue, so
 * openssl_error must run before other calls disturb it.
 */
#include "util/tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace util::tls {
namespace ssl = boost::asio::ssl;
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr read_cert(const Bytes& der) {
  // d2i_X509 advances the pointer it is given, so it gets a copy; malformed input yields a null
  // pointer.
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

PkeyPtr read_pkcs8(const Bytes& der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return nullptr;
  // The key is a separate object, so info is freed whether or not the conversion worked.
  PkeyPtr key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

Bytes to_der(X509* cert) {
  unsigned char* out = nullptr;
  // With out null, OpenSSL allocates the buffer itself, which is why it goes back through
  // OPENSSL_free.
  const int len = i2d_X509(cert, &out);
  if (len <= 0) return {};
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

int pin_index() {
  // The slot is registered once per process; its free callback deletes the stored sentence when
  // the SSL object is freed.
  static int idx = SSL_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(ptr); });
  return idx;
}

struct Pin {
  Fingerprint bytes;
  MismatchText mismatch;
};

// Runs in place of OpenSSL's chain verification: 1 accepts the peer, 0 rejects it. The hash covers
// the leaf's whole DER encoding, so a reissued certificate with the same key still mismatches.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
  const auto* pin = static_cast<const Pin*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf) return 0;
  const Bytes der = to_der(leaf);
  Fingerprint got{};
  SHA256(der.data(), der.size(), got.data());
  if (got == pin->bytes) return 1;
  SSL* s = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (s) {
    // Setting ex data does not free the previous value, so an earlier sentence is deleted first.
    delete static_cast<std::string*>(SSL_get_ex_data(s, pin_index()));
    SSL_set_ex_data(s, pin_index(),
                    new std::string(pin->mismatch(hex(pin->bytes.data(), pin->bytes.size()),
                                                  hex(got.data(), got.size()))));
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

bool set_time(ASN1_TIME* t, const std::string& text, long fallback_secs) {
  // The fallback is an offset in seconds from now, negative for the past: -3600 is one hour ago.
  if (text.empty()) return X509_gmtime_adj(t, fallback_secs) != nullptr;
  return ASN1_TIME_set_string_X509(t, text.c_str()) == 1;
}

}  // namespace

std::string openssl_error() {
  const unsigned long e = ERR_get_error();
  // Drops the remaining entries too, so a later failure cannot report a stale cause.
  ERR_clear_error();
  if (e == 0) return "unknown TLS library error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string hex(const std::uint8_t* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    // High nibble first: 0xaf becomes "af".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

std::string fingerprint_hex(const Bytes& der) {
  Fingerprint d{};
  SHA256(der.data(), der.size(), d.data());
  return hex(d.data(), d.size());
}

util::Result<Identity> self_signed(std::string_view dns_name, const Validity& validity) {
  auto failed = [] { return util::fail(openssl_error()); };
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return failed();
  X509Ptr cert(X509_new());
  if (!cert) return failed();
  std::uint8_t serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failed();
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // Writes into the certificate's own serial field, so sn is borrowed and must not be freed here.
  ASN1_INTEGER* sn = bn ? BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) : nullptr;
  BN_free(bn);
  if (!sn) return failed();
  const std::string name_text(dns_name);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version numbers are stored from zero: 2 means X.509 v3, which extensions require. Issuer
  // equals subject because the certificate signs itself.
  if (X509_set_version(cert.get(), 2) != 1 ||
      !set_time(X509_getm_notBefore(cert.get()), validity.not_before, -3600) ||
      !set_time(X509_getm_notAfter(cert.get()), validity.not_after, 60L * 60 * 24 * 3650) ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(name_text.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
    return failed();
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string san_text = "DNS:" + name_text;
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san_text.c_str());
  if (!san) return failed();
  const int added = X509_add_ext(cert.get(), san, -1);
  // X509_add_ext stored a copy, so this one is freed whatever the result.
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers every field set above.
  if (added != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return failed();
  Identity id;
  id.cert_der = to_der(cert.get());
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (!info || id.cert_der.empty()) return failed();
  unsigned char* out = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) return failed();
  id.key_der.assign(out, out + len);
  // Wipes the encoded private key before releasing the buffer.
  OPENSSL_clear_free(out, static_cast<std::size_t>(len));
  id.fingerprint = fingerprint_hex(id.cert_der);
  return id;
}

bool key_matches_cert(const Bytes& cert_der, const Bytes& key_der) {
  X509Ptr cert = read_cert(cert_der);
  PkeyPtr key = read_pkcs8(key_der);
  const bool ok = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
  // A failed parse or a mismatch queues errors that the next openssl_error call would otherwise
  // report.
  ERR_clear_error();
  return ok;
}

util::Result<std::shared_ptr<ssl::context>> server_context(const Bytes& cert_der, const Bytes& key_der,
                                                           std::string_view protocol_failed) {
  std::shared_ptr<ssl::context> ctx;
  // The context constructor throws on failure; callers get a Result instead.
  try {
    ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  } catch (const std::exception& e) {
    return util::fail(std::string(protocol_failed) + e.what());
  }
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return util::fail(std::string(protocol_failed) + openssl_error());
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  X509Ptr cert = read_cert(cert_der);
  if (!cert) return util::fail("TLS certificate setup failed: " + openssl_error());
  PkeyPtr key = read_pkcs8(key_der);
  if (!key) return util::fail("TLS certificate setup failed: " + openssl_error());
  // The context takes its own references, so cert and key may be released on return.
  if (SSL_CTX_use_certificate(native, cert.get()) != 1 || SSL_CTX_use_PrivateKey(native, key.get()) != 1 ||
      SSL_CTX_check_private_key(native) != 1)
    return util::fail("TLS certificate setup failed: " + openssl_error());
  return ctx;
}

std::shared_ptr<ssl::context> pinned_client_context(const Fingerprint& pin, MismatchText mismatch) {
  // The pin lives as long as the context: it is the callback's argument.
  struct Holder {
    ssl::context ctx{ssl::context::tls_client};
    Pin pin;
  };
  auto holder = std::make_shared<Holder>();
  holder->pin.bytes = pin;
  holder->pin.mismatch = std::move(mismatch);
  SSL_CTX* native = holder->ctx.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  // Without SSL_VERIFY_PEER a client would carry on with the handshake even when the callback
  // returns 0.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(native, verify_pinned, &holder->pin);
  (void)pin_index();
  // The returned pointer addresses ctx but shares ownership of the whole Holder, keeping the pin
  // valid for the callback.
  return std::shared_ptr<ssl::context>(holder, &holder->ctx);
}

std::string pin_failure(SSL* s) {
  // The string stays owned by the SSL object, so the caller receives a copy.
  auto* msg = static_cast<std::string*>(SSL_get_ex_data(s, pin_index()));
  return msg ? *msg : std::string();
}

}  // namespace util::tls
