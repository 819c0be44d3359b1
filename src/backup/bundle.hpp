#pragma once
// The encrypted backup bundle: "BVBUNDLE1", a 4-byte big-endian header length, the header as
// compact JSON and the payload sealed with XChaCha20-Poly1305 under a random data key, the header
// bytes being the associated data. The data key travels wrapped in the header, either under an
// Argon2id key from the export password or under an ECDH P-256 + HKDF key agreed with the key
// file's public key. The same file form carries the import's secret rollback copy.
//
// Everything here is synchronous and CPU-bound: callers run it on the blocking pool.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace backup {

void wipe_memory(void* p, std::size_t n);
// The memory of a WipingAllocator; secret_release overwrites it with zeros before giving it back.
// Blocks of several megabytes (a payload, its module section) are mapped on their own and asked
// for as huge pages: in ordinary 4 KiB pages, touching such a block for the first time cost about
// 3 ms per MB on the benchmark's machine, more than inflating or copying into it.
void* secret_allocate(std::size_t bytes);
void secret_release(void* p, std::size_t bytes);

// Memory that is overwritten with zeros before it goes back to the heap, whatever path released it.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(secret_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) { secret_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using Bytes = std::vector<std::uint8_t>;

SecretBytes secret_from(std::string_view text);
std::string_view as_text(const SecretBytes& b);

inline constexpr std::string_view kMagic = "BVBUNDLE1";
inline constexpr std::uint32_t kMaxHeaderLen = 1048576;
inline constexpr std::size_t kInflateCap = 536870912;
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::string_view kAead = "xchacha20poly1305";
inline constexpr std::string_view kKdfAlgorithm = "argon2id";
inline constexpr std::string_view kWrapAlgorithm = "ecdh-p256-hkdf-sha256";
// The export's Argon2id costs (the rollback copy uses them too).
inline constexpr std::uint32_t kExportMemoryKib = 65536;
inline constexpr std::uint32_t kExportIterations = 3;
inline constexpr std::uint32_t kExportParallelism = 1;

enum class BackupMode { password, certificate };

struct KdfHeader {
  std::string algorithm;
  std::uint32_t version = 0;
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  std::string salt;
  bool operator==(const KdfHeader&) const = default;
};

struct WrapHeader {
  std::string algorithm;
  std::string ephemeral_public_key;
  std::string certificate;
  std::string nonce;
  bool operator==(const WrapHeader&) const = default;
};

struct BundleHeader {
  std::uint32_t format = 0;
  std::string app;
  std::string app_version;
  std::string added_at;
  BackupMode mode = BackupMode::password;
  std::string aead;
  std::string compression;
  std::string nonce;
  std::optional<KdfHeader> kdf;
  std::optional<WrapHeader> wrap;
  std::string wrapped_key;
  // Certificate mode: base64 of the key file's ECDSA P-256 signature (DER) of the bundle; always
  // the last member, so the header as signed is the stored one without it.
  std::optional<std::string> signature;
  bool operator==(const BundleHeader&) const = default;
};

struct NavrilloBackupPayload {
  std::uint32_t version = 0;
  std::map<std::string, std::string> files;
  std::map<std::string, nlohmann::json> preferences;
  std::map<std::string, std::string> secrets;
  bool operator==(const NavrilloBackupPayload&) const = default;
};

// A payload's members, its store as S: a generic value, or the text the payload holds it as (the
// import passes it on to the store file without building the value).
template <class S>
struct PayloadOf {
  S store;
  std::map<std::string, std::string> secrets;
  std::optional<std::string> known_hosts;
  std::optional<NavrilloBackupPayload> navrillo;
  bool operator==(const PayloadOf&) const = default;
};
using BundlePayload = PayloadOf<nlohmann::json>;
using StoredPayload = PayloadOf<rec::RawValue>;

struct BackupSummary {
  std::uint32_t servers = 0;
  std::uint32_t auths = 0;
  std::uint32_t integrations = 0;
  std::uint32_t users = 0;
  std::uint32_t schedules = 0;
  std::uint32_t secrets = 0;
  bool operator==(const BackupSummary&) const = default;
};

struct SealWithPassword {
  SecretBytes password;
  std::uint32_t memory_kib = kExportMemoryKib;
  std::uint32_t iterations = kExportIterations;
  std::uint32_t parallelism = kExportParallelism;
};
struct SealWithCertificate {
  Bytes certificate_der;  // may be empty
  Bytes public_key;       // uncompressed SEC1 point, 65 bytes
  // The private key of that public key as PEM (a key file's whole text will do): the bundle is
  // signed with it, so that only the key file's holder can make a bundle the key file opens.
  SecretBytes signing_key;
};
using SealWith = std::variant<SealWithPassword, SealWithCertificate>;

struct OpenWithPassword {
  SecretBytes password;
};
struct OpenWithKeyFile {
  SecretBytes text;
};
using OpenWith = std::variant<OpenWithPassword, OpenWithKeyFile>;

struct SplitBundle {
  BundleHeader header;
  std::string_view header_bytes;  // into the caller's bytes
  std::string_view ciphertext;
};

// Where the time of one export or import went, stage by stage, in the order the stages ran (a
// stage that runs twice is listed twice). Filled only when the caller hands one in.
struct StageTimes {
  std::vector<std::pair<std::string, double>> seconds;
  // Notes the stage that began at `since` and restarts `since` for the next one.
  void lap(std::string_view stage, std::chrono::steady_clock::time_point& since);
  double total(std::string_view stage) const;
};
// lap() on a StageTimes that may be absent.
inline void lap(StageTimes* times, std::string_view stage, std::chrono::steady_clock::time_point& since) {
  if (times) times->lap(stage, since);
}

util::Result<Bytes> seal(std::string_view payload, const SealWith& with, StageTimes* times = nullptr);
// The same for a payload given as consecutive parts, which are never joined.
util::Result<Bytes> seal(std::span<const std::string_view> payload, const SealWith& with,
                         StageTimes* times = nullptr);
// The caller's bytes must outlive the views of the answer.
util::Result<SplitBundle> split(std::string_view bytes);
util::Result<SecretBytes> open(std::string_view bytes, const OpenWith& with, StageTimes* times = nullptr);

// The cipher of seal_bytes in two steps, for a bundle whose header signs its ciphertext: the
// encrypted bytes, which do not depend on the associated data, and then the tag over the header
// that holds the signature. Together they give exactly what seal_bytes gives.
void encrypt_stream(std::uint8_t* out, const std::uint8_t* plain, std::size_t len, const std::uint8_t* key,
                    const std::uint8_t* nonce);
std::array<std::uint8_t, 16> stream_tag(const std::uint8_t* key, const std::uint8_t* nonce,
                                        std::string_view aad, const std::uint8_t* cipher, std::size_t len);

util::Result<Bytes> seal_bytes(const std::uint8_t* key, std::size_t key_len, const std::uint8_t* nonce,
                               std::string_view aad, const std::uint8_t* plain, std::size_t plain_len);
std::optional<SecretBytes> open_bytes(const std::uint8_t* key, std::size_t key_len, const std::uint8_t* nonce,
                                      std::size_t nonce_len, std::string_view aad, const std::uint8_t* cipher,
                                      std::size_t cipher_len);
util::Result<SecretBytes> deflate_raw(std::string_view bytes);
util::Result<SecretBytes> deflate_raw(std::span<const std::string_view> parts);

// The text of a module section when it already is, byte for byte, what the section record writes
// (compact, its four keys in order, version 1, every object's keys in ascending order, the
// writer's escapes, no number but integers): such a text is carried as it is, without being read
// into the record and written out again. The answer is the number of its secrets; nothing when
// the text is anything else, which then takes the record's way (and its checks).
std::optional<std::size_t> canonical_section(std::string_view text);
// The store file's text for a payload's store member: rec::dump_pretty of the value read from it.
// A member already in the compact written form of a generic value (every object's keys strictly
// ascending, the writer's escapes, no number but integers, as the export writes it) is laid out as
// it is, without being read into a value.
util::Result<std::string> store_file_text(std::string_view member);
// The offset of the last `marker` (a comma, a quoted key and its colon) between the members of the
// outermost object of a JSON text; nothing when there is none. Strings are skipped whole: inside
// one a quote is always escaped, so a marker there could not be mistaken anyway.
std::optional<std::size_t> last_top_level_member(std::string_view json, std::string_view marker);
// Raw DEFLATE, output cut at `cap` bytes; nothing on a decoding error.
std::optional<SecretBytes> inflate(std::string_view bytes, std::size_t cap = kInflateCap);

std::string_view mode_name(BackupMode m);

// ---- key protection

struct Identity {
  Bytes certificate_der;
  std::string certificate_pem;
  SecretBytes key_pem;
  Bytes public_key;
};

util::Result<SecretBytes> derive_password_key(std::string_view password, const Bytes& salt,
                                              std::uint32_t memory_kib, std::uint32_t iterations,
                                              std::uint32_t parallelism);
util::Result<SecretBytes> derive_ecdh_key(const SecretBytes& shared, const Bytes& ephemeral,
                                          const Bytes& recipient);
// The HKDF info of certificate mode: the fixed label, then both public keys.
Bytes ecdh_info(const Bytes& ephemeral, const Bytes& recipient);
std::string wrap_aad(BackupMode mode, std::string_view algorithm);
util::Result<Identity> generate_identity(std::string_view label);
std::optional<std::string_view> pem_block(std::string_view text, std::string_view label);

// A P-256 private key read from a key file; owns the OpenSSL key.
class PrivateKey {
 public:
  PrivateKey() = default;
  explicit PrivateKey(void* pkey) : pkey_(pkey) {}
  PrivateKey(PrivateKey&& o) noexcept : pkey_(std::exchange(o.pkey_, nullptr)) {}
  PrivateKey& operator=(PrivateKey&& o) noexcept;
  ~PrivateKey();
  void* get() const { return pkey_; }
  // The public key as an uncompressed SEC1 point (65 bytes); empty when it cannot be had.
  Bytes public_point() const;

 private:
  void* pkey_ = nullptr;
};
util::Result<PrivateKey> parse_private_key(std::string_view text);

// A seal in steps, so that its slow parts run while the payload is still being gathered: the
// keys first (Argon2id, or the certificate's key agreement), then the payload's opening
// compressed as far as it is known, then seal(), which compresses only the rest and encrypts.
// The bundle reads as a one-step seal's of the same payload does.
class SealAhead {
 public:
  static util::Result<SealAhead> begin(const SealWith& with, StageTimes* times = nullptr);
  // Compresses the opening's whole pieces now. The payload handed to seal() must begin with
  // exactly these bytes.
  void compress_opening(std::string_view opening, StageTimes* times = nullptr);
  util::Result<Bytes> seal(std::span<const std::string_view> payload, StageTimes* times = nullptr) &&;

 private:
  SecretBytes data_key_;
  Bytes nonce_;
  BundleHeader header_;
  PrivateKey signer_;                // certificate mode
  std::vector<SecretBytes> opening_;  // the compressed pieces of how the payload begins
  std::string opening_error_;
};

// The key file written beside a certificate-mode bundle.
SecretBytes key_file_text(std::string_view bundle_file_name, const Identity& id);

}  // namespace backup

template <>
struct rec::Describe<backup::BackupMode> {
  using E = backup::BackupMode;
  static constexpr std::string_view name = "BackupMode";
  static constexpr auto variants =
      rec::variants<E>({{E::password, "password"}, {E::certificate, "certificate"}});
};
template <>
struct rec::Describe<backup::KdfHeader> {
  using T = backup::KdfHeader;
  static constexpr std::string_view name = "KdfHeader";
  static constexpr auto fields =
      rec::fields(rec::field("algorithm", &T::algorithm), rec::field("version", &T::version),
                  rec::field("memoryKib", &T::memory_kib), rec::field("iterations", &T::iterations),
                  rec::field("parallelism", &T::parallelism), rec::field("salt", &T::salt));
};
template <>
struct rec::Describe<backup::WrapHeader> {
  using T = backup::WrapHeader;
  static constexpr std::string_view name = "WrapHeader";
  static constexpr auto fields = rec::fields(
      rec::field("algorithm", &T::algorithm), rec::field("ephemeralPublicKey", &T::ephemeral_public_key),
      rec::field("certificate", &T::certificate), rec::field("nonce", &T::nonce));
};
template <>
struct rec::Describe<backup::BundleHeader> {
  using T = backup::BundleHeader;
  static constexpr std::string_view name = "BundleHeader";
  static constexpr auto fields = rec::fields(
      rec::field("format", &T::format), rec::field("app", &T::app), rec::field("appVersion", &T::app_version),
      rec::field("addedAt", &T::added_at), rec::field("mode", &T::mode), rec::field("aead", &T::aead),
      rec::field("compression", &T::compression), rec::field("nonce", &T::nonce),
      rec::field("kdf", &T::kdf, rec::skip_none), rec::field("wrap", &T::wrap, rec::skip_none),
      rec::field("wrappedKey", &T::wrapped_key), rec::field("signature", &T::signature, rec::skip_none));
};
template <>
struct rec::Describe<backup::NavrilloBackupPayload> {
  using T = backup::NavrilloBackupPayload;
  static constexpr std::string_view name = "NavrilloBackupPayload";
  static constexpr auto fields =
      rec::fields(rec::field("version", &T::version), rec::field("files", &T::files),
                  rec::field("preferences", &T::preferences), rec::field("secrets", &T::secrets));
};
template <class S>
struct rec::Describe<backup::PayloadOf<S>> {
  using T = backup::PayloadOf<S>;
  static constexpr std::string_view name = "BundlePayload";
  static constexpr auto fields =
      rec::fields(rec::field("store", &T::store), rec::field("secrets", &T::secrets),
                  rec::field("knownHosts", &T::known_hosts, rec::skip_none),
                  rec::field("navrillo", &T::navrillo, rec::skip_none));
};
template <>
struct rec::Describe<backup::BackupSummary> {
  using T = backup::BackupSummary;
  static constexpr std::string_view name = "BackupSummary";
  static constexpr auto fields =
      rec::fields(rec::field("servers", &T::servers), rec::field("auths", &T::auths),
                  rec::field("integrations", &T::integrations), rec::field("users", &T::users),
                  rec::field("schedules", &T::schedules), rec::field("secrets", &T::secrets));
};
