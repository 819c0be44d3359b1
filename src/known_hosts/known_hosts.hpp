#pragma once
// The SSH host-key pin store, "known-hosts.json": trust on first use, a changed key refused.
// The store fails closed: only a missing file counts as empty; a file that cannot be read or parsed
// refuses every check and is never overwritten by one.
#include <filesystem>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "models/known_host.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"

namespace known_hosts {

// Serialises every read-modify-write of both pin files (SSH and RDP).
extern std::mutex KH_LOCK;

// Records the pin file in the data directory and the handle used for event-log entries of the
// running core.
void init(util::AppHandle* app, const std::filesystem::path& data_dir);
std::filesystem::path default_path();
util::AppHandle* app();

// The pins in file order. A missing file gives no pins; an unreadable or invalid one an error.
util::Result<std::vector<models::KnownHost>> load(const std::filesystem::path& path);
// Writes the list (two-space pretty array) through "<name>.json.tmp", flushing file and folder.
util::Result<void> save(const std::filesystem::path& path, const std::vector<models::KnownHost>& list);

struct PinNew {
  models::KnownHost pin;
  bool saved = false;
};
struct PinTrusted {};
struct PinMismatch {
  std::string expected;
  std::string presented;
};
using PinOutcome = std::variant<PinNew, PinTrusted, PinMismatch>;

// Looks the host and port up and pins the key on first sight. Fails when the pin file cannot be read.
util::Result<PinOutcome> check_and_pin(const std::filesystem::path& path, const std::string& host,
                                       std::uint16_t port, const std::string& algorithm,
                                       const std::string& fingerprint);
// The event-log entry of an outcome (none for a trusted key).
void record_outcome(const std::string& host, std::uint16_t port, const PinOutcome& outcome);

// "list_known_hosts": the pins as a JSON array in file order; empty when absent.
util::Result<nlohmann::json> list_known_hosts();
// "remove_known_host": removes every pin of host and port.
util::Result<void> remove_known_host(const std::string& host, std::uint16_t port);
// Moves an unreadable pin file aside as "known-hosts.json.corrupt-<time>" so that pinning can start
// afresh; an explicit user action, never done by a connection. Gives the copy's path.
util::Result<std::filesystem::path> set_aside_corrupt(const std::filesystem::path& path);

// "SHA256:" + unpadded standard base64 of the digest.
std::string fingerprint_of_digest(const unsigned char* digest, std::size_t len);

}  // namespace known_hosts
