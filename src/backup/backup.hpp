#pragma once
// Export of the whole installation into one sealed bundle, and its import with two ways back:
// the previous store as "brevane-store.json.pre-import.bak" and the previous secrets as
// "brevane-store.secrets.pre-import.bvbundle". The application state reaches these through
// Installation, filled by the command layer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/bundle.hpp"
#include "logs/host.hpp"
#include "navrillo_abi.h"
#include "platform/keychain.hpp"
#include "store/store.hpp"
#include "util/runtime.hpp"
#include "vault/vault.hpp"

namespace backup {

inline constexpr std::size_t kMaxNavrilloSnapshot = 134217728;
inline constexpr std::uint32_t kMaxStoreSchema = 3;
inline constexpr std::string_view kPreImportCopy = "brevane-store.json.pre-import.bak";
inline constexpr std::string_view kSecretRollback = "brevane-store.secrets.pre-import.bvbundle";

struct NavrilloEntryPoints {
  decltype(&bv_nvl_backup_snapshot_len) snapshot_len = nullptr;
  decltype(&bv_nvl_backup_snapshot_copy) snapshot_copy = nullptr;
  decltype(&bv_nvl_backup_restore) restore = nullptr;
  // All three present: this system runs Navrillo.
  bool present() const { return snapshot_len && snapshot_copy && restore; }
};
// The entry points as linked into this process: null while the module is absent, and the core then
// treats the system as one without Navrillo, so bundles carry no Navrillo section.
NavrilloEntryPoints linked_navrillo();

// A module section as a bundle carries it: the record's compact text.
struct SectionText {
  SecretBytes text;
  std::size_t secrets = 0;  // entries of its secrets map
};
// Nothing when the system runs no Navrillo; otherwise the module's section as that text, or an
// error. A snapshot already in the record's written form is taken as it is; any other is read into
// the record and written out.
util::Result<std::optional<SectionText>> capture_section(const NavrilloEntryPoints& nvl);
SectionText section_text(const NavrilloBackupPayload& section);
// Hands the module a section's text: the module's answer, or -1.
std::int32_t restore_section(const NavrilloEntryPoints& nvl, const SectionText& section);

// The compact text of a BundlePayload, byte for byte what rec::to_compact writes, in steps: the
// store, so that it can be written while the secrets are still being read; the secrets and pins;
// then payload_parts, which puts the module section after that text without copying it in.
void begin_payload_text(std::string& out, const nlohmann::json& store);
// begin_payload_text(out, rec::to_value(store)), written straight from the records.
void begin_payload_text(std::string& out, const Store& store);
void end_payload_text(std::string& out, const std::map<std::string, std::string>& secrets,
                      const std::optional<std::string>& known_hosts);
// The payload as it is sealed: `text` (both steps above), the section's member and text when there
// is one, and the closing brace.
std::vector<std::string_view> payload_parts(std::string_view text, const SectionText* section);

// A payload as the import reads it: its store and its module section, when there is one, as text.
struct ReadPayload {
  StoredPayload payload;  // without its section
  std::optional<SectionText> section;
};
// When the section is the payload's last member and already in its written form, it is taken out
// as text and only the rest is read into records; any other payload is read whole. The answer
// (and a failure's) is the same either way. The plaintext handed over is used up: its buffer
// keeps the section's text, the rest of it wiped; the other form leaves it as it was.
util::Result<ReadPayload> read_payload(SecretBytes&& plain);
util::Result<ReadPayload> read_payload(SecretBytes& plain);

// MemAvailable of /proc/meminfo in KiB; nothing when it cannot be read.
std::optional<std::uint64_t> available_memory_kib();

// What export and import need of the running application.
struct Installation {
  util::AsyncMutex* store_lock = nullptr;
  std::shared_ptr<Store>* store = nullptr;  // replaced under store_lock by an import
  std::optional<std::filesystem::path> data_dir;
  std::shared_ptr<logs::Host> logs;
  NavrilloEntryPoints navrillo = linked_navrillo();
  // After an import: empty the caches built from the old inventory, close every live connection
  // and sign the user out.
  std::function<util::Task<void>()> sign_out;
  // Deletes the remembered sign-in (blocking).
  std::function<util::Result<void>()> forget_sign_in;
  // When set, export and import note there how long each of their stages took.
  StageTimes* stage_times = nullptr;
  // How long each batch read of the keychain may go without an answer from it: a keychain silent
  // for that long ends the export; a slow one that keeps answering is waited for.
  std::chrono::milliseconds keychain_budget = platform::keychain::kReadServiceBudget;
  // Called as an import passes each of its named steps; tests end the process there to check
  // that the next start settles what the import left.
  std::function<void(std::string_view step)> on_step;
  // The memory the machine has available, in KiB: a bundle whose key derivation asks for more is
  // refused before it starts. Tests replace it.
  std::function<std::optional<std::uint64_t>()> available_memory = available_memory_kib;
  // Told of each stage of an import the user waits on, with its details, for the front-end.
  std::function<void(std::string_view stage, const nlohmann::json& detail)> progress;
};

struct BackupExportOpts {
  BackupMode mode = BackupMode::password;
  std::optional<std::string> label;
  std::optional<std::string> password;
};
struct BackupExportResult {
  std::string bundle_path;
  std::optional<std::string> key_path;
  BackupMode mode = BackupMode::password;
  std::uint64_t bytes = 0;
  BackupSummary items;
};
struct BackupImportOpts {
  std::string path;
  std::optional<std::string> key_path;
  std::optional<std::string> password;
};
struct BackupImportResult {
  BackupMode mode = BackupMode::password;
  BackupSummary items;
  std::string backup_path;
  std::uint32_t secrets_expected = 0;
  std::uint32_t secrets_failed = 0;
  std::uint32_t navrillo_secrets_expected = 0;
  std::uint32_t navrillo_secrets_failed = 0;
  bool navrillo_restore_failed = false;
  std::optional<std::string> secrets_rollback_path;
};

util::Task<util::Result<BackupExportResult>> export_backup(Installation& inst, BackupExportOpts opts);
util::Task<util::Result<BackupImportResult>> import_backup(Installation& inst, BackupImportOpts opts);
util::Task<util::Result<BackupImportResult>> apply_bundle(Installation& inst, OpenWith credential,
                                                          std::string bytes);
// The rollback bundle's path, or nothing (failures are reported on standard error).
// The keys whose keychain values the rollback bundle keeps: every key the previous store names
// and every key of the bundle's secrets the imported records name, sorted, each once.
std::vector<std::string> rollback_keys(const Store& previous,
                                       const std::map<std::string, std::string>& bundle,
                                       const std::vector<std::string>& imported_keys);
// The rollback payload's text up to its secrets (begin_payload_text of the previous store);
// nothing when the store cannot be written out.
std::optional<std::string> begin_rollback_text(const Store& previous);
// `current`: those keys' keychain values as read just before (the keys that could be read);
// `begun`: begin_rollback_text(previous) when it was made beforehand.
std::optional<std::string> write_secret_rollback(
    const Store& previous, const std::map<std::string, std::string>& current, const OpenWith& credential,
    const std::filesystem::path& store_path, const std::optional<SectionText>& navrillo,
    StageTimes* times = nullptr, std::optional<std::string> begun = std::nullopt);
// The secrets an import writes: those of `named` the bundle holds, in that order, leaving out each
// whose keychain value (`current`, as the rollback read it) already is the bundle's.
std::vector<vault::KeyValue> secrets_to_write(const std::vector<std::string>& named,
                                              const std::map<std::string, std::string>& bundle,
                                              const std::map<std::string, std::string>& current);

}  // namespace backup

template <>
struct rec::Describe<backup::BackupExportOpts> {
  using T = backup::BackupExportOpts;
  static constexpr std::string_view name = "BackupExportOpts";
  static constexpr auto fields = rec::fields(rec::field("mode", &T::mode), rec::field("label", &T::label),
                                             rec::field("password", &T::password));
};
template <>
struct rec::Describe<backup::BackupExportResult> {
  using T = backup::BackupExportResult;
  static constexpr std::string_view name = "BackupExportResult";
  static constexpr auto fields = rec::fields(
      rec::field("bundlePath", &T::bundle_path), rec::field("keyPath", &T::key_path, rec::skip_none),
      rec::field("mode", &T::mode), rec::field("bytes", &T::bytes), rec::field("items", &T::items));
};
template <>
struct rec::Describe<backup::BackupImportOpts> {
  using T = backup::BackupImportOpts;
  static constexpr std::string_view name = "BackupImportOpts";
  static constexpr auto fields =
      rec::fields(rec::field("path", &T::path), rec::field("keyPath", &T::key_path),
                  rec::field("password", &T::password));
};
template <>
struct rec::Describe<backup::BackupImportResult> {
  using T = backup::BackupImportResult;
  static constexpr std::string_view name = "BackupImportResult";
  static constexpr auto fields = rec::fields(
      rec::field("mode", &T::mode), rec::field("items", &T::items), rec::field("backupPath", &T::backup_path),
      rec::field("secretsExpected", &T::secrets_expected), rec::field("secretsFailed", &T::secrets_failed),
      rec::field("navrilloSecretsExpected", &T::navrillo_secrets_expected),
      rec::field("navrilloSecretsFailed", &T::navrillo_secrets_failed),
      rec::field("navrilloRestoreFailed", &T::navrillo_restore_failed),
      rec::field("secretsRollbackPath", &T::secrets_rollback_path, rec::skip_none));
};
