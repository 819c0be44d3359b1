#include "teamnet/tls.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <mutex>

namespace teamnet {
namespace ssl = boost::asio::ssl;
namespace {

std::string openssl_error() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown TLS library error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr read_cert(const Bytes& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

PkeyPtr read_pkcs8(const Bytes& der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return nullptr;
  PkeyPtr key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

Bytes to_der(X509* cert) {
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert, &out);
  if (len <= 0) return {};
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

int pin_index() {
  static int idx = SSL_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(ptr); });
  return idx;
}

struct Pin {
  Fingerprint bytes;
};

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
    delete static_cast<std::string*>(SSL_get_ex_data(s, pin_index()));
    SSL_set_ex_data(
        s, pin_index(),
        new std::string(fmt::format(
            "the Brevane presented a different certificate ({} instead of {}) \u2014 refusing to connect",
            to_hex(got.data(), got.size()), to_hex(pin->bytes.data(), pin->bytes.size()))));
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

std::string fingerprint_hex(const Bytes& der) {
  Fingerprint d{};
  SHA256(der.data(), der.size(), d.data());
  return to_hex(d.data(), d.size());
}

util::Result<Identity> generate_identity() {
  auto failed = [](std::string why) { return util::fail("certificate generation failed: " + why); };
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return failed(openssl_error());
  X509Ptr cert(X509_new());
  if (!cert) return failed(openssl_error());
  std::uint8_t serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failed(openssl_error());
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* sn = bn ? BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) : nullptr;
  BN_free(bn);
  if (!sn) return failed(openssl_error());
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_set_version(cert.get(), 2) != 1 || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 3650) ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("brevane-team"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
    return failed(openssl_error());
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:brevane-team");
  if (!san) return failed(openssl_error());
  const int added = X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  if (added != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return failed(openssl_error());
  Identity id;
  id.cert_der = to_der(cert.get());
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (!info || id.cert_der.empty()) return failed(openssl_error());
  unsigned char* out = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) return failed(openssl_error());
  id.key_der.assign(out, out + len);
  OPENSSL_clear_free(out, static_cast<std::size_t>(len));
  id.fingerprint = fingerprint_hex(id.cert_der);
  return id;
}

bool key_matches_cert(const Bytes& cert_der, const Bytes& key_der) {
  X509Ptr cert = read_cert(cert_der);
  PkeyPtr key = read_pkcs8(key_der);
  const bool ok = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  return ok;
}

util::Result<std::shared_ptr<ssl::context>> acceptor_from_der(const Bytes& cert_der, const Bytes& key_der) {
  std::shared_ptr<ssl::context> ctx;
  try {
    ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  } catch (const std::exception& e) {
    return util::fail("TLS setup failed: " + std::string(e.what()));
  }
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return util::fail("TLS setup failed: " + openssl_error());
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  X509Ptr cert = read_cert(cert_der);
  if (!cert) return util::fail("TLS certificate setup failed: " + openssl_error());
  PkeyPtr key = read_pkcs8(key_der);
  if (!key) return util::fail("TLS certificate setup failed: " + openssl_error());
  if (SSL_CTX_use_certificate(native, cert.get()) != 1 || SSL_CTX_use_PrivateKey(native, key.get()) != 1 ||
      SSL_CTX_check_private_key(native) != 1)
    return util::fail("TLS certificate setup failed: " + openssl_error());
  return ctx;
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
    bool skipped = false;
    for (auto w : kWide)
      if (text.substr(i, w.size()) == w) {
        i += w.size();
        skipped = true;
        break;
      }
    if (skipped) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return util::fail("that fingerprint is not valid hex");
    digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    ++i;
  }
  if (digits.size() != 64) return util::fail("that fingerprint is not the right length");
  Fingerprint out{};
  auto nib = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(nib(digits[2 * i]) << 4 | nib(digits[2 * i + 1]));
  return out;
}

std::shared_ptr<ssl::context> pinned_client_context(const Fingerprint& pin) {
  // The pin lives as long as the context: it is the callback's argument.
  struct Holder {
    ssl::context ctx{ssl::context::tls_client};
    Pin pin;
  };
  auto holder = std::make_shared<Holder>();
  holder->pin.bytes = pin;
  SSL_CTX* native = holder->ctx.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(native, verify_pinned, &holder->pin);
  (void)pin_index();
  return std::shared_ptr<ssl::context>(holder, &holder->ctx);
}

std::string pin_failure(SSL* s) {
  auto* msg = static_cast<std::string*>(SSL_get_ex_data(s, pin_index()));
  return msg ? *msg : std::string();
}

}  // namespace teamnet
