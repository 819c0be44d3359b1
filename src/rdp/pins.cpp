/*
 * Decides whether a server's certificate fingerprint is known for a host and port, and keeps the
 * file of accepted ones. check_pin compares against the file and parks an unknown fingerprint in
 * an in-memory map; trust_pin moves a parked one into the file once the caller names the same
 * fingerprint; reset_pin removes a pin. Both changes read the whole file, edit the list and
 * replace the file under one lock. Where both locks are held, the pending lock is taken first and
 * the file lock inside it.
 */
#include "rdp/pins.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "known_hosts/known_hosts.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace rdp {
namespace {

std::mutex g_path_mutex;
std::optional<std::filesystem::path> g_pin_path;

std::mutex g_pending_mutex;
// Keyed by host and port, so a newer fingerprint for the same endpoint replaces the one waiting.
// Callers hold g_pending_mutex.
std::map<std::pair<std::string, std::uint16_t>, std::string>& pending_map() {
  static std::map<std::pair<std::string, std::uint16_t>, std::string> m;
  return m;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Reads the whole file; nullopt with missing=true when it does not exist.
struct FileRead {
  bool missing = false;
  std::string bytes;
  std::string error;
};
FileRead read_whole(const std::filesystem::path& p) {
  FileRead r;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file sets error as well, so a caller that accepts absence must test missing first.
    if (errno == ENOENT) r.missing = true;
    r.error = errno_text(errno);
    return r;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = errno_text(errno);
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

}  // namespace

std::string RdpTrustRequired::text() const {
  return fmt::format("RDP certificate needs explicit trust for {}:{} ({})", host, port, fingerprint);
}

std::string RdpTrustMismatch::text() const {
  return fmt::format("RDP certificate fingerprint changed for {}:{}; expected {}, received {}. Connection refused.",
                     host, port, expected, presented);
}

void set_pin_path(std::filesystem::path path) {
  std::lock_guard lk(g_path_mutex);
  if (!g_pin_path) g_pin_path = std::move(path);
}

std::filesystem::path pin_path() {
  std::lock_guard lk(g_path_mutex);
  if (g_pin_path) return *g_pin_path;
  // Without a recorded path the file sits beside the SSH pin file.
  std::filesystem::path ssh = known_hosts::default_path();
  auto parent = ssh.parent_path();
  if (parent.empty()) parent = ".";
  return parent / "rdp-known-hosts.json";
}

std::mutex& pin_file_lock() { return known_hosts::KH_LOCK; }

std::string fingerprint_of_der(std::string_view der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  return "SHA256:" + util::base64_encode(digest, sizeof digest, util::Base64::unpadded);
}

util::Result<void> write_rdp_pins(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return util::fail(ec.message());
  }
  // The temporary file sits in the same folder because rename replaces a file atomically only
  // within one file system; a reader sees the old pins or the new ones, not a half-written file.
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return util::fail(errno_text(errno));
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close can change errno, so the cause is saved first.
      int e = errno;
      ::close(fd);
      return util::fail(errno_text(e));
    }
    off += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return util::fail(errno_text(e));
  }
  if (::close(fd) != 0) return util::fail(errno_text(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return util::fail(errno_text(errno));
  // The rename is recorded in the folder, so the folder is synced too; an error here is reported
  // although the new file is already in place.
  if (!parent.empty()) {
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return util::fail(errno_text(errno));
    int rc = ::fsync(dfd);
    int e = errno;
    ::close(dfd);
    if (rc != 0) return util::fail(errno_text(e));
  }
  return {};
}

std::string serialise_pins(const std::vector<RdpKnownHost>& pins) {
  if (pins.empty()) return "[]";
  return rec::to_pretty(pins);
}

std::vector<PendingPin> list_pending() {
  std::lock_guard lk(g_pending_mutex);
  std::vector<PendingPin> out;
  for (const auto& [key, fp] : pending_map()) out.push_back(PendingPin{key.first, key.second, fp});
  return out;
}

void clear_pending_for_tests() {
  std::lock_guard lk(g_pending_mutex);
  pending_map().clear();
}

// Pins a fingerprint only if it is the very one waiting for this endpoint, then drops the pending
// entry. pending_lock is held throughout, so check_pin cannot swap the waiting fingerprint between
// the comparison and the write.
util::Result<void> trust_pin(const std::string& host, std::uint16_t port, const std::string& fingerprint) {
  std::lock_guard pending_lock(g_pending_mutex);
  auto& pending = pending_map();
  auto it = pending.find({host, port});
  if (it == pending.end() || it->second != fingerprint)
    return util::fail("RDP trust request is no longer pending or its fingerprint changed");

  std::optional<std::string> error;
  {
    std::lock_guard file_lock(pin_file_lock());
    auto path = pin_path();
    auto file = read_whole(path);
    std::vector<RdpKnownHost> pins;
    // A missing file is an empty list, but an unreadable or unparsable one stops here: writing
    // then would replace the existing pins with just this one.
    if (!file.missing && !file.error.empty()) {
      error = file.error;
    } else if (!file.missing) {
      auto parsed = rec::from_text<std::vector<RdpKnownHost>>(file.bytes);
      if (!parsed) error = parsed.error().message;
      else pins = std::move(*parsed);
    }
    if (!error) {
      const RdpKnownHost* found = nullptr;
      for (const auto& p : pins)
        if (p.host == host && p.port == port) {
          found = &p;
          break;
        }
      if (found) {
        // An existing pin is not overwritten: the same fingerprint counts as success without a
        // write, another one is refused until reset_pin removes the old.
        if (found->fingerprint != fingerprint) error = "RDP certificate fingerprint changed";
      } else {
        pins.push_back(RdpKnownHost{host, port, fingerprint, util::now_iso()});
        auto w = write_rdp_pins(path, serialise_pins(pins));
        if (!w) error = w.error().message;
      }
    }
  }
  if (error) return util::fail(fmt::format("could not save RDP trust pin: {}", *error));
  // Reached only after success; a failed save leaves the entry pending so that the caller can try
  // again.
  pending.erase(it);
  return {};
}

util::Result<void> reset_pin(const std::string& host, std::uint16_t port, const std::string& expected) {
  {
    std::lock_guard file_lock(pin_file_lock());
    auto path = pin_path();
    auto file = read_whole(path);
    // A missing file fails here too, since there is then no pin to remove.
    if (!file.error.empty()) return util::fail(fmt::format("could not read RDP pins: {}", file.error));
    auto parsed = rec::from_text<std::vector<RdpKnownHost>>(file.bytes);
    if (!parsed) return util::fail(fmt::format("RDP pin file is invalid: {}", parsed.error().message));
    auto pins = std::move(*parsed);
    auto it = std::find_if(pins.begin(), pins.end(),
                           [&](const RdpKnownHost& p) { return p.host == host && p.port == port; });
    if (it == pins.end()) return util::fail(fmt::format("no RDP certificate pin for {}:{}", host, port));
    // expected is the fingerprint the caller saw; if the pin has changed meanwhile, nothing is
    // removed.
    if (it->fingerprint != expected)
      return util::fail("RDP pin changed since the confirmation was shown; reload before resetting.");
    pins.erase(it);
    auto w = write_rdp_pins(path, serialise_pins(pins));
    if (!w) return util::fail(fmt::format("could not remove RDP pin: {}", w.error().message));
  }
  // The file lock is released by now. trust_pin nests the locks as pending then file, so taking
  // pending inside the file lock could deadlock.
  std::lock_guard pending_lock(g_pending_mutex);
  pending_map().erase({host, port});
  return {};
}

PinVerdict check_pin(const std::string& host, std::uint16_t port, const std::string& fingerprint) {
  PinVerdict v;
  {
    std::lock_guard file_lock(pin_file_lock());
    auto file = read_whole(pin_path());
    if (!file.missing && !file.error.empty()) {
      // kind starts as Error, so the early returns on a read or parse failure need to set only the
      // text.
      v.error = file.error;
      return v;
    }
    if (!file.missing) {
      auto parsed = rec::from_text<std::vector<RdpKnownHost>>(file.bytes);
      if (!parsed) {
        v.error = parsed.error().message;
        return v;
      }
      for (const auto& p : *parsed)
        if (p.host == host && p.port == port) {
          if (p.fingerprint == fingerprint) {
            v.kind = PinVerdict::Kind::Trusted;
          } else {
            v.kind = PinVerdict::Kind::Mismatch;
            v.expected = p.fingerprint;
          }
          return v;
        }
    }
  }
  // Reached when the file is missing or holds no entry for this endpoint; a mismatch has returned
  // earlier and so is not parked for trust_pin.
  std::lock_guard pending_lock(g_pending_mutex);
  pending_map()[{host, port}] = fingerprint;
  v.kind = PinVerdict::Kind::Required;
  return v;
}

}  // namespace rdp
