#include "sftp/sftp.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sftp/generation.hpp"
#include "sftp/link.hpp"
#include "sftp/local.hpp"
#include "sftp/member_paths.hpp"
#include "sftp/partial_downloads.hpp"
#include "sftp/team_read.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/records.hpp"
#include "util/text.hpp"

namespace sftp {

TransferProgress thinned_progress(TransferProgress report, std::chrono::steady_clock::duration every) {
  struct Last {
    std::mutex lock;
    std::chrono::steady_clock::time_point at{};
  };
  auto last = std::make_shared<Last>();
  return [report = std::move(report), every, last](std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard g(last->lock);
      if (now - last->at < every && !(total > 0 && done >= total)) return;
      last->at = now;
    }
    report(done, total);
  };
}

namespace fs = std::filesystem;
using util::Error;
using util::fail;
using util::Result;
using util::Task;

namespace {

// Paths reach system calls and the server as C strings, where a NUL ends them early: "victim\0.bak"
// would act on "victim". Such a path is refused before anything uses it.
Result<> refuse_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("file paths cannot contain a NUL character");
  return {};
}
Result<> refuse_nul(std::string_view a, std::string_view b) {
  if (auto r = refuse_nul(a); !r) return r;
  return refuse_nul(b);
}

}  // namespace

bool listable_remote_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// Connection cache

// The signed-in user id and the file-session generation seen before it was read; the signed-in
// lock is held only to copy the id.
struct SignedSnapshot {
  std::string user;
  std::uint64_t generation = 0;
};

Task<Result<SignedSnapshot>> signed_snapshot(FileHost& host) {
  const std::uint64_t g = generation();
  auto s = co_await host.lock_signed_in();
  if (!s.user_id) co_return fail("sign in to continue");
  co_return SignedSnapshot{*s.user_id, g};
}

Task<Result<std::shared_ptr<SftpConn>>> conn(FileHost& host, ConnCache& cache, std::string server_id) {
  BV_CO_TRY(snap, co_await signed_snapshot(host));
  const std::uint64_t g = snap.generation;
  std::string user = std::move(snap.user);
  if (generation() != g) co_return fail("the file session ended while SFTP was connecting");
  {
    auto lk = co_await cache.mutex.lock();
    auto it = cache.entries.find(server_id);
    // A connection that timed out or lost its transport is dead for good: connect afresh.
    if (it != cache.entries.end() && it->second->user == user && it->second->generation == g &&
        it->second->sftp->alive())
      co_return it->second;
  }
  BV_CO_TRY(target, co_await host.ssh_target(server_id));
  BV_CO_TRY(client, co_await open_sftp(target, host.pin_path()));
  client->on_unremoved([keep = cache.unremoved, server_id](std::vector<std::string> paths) {
    std::lock_guard lk(keep->m);
    auto& slot = keep->paths[server_id];
    slot.insert(slot.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  });
  auto c = std::make_shared<SftpConn>(SftpConn{user, client, g});
  std::shared_ptr<SftpConn> replaced;  // let go after the locks
  {
    auto s = co_await host.lock_signed_in();
    if (!s.user_id || *s.user_id != user || generation() != g) {
      s.guard.release();
      c.reset();
      client.reset();
      co_return fail("the signed-in account changed while SFTP was connecting");
    }
    auto lk = co_await cache.mutex.lock();
    auto& slot = cache.entries[server_id];
    replaced = std::move(slot);
    slot = c;
  }
  // What earlier connections to this server could not remove goes now, detached as before: a
  // removal this one does not see answered either is handed on again. The connection replaced
  // goes first, so that its own are among them.
  replaced.reset();
  std::vector<std::string> leftovers;
  {
    std::lock_guard lk(cache.unremoved->m);
    if (auto it = cache.unremoved->paths.find(server_id); it != cache.unremoved->paths.end()) {
      leftovers = std::move(it->second);
      cache.unremoved->paths.erase(it);
    }
  }
  for (const auto& path : leftovers) c->sftp->remove_detached(path);
  co_return c;
}

Task<Result<std::string>> sftp_open(FileHost& host, ConnCache& cache, std::string server_id) {
  BV_CO_TRY(team, co_await host.team_file(server_id, TeamRead::Open, ""));
  if (team) {
    auto home = team->find("home");
    if (home == team->end() || !home->is_string())
      co_return fail("the team server returned no home directory");
    co_return home->get<std::string>();
  }
  BV_CO_TRY(c, co_await conn(host, cache, server_id));
  auto home = co_await util::blocking([&] { return c->sftp->realpath("."); });
  if (!home) co_return fail("could not resolve the home directory", home.error().text);
  co_return *home;
}

Task<void> sftp_close(ConnCache& cache, std::string server_id) {
  std::shared_ptr<SftpConn> gone;
  {
    auto lk = co_await cache.mutex.lock();
    auto it = cache.entries.find(server_id);
    if (it != cache.entries.end()) {
      gone = std::move(it->second);
      cache.entries.erase(it);
    }
  }
  // Closing may wait for the pump thread: do it off the io threads.
  if (gone) co_await util::blocking([&] { gone.reset(); });
}

Task<void> clear_cache(ConnCache& cache) {
  std::unordered_map<std::string, std::shared_ptr<SftpConn>> gone;
  {
    auto lk = co_await cache.mutex.lock();
    gone.swap(cache.entries);
  }
  co_await util::blocking([&] { gone.clear(); });
}

// ---------------------------------------------------------------------------------------------
// Listing and edits

static std::string child_of(std::string dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

models::FsEntry remote_entry(const std::string& dir, const DirEntry& e) {
  models::FsEntry f;
  f.name = util::lossy_utf8(e.name);
  f.path = util::lossy_utf8(child_of(dir, e.name));
  f.is_dir = e.attrs.is_dir();
  f.is_symlink = e.attrs.is_symlink();
  f.size = e.attrs.size.value_or(0);
  f.modified = e.attrs.mtime.value_or(0);
  return f;
}

Task<Result<std::vector<models::FsEntry>>> sftp_list(FileHost& host, ConnCache& cache, std::string server_id,
                                                     std::string path) {
  BV_CO_TRY_VOID(refuse_nul(path));
  BV_CO_TRY(team, co_await host.team_file(server_id, TeamRead::List, path));
  if (team) {
    auto entries = team->find("entries");
    if (entries == team->end()) co_return fail("the team server returned no directory entries");
    auto rows = rec::from_value<std::vector<models::FsEntry>>(*entries);
    if (!rows) co_return fail("team file list could not be read", rows.error().message);
    // The host's listing is held to the rule of a server's own: a name that is not one plain
    // component is left out, and each path is the folder's child of that name, whatever path the
    // host wrote beside it.
    std::vector<models::FsEntry> kept;
    kept.reserve(rows->size());
    for (auto& r : *rows) {
      if (!listable_remote_name(r.name)) continue;
      r.path = child_of(path, r.name);
      kept.push_back(std::move(r));
    }
    co_return kept;
  }
  BV_CO_TRY(c, co_await conn(host, cache, server_id));
  auto entries = co_await util::blocking([&] { return c->sftp->list_dir(path); });
  if (!entries)
    co_return fail(fmt::format("could not read {}: {}", util::lossy_utf8(path), entries.error().text));
  std::vector<models::FsEntry> rows;
  rows.reserve(entries->size());
  // A name that is not one plain component (a hostile or broken server) would point elsewhere
  // once joined to the folder: it is left out of the listing.
  for (auto& e : *entries)
    if (listable_remote_name(e.name)) rows.push_back(remote_entry(path, e));
  co_return rows;
}

Task<Result<>> sftp_mkdir(FileHost& host, ConnCache& cache, std::string server_id, std::string path) {
  BV_CO_TRY_VOID(refuse_nul(path));
  BV_CO_TRY(c, co_await conn(host, cache, server_id));
  auto r = co_await util::blocking([&] { return c->sftp->mkdir(path); });
  if (!r) co_return fail(fmt::format("could not prepare {}: {}", path, r.error().text));
  co_return Result<>{};
}

Task<Result<>> sftp_remove(FileHost& host, ConnCache& cache, std::string server_id, std::string path,
                           bool is_dir) {
  BV_CO_TRY_VOID(refuse_nul(path));
  BV_CO_TRY(c, co_await conn(host, cache, server_id));
  auto r = co_await util::blocking([&] { return is_dir ? c->sftp->rmdir(path) : c->sftp->remove(path); });
  if (!r) co_return fail(fmt::format("could not delete {}: {}", path, r.error().text));
  co_return Result<>{};
}

Result<> commit_remote(Client& sftp, const std::string& source, const std::string& destination,
                       bool replace) {
  if (source == destination) return {};
  auto st = sftp.stat(destination);
  if (st) {
    if (!replace)
      return fail(
          Error(fmt::format("{} already exists; choose a new name or explicitly select Replace", destination),
                util::codes::kExists));
    // A folder is never replaced: the new entry would take the place of everything inside it.
    if (st->is_dir() && sftp.has_posix_rename())
      return fail(
          fmt::format("{} already exists as a directory; a folder is never replaced, so it was left "
                      "untouched. Choose a new name.",
                      destination));
    if (!sftp.has_posix_rename())
      return fail(
          fmt::format("{} already exists as a {}; this SFTP server does not expose an atomic replace "
                      "operation, so the original "
                      "was left untouched. Choose a new name.",
                      destination, st->is_dir() ? "directory" : "file"));
    // One step on the server: the destination name always holds either the old file or the new one.
    if (auto r = sftp.posix_rename(source, destination); !r)
      return fail(fmt::format("could not save {}: {}", destination, r.error().text));
    return {};
  }
  if (st.error().status != Status::NoSuchFile)
    return fail(fmt::format("could not inspect remote destination {}: {}", destination, st.error().text));
  // A plain RENAME never overwrites: an entry that appeared since the STAT stays as it is.
  if (auto r = sftp.rename(source, destination); !r)
    return fail(fmt::format("could not save {}: {}", destination, r.error().text));
  return {};
}

Task<Result<>> sftp_rename(FileHost& host, ConnCache& cache, std::string server_id, std::string from,
                           std::string to, bool replace) {
  BV_CO_TRY_VOID(refuse_nul(from, to));
  BV_CO_TRY(actor, co_await authorize_file_actor(host, server_id, true));
  BV_CO_TRY(c, co_await conn(host, cache, server_id));
  BV_CO_TRY(lock, co_await lock_authorized_commit(host, actor, server_id, true));
  co_return co_await util::blocking([&] { return commit_remote(*c->sftp, from, to, replace); });
}

// ---------------------------------------------------------------------------------------------
// Uploads

std::string remote_staging_path(const std::string& remote_path) {
  const std::string name = ".bv-upload-" + util::new_uuid() + ".part";
  auto slash = remote_path.rfind('/');
  if (slash == std::string::npos) return name;
  if (slash == 0) return "/" + name;
  std::string parent = remote_path.substr(0, slash);
  if (parent == ".") return name;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  return parent + "/" + name;
}

bool remote_path_within(const std::string& base, const std::string& candidate) {
  if (base == "/") return !candidate.empty() && candidate[0] == '/';
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (candidate == b) return true;
  return candidate.size() > b.size() && candidate.compare(0, b.size(), b) == 0 && candidate[b.size()] == '/';
}

namespace {

// The staging file on the server, removed unless the upload committed. The REMOVE is sent without
// waiting for the answer.
class RemoteStaging {
 public:
  RemoteStaging(std::shared_ptr<Client> s, std::string path) : sftp_(std::move(s)), path_(std::move(path)) {}
  ~RemoteStaging() {
    if (armed_ && sftp_) sftp_->remove_detached(path_);
  }
  RemoteStaging(const RemoteStaging&) = delete;
  RemoteStaging& operator=(const RemoteStaging&) = delete;
  void disarm() { armed_ = false; }
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<Client> sftp_;
  std::string path_;
  bool armed_ = true;
};

// Opens a local file for reading: beneath the workspace with no link on the way for a member.
Result<UniqueFd> open_local_source(const std::optional<fs::path>& ws, const fs::path& p) {
  if (!ws) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    return UniqueFd(fd);
  }
  auto parent = open_parent(ws, p);
  if (!parent) return fail(parent.error());
  int fd = ::openat(parent->dir.get(), parent->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_text(errno));
  return UniqueFd(fd);
}

struct StagedUpload {
  std::unique_ptr<RemoteStaging> staging;
};

}  // namespace

Task<Result<>> sftp_upload(FileHost& host, ConnCache& cache, std::string server_id, std::string local_path,
                           std::string remote_path, bool replace, std::uint64_t cap,
                           std::shared_ptr<const TransferCancel> cancel, TransferProgress progress) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  BV_CO_TRY_VOID(refuse_nul(local_path, remote_path));
  BV_CO_TRY(actor, co_await authorize_file_actor(host, server_id, true));
  BV_CO_TRY(ws, co_await member_workspace(host));
  fs::path source = local_path;
  if (ws) {
    BV_CO_TRY(e, member_paths::existing(*ws, local_path));
    source = e;
  }
  BV_CO_TRY(c, co_await conn(host, cache, server_id));
  auto sftp = c->sftp;

  // Everything up to the closed staging file: blocking work, no lock held.
  // Cancellable, so that a core stopping mid-transfer ends it instead of leaving it running on.
  auto stage = [&](const util::CancelFlag& stopping) -> Result<StagedUpload> {
    auto fd = open_local_source(ws, source);
    if (!fd) return fail("could not read local file", fd.error().message);
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return fail("could not inspect local file", errno_text(errno));
    if (std::uint64_t(st.st_size) > cap) return fail("SFTP transfers are limited to 64 MiB per file");
    StagedUpload out;
    out.staging = std::make_unique<RemoteStaging>(sftp, remote_staging_path(remote_path));
    // Exclusive create: a staging name that exists already (whatever put it there) is never reused.
    auto h = sftp->open(out.staging->path(), kWrite | kCreate | kTruncate | kExclusive);
    if (!h)
      return fail(
          fmt::format("could not prepare a temporary upload for {}: {}", remote_path, h.error().text));
    std::uint64_t total = 0;
    std::string doubted;
    auto moved = sftp->write_all(
        **h,
        [&](char* buf, std::size_t n) -> CResult<std::size_t> {
          if (cancelled() || stopping) return std::unexpected(ClientError{std::nullopt, kTransferCancelled});
          if (total > cap) return 0;
          std::size_t want = std::size_t(std::min<std::uint64_t>(n, cap + 1 - total));
          for (;;) {
            ssize_t r = ::read(fd->get(), buf, want);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return std::unexpected(ClientError{std::nullopt, errno_text(errno)});
            total += std::uint64_t(r);
            return std::size_t(r);
          }
        },
        std::uint64_t(st.st_size),
        // The bar follows what the server has taken, not what waits in the link's buffers, and a
        // Cancel stops at the next answer instead of once the last byte has been read.
        [&](std::uint64_t acked) {
          if (progress) progress(acked, std::uint64_t(st.st_size));
          return !(cancelled() || stopping);
        },
        &doubted);
    if (cancelled() || stopping) return fail(kTransferCancelled);
    if (!moved)
      return fail(
          fmt::format("could not write temporary upload for {}: {}", remote_path, moved.error().text));
    if (*moved > cap) return fail("SFTP transfers are limited to 64 MiB per file");
    if (sftp->has_fsync())
      if (auto f = sftp->fsync(**h); !f) return fail("could not finish temporary upload", f.error().text);
    if (auto cl = (*h)->close(); !cl) return fail("could not close temporary upload", cl.error().text);
    // The upload stores exactly the bytes or fails: the closed file's size, and the bytes the copy
    // had reason to doubt, are what the server now holds.
    auto kept = [&]() -> CResult<> {
      auto st = sftp->stat(out.staging->path());
      if (!st) return std::unexpected(st.error());
      if (st->size && *st->size != *moved)
        return std::unexpected(ClientError{
            std::nullopt, fmt::format("the server stored {} of the {} bytes sent", *st->size, *moved)});
      if (doubted.empty()) return {};
      auto back = sftp->read_start(out.staging->path(), doubted.size());
      if (!back) return std::unexpected(back.error());
      if (*back != doubted)
        return std::unexpected(
            ClientError{std::nullopt, "the server did not store the file's first bytes as they were sent"});
      return {};
    }();
    if (!kept)
      return fail(fmt::format("could not write temporary upload for {}: {}", remote_path, kept.error().text));
    return out;
  };
  BV_CO_TRY(staged, co_await util::blocking_cancellable(stage));

  auto lock = co_await lock_authorized_commit(host, actor, server_id, true);
  if (!lock) {
    co_await util::blocking([&] { staged.staging.reset(); });
    co_return fail(lock.error());
  }
  auto committed = co_await util::blocking([&]() -> Result<> {
    if (cancelled()) {
      staged.staging.reset();
      return fail(kTransferCancelled);
    }
    auto r = commit_remote(*sftp, staged.staging->path(), remote_path, replace);
    if (r) staged.staging->disarm();
    staged.staging.reset();
    return r;
  });
  lock->release();
  co_return committed;
}

// ---------------------------------------------------------------------------------------------
// Downloads

namespace {

Result<fs::path> resolve_destination(const std::optional<fs::path>& ws, const std::string& local_path) {
  if (ws) return member_paths::destination(*ws, local_path);
  return fs::path(local_path);
}

struct Written {
  std::unique_ptr<PartialDownload> guard;
};

Task<Result<>> write_piece(int fd, std::string_view piece) {
  co_return co_await util::blocking([&]() -> Result<> {
    std::size_t off = 0;
    while (off < piece.size()) {
      ssize_t n = ::write(fd, piece.data() + off, piece.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("could not download remote file", errno_text(errno));
      off += std::size_t(n);
    }
    return {};
  });
}

// Writes a download that arrives in pieces into the temporary file `temp` of the folder `dir` as
// each piece comes, and flushes it; the file goes again on any failure or cancel.
Task<Result<Written>> receive_pieces(TeamPieces& pieces, int dir, const std::string& temp,
                                     const Result<fs::path>& data_dir, const fs::path& folder,
                                     const std::function<bool()>& cancelled,
                                     const TransferProgress& progress) {
  int fd = -1;
  BV_CO_TRY(written, co_await util::blocking([&]() -> Result<Written> {
              // As for a direct download: the folder goes on the list the next start sweeps first.
              if (data_dir) (void)note_download_folder(*data_dir, folder);
              fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
              if (fd < 0) return fail("could not prepare temporary member download", errno_text(errno));
              return Written{std::make_unique<PartialDownload>(dir, temp, data_dir ? *data_dir : fs::path())};
            }));
  UniqueFd out(fd);
  std::uint64_t got = 0;
  for (;;) {
    if (cancelled()) co_return fail(kTransferCancelled);
    BV_CO_TRY(piece, co_await pieces.next());
    if (!piece) break;
    got += piece->size();
    if (got > kTeamDownloadBytes) co_return fail("team file downloads are limited to 4 MiB");
    if (progress) progress(got, 0);
    BV_CO_TRY_VOID(co_await write_piece(out.get(), *piece));
  }
  if (cancelled()) co_return fail(kTransferCancelled);
  BV_CO_TRY_VOID(co_await util::blocking([&]() -> Result<> {
    // On stable storage before it can appear under the final name.
    if (::fsync(out.get()) != 0) return fail("could not finish member download", errno_text(errno));
    if (::close(out.release()) != 0) return fail("could not finish member download", errno_text(errno));
    return {};
  }));
  co_return written;
}

// Commits the finished temporary file under the destination name: a rename when replacing was
// asked for, else a hard link that never overwrites. The folder is flushed after.
Result<> commit_local_at(int dir, const std::string& temp, const std::string& name, const std::string& shown,
                         bool replace) {
  if (replace) {
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
      return fail(fmt::format("could not replace {}: {}", shown, errno_text(errno)));
  } else {
    if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) {
      if (errno == EEXIST)
        return fail(Error(fmt::format("{} already exists; choose Replace to overwrite it", shown),
                          util::codes::kExists));
      return fail(fmt::format("could not save {}: {}", shown, errno_text(errno)));
    }
    ::unlinkat(dir, temp.c_str(), 0);
  }
  ::fsync(dir);
  return {};
}

}  // namespace

Task<Result<>> sftp_download(FileHost& host, ConnCache& cache, std::string server_id, std::string remote_path,
                             std::string local_path, bool replace, std::uint64_t cap,
                             std::optional<std::string> folder, std::shared_ptr<const TransferCancel> cancel,
                             TransferProgress progress) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  BV_CO_TRY_VOID(refuse_nul(remote_path, local_path));
  if (folder) BV_CO_TRY_VOID(refuse_nul(*folder));
  // The local name is often a server's name joined to a folder: a ".." in it climbs out of that
  // folder, whoever joined it.
  for (auto& part : member_paths::components(local_path))
    if (part == "..")
      co_return fail(fmt::format("{} is outside the chosen folder", util::lossy_utf8(local_path)));
  BV_CO_TRY(actor, co_await authorize_file_actor(host, server_id, false));
  BV_CO_TRY(ws, co_await member_workspace(host));
  if (ws) {
    BV_CO_TRY_VOID(member_paths::destination(*ws, local_path));
  }
  // A team server read through its host arrives in pieces as the host reads it, or whole in one
  // reply; its bytes go through the same temporary file and commit as a direct download.
  BV_CO_TRY(team, co_await host.team_download(server_id, remote_path));
  std::unique_ptr<TeamPieces> pieces;
  // The file's bytes of a team read answered whole: decoded from the reply's frame as it arrived,
  // or from a base64 string the reply kept (one that was not exact base64 there, refused here).
  std::optional<std::string_view> team_bytes;
  std::optional<std::string> decoded;
  std::shared_ptr<Client> sftp;
  std::optional<CResult<std::unique_ptr<Handle>>> remote;
  std::uint64_t size = 0;  // only for the progress report
  if (team && team->pieces) {
    pieces = std::move(team->pieces);
  } else if (team) {
    auto bytes = team->whole.find("bytes");
    if (bytes == team->whole.end() || !(bytes->is_string() || rec::bytes_of(*bytes)))
      co_return fail("the team server returned no file data");
    team_bytes = rec::bytes_of(*bytes);
    if (!team_bytes) {
      decoded = util::base64_decode_data(bytes->get_ref<const std::string&>());
      if (!decoded) co_return fail("the team server returned invalid file data");
      team_bytes = *decoded;
    }
    if (team_bytes->size() > kTeamDownloadBytes) co_return fail("team file downloads are limited to 4 MiB");
    size = team_bytes->size();
  } else {
    BV_CO_TRY(c, co_await conn(host, cache, server_id));
    sftp = c->sftp;
    remote = co_await util::blocking([&] {
      // The size only feeds the progress report: a server that cannot say it still downloads.
      if (progress)
        if (auto at = sftp->stat(remote_path); at && at->size) size = *at->size;
      return sftp->open(remote_path, kRead);
    });
    if (!*remote) co_return fail(fmt::format("could not open {}: {}", remote_path, (*remote).error().text));
  }

  BV_CO_TRY(ws2, co_await member_workspace(host));
  BV_CO_TRY(dest, resolve_destination(ws2, local_path));
  const std::string shown = util::lossy_utf8(dest.native());
  auto parent = folder ? open_parent_within(*folder, dest, bool(ws2)) : open_parent(ws2, dest);
  if (!parent && folder) co_return fail(parent.error());
  if (!parent) {
    if (member_paths::components(dest).size() < 2) co_return fail("file path has no parent directory");
    co_return fail("could not prepare temporary member download", parent.error().message);
  }
  const std::string temp = ".bv-download-" + util::new_uuid() + ".part";

  const auto data_dir = host.data_dir();
  Result<Written> wrote = fail("the download did not start");
  if (pieces)
    wrote = co_await receive_pieces(*pieces, parent->dir.get(), temp, data_dir, dest.parent_path(), cancelled,
                                    progress);
  else
    wrote = co_await util::blocking_cancellable([&](const util::CancelFlag& stopping) -> Result<Written> {
      // The folder goes on the list the next start sweeps, before the file exists. The list only
      // helps clean up after a killed process, so a data folder that cannot take it stops no download.
      if (data_dir) (void)note_download_folder(*data_dir, dest.parent_path());
      int fd = ::openat(parent->dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
      if (fd < 0) {
        if (remote) (*remote)->reset();
        return fail("could not prepare temporary member download", errno_text(errno));
      }
      UniqueFd out(fd);
      Written w{
          std::make_unique<PartialDownload>(parent->dir.get(), temp, data_dir ? *data_dir : fs::path())};
      std::uint64_t got = 0;
      auto sink = [&](std::string_view data) -> CResult<> {
        if (cancelled() || stopping) return std::unexpected(ClientError{std::nullopt, kTransferCancelled});
        got += data.size();
        if (progress) progress(got, size);
        std::size_t off = 0;
        while (off < data.size()) {
          ssize_t n = ::write(out.get(), data.data() + off, data.size() - off);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return std::unexpected(ClientError{std::nullopt, errno_text(errno)});
          off += std::size_t(n);
        }
        return {};
      };
      CResult<std::uint64_t> moved;
      if (!team_bytes) {
        // A cancel is heard while the server is silent too, and the reads on their way are
        // not waited out: the temporary file goes as soon as the cancel is seen.
        moved = sftp->read_all(***remote, cap + 1, sink, [&] { return !(cancelled() || stopping); });
      } else if (auto wrote = sink(*team_bytes); !wrote) {
        moved = std::unexpected(wrote.error());
      } else {
        moved = team_bytes->size();
      }
      if (remote) (*remote)->reset();  // the CLOSE goes out without waiting
      if (cancelled() || stopping) return fail(kTransferCancelled);
      if (!moved) return fail("could not download remote file", moved.error().text);
      if (*moved > cap) return fail("SFTP transfers are limited to 64 MiB per file");
      // On stable storage before it can appear under the final name.
      if (::fsync(out.get()) != 0) return fail("could not finish member download", errno_text(errno));
      if (::close(out.release()) != 0) return fail("could not finish member download", errno_text(errno));
      return w;
    });
  BV_CO_TRY(written, std::move(wrote));

  BV_CO_TRY(lock, co_await lock_authorized_commit(host, actor, server_id, false));
  if (ws) {
    auto again = member_paths::destination(*ws, local_path);
    if (!again) {
      lock.release();
      co_return fail(again.error());
    }
  }
  // The last look at the switch is under the commit lock, right before the name appears.
  if (cancelled()) {
    lock.release();
    co_return fail(kTransferCancelled);
  }
  auto committed = co_await util::blocking(
      [&] { return commit_local_at(parent->dir.get(), temp, parent->name, shown, replace); });
  lock.release();
  if (committed) written.guard->disarm();  // the temporary name is gone: renamed or unlinked after the link
  co_return committed;
}

// ---------------------------------------------------------------------------------------------
// File actor and workspace

Task<Result<FileActor>> local_actor(FileHost& host) {
  auto s = co_await host.lock_signed_in();
  if (!s.user_id) co_return fail("Sign in to use files.");
  co_return FileActor{*s.user_id, generation()};
}

Task<Result<util::AsyncMutex::Guard>> lock_local_actor(FileHost& host, const FileActor& actor) {
  auto s = co_await host.lock_signed_in();
  if (!s.user_id || *s.user_id != actor.user_id || generation() != actor.generation)
    co_return fail("The file session ended.");
  co_return std::move(s.guard);
}

Task<Result<FileActor>> authorize_file_actor(FileHost& host, std::string server_id, bool write) {
  BV_CO_TRY(snap, co_await signed_snapshot(host));
  const std::uint64_t g = snap.generation;
  std::string user = std::move(snap.user);
  if (generation() != g) co_return fail("the file session ended; reopen the file workspace");
  BV_CO_TRY_VOID(co_await host.authorize(user, write ? "sftp_upload" : "sftp_download", server_id));
  co_return FileActor{user, g};
}

Task<Result<util::AsyncMutex::Guard>> lock_authorized_commit(FileHost& host, FileActor actor,
                                                             std::string server_id, bool write) {
  auto s = co_await host.lock_signed_in();
  if (!s.user_id || *s.user_id != actor.user_id || generation() != actor.generation)
    co_return fail("the signed-in account changed before the file operation could finish");
  BV_CO_TRY_VOID(co_await host.authorize(actor.user_id, write ? "sftp_upload" : "sftp_download", server_id));
  co_return std::move(s.guard);
}

Task<Result<std::optional<fs::path>>> member_workspace(FileHost& host) {
  std::string user;
  {
    auto s = co_await host.lock_signed_in();
    if (!s.user_id) co_return fail("sign in to continue");
    user = *s.user_id;
  }
  auto role = co_await host.user_role(user);
  if (!role) co_return fail("session account no longer exists");
  if (*role == "admin") co_return std::optional<fs::path>{};
  auto data = host.data_dir();
  if (!data) co_return fail("could not resolve application data directory", data.error().message);
  BV_CO_TRY(ws, member_paths::workspace(*data, user));
  co_return std::optional<fs::path>(ws);
}

// ---------------------------------------------------------------------------------------------
// Local operations

bool safe_leaf_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

Task<Result<std::string>> local_home(FileHost& host) {
  BV_CO_TRY(ws, co_await member_workspace(host));
  if (ws) co_return util::lossy_utf8(ws->native());
  co_return home();
}

Task<Result<std::vector<models::FsEntry>>> local_list(FileHost& host, std::string path) {
  BV_CO_TRY_VOID(refuse_nul(path));
  BV_CO_TRY(ws, co_await member_workspace(host));
  fs::path dir = path;
  if (ws) {
    BV_CO_TRY(e, member_paths::existing(*ws, path));
    dir = e;
  }
  co_return co_await util::blocking([&] { return list_folder(ws, dir); });
}

Task<Result<>> local_mkdir(FileHost& host, std::string path) {
  BV_CO_TRY_VOID(refuse_nul(path));
  BV_CO_TRY(actor, co_await local_actor(host));
  BV_CO_TRY(ws, co_await member_workspace(host));
  fs::path target = path;
  if (ws) {
    BV_CO_TRY(d, member_paths::destination(*ws, path));
    target = d;
  }
  BV_CO_TRY(lock, co_await lock_local_actor(host, actor));
  auto r = co_await util::blocking([&] { return make_folder(ws, target); });
  lock.release();
  co_return r;
}

Task<Result<>> local_remove(FileHost& host, std::string path, bool is_dir) {
  BV_CO_TRY_VOID(refuse_nul(path));
  BV_CO_TRY(actor, co_await local_actor(host));
  BV_CO_TRY(ws, co_await member_workspace(host));
  fs::path target = path;
  if (ws) {
    BV_CO_TRY(e, member_paths::existing(*ws, path));
    if (member_paths::components(e) == member_paths::components(*ws))
      co_return fail("the member workspace root cannot be removed");
    target = e;
  }
  BV_CO_TRY(lock, co_await lock_local_actor(host, actor));
  // A long recursive delete holds the lock throughout, as every commit does.
  auto r = co_await util::blocking([&] { return remove_entry(ws, target, is_dir); });
  lock.release();
  co_return r;
}

Task<Result<>> local_rename(FileHost& host, std::string from, std::string to) {
  BV_CO_TRY_VOID(refuse_nul(from, to));
  BV_CO_TRY(actor, co_await local_actor(host));
  BV_CO_TRY(ws, co_await member_workspace(host));
  fs::path src = from, dst = to;
  if (ws) {
    BV_CO_TRY(e, member_paths::existing(*ws, from));
    BV_CO_TRY(d, member_paths::destination(*ws, to));
    src = e;
    dst = d;
  }
  BV_CO_TRY(lock, co_await lock_local_actor(host, actor));
  auto r = co_await util::blocking([&] { return rename_entry(ws, src, dst); });
  lock.release();
  co_return r;
}

}  // namespace sftp
