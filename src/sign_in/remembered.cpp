/*
 * Remembers a signed-in user between runs as two vault entries: a compact text record and the
 * SHA-256 digest of exactly that text. issue writes the record and then its digest. resume returns
 * the user only when the two agree and the record is well formed and unexpired; otherwise it
 * clears both entries and reports nobody. A failed read is returned as an error and clears
 * nothing.
 */
#include "sign_in/remembered.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <chrono>
#include <limits>

#include "models/unicode_text.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"
#include "vault/vault.hpp"

namespace sign_in {
namespace {

// Turns a missing entry into an empty result, so that callers can tell it from a vault that could
// not be read.
util::Result<std::optional<std::string>> read_entry(std::string_view key) {
  auto r = vault::get_secret(key);
  if (!r) {
    if (vault::is_missing_secret(r.error())) return std::optional<std::string>();
    return util::fail(std::move(r).error());
  }
  return std::optional<std::string>(std::move(*r));
}

bool token_form_ok(std::string_view t) {
  // 32 random bytes fill 43 characters of unpadded base64: 256 bits at 6 per character, rounded
  // up.
  if (t.size() != 43) return false;
  for (unsigned char c : t) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool digest_matches(const std::string& text, const std::optional<std::string>& stored) {
  if (!stored) return false;
  const std::string expected = record_digest(text);
  // CRYPTO_memcmp needs equal lengths; its running time does not show where the digests differ.
  if (stored->size() != expected.size()) return false;
  return CRYPTO_memcmp(stored->data(), expected.data(), expected.size()) == 0;
}

}  // namespace

std::string record_digest(std::string_view text) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

util::Result<std::optional<std::string>> KeychainSessionPersistence::load() {
  return read_entry(kRecordEntry);
}
util::Result<void> KeychainSessionPersistence::save(const std::string& text) {
  return vault::set_secret(kRecordEntry, text);
}
util::Result<void> KeychainSessionPersistence::clear() {
  return clear_remembered();
}
util::Result<std::optional<std::string>> KeychainSessionPersistence::load_digest() {
  return read_entry(kDigestEntry);
}
util::Result<void> KeychainSessionPersistence::save_digest(const std::string& digest) {
  return vault::set_secret(kDigestEntry, digest);
}

util::Result<void> KeychainSessionPersistence::clear_remembered() {
  // Both deletions run before either result is checked, so a failure on the record does not leave
  // the digest untried.
  auto record = vault::delete_secret(kRecordEntry);
  auto digest = vault::delete_secret(kDigestEntry);
  if (!record) return record;
  return digest;
}

util::Result<void> issue(SessionPersistence& storage, std::string_view user_id, std::uint64_t now,
                         std::uint64_t lifetime) {
  if (models::trim_unicode_ws(user_id).empty())
    return util::fail("cannot remember a session without an authenticated user");
  // A zero lifetime would expire at once, since resume requires an expiry later than now.
  if (lifetime == 0) lifetime = 1;
  // Compares by subtraction because the sum itself could wrap. With now at the maximum minus 5, a
  // lifetime of 5 passes and 6 is refused.
  if (now > std::numeric_limits<std::uint64_t>::max() - lifetime)
    return util::fail("session expiry is out of range");
  unsigned char raw[32];
  util::random_bytes(raw, sizeof raw);
  SessionRecord record{util::base64_encode(raw, sizeof raw, util::Base64::url), std::string(user_id),
                       now + lifetime};
  const std::string text = rec::to_compact(record);
  if (auto r = storage.save(text); !r) return r;
  // If this write fails, the new record is left without a matching digest, and resume will discard
  // it.
  return storage.save_digest(record_digest(text));
}

util::Result<std::optional<std::string>> resume(SessionPersistence& storage, std::uint64_t now) {
  auto loaded = storage.load();
  if (!loaded) return util::fail(std::move(loaded).error());
  if (!*loaded) return std::optional<std::string>();
  const std::string& text = **loaded;
  auto digest = storage.load_digest();
  if (!digest) return util::fail(std::move(digest).error());
  bool valid = digest_matches(text, *digest);
  std::optional<std::string> user_id;
  // The text is parsed only after its digest matches.
  if (valid) {
    auto record = rec::from_text<SessionRecord>(text);
    valid = record && token_form_ok(record->token) && !models::trim_unicode_ws(record->user_id).empty() &&
            record->expires_at > now;
    if (valid) user_id = record->user_id;
  }
  if (valid) return user_id;
  // Reached for a missing or wrong digest, a malformed record or an expired one. A failed clear is
  // reported instead of an empty result.
  if (auto c = storage.clear(); !c) return util::fail(std::move(c).error());
  return std::optional<std::string>();
}

util::Result<std::uint64_t> unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast, which would turn a negative time into a huge one.
  if (since.count() < 0) return util::fail("system clock is before the Unix epoch");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace sign_in
