#pragma once
// The embedded front-end: a static table of Brotli-compressed files keyed by request path, and
// the rules by which the window's scheme handler and the browser test host serve them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace assets {

struct Entry {
  std::string_view path;    // "/index.html", "/assets/index-CS7ErNdw.js"
  std::string_view brotli;  // the file, compressed
  std::size_t size = 0;     // bytes once decompressed
};

struct Table {
  std::span<const Entry> entries;
  // "'sha256-<base64>'" of every script file, in the order the build walked them.
  std::span<const std::string_view> script_digests;
};

struct Served {
  std::string path;  // the table path that answered, "/index.html" for a fallback
  std::string bytes;
  std::string mime;
  // The content security policy for HTML responses; absent for everything else.
  std::optional<std::string> csp;
};

// The table compiled into this executable (generated from the front-end build).
const Table& embedded();

// Exact, case-sensitive lookup of a table path ("/favicon.png"), decompressed. An entry that does
// not decompress to its recorded size counts as missing.
std::optional<std::string> lookup(const Table& table, std::string_view path);

// Answers a request path of the web view: drops one trailing "/", percent-decodes, tries the path,
// then path + ".html", path + "/index.html", and for paths whose last segment has no extension
// "index.html" (client-side routes). Fails with "asset not found: PATH".
util::Result<Served> serve(const Table& table, std::string_view request_path);

// The response type from the file extension, and from the content when the extension is unknown.
std::string mime_type(std::string_view path, std::string_view content);

// Percent-decoding of a request path: malformed escapes stay as they are, bytes that do not form
// UTF-8 become U+FFFD.
std::string percent_decode(std::string_view path);

// The policy text: the fixed directives with every digest appended to script-src.
std::string content_security_policy(std::span<const std::string_view> script_digests);

}  // namespace assets
