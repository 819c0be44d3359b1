// Sealing uses libsodium's XChaCha20-Poly1305 with a key from OpenSSL's HKDF (libsodium 1.0.18 has
// no HKDF); the offline file stretches its passphrase with libargon2's Argon2id.
#include "teamnet/crypto.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/base64.hpp"
#include "util/hkdf.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace teamnet {
namespace {

// Fixed labels shared by every installation, host and member alike, so both derive one key.
constexpr std::string_view kHkdfSalt = "brevane-team-snapshot-salt-v1";  // 29 bytes
constexpr std::string_view kHkdfInfo = "snapshot";                       // 8 bytes
// Changing either label changes every derived key, so data sealed under the old one no longer
// opens. This check catches only a change of length, not an edit that keeps it.
static_assert(kHkdfSalt.size() == 29 && kHkdfInfo.size() == 8);

// These costs are not written into the team file. Changing any of them makes stretch derive
// another key from the same passphrase and salt, so files sealed earlier stop opening.
constexpr std::uint32_t kArgonPasses = 3;
constexpr std::uint32_t kArgonMemoryKiB = 65'536;
constexpr std::uint32_t kArgonLanes = 1;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing here can be safe
  });
}

// A 32-byte key wiped when it goes out of scope, on every path.
struct WipedKey {
  std::array<std::uint8_t, 32> bytes{};
  // A plain memset on memory about to die may be optimised away; sodium_memzero is not.
  ~WipedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool hkdf(std::string_view key_material, WipedKey& out) {
  return util::hkdf_sha256(key_material, kHkdfSalt, kHkdfInfo, out.bytes.data(), out.bytes.size());
}

}  // namespace

std::string to_hex(const std::uint8_t* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    // High nibble first: the byte 0xaf becomes 'a' and then 'f'.
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

std::string random_hex(std::size_t n) {
  Bytes b(n);
  if (n) util::random_bytes(b.data(), n);
  return to_hex(b.data(), n);
}

std::string sha256_hex(std::string_view data) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return to_hex(d.data(), d.size());
}

std::string token_hash(std::string_view token) {
  return sha256_hex(token);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  // Room for the largest digest OpenSSL has; HMAC sets len to the 32 bytes SHA-256 fills, so the
  // result is 64 characters.
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> d{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data(), &len);
  return to_hex(d.data(), len);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits gather in diff and the loop has no early exit, so its length does not depend on
  // where the texts differ.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

util::Result<Bytes> seal(std::string_view key_material, std::string_view plaintext) {
  init_sodium();
  WipedKey key;
  if (!hkdf(key_material, key)) return util::fail("could not seal the snapshot");
  Bytes out(kNonceBytes + plaintext.size() + kTagBytes);
  // The same key material always gives the same key, so each call needs a fresh nonce: repeating
  // one under a key breaks the cipher's guarantees.
  util::random_bytes(out.data(), kNonceBytes);
  unsigned long long clen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          out.data() + kNonceBytes, &clen, reinterpret_cast<const unsigned char*>(plaintext.data()),
          plaintext.size(), nullptr, 0, nullptr, out.data(), key.bytes.data()) != 0)
    return util::fail("could not seal the snapshot");
  return out;
}

util::Result<std::string> open(std::string_view key_material, const Bytes& sealed) {
  // This must come before the subtraction below, which would wrap round for shorter input. Exactly
  // 40 bytes passes and is a sealed empty text.
  if (sealed.size() < kSealOverhead) return util::fail("snapshot is truncated");
  init_sodium();
  WipedKey key;
  if (!hkdf(key_material, key)) return util::fail("could not open the snapshot");
  std::string plain(sealed.size() - kSealOverhead, '\0');
  unsigned long long plen = 0;
  // The length passed covers ciphertext and tag, everything after the nonce. A wrong key and
  // altered bytes both fail the tag check and give the same error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plen, nullptr, sealed.data() + kNonceBytes,
          sealed.size() - kNonceBytes, nullptr, 0, sealed.data(), key.bytes.data()) != 0) {
    sodium_memzero(plain.data(), plain.size());
    return util::fail("could not open the snapshot");
  }
  plain.resize(plen);
  return plain;
}

namespace {

// The Argon2id output as the 64-character hex key material, or false when the derivation failed.
bool stretch(std::string_view passphrase, const std::uint8_t* salt, std::string& hex_out) {
  WipedKey raw;
  if (argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, passphrase.data(), passphrase.size(),
                        salt, kTeamFileSaltBytes, raw.bytes.data(), raw.bytes.size()) != ARGON2_OK)
    return false;
  // The hex text, not the raw 32 bytes, is the key material for seal and open, so both directions
  // must go through here.
  hex_out = to_hex(raw.bytes.data(), raw.bytes.size());
  return true;
}

// The destructor wipes only the buffer the string holds at that moment; growing the text once it
// holds a secret could leave an older copy behind.
struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
  }
};

}  // namespace

util::Result<Bytes> seal_offline(std::string_view passphrase, std::string_view plaintext) {
  // Checked before the costly derivation, and only when sealing: open_offline sets no minimum.
  if (util::char_count(passphrase) < kMinPassphraseChars)
    return util::fail("team file passphrase must be at least " + std::to_string(kMinPassphraseChars) +
                      " characters");
  init_sodium();
  // A new salt for each file gives the same passphrase a different key each time. It is stored
  // unencrypted because opening needs it before any key exists.
  std::array<std::uint8_t, kTeamFileSaltBytes> salt{};
  util::random_bytes(salt.data(), salt.size());
  WipedText material;
  if (!stretch(passphrase, salt.data(), material.text)) return util::fail("could not protect team file");
  auto sealed = seal(material.text, plaintext);
  if (!sealed) return util::fail(std::move(sealed).error());
  // 100 bytes of plaintext make a file of 8 + 16 + 140 = 164 bytes; open_offline cuts it at the
  // same offsets.
  Bytes out(kTeamFileMagic.begin(), kTeamFileMagic.end());
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

util::Result<std::string> open_offline(const Bytes& file, std::string_view passphrase) {
  // The smallest file accepted is 8 + 16 + 40 = 64 bytes, so the fixed-offset reads below stay in
  // bounds. Both size limits apply before Argon2id spends its 64 MiB.
  if (file.size() < kTeamFileMagic.size() + kTeamFileSaltBytes + kSealOverhead ||
      file.size() > kMaxTeamFileBytes)
    return util::fail("wrong passphrase or damaged team file");
  if (std::memcmp(file.data(), kTeamFileMagic.data(), kTeamFileMagic.size()) != 0)
    return util::fail("this is not a Brevane team file");
  init_sodium();
  WipedText material;
  if (!stretch(passphrase, file.data() + kTeamFileMagic.size(), material.text))
    return util::fail("wrong passphrase or damaged team file");
  const Bytes sealed(file.begin() + static_cast<std::ptrdiff_t>(kTeamFileMagic.size() + kTeamFileSaltBytes),
                     file.end());
  return open(material.text, sealed);
}

}  // namespace teamnet
