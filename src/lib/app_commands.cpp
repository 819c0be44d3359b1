/*
 * Opens website pages in the user's browser and reads small text files such as SSH keys. The
 * address is built from a filtered path before it reaches the app handle. For a picked file, the
 * grant in the shared PickedPaths is spent first and only then does the checked read run; callers
 * already holding a grant use that read directly.
 */
#include "lib/app_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/picked_paths.hpp"
#include "util/text.hpp"

namespace lib {

std::string website_url(std::string_view base, std::string_view path) {
  std::string kept;
  for (char c : path) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '/' || c == '_';
    if (ok) kept.push_back(c);
  }
  // Stripped after filtering, since dropped characters can expose a slash: "?//a b" becomes
  // "//ab", then "ab".
  std::size_t lead = 0;
  while (lead < kept.size() && kept[lead] == '/') ++lead;
  return std::string(base) + kept.substr(lead);
}

util::Result<void> open_brevane(util::AppHandle& app, std::string_view base, std::string_view path) {
  auto r = app.open_url(website_url(base, path));
  if (!r) return util::fail("could not open your browser: " + r.error().message);
  return {};
}

util::Result<std::string> read_small_text_file(std::string_view path) {
  std::string p(path);
  constexpr long long kLimit = 262144;
  auto too_big = [](long long bytes) {
    return util::fail("that file is " + std::to_string(bytes / 1024) +
                      " KB \u2014 an SSH key is a few KB, so this is probably not one");
  };
  // Opened without waiting (a FIFO would block the open until a writer came) and checked on the
  // open descriptor, so that what is read is the regular file that was checked: a FIFO or a device
  // never ends and would be read without bound.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return util::fail(p + ": " + std::strerror(errno));
  // Closes the descriptor on every return below, failures included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return util::fail(p + ": " + std::strerror(errno));
  // A read-only open of a directory succeeds, so it has to be caught here.
  if (S_ISDIR(st.st_mode)) return util::fail(p + ": " + std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return util::fail(p + ": not a regular file \u2014 choose the key file itself");
  if (st.st_size > kLimit) return too_big(st.st_size);
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::fail(p + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The size checked earlier may be outdated; testing after each chunk keeps the text within
    // 262144 + 16384 bytes.
    if (static_cast<long long>(text.size()) > kLimit)
      return too_big(static_cast<long long>(text.size()));  // grew
  }
  // Checked on the whole text, because a multi-byte character may be split between two reads.
  if (!util::is_valid_utf8(text)) return util::fail("that file is not text \u2014 an SSH key is.");
  return text;
}

util::Result<std::string> read_picked_text_file(std::string_view path) {
  // The grant is taken before reading, so a failed read also needs a new pick.
  if (!platform::PickedPaths::shared().take(path))
    return util::fail("that file was not picked in a file dialog; choose it again with Browse");
  return read_small_text_file(path);
}

}  // namespace lib
