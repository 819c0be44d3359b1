#pragma once
// An import replaces the store first and writes the bundle's keychain entries after it, so a
// process that ends in between would leave the new store beside the old secrets. The import marks
// itself in progress beside the store before the store is replaced, and before the first keychain
// write it seals what is left to write into a journal under a key of its own kept in the keychain.
// The next start reads the marker before it loads the store: it puts the previous store back when
// no keychain entry had been touched yet, and otherwise finishes the writes from the journal.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/user.hpp"
#include "util/records.hpp"
#include "util/result.hpp"
#include "vault/vault.hpp"

namespace backup {

inline constexpr std::string_view kImportMarker = "brevane-store.import-in-progress.json";
inline constexpr std::string_view kImportJournal = "brevane-store.import-journal.sealed";
inline constexpr std::string_view kJournalKeyEntry = "brevane:import-journal-key";

// Stages of the marker: the store may be replaced but no keychain entry has been written yet; or
// the journal holds everything the import still writes.
inline constexpr std::string_view kStageReplacing = "replacing";
inline constexpr std::string_view kStageWriting = "writing";

struct ImportMarker {
  std::string stage;
  std::string store_copy;        // the pre-import copy of the store
  std::string secrets_rollback;  // the secret rollback bundle; empty when none was written
  bool operator==(const ImportMarker&) const = default;
};

// What the import writes after the store, in the journal.
struct ImportJournal {
  std::map<std::string, std::string> secrets;
  std::optional<std::string> known_hosts;
};

// Replaces the marker in the data folder and flushes it, so the stage it names holds after a crash.
util::Result<void> write_import_marker(const std::filesystem::path& dir, const ImportMarker& marker);
// Seals the entries and pins under a fresh key, which goes to the keychain first, writes the
// journal and moves the marker to the writing stage.
util::Result<void> write_import_journal(const std::filesystem::path& dir, ImportMarker& marker,
                                        const std::vector<vault::KeyValue>& entries,
                                        const std::optional<std::string>& known_hosts);
// The import is over: the marker, the journal and its key go.
void clear_import_marker(const std::filesystem::path& dir);

// Run at start before the store is loaded; nothing when no import was interrupted. A "finished"
// import leaves the caller to forget the remembered sign-in, as the import itself would have.
std::optional<models::ImportRecovery> recover_interrupted_import(const std::filesystem::path& dir);

}  // namespace backup

template <>
struct rec::Describe<backup::ImportMarker> {
  using T = backup::ImportMarker;
  static constexpr std::string_view name = "ImportMarker";
  static constexpr auto fields =
      rec::fields(rec::field("stage", &T::stage), rec::field("storeCopy", &T::store_copy),
                  rec::field("secretsRollback", &T::secrets_rollback, rec::defaulted));
};
template <>
struct rec::Describe<backup::ImportJournal> {
  using T = backup::ImportJournal;
  static constexpr std::string_view name = "ImportJournal";
  static constexpr auto fields = rec::fields(rec::field("secrets", &T::secrets),
                                             rec::field("knownHosts", &T::known_hosts, rec::skip_none));
};
