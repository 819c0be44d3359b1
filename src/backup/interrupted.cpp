// The import's marker and journal, and the start-up step that settles an import a crash cut short.
#include "backup/interrupted.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "backup/backup.hpp"
#include "backup/bundle.hpp"
#include "backup/files.hpp"
#include "store/store.hpp"
#include "util/atomic_file.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/tls.hpp"

namespace backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJournalAad = "brevane import journal v1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 24;

// Accepts exactly 64 hex digits, lower case only; 1f becomes 1 * 16 + 15 = 31. A wrong length or
// digit yields nothing rather than a partial key.
std::optional<SecretBytes> key_from_hex(std::string_view text) {
  if (text.size() != 2 * kKeyBytes) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  SecretBytes key(kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

// The journal's secrets and pins, or the sentence of what kept them out of reach. `transient` is
// set when only the keychain's state stood in the way, so a later start may succeed.
util::Result<ImportJournal> read_journal(const fs::path& dir, bool& transient) {
  auto key_text = vault::get_secret(kJournalKeyEntry);
  if (!key_text) {
    // Of the failures here only a keychain error other than a missing entry is transient; a
    // damaged key or journal would be just as damaged at the next start.
    transient = !vault::is_missing_secret(key_text.error());
    return util::fail(transient ? "the keychain could not be reached" : "the journal's key is missing",
                      key_text.error().message);
  }
  std::optional<SecretBytes> key = key_from_hex(*key_text);
  // Wiped before the key is checked, so the hex text is also gone when decoding fails.
  wipe_memory(key_text->data(), key_text->size());
  if (!key) return util::fail("the journal's key is damaged");
  auto sealed = util::read_whole_file(dir / kImportJournal);
  if (!sealed) return util::fail("the journal could not be read", sealed.error().message);
  // The file is a 24-byte nonce and then the sealed text, so 24 bytes or fewer hold nothing to
  // open; the check also keeps the subtraction below from wrapping around.
  if (sealed->size() <= kNonceBytes) return util::fail("the journal is damaged");
  auto plain =
      open_bytes(key->data(), key->size(), reinterpret_cast<const std::uint8_t*>(sealed->data()), kNonceBytes,
                 kJournalAad, reinterpret_cast<const std::uint8_t*>(sealed->data()) + kNonceBytes,
                 sealed->size() - kNonceBytes);
  if (!plain) return util::fail("the journal is damaged");
  auto journal = rec::from_text<ImportJournal>(as_text(*plain));
  if (!journal) return util::fail("the journal is damaged", journal.error().message);
  return journal;
}

// Used while the keychain still holds its old entries, so putting the store file back is enough to
// undo the import. A failed read and a failed replace both end up in previous and share one
// message.
models::ImportRecovery roll_back(const fs::path& dir, const ImportMarker& marker) {
  const fs::path copy = marker.store_copy.empty() ? dir / kPreImportCopy : fs::path(marker.store_copy);
  auto previous = util::read_whole_file(copy);
  if (previous) {
    if (auto put = util::atomic_replace(dir / store::kStoreFileName, *previous); !put)
      previous = util::fail(std::move(put).error());
  }
  if (!previous)
    return {"unfinished",
            fmt::format("Brevane stopped during a backup import, before any keychain entry was changed, and "
                        "the store as it was before could not be put back from {}: {}. Import the bundle "
                        "again to finish it.",
                        util::lossy_utf8(copy.native()), previous.error().message)};
  std::error_code ec;
  fs::remove(dir / (std::string(store::kStoreFileName) + ".tmp"), ec);
  return {"rolled back",
          fmt::format("Brevane stopped during a backup import, before any keychain entry was changed. The "
                      "store as it was before the import was put back from {}, so the installation is as it "
                      "was; import the bundle again to restore it.",
                      util::lossy_utf8(copy.native()))};
}

// Writes the journal's full set of entries at every attempt, so one already written before the
// crash is written again with the same value. keep_marker is raised only for outcomes that a later
// start may change: an unreachable keychain or a refused entry.
models::ImportRecovery finish(const fs::path& dir, const ImportMarker& marker, bool& keep_marker) {
  bool transient = false;
  auto journal = read_journal(dir, transient);
  const std::string way_back =
      marker.secrets_rollback.empty()
          ? fmt::format("the previous store is kept in {}", marker.store_copy)
          : fmt::format(
                "the previous store and secrets are kept in {} and {} (import the latter with the "
                "same password or key file to go back)",
                marker.store_copy, marker.secrets_rollback);
  if (!journal) {
    keep_marker = transient;
    return {"unfinished",
            fmt::format("Brevane stopped during a backup import while it wrote the bundle's keychain "
                        "entries, and this start could not finish them: {}. {}; {}.",
                        journal.error().message,
                        transient ? "Brevane tries again at its next start" : "Import the bundle again",
                        way_back)};
  }
  std::vector<vault::KeyValue> entries;
  for (const auto& [k, v] : journal->secrets) entries.push_back({k, v});
  std::size_t failed = 0;
  for (const auto& r : vault::set_secrets(entries))
    if (!r) ++failed;
  for (auto& [k, v] : journal->secrets) wipe_memory(v.data(), v.size());
  // Restoring the pins is a best effort: a failure is printed but changes neither the outcome nor
  // the marker.
  if (journal->known_hosts)
    if (auto pinned = util::atomic_replace(dir / "known-hosts.json", *journal->known_hosts); !pinned)
      std::fprintf(stderr, "backup: known-hosts restore failed: %s\n", pinned.error().message.c_str());
  // With 12 entries and 2 refusals the message says 2 of the 12, and the kept marker and journal
  // let the next start try the whole set once more.
  if (failed) {
    keep_marker = true;
    return {"unfinished",
            fmt::format("Brevane stopped during a backup import while it wrote the bundle's keychain "
                        "entries, and {} of the {} left could not be written at this start. Brevane tries "
                        "again at its next start; {}.",
                        failed, entries.size(), way_back)};
  }
  return {"finished",
          fmt::format("Brevane stopped during a backup import after the store had been replaced. This start "
                      "finished it: {} keychain entries were written and the remembered sign-in was removed; "
                      "{}.",
                      entries.size(), way_back)};
}

}  // namespace

util::Result<void> write_import_marker(const fs::path& dir, const ImportMarker& marker) {
  util::AtomicWriteOptions o;
  // The folder's flush is required because the replaced name, not just the file's bytes, must
  // survive a crash.
  o.directory_flush_required = true;
  return util::atomic_replace(dir / kImportMarker, rec::to_compact(marker), o);
}

// Each step relies on the one before: the key is in the keychain before the journal is written,
// and the journal is on disk before the marker names the writing stage. A crash before that last
// step leaves the marker on disk at its earlier stage, so the next start rolls back and does not
// open a partial journal.
util::Result<void> write_import_journal(const fs::path& dir, ImportMarker& marker,
                                        const std::vector<vault::KeyValue>& entries,
                                        const std::optional<std::string>& known_hosts) {
  ImportJournal journal;
  for (const auto& e : entries) journal.secrets.emplace(std::string(e.key), std::string(e.value));
  journal.known_hosts = known_hosts;
  std::string text = rec::to_compact(journal);
  // Of the plain copies made here only text remains, and it is wiped both when the key cannot be
  // stored and once it has been sealed.
  for (auto& [k, v] : journal.secrets) wipe_memory(v.data(), v.size());
  SecretBytes key(kKeyBytes);
  util::random_bytes(key.data(), key.size());
  std::string key_text = util::tls::hex(key.data(), key.size());
  auto stored = vault::set_secret(kJournalKeyEntry, key_text);
  wipe_memory(key_text.data(), key_text.size());
  if (!stored) {
    wipe_memory(text.data(), text.size());
    return util::fail("could not keep the import journal's key", stored.error().message);
  }
  std::uint8_t nonce[kNonceBytes];
  util::random_bytes(nonce, sizeof nonce);
  auto sealed = seal_bytes(key.data(), key.size(), nonce, kJournalAad,
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  wipe_memory(text.data(), text.size());
  if (!sealed) return util::fail(std::move(sealed).error());
  std::string file(reinterpret_cast<const char*>(nonce), sizeof nonce);
  file.append(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  if (auto w = write_private(dir / kImportJournal, file); !w)
    return util::fail("could not write the import journal", w.error().message);
  marker.stage = std::string(kStageWriting);
  return write_import_marker(dir, marker);
}

void clear_import_marker(const fs::path& dir) {
  std::error_code ec;
  // The marker goes first and its removal is flushed, because it alone makes a start look for the
  // journal. In the other order, a crash in between could leave a writing marker whose journal or
  // key is gone, and the next start would report an unfinished import.
  fs::remove(dir / kImportMarker, ec);
  (void)util::flush_directory(dir);
  fs::remove(dir / kImportJournal, ec);
  (void)vault::delete_secret(kJournalKeyEntry);
}

std::optional<models::ImportRecovery> recover_interrupted_import(const fs::path& dir) {
  auto text = util::read_whole_file(dir / kImportMarker);
  if (!text) return std::nullopt;
  auto marker = rec::from_text<ImportMarker>(*text);
  // A marker that cannot be parsed still shows that an import had begun; it is read as the
  // replacing stage, which leads to a roll-back from the default copy.
  if (!marker) marker = ImportMarker{std::string(kStageReplacing), "", ""};
  // Filled in here so that the messages of finish can name the copy too.
  if (marker->store_copy.empty()) marker->store_copy = util::lossy_utf8((dir / kPreImportCopy).native());
  bool keep_marker = false;
  models::ImportRecovery outcome =
      marker->stage == kStageWriting ? finish(dir, *marker, keep_marker) : roll_back(dir, *marker);
  if (!keep_marker) clear_import_marker(dir);
  return outcome;
}

}  // namespace backup
