/*
 * Derives key bytes with OpenSSL's HKDF, handing digest, key, salt and info over as one parameter
 * list.
 */
#include "util/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>

namespace util {

bool hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info, void* out,
                 std::size_t out_len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to kdf, so this one can go before the derivation; freeing
  // null does nothing.
  EVP_KDF_free(kdf);
  if (!ctx) {
    ERR_clear_error();
    return false;
  }
  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end marker; an empty salt or info takes no slot, so n
  // tracks the next one.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size());
  if (!salt.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  if (!info.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(ctx, static_cast<unsigned char*>(out), out_len, params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace util
