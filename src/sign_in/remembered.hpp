#pragma once
// The remembered sign-in: one record in the vault that signs its user in again at a later start
// until it expires or is cleared. Beside the record the vault keeps a SHA-256 digest of the exact
// record text under a second entry; a record whose digest is missing or differs is treated as
// invalid, so writing the record entry alone cannot sign anybody in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/records.hpp"
#include "util/result.hpp"

namespace sign_in {

inline constexpr std::string_view kRecordEntry = "bv:remembered-session:v1";
inline constexpr std::string_view kDigestEntry = "bv:remembered-session-digest:v1";
inline constexpr std::uint64_t kRememberLifetimeSecs = 2592000;

struct SessionRecord {
  std::string token;
  std::string user_id;
  std::uint64_t expires_at = 0;
  bool operator==(const SessionRecord&) const = default;
};

// Storage of the single record and of its digest. Every call may block.
class SessionPersistence {
 public:
  virtual ~SessionPersistence() = default;
  virtual util::Result<std::optional<std::string>> load() = 0;
  virtual util::Result<void> save(const std::string& text) = 0;
  // Removes the record and its digest; nothing stored is a success.
  virtual util::Result<void> clear() = 0;
  virtual util::Result<std::optional<std::string>> load_digest() = 0;
  virtual util::Result<void> save_digest(const std::string& digest) = 0;
};

class KeychainSessionPersistence final : public SessionPersistence {
 public:
  util::Result<std::optional<std::string>> load() override;
  util::Result<void> save(const std::string& text) override;
  util::Result<void> clear() override;
  util::Result<std::optional<std::string>> load_digest() override;
  util::Result<void> save_digest(const std::string& digest) override;
  // The clearing other commands use to forget the remembered user (blocking).
  static util::Result<void> clear_remembered();
};

// Lowercase hex SHA-256 of the text.
std::string record_digest(std::string_view text);

util::Result<void> issue(SessionPersistence& storage, std::string_view user_id, std::uint64_t now,
                         std::uint64_t lifetime);
util::Result<std::optional<std::string>> resume(SessionPersistence& storage, std::uint64_t now);

// Whole seconds since the Unix epoch, or "system clock is before the Unix epoch".
util::Result<std::uint64_t> unix_now();

}  // namespace sign_in

template <>
struct rec::Describe<sign_in::SessionRecord> {
  using T = sign_in::SessionRecord;
  static constexpr std::string_view name = "SessionRecord";
  static constexpr auto fields =
      rec::fields(rec::field("token", &T::token), rec::field("userId", &T::user_id),
                  rec::field("expiresAt", &T::expires_at));
};
