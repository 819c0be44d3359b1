#pragma once
// The vault: every secret of the core lives in the keychain, never in the store. Items sit under
// the service "com.morvenly.brevane" with the secret's key as the account. A value too long for one
// item is split into chunk items "<key>#1".."<key>#n" and the main item then holds a chunk header.
// Reads fall back to the older service "com.brevane.legacy", copy what they find forward and then
// remove the older item. Every write supersedes the older item: a successful one removes it, and
// so does a chunked write that fails, after which the key reads as missing (never an older value).
//
// Every call blocks on the keychain; run it on the blocking pool (util::blocking).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vault {

inline constexpr std::string_view kService = "com.morvenly.brevane";
inline constexpr std::string_view kLegacyService = "com.brevane.legacy";
// Characters per chunk item.
inline constexpr std::size_t kChunkChars = 1200;
// The highest chunk number the sweep ever removes.
inline constexpr std::uint32_t kMaxSweptChunk = 63;
// U+0001 followed by this tag and the decimal chunk count marks a chunked value.
inline constexpr std::string_view kChunkTag =
    "\x01"
    "bv-chunks:";

// Nothing is stored for the key in either service.
struct MissingSecret {
  static constexpr std::string_view display =
      "no secret stored for this entry \u2014 re-enter it to continue";
  static constexpr std::string_view debug = "MissingSecret";
  static util::Error error() { return util::Error(std::string(display)); }
};
// Tells a key with nothing stored apart from a keychain failure.
bool is_missing_secret(const util::Error& e);

util::Result<std::string> get_secret(std::string_view key);
util::Result<void> set_secret(std::string_view key, std::string_view value);

// Many keys at once, each answer what get_secret/set_secret would give for that key on its own
// (chunks, the older service's fallback and copy forward, missing keys), with one search over each
// service instead of one lookup per key. Answers are in the order of `keys`. `budget` bounds the
// keychain's silence for each batch read of a service: a keychain that gives no answer for that
// long (frozen, or gone) fails the whole read with its sentence, instead of each key being asked
// again on its own; one that answers slowly is waited for.
util::Result<std::vector<util::Result<std::string>>> get_secrets_within(const std::vector<std::string>& keys,
                                                                        std::chrono::milliseconds budget);
// What a batch read found in both services, for a batch write of some of the same keys soon after:
// the write then need not read the keychain again to learn which chunk and older items exist.
struct SeenKeychain;
struct SeenKeychainFree {
  void operator()(SeenKeychain* s) const;
};
using Seen = std::unique_ptr<SeenKeychain, SeenKeychainFree>;
// get_secrets_within that also hands out what it saw (null when it read key by key).
util::Result<std::vector<util::Result<std::string>>> get_secrets_within(const std::vector<std::string>& keys,
                                                                        std::chrono::milliseconds budget,
                                                                        Seen& seen);
struct KeyValue {
  std::string_view key;
  std::string_view value;
};
std::vector<util::Result<void>> set_secrets(const std::vector<KeyValue>& entries);
// set_secrets after get_secrets_within(..., seen) of at least these keys, with no other write of
// them in between; `seen` null: as set_secrets.
std::vector<util::Result<void>> set_secrets(const std::vector<KeyValue>& entries, const SeenKeychain* seen);
// A key with no items is a success.
util::Result<void> delete_secret(std::string_view key);

// The chunk count of a main item's text when it is a chunk header; nullopt for a plain value;
// an error for a header whose count does not parse.
util::Result<std::optional<std::uint64_t>> parse_chunk_header(std::string_view text);
// Splits value into pieces of kChunkChars characters (the last one shorter).
std::vector<std::string_view> split_chunks(std::string_view value);

}  // namespace vault
