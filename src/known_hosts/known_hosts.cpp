/*
 * Keeps SSH host-key pins in a JSON file and compares each presented key with the pin for its host
 * and port. Every change loads the whole list, edits it in memory and replaces the file by a
 * rename, with KH_LOCK held throughout. check_and_pin only returns its verdict; record_outcome
 * turns that into a log entry separately. init supplies the default path and log handle, which
 * have a mutex of their own.
 */
#include "known_hosts/known_hosts.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "util/ids.hpp"
#include "util/log_hook.hpp"
#include "util/text.hpp"

namespace known_hosts {

namespace fs = std::filesystem;

// Not recursive: load and save leave locking to their callers, and code that already holds it must
// not call check_and_pin, remove_known_host or set_aside_corrupt.
std::mutex KH_LOCK;

namespace {

// Guards g_path and g_app. It may be taken while KH_LOCK is held, as remove_known_host does
// through default_path, so never take the two in the opposite order.
std::mutex g_init_mu;
std::optional<fs::path> g_path;
util::AppHandle* g_app = nullptr;

std::string os_error(int e) { return std::strerror(e); }

// write may accept only part of the buffer, so the loop goes on from the offset reached; a call
// interrupted by a signal is simply repeated.
util::Result<void> write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::fail(os_error(errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

// The temporary file sits beside its target, which keeps the later rename within one directory:
// "known-hosts.json" gives "known-hosts.json.tmp".
fs::path tmp_path_for(const fs::path& path) {
  fs::path t = path;
  t.replace_extension("json.tmp");
  return t;
}

}  // namespace

void init(util::AppHandle* app, const fs::path& data_dir) {
  std::lock_guard lk(g_init_mu);
  // One core runs per process; a core started after an earlier one (tests do this) pins into
  // its own data directory and never reaches the earlier core's handle.
  g_path = data_dir / "known-hosts.json";
  g_app = app;
}

fs::path default_path() {
  std::lock_guard lk(g_init_mu);
  // Before init has run, the name is relative to the working directory.
  return g_path ? *g_path : fs::path("known-hosts.json");
}

util::AppHandle* app() {
  std::lock_guard lk(g_init_mu);
  return g_app;
}

util::Result<std::vector<models::KnownHost>> load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int e = errno;
    // Only absence means "no pins yet". Treating another failure, such as denied permission, as
    // empty would let a changed key be pinned as new.
    if (e == ENOENT) return std::vector<models::KnownHost>{};
    return util::fail(fmt::format("could not read the host-key pin file {}: {}", path.string(), os_error(e)));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // POSIX systems let a directory be opened for reading, so a successful open does not prove that
  // the path is a file.
  if (in.bad() || (fs::is_directory(path))) {
    return util::fail(fmt::format("could not read the host-key pin file {}: {}", path.string(), os_error(EISDIR)));
  }
  auto list = models::read_known_hosts_document(ss.str());
  if (!list) {
    return util::fail(
        fmt::format("the host-key pin file {} is damaged, so every SSH connection is refused; an administrator "
                    "can choose \"Set aside damaged file\" under Authentications \u2192 Known hosts, which "
                    "keeps it as a \".corrupt-\" copy beside it and pins each host's key again on its next "
                    "connection: {}",
                    path.string(), list.error().message));
  }
  return std::move(*list);
}

util::Result<void> save(const fs::path& path, const std::vector<models::KnownHost>& list) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return util::fail(ec.message());
  }
  std::string text = models::known_hosts_document(list);
  fs::path tmp = tmp_path_for(path);
  // Truncation discards what an interrupted save may have left behind. Mode 0600 limits a newly
  // created file to its owner.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return util::fail(os_error(errno));
  auto w = write_all(fd, text);
  // The data is flushed before the rename, so that a crash cannot leave the final name pointing at
  // incomplete contents. On any failure up to here the old pin file is untouched.
  if (w && ::fsync(fd) != 0) w = util::fail(os_error(errno));
  ::close(fd);
  if (!w) return w;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return util::fail(os_error(errno));
  // Flushing the folder makes the rename itself durable. Its result does not affect the return
  // value, since the new file is already in place.
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

util::Result<PinOutcome> check_and_pin(const fs::path& path, const std::string& host, std::uint16_t port,
                                       const std::string& algorithm, const std::string& fingerprint) {
  // Held from load to save; otherwise two first connections could each write a list lacking the
  // other's pin.
  std::lock_guard lk(KH_LOCK);
  auto list = load(path);
  if (!list) return util::fail(list.error());
  if (const auto* k = models::find_pin(*list, host, port)) {
    // The fingerprint alone decides; the algorithm is stored but not compared. A mismatch leaves
    // the existing pin as it was.
    if (k->fingerprint == fingerprint) return PinOutcome{PinTrusted{}};
    return PinOutcome{PinMismatch{k->fingerprint, fingerprint}};
  }
  models::KnownHost pin{host, port, algorithm, fingerprint, util::now_iso()};
  list->push_back(pin);
  auto s = save(path, *list);
  // A failed save still yields PinNew, with saved false. Nothing was remembered, so the next
  // connection meets the host as new again.
  if (!s) std::cerr << "known_hosts: save failed: " << s.error().message << "\n";
  return PinOutcome{PinNew{std::move(pin), s.has_value()}};
}

void record_outcome(const std::string& server_host, std::uint16_t port, const PinOutcome& outcome) {
  util::AppHandle* a = app();
  // The host goes through logged_text before it enters any message or context.
  const std::string host = util::logged_text(server_host);
  if (auto* m = std::get_if<PinMismatch>(&outcome)) {
    util::log_event(a, "server", "error",
                   fmt::format("SSH host key mismatch for {}:{} \u2014 possible man-in-the-middle", host, port),
                   fmt::format("expected {}, presented {}", m->expected, m->presented),
                   {{"host", host}, {"port", port}, {"expectedFingerprint", m->expected},
                    {"presentedFingerprint", m->presented}});
  } else if (auto* n = std::get_if<PinNew>(&outcome)) {
    nlohmann::json ctx{{"host", host}, {"port", port}, {"algorithm", n->pin.algorithm},
                       {"fingerprint", n->pin.fingerprint}};
    if (n->saved) {
      util::log_event(a, "server", "info", fmt::format("New SSH host key pinned for {}:{}", host, port),
                     fmt::format("{} {}", n->pin.algorithm, n->pin.fingerprint), std::move(ctx));
    } else {
      util::log_event(a, "server", "error", fmt::format("SSH host key pin could NOT be saved for {}:{}", host, port),
                     "TOFU gives no future protection until the pin can be written \u2014 check disk space and "
                     "permissions on the app data dir.",
                     std::move(ctx));
    }
  }
}

// Reads without KH_LOCK: save replaces the file by rename, so a reader sees either the old list or
// the new one, whole.
util::Result<nlohmann::json> list_known_hosts() {
  auto list = load(default_path());
  if (!list) return util::fail(list.error());
  return rec::to_value(*list);
}

util::Result<void> remove_known_host(const std::string& host, std::uint16_t port) {
  {
    std::lock_guard lk(KH_LOCK);
    fs::path path = default_path();
    auto list = load(path);
    if (!list) return util::fail(list.error());
    BV_TRY_VOID(models::remove_pins(*list, host, port));
    BV_TRY_VOID(save(path, *list));
  }
  // Logged after the lock is released, and only once the shortened list has been saved.
  util::log_event(app(), "server", "warn", "SSH host key unpinned",
                  fmt::format("{}:{}", util::logged_text(host), port),
                  {{"host", util::logged_text(host)}, {"port", port}});
  return {};
}

util::Result<fs::path> set_aside_corrupt(const fs::path& path) {
  std::lock_guard lk(KH_LOCK);
  std::string stamp = util::now_iso();
  // Colons in the time become dashes for the file name, so 12:30:05 turns into 12-30-05.
  for (auto& c : stamp)
    if (c == ':') c = '-';
  fs::path copy = path;
  copy += ".corrupt-" + stamp;
  // A rename, not a copy: afterwards the original path is missing, which load reads as an empty
  // list.
  if (::rename(path.c_str(), copy.c_str()) != 0)
    return util::fail(fmt::format("could not set the pin file aside: {}", os_error(errno)));
  return copy;
}

std::string fingerprint_of_digest(const unsigned char* d, std::size_t len) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "SHA256:";
  std::size_t i = 0;
  // Three bytes become four characters: 1, 2, 3 give the indices 0, 16, 8, 3, hence "AQID".
  // Testing i + 2 < len avoids the unsigned wrap that len - 2 would suffer for short input.
  for (; i + 2 < len; i += 3) {
    unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  // One leftover byte gives two characters (0xFF becomes "/w") and two give three, without "="
  // padding. A 32-byte digest therefore yields 40 + 3 = 43 characters after the prefix.
  if (len - i == 1) {
    unsigned v = d[i] << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
  } else if (len - i == 2) {
    unsigned v = (d[i] << 16) | (d[i + 1] << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
  }
  return out;
}

}  // namespace known_hosts
