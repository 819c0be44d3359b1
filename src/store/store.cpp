#include "store/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/records_buffer.hpp"

namespace store {
namespace {

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

std::int64_t unix_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : s;
}

// The unsigned integer value of "schema_version" when the document is an object holding one.
std::optional<std::uint64_t> stored_schema_version(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("schema_version");
  if (it == doc.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Whether the document can hold no date field under an old name, read from its raw text: neither
// old key appears, and every \u escape is one of a control character (a key spelled with an
// escaped letter could still be an old one). For a text already read by its caller; a load sees
// the names themselves as it reads them (read_current).
bool contains(std::string_view text, std::string_view needle) {
  // glibc's memmem skips ahead by whole words; string_view::find stops at every first letter.
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

bool has_no_legacy_dates(std::string_view text) {
  if (contains(text, "createdAt") || contains(text, "created_at")) return false;
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (at + 6 > text.size()) return false;
    const std::string_view hex = text.substr(at + 2, 3);
    if (hex != "000" && hex != "001") return false;
  }
  return true;
}

// The usual document read straight into records: none of its member names, at any depth, is one
// the date migration renames (seen as the names are read, escapes decoded), and it is not from a
// newer version. Any other document, or one the records refuse, gives nothing.
std::optional<Store> read_current(std::string_view text) {
  static constexpr std::string_view kLegacyDateKeys[] = {"createdAt", "created_at"};
  rec::TextSource source(text);
  source.watch_keys(kLegacyDateKeys, std::size(kLegacyDateKeys));
  std::optional<Store> read;
  try {
    rec::Codec<Store>::read(source, read.emplace());
    source.finish();
  } catch (const rec::ReadError&) {
    return std::nullopt;
  }
  if (source.saw_watched_key() || read->schema_version > kSchemaVersion) return std::nullopt;
  return read;
}

// The store's text read by a load is several megabytes for a large inventory, and a save writes its
// text through a buffer of one piece. Fresh pages for either each time cost more than the work itself
// (every page is faulted in and zeroed by the kernel), so one buffer is kept for the process and lent
// to one save or load at a time. A call that finds it lent (another thread's, or this thread's own
// outer load that saves) uses a buffer of its own.
struct SharedText {
  std::mutex mutex;
  std::string text;
  std::vector<std::string> spares;  // a save's other piece buffers
};

SharedText& shared_text() {
  static SharedText shared;
  return shared;
}

thread_local bool lending_here = false;

// The size of the pieces a save hands to the file: large enough that the system calls cost nothing
// beside the text, small enough that the disk starts early and the buffer stays small.
constexpr std::size_t kSavePiece = std::size_t{1} << 20;

class TextLease {
 public:
  TextLease() {
    if (lending_here) return;
    lock_ = std::unique_lock<std::mutex>(shared_text().mutex, std::try_to_lock);
    lending_here = lock_.owns_lock();
  }
  ~TextLease() {
    if (!lock_.owns_lock()) return;
    std::string& text = shared_text().text;
    // A store that shrank a lot gives its memory back rather than keeping the largest it ever was.
    if (text.capacity() > 4 * text.size() + (std::size_t{1} << 20)) std::string().swap(text);
    // The other piece buffers only grow past a piece for one very long string.
    for (std::string& spare : shared_text().spares)
      if (spare.capacity() > 2 * kSavePiece) std::string().swap(spare);
    lending_here = false;
  }
  TextLease(const TextLease&) = delete;
  TextLease& operator=(const TextLease&) = delete;
  std::string& text() { return lock_.owns_lock() ? shared_text().text : own_; }
  std::vector<std::string>& spares() { return lock_.owns_lock() ? shared_text().spares : own_spares_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::string own_;
  std::vector<std::string> own_spares_;
};

}  // namespace

models::OrgProfile default_org() {
  return models::default_org();
}

std::vector<models::Integration> seed_integrations() {
  return models::seed_integrations();
}

std::filesystem::path corrupt_copy_path(const std::filesystem::path& store_path, std::int64_t unix_seconds) {
  return store_path.string() + ".corrupt-" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + ".bak";
}

std::filesystem::path migration_copy_path(const std::filesystem::path& store_path, std::uint64_t version) {
  return store_path.string() + ".v" + std::to_string(version) + ".bak";
}

util::Result<void> write_backup(const std::filesystem::path& copy_path, std::string_view bytes) {
  if (copy_path.has_parent_path()) BV_TRY_VOID(util::make_directories(copy_path.parent_path(), 0700));
  int err = 0;
  auto wrote = util::write_new_file(copy_path, bytes, 0600, &err);
  if (wrote || err != EEXIST) return wrote;
  // A copy of this name exists: only the very same bytes count as already written.
  auto existing = util::read_whole_file(copy_path);
  if (!existing) return util::fail(existing.error());
  if (*existing == bytes) return {};
  return util::fail("existing recovery copy differs from source bytes");
}

void migrate_legacy_dates(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& element : value) migrate_legacy_dates(element);
    return;
  }
  if (!value.is_object()) return;
  if (!value.contains("addedAt") && !value.contains("added_at")) {
    for (const char* old_key : {"createdAt", "created_at"}) {
      auto it = value.find(old_key);
      if (it == value.end()) continue;
      nlohmann::json moved = std::move(*it);
      value.erase(it);
      value["addedAt"] = std::move(moved);
      break;
    }
  }
  for (auto& [key, member] : value.items()) migrate_legacy_dates(member);
}

Store finish_load(Store s, const std::filesystem::path& path, std::string_view bytes, bool dates_moved);

}  // namespace store

Store Store::recovery_store(std::filesystem::path path, bool preserved_unreadable, bool writes_blocked,
                            std::optional<std::string> block_message) {
  Store s;
  s.schema_version = store::kSchemaVersion;
  s.integrations = store::seed_integrations();
  s.org = store::default_org();
  s.path = std::move(path);
  s.preserved_unreadable = preserved_unreadable;
  s.writes_blocked = writes_blocked;
  s.block_message = std::move(block_message);
  return s;
}

Store Store::load(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / store::kStoreFileName;
  int read_err = 0;
  store::TextLease lease;
  std::string& text = lease.text();
  auto read_file = util::read_whole_file_into(path, text, &read_err);
  if (!read_file) {
    if (read_err == ENOENT) return recovery_store(path, false, false, std::nullopt);
    const std::string os = read_file.error().message;
    store::report("store: " + path.string() + " could not be read: " + os);
    return recovery_store(
        path, false, true,
        "The store file could not be read (" + os + "); writes are blocked to protect existing data.");
  }

  auto unreadable = [&](const std::string& json_error) {
    const auto copy = store::corrupt_copy_path(path, store::unix_now());
    auto copied = store::write_backup(copy, text);
    if (!copied)
      return recovery_store(path, false, true,
                            "Store JSON is unreadable (" + json_error +
                                ") and its recovery copy could not be saved (" + copied.error().message +
                                "). The original file is protected from writes.");
    store::report("store: " + path.string() + " is unreadable (" + json_error + "); bytes kept at " +
                  copy.string());
    Store fresh = recovery_store(path, true, false, std::nullopt);
    fresh.recovery_copy = copy;
    if (auto saved = fresh.save(); !saved) {
      fresh.writes_blocked = true;
      fresh.block_message =
          "The recovered store could not be saved (" + saved.error().message + "); writes are blocked.";
    }
    return fresh;
  };

  // The usual document (current names, not from a newer version) is read straight into records;
  // any other takes the general road below, which decides on the document as a whole first.
  if (auto direct = store::read_current(text))
    return store::finish_load(std::move(*direct), path, text, false);

  auto doc = rec::from_text<nlohmann::json>(text);
  if (!doc) return unreadable(doc.error().message);

  if (auto v = store::stored_schema_version(*doc); v && *v > store::kSchemaVersion) {
    const std::string message = fmt::format(
        "This store uses schema version {}; this app supports through version {}. It was opened read-only to "
        "protect "
        "newer data.",
        *v, store::kSchemaVersion);
    store::report("store: " + path.string() + ": " + message);
    return recovery_store(path, false, true, message);
  }

  const nlohmann::json before = *doc;
  store::migrate_legacy_dates(*doc);
  const bool dates_moved = *doc != before;

  auto read = rec::from_value<Store>(*doc);
  if (!read) return unreadable(read.error().message);
  return store::finish_load(std::move(*read), path, text, dates_moved);
}

Store Store::load_written(const std::filesystem::path& data_dir, std::string_view text, Store read) {
  // The document load would read straight into records; any other takes load's own road.
  if (!store::has_no_legacy_dates(text) || read.schema_version > store::kSchemaVersion) return load(data_dir);
  return store::finish_load(std::move(read), data_dir / store::kStoreFileName, text, false);
}

namespace store {
// What every successful read goes through: the run-time members, the seed integrations, and the
// migration (with its backup of the original bytes) when the document is older or was renamed.
Store finish_load(Store s, const std::filesystem::path& path, std::string_view bytes, bool dates_moved) {
  s.path = path;
  if (s.integrations.empty()) s.integrations = store::seed_integrations();

  if (s.schema_version < store::kSchemaVersion || dates_moved) {
    auto copied = store::write_backup(store::migration_copy_path(path, s.schema_version), bytes);
    if (!copied) {
      s.writes_blocked = true;
      s.block_message = "The store migration backup could not be saved (" + copied.error().message +
                        "); migration and writes are blocked to protect the original data.";
      return s;
    }
    for (std::uint32_t v = std::max<std::uint32_t>(s.schema_version, 1); v < store::kSchemaVersion; ++v) {
      if (v == 1) s.migrate_v1_to_v2();
      // Version 2 needs no change of its own.
    }
    s.schema_version = std::max(s.schema_version, store::kSchemaVersion);
    if (auto saved = s.save(); !saved) {
      s.writes_blocked = true;
      s.block_message = "The store migration was prepared but could not be saved (" + saved.error().message +
                        "); writes are blocked to protect the original data.";
    }
  }
  return s;
}
}  // namespace store

util::Result<void> Store::save() const {
  if (writes_blocked) return util::fail(block_message.value_or("store writes are blocked for recovery"));
  // The text goes to the file in pieces as it is written, so the disk is already taking the first
  // pieces while the rest is made (and the whole text never stands in memory). A large text's pieces
  // are appended on a thread of their own while this one writes the next, kept buffers taking
  // turns: no piece is copied, and a small store is written here without a thread.
  auto file = util::AtomicFileWriter::open(path);
  if (!file) return util::fail(std::move(file).error());
  util::Result<void> wrote;
  {
    store::TextLease lease;
    // A text that ends before its first piece is full is written here: a thread would only write
    // it while this one waits. The writer hands a piece over a few bytes short of full.
    util::PieceAppender appender(*file, store::kSavePiece, std::move(lease.spares()),
                                 store::kSavePiece - store::kSavePiece / 8);
    rec::write_pretty_streamed(
        *this, lease.text(), [&](std::string& piece) { appender.hand_over(piece); }, store::kSavePiece);
    wrote = appender.finish();
    lease.spares() = appender.take_spares();
  }
  if (!wrote) return wrote;
  return file->commit();
}

void Store::set_patch_status(models::PatchStatus status) {
  for (auto& existing : patch_statuses) {
    if (existing.server_id == status.server_id) {
      existing = std::move(status);
      return;
    }
  }
  patch_statuses.push_back(std::move(status));
}

void Store::set_domain_expiry(models::DomainExpiry entry) {
  for (auto& existing : domain_expiry) {
    if (existing.zone_id == entry.zone_id) {
      existing = std::move(entry);
      return;
    }
  }
  domain_expiry.push_back(std::move(entry));
}

void Store::migrate_v1_to_v2() {
  // Proxmox VE hosts (not imported guests) collected duplicate access methods and lacked the tag.
  for (auto& server : servers) {
    if (server.source != "pve" || server.source_vmid) continue;
    models::drop_repeated_methods(server.access);
    if (std::find(server.tags.begin(), server.tags.end(), "pve") == server.tags.end())
      server.tags.insert(server.tags.begin(), "pve");
  }

  for (auto& seeded : store::seed_integrations()) {
    bool present = std::any_of(integrations.begin(), integrations.end(),
                               [&](const models::Integration& i) { return i.kind == seeded.kind; });
    if (!present) integrations.push_back(std::move(seeded));
  }

  if (notifications.size() > 200) notifications.resize(200);
  if (schedule_runs.size() > 200) schedule_runs.resize(200);
  if (patch_history.size() > 100) patch_history.resize(100);
}
