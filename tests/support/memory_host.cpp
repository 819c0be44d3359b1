/*
 * Backs the host interface with plain public members that a test fills in and inspects, so saving
 * the store touches no disk.
 */
#include "support/memory_host.hpp"

#include <thread>

namespace testsupport {

MemoryHost::MemoryHost(util::Runtime& rt, std::optional<std::filesystem::path> data_dir)
    : data_dir_(std::move(data_dir)), rt_(rt) {}

util::Result<void> MemoryHost::save_store() {
  // Counts failed attempts too.
  ++saves;
  if (!save_error.empty()) return util::fail(save_error);
  return {};
}

util::Result<std::string> MemoryHost::get_secret(const std::string& key) {
  auto it = secrets.find(key);
  if (it == secrets.end()) return util::fail("no secret stored for this entry — re-enter it to continue");
  return it->second;
}

// Checks the counter before the deadline, so an idle host returns true even with a limit of zero.
bool MemoryHost::drain(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (log_tasks_in_flight.load() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
