/*
 * Carries the tracked hypervisor tasks across a restart: one function reads the JSON file into a
 * keyed table, one replaces the file from a list of records, and one derives the occupied guests
 * from a table. Keys are not stored; loading rebuilds them from each record's own server and task
 * ids. Nothing here takes a lock, so callers must serialise writes and guard the table themselves.
 */
#include "pve_management/tasks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/atomic_file.hpp"
#include "util/ids.hpp"

namespace pve_management {

// A missing file is an ordinary first start and gives an empty table with no reason. Every other
// failure sets block_reason, and since the table is filled only after all checks pass, it is then
// still empty.
PveTaskLoad load_pve_task_records(const std::filesystem::path& path) {
  PveTaskLoad out;
  std::string bytes;
  {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      if (errno == ENOENT) return out;
      out.block_reason = std::string("could not read PVE task recovery state: ") + std::strerror(errno);
      return out;
    }
    std::ostringstream s;
    s << f.rdbuf();
    struct stat st {};
    // On Linux a directory can be opened for reading and fails only when read, so it is tested for
    // separately to report the precise error.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.block_reason = std::string("could not read PVE task recovery state: ") + std::strerror(EISDIR);
      return out;
    }
    if (f.bad()) {
      out.block_reason = std::string("could not read PVE task recovery state: ") + std::strerror(EIO);
      return out;
    }
    bytes = s.str();
  }
  auto records = rec::from_text<std::vector<models::TrackedPveTask>>(bytes);
  if (!records) {
    out.block_reason = "PVE task recovery file is unreadable; PVE actions are disabled until it is repaired";
    return out;
  }
  if (records->size() > kMaxTrackedTasks) {
    out.block_reason =
        "PVE task recovery file exceeds its safety limit; PVE actions are disabled until it is repaired";
    return out;
  }
  // All records are checked before the first is moved out, so a bad last record cannot leave a
  // half-filled table.
  for (const auto& r : *records) {
    if (r.task.id.empty() || r.task.server_id.empty() || r.task.integration_id.empty() ||
        r.owner_user_id.empty() || r.target_identity.empty()) {
      out.block_reason =
          "PVE task recovery file contains invalid records; PVE actions are disabled until it is repaired";
      return out;
    }
  }
  for (auto& r : *records) {
    // The key is copied before the record is moved from. If two records share a key, the later one
    // wins.
    auto key = std::make_pair(r.task.server_id, r.task.id);
    out.tasks.insert_or_assign(std::move(key), std::move(r));
  }
  return out;
}

util::Result<void> write_pve_task_records(const std::filesystem::path& path,
                                          const std::vector<models::TrackedPveTask>& records) {
  std::string bytes;
  try {
    bytes = rec::to_compact(records);
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
  const auto dir = path.parent_path();
  // Sharing the target's folder keeps the rename within one filesystem, where it replaces the file
  // atomically.
  const auto temp = dir / (".pve-tasks-" + util::new_uuid() + ".tmp");
  auto os = [](const char* what) { return util::fail(std::string(what) + util::os_error_text(errno)); };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return os("could not create PVE task recovery file: ");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the message.
      if (n == 0) errno = EIO;
      return os("could not persist PVE task recovery state: ");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fdatasync(fd) != 0) return os("could not flush PVE task recovery state: ");
  if (::fchmod(fd, 0600) != 0) return os("could not secure PVE task recovery state: ");
  if (::rename(temp.c_str(), path.c_str()) != 0) return os("could not commit PVE task recovery state: ");
  (void)util::flush_directory(dir);
  return {};
}

// States other than Succeeded and Failed count as busy. Several unfinished tasks on one guest
// collapse into a single entry.
std::set<std::pair<std::string, std::uint32_t>> busy_guest_set(const TrackedTasks& tasks) {
  std::set<std::pair<std::string, std::uint32_t>> out;
  for (const auto& [key, t] : tasks)
    if (t.task.state != models::PveTaskState::Succeeded && t.task.state != models::PveTaskState::Failed)
      out.emplace(t.task.integration_id, t.task.vmid);
  return out;
}

}  // namespace pve_management
