/*
 * Turns a request path into a response: the path is cleaned and decoded, matched against a table
 * of compressed files through a fixed series of fallbacks, then given a type and, for HTML, a
 * security policy. serve drives the rest, and the name that finally matched, not the one
 * requested, decides the type and so whether a policy is attached. Nothing is cached or shared
 * between calls, so a file is decompressed anew on each hit.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <utility>

#include "util/text.hpp"

namespace assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only s to lower case, so the suffix must already be given in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

// The extension of the last path segment, without the dot; empty when there is none.
std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot or a trailing one does not count: ".env" and "name." have no extension, while
  // "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

void log_fallback(std::string_view path, std::string_view tried) {
  std::fprintf(stderr, "asset %.*s not found, trying %.*s\n", static_cast<int>(path.size()), path.data(),
               static_cast<int>(tried.size()), tried.data());
}

}  // namespace

std::optional<std::string> lookup(const Table& table, std::string_view path) {
  for (const Entry& e : table.entries) {
    if (e.path != path) continue;
    std::string out(e.size, '\0');
    // In: the room in the buffer; out: the bytes written. A file longer than its recorded size
    // makes the decoder fail, and a shorter one is caught by comparing the two sizes.
    std::size_t decoded = e.size;
    auto rc = BrotliDecoderDecompress(e.brotli.size(), reinterpret_cast<const uint8_t*>(e.brotli.data()), &decoded,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != e.size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path, so a "%4" at its end is copied as it is.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%2F", 2 * 16 + 15 = 47, which is "/". The result is not decoded again: "%2541"
        // becomes "%41".
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(path[i]);
  }
  // Runs on the whole text, since one character may span several escapes, as "%C3%A9" does.
  return util::lossy_utf8(raw);
}

std::string mime_type(std::string_view path, std::string_view content) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html"},        {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},           {".json", "application/json"},
      {".map", "application/json"},  {".png", "image/png"},          {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},        {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},         {".webmanifest", "application/manifest+json"},
      {".xml", "application/xml"},
  }};
  for (const auto& [suffix, type] : kTypes)
    if (ends_with_ci(path, suffix)) return std::string(type);
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // Only the first 64 bytes are searched for the start of an HTML page, leading whitespace
  // included.
  std::string_view head = content.substr(0, 64);
  auto ws = head.find_first_not_of(" \t\r\n");
  if (ws != std::string_view::npos) {
    head.remove_prefix(ws);
    // Cutting the head to the length of the suffix turns the suffix test into a prefix test.
    if (ends_with_ci(head.substr(0, 14), "<!doctype html") || ends_with_ci(head.substr(0, 5), "<html"))
      return "text/html";
  }
  return "application/octet-stream";
}

std::string content_security_policy(std::span<const std::string_view> script_digests) {
  std::string script_src = "'self'";
  for (auto d : script_digests) {
    // Digests arrive with their single quotes, so a space is all that is needed between sources.
    script_src += ' ';
    script_src += d;
  }
  // The app scheme serves both the assets and the page, and the bridge needs no network origin,
  // so 'self' covers every fetch the page makes. The other connections are on the loopback address,
  // on ports chosen at each start: the window's picture stream (http) and the test host's bridge
  // (ws).
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self' ws://127.0.0.1:* http://127.0.0.1:*; object-src 'none'; base-uri 'none'; frame-src 'none'; "
      "form-action 'none'",
      script_src);
}

util::Result<Served> serve(const Table& table, std::string_view request_path) {
  std::string_view p = request_path;
  // Done before decoding, so an escaped slash at the end ("%2F") is not dropped here.
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  // "/" is empty by now, and "//" has become "/"; both mean the start page.
  if (path.empty() || path == "/") {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Kept without the leading slash, which each lookup adds back because table paths carry it.
  std::string found_name = path;
  std::optional<std::string> bytes = lookup(table, "/" + path);
  if (!bytes) {
    std::string candidates[2] = {path + ".html", path + "/index.html"};
    for (const auto& c : candidates) {
      log_fallback(path, c);
      if ((bytes = lookup(table, "/" + c))) {
        found_name = c;
        break;
      }
    }
  }
  // Client-side routes ("/settings") get the page; a missing file ("/assets/x.js") is an error,
  // never an HTML page served under a script's name.
  if (!bytes && extension(path).empty()) {
    log_fallback(path, "index.html");
    if ((bytes = lookup(table, "/index.html"))) found_name = "index.html";
  }
  if (!bytes) return util::fail("asset not found: " + path);

  Served out;
  out.path = "/" + found_name;
  // Must come before the move below, as it may inspect the bytes. "/settings" answered by
  // index.html is typed as HTML here and therefore gets the policy.
  out.mime = mime_type(found_name, *bytes);
  out.bytes = std::move(*bytes);
  if (out.mime == "text/html") out.csp = content_security_policy(table.script_digests);
  return out;
}

}  // namespace assets
