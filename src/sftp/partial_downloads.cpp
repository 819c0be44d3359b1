/*
 * Keeps track of unfinished download files so that they can be deleted when a download ends, when
 * an owner's downloads are dropped, or on a later sweep. Running downloads sit in an in-memory
 * registry under one mutex; the folders they were written to are noted in a list file under
 * another, and that list is what a sweep reads after the registry is gone. Whoever erases a
 * registry entry first deals with its file, and later calls for the same id do nothing.
 */
#include "sftp/partial_downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "util/atomic_file.hpp"

namespace sftp {
namespace {

constexpr std::string_view kPrefix = ".bv-download-";
constexpr std::string_view kSuffix = ".part";
constexpr const char* kListName = "download-folders.list";

// `dir` is a duplicate descriptor owned by the entry, so each path that erases an entry closes it
// first. It is negative when duplication failed, and then no file is deleted through it.
struct Running {
  int dir;
  std::string name;
  std::filesystem::path owner;
};

struct Registry {
  std::mutex m;
  std::uint64_t next = 1;
  std::map<std::uint64_t, Running> files;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every download thread at exit
  return *r;
}

// The list's file holds the folders' raw paths, each ended by a NUL byte, so any byte of a name
// survives.
std::set<std::string> read_list(const std::filesystem::path& file) {
  std::set<std::string> out;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A list that cannot be opened reads as empty, which is also the normal state before the first
  // download.
  if (fd < 0) return out;
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, std::size_t(n));
  }
  ::close(fd);
  std::size_t at = 0;
  // Bytes after the last NUL are ignored, so a cut-off final path is never taken for a folder.
  // Empty entries are skipped.
  for (std::size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
    if (end > at) out.insert(bytes.substr(at, end - at));
  return out;
}

std::mutex& list_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

bool is_partial_download_name(std::string_view name) {
  // 13 + 36 + 5 = 54 characters. Checking the length first means prefix, id and suffix cannot
  // overlap and the substr below is in range.
  if (name.size() != kPrefix.size() + 36 + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view id = name.substr(kPrefix.size(), 36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // The dashes of the 8-4-4-4-12 UUID form. Such a strict match keeps a sweep away from files
    // that merely look similar.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

PartialDownload::PartialDownload(int dir, std::string name, std::filesystem::path owner) {
  auto& r = registry();
  std::lock_guard lk(r.m);
  id_ = r.next++;
  // Duplicated so that the entry stays usable after the caller closes its own handle, and so that
  // a folder renamed meanwhile is still the right one.
  r.files[id_] = Running{::fcntl(dir, F_DUPFD_CLOEXEC, 0), std::move(name), std::move(owner)};
}

PartialDownload::~PartialDownload() {
  auto& r = registry();
  std::lock_guard lk(r.m);
  auto it = r.files.find(id_);
  // The entry is gone after disarm or remove_running_partial_downloads, and the file is then no
  // longer this object's to delete.
  if (it == r.files.end()) return;
  if (it->second.dir >= 0) {
    ::unlinkat(it->second.dir, it->second.name.c_str(), 0);
    ::close(it->second.dir);
  }
  r.files.erase(it);
}

// Gives up the entry but leaves the file, so the destructor finds nothing to delete.
void PartialDownload::disarm() {
  auto& r = registry();
  std::lock_guard lk(r.m);
  auto it = r.files.find(id_);
  if (it == r.files.end()) return;
  if (it->second.dir >= 0) ::close(it->second.dir);
  r.files.erase(it);
}

std::size_t remove_running_partial_downloads(const std::filesystem::path& owner) {
  auto& r = registry();
  std::lock_guard lk(r.m);
  std::size_t removed = 0;
  for (auto it = r.files.begin(); it != r.files.end();) {
    auto& f = it->second;
    if (f.owner != owner) {
      ++it;
      continue;
    }
    if (f.dir >= 0) {
      // Counts files really unlinked; a name already gone is dropped from the registry without
      // being counted.
      if (::unlinkat(f.dir, f.name.c_str(), 0) == 0) ++removed;
      ::close(f.dir);
    }
    it = r.files.erase(it);
  }
  return removed;
}

// The lock spans reading and replacing the list, so two threads noting folders cannot lose each
// other's entry. The path is made absolute and normalised, as a later process may have another
// working directory; a folder already listed causes no write.
util::Result<void> note_download_folder(const std::filesystem::path& data_dir, const std::filesystem::path& folder) {
  std::lock_guard lk(list_lock());
  const auto file = data_dir / kListName;
  auto folders = read_list(file);
  if (!folders.insert(std::filesystem::absolute(folder).lexically_normal().native()).second) return {};
  std::string bytes;
  for (const auto& f : folders) bytes.append(f).push_back('\0');
  return util::atomic_replace(file, bytes);
}

std::size_t sweep_partial_downloads(const std::filesystem::path& data_dir,
                                    std::chrono::system_clock::time_point started) {
  std::lock_guard lk(list_lock());
  const auto file = data_dir / kListName;
  const auto folders = read_list(file);
  // Nanoseconds keep the comparison exact within a second: with a start at 100.5 s, a file changed
  // at 100.2 s is deleted, and one changed at 100.5 s or later is kept.
  const auto cutoff = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
  std::size_t removed = 0;
  for (const auto& folder : folders) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and `dir` stays
    // open for fstatat and unlinkat.
    DIR* d = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!d) {
      ::close(dir);
      continue;
    }
    while (dirent* e = ::readdir(d)) {
      if (!is_partial_download_name(e->d_name)) continue;
      struct stat st;
      // Links and folders bearing such a name are left alone.
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto changed = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      if (changed >= cutoff) continue;  // another process's download may be writing it right now
      if (::unlinkat(dir, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    ::close(dir);
  }
  ::unlink(file.c_str());
  return removed;
}

}  // namespace sftp
