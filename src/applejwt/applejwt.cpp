/*
 * Checks a signed Apple identity token and returns its claims, or a sentence saying why it was
 * refused. read_header() splits the token and takes its key id, then after_keys() finds that key
 * in the key set, builds an RSA key from it, has validate() check signature and claims, and
 * compares the nonce. Both public functions share these two steps: verify_with_keys() gets the key
 * set and the time from its caller, while verify() fetches the keys in between and uses the system
 * clock.
 */
#include "applejwt/applejwt.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "util/base64.hpp"
#include "util/tls.hpp"

namespace applejwt {
namespace {

using nlohmann::json;

// The signature covers the encoded characters, so signing_input keeps them; JSON written out again
// could differ in bytes. The payload stays encoded until the signature has been checked, while
// signature holds decoded bytes.
struct Parts {
  std::string signing_input;  // header "." payload, as sent
  json header;
  std::string payload_b64;
  std::string signature;
};

// Checks the form only; nothing it returns has been verified yet.
util::Result<Parts> split(const std::string& token) {
  const std::string prefix = "that is not a signed Apple token: ";
  if (token.size() > kMaxTokenBytes) return util::fail(prefix + "it is longer than any Apple token");
  std::vector<std::string> seg;
  std::size_t start = 0;
  // Empty segments are kept, so "a..b" counts as three parts and "a.b" as two. The last segment is
  // added before the loop ends.
  for (;;) {
    const auto dot = token.find('.', start);
    seg.push_back(token.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (seg.size() != 3) return util::fail(prefix + "it does not have three parts");
  auto header = util::base64_decode(seg[0], util::Base64::url);
  if (!header) return util::fail(prefix + "its header is not base64url");
  // Parsing does not throw; a failed parse gives a discarded value, which is not an object.
  json h = json::parse(*header, nullptr, false);
  if (!h.is_object()) return util::fail(prefix + "its header is not a JSON object");
  auto sig = util::base64_decode(seg[2], util::Base64::url);
  if (!sig) return util::fail(prefix + "its signature is not base64url");
  return Parts{seg[0] + "." + seg[1], std::move(h), seg[1], std::move(*sig)};
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Builds a public key from the base64url modulus and exponent, which are big-endian numbers:
// "AQAB" decodes to the bytes 1, 0, 1, that is 65537.
util::Result<PkeyPtr> rsa_key(const std::string& n64, const std::string& e64) {
  auto n = util::base64_decode(n64, util::Base64::url);
  auto e = util::base64_decode(e64, util::Base64::url);
  if (!n || !e || n->empty() || e->empty()) return util::fail("the modulus or exponent is not base64url");
  BIGNUM* bn_n =
      BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
  BIGNUM* bn_e =
      BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // The chain stops at the first failing step and leaves key null. The builder refers to the
  // numbers until OSSL_PARAM_BLD_to_param() has run, so they must not be freed earlier.
  if (bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(bld)) && ctx && EVP_PKEY_fromdata_init(ctx) == 1)
    (void)EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  // The reason is taken before the clean-up. The free functions below accept null, so a
  // half-finished build takes the same way out.
  std::string why = key ? std::string() : util::tls::openssl_error();
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  if (!key) return util::fail(why);
  return PkeyPtr(key);
}

// With an RSA key and SHA-256, OpenSSL's default padding gives RS256. Only a result of 1 counts as
// good, since a mismatch gives 0 and other errors may be negative.
bool signature_ok(EVP_PKEY* key, const std::string& input, const std::string& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                   reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(md);
  // A failed check leaves entries in the thread's OpenSSL error queue, which could later be
  // reported as the reason for an unrelated failure.
  ERR_clear_error();
  return ok;
}

// The validation policy: RS256 only, a good signature, "exp" with 60 s of leeway, our audience and
// Apple's issuer. Gives the claims or the reason.
util::Result<AppleClaims> validate(const Parts& p, EVP_PKEY* key, std::chrono::system_clock::time_point now) {
  if (!p.header.contains("alg") || p.header["alg"] != "RS256")
    return util::fail("the token is not signed with RS256");
  // Comes before the payload is decoded, so no claim is read from a token whose signature does not
  // match.
  if (!signature_ok(key, p.signing_input, p.signature)) return util::fail("the signature does not match");
  auto payload_text = util::base64_decode(p.payload_b64, util::Base64::url);
  if (!payload_text) return util::fail("the payload is not base64url");
  json c = json::parse(*payload_text, nullptr, false);
  if (!c.is_object()) return util::fail("the payload is not a JSON object");
  if (!c.contains("exp") || !c["exp"].is_number()) return util::fail("missing field `exp`");
  const double exp = c["exp"].get<double>();
  const double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  // With exp at 1000 the token still passes at 1060 and is refused at 1061. Both times are
  // doubles, so a fractional exp works too.
  if (exp < now_s - 60) return util::fail("the token has expired");
  bool aud_ok = false;
  // The audience may be one string or an array; in an array one equal entry is enough, and entries
  // that are not strings are passed over.
  if (c.contains("aud") && c["aud"].is_string())
    aud_ok = c["aud"] == kClientId;
  else if (c.contains("aud") && c["aud"].is_array())
    for (const auto& a : c["aud"]) aud_ok = aud_ok || (a.is_string() && a == kClientId);
  if (!aud_ok) return util::fail("the token is meant for another audience");
  if (!c.contains("iss") || !c["iss"].is_string() || c["iss"] != kIssuer)
    return util::fail("the token comes from another issuer");
  if (!c.contains("sub") || !c["sub"].is_string()) return util::fail("missing field `sub`");
  AppleClaims out;
  out.sub = c["sub"].get<std::string>();
  // A missing nonce is no error at this point; after_keys() compares the value with the expected
  // one.
  if (c.contains("nonce") && c["nonce"].is_string()) out.nonce = c["nonce"].get<std::string>();
  return out;
}

util::Result<AppleClaims> after_keys(const Parts& p, const std::string& kid,
                                     const std::string& expected_nonce, const std::string& jwks_body,
                                     std::chrono::system_clock::time_point now) {
  json jwks = json::parse(jwks_body, nullptr, false);
  const std::string bad = "unexpected answer for Apple's signing keys: ";
  if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array())
    return util::fail(bad + "it is not a key set");
  const json* found = nullptr;
  // The loop goes on after a match, so one malformed entry refuses the whole set wherever it
  // stands. If a kid appears twice, the first one is used.
  for (const auto& k : jwks["keys"]) {
    if (!k.is_object() || !k.contains("kid") || !k["kid"].is_string() || !k.contains("n") ||
        !k["n"].is_string() || !k.contains("e") || !k["e"].is_string())
      return util::fail(bad + "a key lacks its kid, n or e");
    // Points into jwks, which has to outlive the use of found below.
    if (!found && k["kid"] == kid) found = &k;
  }
  if (!found) return util::fail("Apple's key set does not contain the token's key");
  auto key = rsa_key((*found)["n"].get<std::string>(), (*found)["e"].get<std::string>());
  if (!key) return util::fail("bad Apple signing key: " + key.error().message);
  auto claims = validate(p, key->get(), now);
  if (!claims) return util::fail("Apple token failed verification: " + claims.error().message);
  // Ties the token to one sign-in: a validly signed token from another attempt carries a different
  // nonce.
  if (claims->nonce != expected_nonce)
    return util::fail("Apple token does not belong to this sign-in attempt");
  if (claims->sub.empty()) return util::fail("Apple token carries no user identifier");
  return claims;
}

// The key id comes from a header that is not yet verified, and serves only to choose a key from
// the set.
util::Result<std::pair<Parts, std::string>> read_header(const std::string& token) {
  auto p = split(token);
  if (!p) return util::fail(std::move(p).error());
  if (!p->header.contains("kid") || !p->header["kid"].is_string())
    return util::fail("Apple token names no key id");
  // Copied out before the parts are moved into the pair.
  std::string kid = p->header["kid"].get<std::string>();
  return std::pair{std::move(*p), std::move(kid)};
}

}  // namespace

// Needs no network and no clock of its own, so the same arguments give the same verdict.
util::Result<AppleClaims> verify_with_keys(const std::string& token, const std::string& expected_nonce,
                                           const std::string& jwks_body,
                                           std::chrono::system_clock::time_point now) {
  auto h = read_header(token);
  if (!h) return util::fail(std::move(h).error());
  return after_keys(h->first, h->second, expected_nonce, jwks_body, now);
}

// Takes its strings by value so that they outlive the wait for the keys.
util::Task<util::Result<AppleClaims>> verify(std::string token, std::string expected_nonce,
                                             KeyFetch fetch_keys) {
  // Runs before the fetch, so a malformed token is refused without asking for the keys.
  BV_CO_TRY(h, read_header(token));
  auto body = co_await fetch_keys();
  if (!body) co_return util::fail("could not fetch Apple's signing keys: " + body.error().message);
  // The time is read after the fetch, so a slow answer counts towards the expiry.
  co_return after_keys(h.first, h.second, expected_nonce, *body, std::chrono::system_clock::now());
}

}  // namespace applejwt
