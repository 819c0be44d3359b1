/*
 * Chooses where an export goes, names it, and writes bytes to files that their owner alone can
 * read. The folder comes from export_dir and the stem from bundle_stem, and write_new_bundle joins
 * a folder and a stem into the first free name. Both public write functions end in
 * write_owner_only and differ in the open flag: one truncates what is there, the other refuses it.
 * Nothing is kept between calls; the environment, the clock and the disk are read afresh.
 */
#include "backup/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace backup {
namespace {

std::optional<std::filesystem::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    if (v) return std::filesystem::path(v);
  }
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: lines of NAME="value", the value absolute or "$HOME/...".
std::optional<std::filesystem::path> xdg_download_dir(const std::filesystem::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path file = (config && *config == '/' ? std::filesystem::path(config)
                                                               : home / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    const std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // For $HOME/Downloads the cut at 6 leaves Downloads; with its slash kept, the joined path
    // would be absolute and drop the home folder. $HOMEX/a is not taken for the home folder, and
    // the last usable line wins.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
      found = home / std::filesystem::path(value.substr(value.size() > 5 ? 6 : 5));
    else if (!value.empty() && value.front() == '/')
      found = std::filesystem::path(value);
  }
  return found;
}

// Whether `path` is `folder` or lies inside it, by their resolved forms.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code ec;
  // Links are resolved even when the tail of the path does not exist yet, so a linked folder is
  // judged by where it leads.
  const auto p = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const auto f = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const auto rel = p.lexically_relative(f);
  // Against /data, /data/x gives x and /data itself gives a dot, both inside; /database gives
  // ../database, which a plain prefix test would take for inside.
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

util::Result<std::filesystem::path> export_dir(const std::optional<std::filesystem::path>& data_dir) {
  const auto home = home_folder();
  if (!home || home->empty()) return util::fail("no home folder is known to write the backup to");
  std::vector<std::filesystem::path> candidates;
  if (auto xdg = xdg_download_dir(*home)) candidates.push_back(*xdg);
  candidates.push_back(*home / "Downloads");
  for (const auto& c : candidates) {
    std::error_code ec;
    // A missing folder is passed over, the error code keeping the check from throwing; without a
    // data folder nothing is ruled out.
    if (std::filesystem::is_directory(c, ec) && !(data_dir && inside(c, *data_dir))) return c;
  }
  if (data_dir && inside(*home, *data_dir))
    return util::fail("the home folder lies inside the data folder, so no folder outside it is known to write "
                      "the backup to");
  return *home;
}

// Reduces a label to lower-case ASCII letters and digits joined by single dashes: "Büro  Nord!"
// first becomes b-ro-nord- and then loses the outer dash. A label with no ASCII letter or digit
// gives an empty slug.
std::string bundle_slug(std::string_view label) {
  std::string slug;
  for (std::size_t i = 0; i < label.size();) {
    const auto c = static_cast<unsigned char>(label[i]);
    if (c < 0x80 && std::isalnum(c)) {
      slug.push_back(static_cast<char>(std::tolower(c)));
      ++i;
      continue;
    }
    // Any other character, a whole multi-byte one included, is one separator.
    i += c < 0x80 ? 1 : util::utf8_step(label, i).length;
    if (slug.empty() || slug.back() != '-') slug.push_back('-');
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::string bundle_stem(const std::optional<std::string>& label) {
  const std::string slug = label ? bundle_slug(*label) : std::string();
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char time_text[32];
  std::strftime(time_text, sizeof time_text, "%Y%m%d-%H%M%S", &tm);
  // A missing label and one that slugs to nothing both take the short form, so no double dash
  // appears.
  return slug.empty() ? "brevane-" + std::string(time_text) : "brevane-" + slug + "-" + time_text;
}

std::filesystem::path expand_tilde(std::string_view text) {
  const std::string trimmed = util::trim_ascii_ws(text);
  // Only a leading ~/ is expanded; ~ alone and ~name/x stay as typed, as does the path when no
  // home folder is known.
  if (trimmed.size() > 1 && trimmed.starts_with("~/")) {
    if (auto home = home_folder()) return *home / trimmed.substr(2);
  }
  return trimmed;
}

namespace {

// `taken` is set when an exclusive create finds the name already there.
util::Result<void> write_owner_only(const std::filesystem::path& path, std::string_view bytes, int create_flags,
                                    bool* taken = nullptr) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | create_flags, 0600);
  if (fd < 0) {
    const int e = errno;
    if (taken) *taken = e == EEXIST;
    return util::fail(util::os_error_text(e));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered, so done moves by what was accepted; an
    // interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int e = errno;
      ::close(fd);
      return util::fail(util::os_error_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return util::fail(util::os_error_text(e));
  }
  ::close(fd);
  (void)::chmod(path.c_str(), 0600);  // an older file with wider bits is narrowed; a failure here is ignored
  return {};
}

}  // namespace

util::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes) {
  return write_owner_only(path, bytes, O_TRUNC);
}

util::Result<std::filesystem::path> write_new_bundle(const std::filesystem::path& folder, const std::string& stem,
                                                     std::string_view bytes) {
  // Two exports within one second share a stem; the later one takes "-2", "-3", ... so that no
  // earlier bundle, nor the key file that opens it, is ever replaced.
  for (int n = 1; n <= 1000; ++n) {
    const std::string s = n == 1 ? stem : stem + "-" + std::to_string(n);
    const std::filesystem::path bundle = folder / (s + ".bvbundle");
    std::error_code ec;
    // A key file without its bundle still blocks the number, since a new key file of that name
    // would replace it.
    if (std::filesystem::exists(folder / (s + ".bvkey.pem"), ec)) continue;
    bool taken = false;
    // O_EXCL checks and creates in one step, so of two exports racing for a name one gets it and
    // the other moves to the next number.
    auto wrote = write_owner_only(bundle, bytes, O_EXCL, &taken);
    if (wrote) return bundle;
    if (taken) continue;
    std::filesystem::remove(bundle, ec);  // a half-written new file is nobody's bundle
    return util::fail(std::move(wrote).error());
  }
  return util::fail("no free file name for " + stem + ".bvbundle");
}

std::vector<std::string> vault_keys(const Store& store) {
  std::vector<std::string> keys;
  for (const auto& a : store.auths) keys.push_back(a.id);
  for (const auto& i : store.integrations) keys.push_back(i.id);
  for (const auto& u : store.users) keys.push_back("user:" + u.id);
  for (const auto& t : store.support_tokens) keys.push_back("support:" + t.id);
  keys.emplace_back("gdrive:refresh_token");
  keys.emplace_back("brevane:member-token");
  if (!store.install_id.empty()) keys.push_back("organization-cloud." + store.install_id);
  // unique drops only equal neighbours, so the sort must come first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace backup
