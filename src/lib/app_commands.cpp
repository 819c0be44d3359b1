#include "lib/app_commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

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
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return util::fail(p + ": " + std::strerror(errno));
  constexpr long long kLimit = 262144;
  if (S_ISREG(st.st_mode) && st.st_size > kLimit)
    return util::fail("that file is " + std::to_string(st.st_size / 1024) +
                      " KB — an SSH key is a few KB, so this is probably not one");
  std::ifstream f(p, std::ios::binary);
  if (!f) return util::fail(p + ": " + std::strerror(errno ? errno : EIO));
  std::ostringstream buf;
  buf << f.rdbuf();
  if (f.bad() || S_ISDIR(st.st_mode)) return util::fail(p + ": " + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EIO));
  std::string text = buf.str();
  if (static_cast<long long>(text.size()) > kLimit)  // grew after the size check
    return util::fail("that file is " + std::to_string(text.size() / 1024) +
                      " KB — an SSH key is a few KB, so this is probably not one");
  if (!util::is_valid_utf8(text)) return util::fail("that file is not text — an SSH key is.");
  return text;
}

util::Result<std::string> read_picked_text_file(std::string_view path) {
  if (!platform::PickedPaths::shared().take(path))
    return util::fail("that file was not picked in a file dialog; choose it again with Browse");
  return read_small_text_file(path);
}

}  // namespace lib
