#pragma once
// Remote and local file operations: the SFTP connection cache, listing, edits, uploads through a
// staging file renamed into place, downloads through a temporary file committed by a link or a
// rename, the file actor, and the local operations confined to a member's workspace.
//
// Every body is a coroutine of the core runtime; blocking work (libssh waits, file I/O) goes to the
// blocking pool. The command layer reads the arguments, runs its access gate and calls these.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/fs_entry.hpp"
#include "sftp/client.hpp"
#include "sftp/host.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sftp {

// One open SFTP connection of one user in one account generation.
struct SftpConn {
  std::string user;
  std::shared_ptr<Client> sftp;
  std::uint64_t generation = 0;
};

// Paths whose detached removal (a staging file's) no connection saw answered, by server id: the
// connection was dropped or died while its server was silent. The next connection to that server
// sends them again.
struct Unremoved {
  std::mutex m;
  std::unordered_map<std::string, std::vector<std::string>> paths;
};

// The cache of the application state: at most one connection per server id.
struct ConnCache {
  util::AsyncMutex mutex;
  std::unordered_map<std::string, std::shared_ptr<SftpConn>> entries;
  // Shared with the connections, which may outlive the cache.
  std::shared_ptr<Unremoved> unremoved = std::make_shared<Unremoved>();
};

// Transfers stop at this many bytes per file.
inline constexpr std::uint64_t kTransferCap = 64ull * 1024 * 1024;

// --- connection cache ---------------------------------------------------------------------
util::Task<util::Result<std::shared_ptr<SftpConn>>> conn(FileHost& host, ConnCache& cache,
                                                         std::string server_id);
util::Task<util::Result<std::string>> sftp_open(FileHost& host, ConnCache& cache, std::string server_id);
util::Task<void> sftp_close(ConnCache& cache, std::string server_id);
// Empties the cache (the teardown after the generation moved); live operations keep theirs.
util::Task<void> clear_cache(ConnCache& cache);

// Every path and name given to these operations is refused with "file paths cannot contain a NUL
// character" when it holds a NUL, before any system call or request sees it.

// --- remote listing and edits -------------------------------------------------------------
// A listed name that can be joined to its folder: one plain component, not "." or "..", with no
// "/" or NUL in it. sftp_list leaves every other entry out.
bool listable_remote_name(std::string_view name);
// The row of one READDIR entry listed under `dir`.
models::FsEntry remote_entry(const std::string& dir, const DirEntry& e);
util::Task<util::Result<std::vector<models::FsEntry>>> sftp_list(FileHost& host, ConnCache& cache,
                                                                 std::string server_id, std::string path);
util::Task<util::Result<>> sftp_mkdir(FileHost& host, ConnCache& cache, std::string server_id,
                                      std::string path);
util::Task<util::Result<>> sftp_remove(FileHost& host, ConnCache& cache, std::string server_id,
                                       std::string path, bool is_dir);
util::Task<util::Result<>> sftp_rename(FileHost& host, ConnCache& cache, std::string server_id,
                                       std::string from, std::string to, bool replace);

// --- uploads and downloads ------------------------------------------------------------------
// ".bv-upload-<uuid>.part" in the folder of `remote_path`.
std::string remote_staging_path(const std::string& remote_path);
// Text-only containment of remote paths.
bool remote_path_within(const std::string& base, const std::string& candidate);
// Moves `source` to `destination` (blocking). A free destination takes it with one RENAME; an
// existing file is replaced only when `replace` is set and the server offers an atomic replace
// ("posix-rename@openssh.com"); a folder is never replaced.
util::Result<> commit_remote(Client& sftp, const std::string& source, const std::string& destination,
                             bool replace);

// A transfer's cancel switch, set by whoever started it (the native bridge's cancel). The running
// transfer looks at it between pieces and once more before the commit: a cancelled transfer
// fails with kTransferCancelled, removes its temporary file and never commits.
using TransferCancel = std::atomic<bool>;
inline constexpr const char* kTransferCancelled = "the transfer was cancelled";
// Told how far a running upload or download is: bytes moved so far and the file's size (0 when the
// size is unknown). Called from the blocking pool after each piece; the caller thins it out.
using TransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// `report`, called at most once per `every` and always for the last piece of a known size.
TransferProgress thinned_progress(TransferProgress report, std::chrono::steady_clock::duration every);

// `cap` is the per-file limit; the commands pass kTransferCap.
util::Task<util::Result<>> sftp_upload(FileHost& host, ConnCache& cache, std::string server_id,
                                       std::string local_path, std::string remote_path, bool replace,
                                       std::uint64_t cap = kTransferCap,
                                       std::shared_ptr<const TransferCancel> cancel = nullptr,
                                       TransferProgress progress = nullptr);
// `folder`, when given, is the folder the user chose: the file is committed only beneath it
// (checked after joining, and opened beneath it). A local path with ".." in it is refused always.
util::Task<util::Result<>> sftp_download(FileHost& host, ConnCache& cache, std::string server_id,
                                         std::string remote_path, std::string local_path, bool replace,
                                         std::uint64_t cap = kTransferCap,
                                         std::optional<std::string> folder = std::nullopt,
                                         std::shared_ptr<const TransferCancel> cancel = nullptr,
                                         TransferProgress progress = nullptr);

// --- file actor and workspace ---------------------------------------------------------------
struct FileActor {
  std::string user_id;
  std::uint64_t generation = 0;
};
util::Task<util::Result<FileActor>> local_actor(FileHost& host);
util::Task<util::Result<util::AsyncMutex::Guard>> lock_local_actor(FileHost& host, const FileActor& actor);
util::Task<util::Result<FileActor>> authorize_file_actor(FileHost& host, std::string server_id, bool write);
util::Task<util::Result<util::AsyncMutex::Guard>> lock_authorized_commit(FileHost& host, FileActor actor,
                                                                         std::string server_id, bool write);
// None for an admin, else the member's canonical workspace (created on first use).
util::Task<util::Result<std::optional<std::filesystem::path>>> member_workspace(FileHost& host);

// --- local operations -----------------------------------------------------------------------
util::Task<util::Result<std::string>> local_home(FileHost& host);
util::Task<util::Result<std::vector<models::FsEntry>>> local_list(FileHost& host, std::string path);
util::Task<util::Result<>> local_mkdir(FileHost& host, std::string path);
util::Task<util::Result<>> local_remove(FileHost& host, std::string path, bool is_dir);
util::Task<util::Result<>> local_rename(FileHost& host, std::string from, std::string to);

// A file name that came from elsewhere (a server, a drop) is safe to join into a local folder:
// not empty, not "." or "..", and no "/", "\" or NUL in it.
bool safe_leaf_name(std::string_view name);

}  // namespace sftp
