#include "assets/pack.hpp"

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "assets/assets.hpp"
#include "util/base64.hpp"

namespace assets {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }
bool is_html(std::string_view path) { return path.ends_with(".html") || path.ends_with(".htm"); }

util::Result<std::string> read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return util::fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  if (!f.good() && !f.eof()) return util::fail("cannot read " + p.string());
  return ss.str();
}

void append_literal(std::string& out, std::string_view bytes) {
  // Hex escapes in chunks of string literals: compact and fast for the compiler.
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
    if (++col == 40) {
      out += "\"\n    \"";
      col = 0;
    }
  }
  out += '"';
}

std::string escape_cpp(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

util::Result<std::string> compress(std::string_view bytes) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(bytes.size());
  if (cap == 0) cap = bytes.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return util::fail("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string script_digest(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return "'sha256-" + util::base64_encode(md, SHA256_DIGEST_LENGTH) + "'";
}

util::Result<std::string> insert_policy_meta(std::string_view html, std::string_view policy) {
  const std::string l = lower(html);
  if (l.find("http-equiv=\"content-security-policy\"") != std::string::npos ||
      l.find("http-equiv='content-security-policy'") != std::string::npos)
    return util::fail("the page already carries a content security policy");
  std::size_t at = std::string::npos;
  std::size_t charset = l.find("<meta charset");
  if (charset != std::string::npos) {
    auto close = l.find('>', charset);
    if (close != std::string::npos) at = close + 1;
  }
  if (at == std::string::npos) {
    std::size_t head = l.find("<head>");
    if (head != std::string::npos) at = head + 6;
  }
  if (at == std::string::npos) return util::fail("the page has neither a <meta charset> nor a <head> tag");
  std::string meta = "\n    <meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(policy) + "\" />";
  std::string out(html);
  out.insert(at, meta);
  return out;
}

util::Result<Pack> pack_folder(const std::filesystem::path& dist) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dist, ec)) return util::fail("no front-end build at " + dist.string());
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(dist, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() == 0 && it->is_directory() && it->path().filename() == kPreviewFolder) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return util::fail("cannot walk " + dist.string(), ec.message());
  std::sort(files.begin(), files.end());

  Pack pack;
  for (const auto& f : files) {
    auto bytes = read_all(f);
    if (!bytes) return util::fail(bytes.error());
    PackedFile pf;
    pf.path = "/" + std::filesystem::relative(f, dist).generic_string();
    pf.plain = std::move(*bytes);
    if (is_script(pf.path)) pack.script_digests.push_back(script_digest(pf.plain));
    pack.files.push_back(std::move(pf));
  }
  if (std::none_of(pack.files.begin(), pack.files.end(), [](const PackedFile& f) { return f.path == "/index.html"; }))
    return util::fail("the front-end build has no index.html");

  std::vector<std::string_view> digests(pack.script_digests.begin(), pack.script_digests.end());
  const std::string policy = content_security_policy(digests);
  for (auto& pf : pack.files) {
    if (is_html(pf.path)) {
      auto with = insert_policy_meta(pf.plain, policy);
      if (!with) return util::fail(with.error().within(pf.path));
      pf.plain = std::move(*with);
    }
    auto packed = compress(pf.plain);
    if (!packed) return util::fail(packed.error());
    pf.brotli = std::move(*packed);
  }
  return pack;
}

std::string generate_source(const Pack& pack) {
  std::string out;
  out += "// Generated from the front-end build. Do not edit.\n";
  out += "#include \"assets/assets.hpp\"\n\nnamespace assets {\nnamespace {\n\n";
  out += "constexpr Entry kEntries[] = {\n";
  for (const auto& f : pack.files) {
    out += "  {\"" + escape_cpp(f.path) + "\",\n   std::string_view(";
    append_literal(out, f.brotli);
    out += ", " + std::to_string(f.brotli.size()) + "), " + std::to_string(f.plain.size()) + "},\n";
  }
  out += "};\n\n";
  if (pack.script_digests.empty()) {
    out += "constexpr std::span<const std::string_view> kDigests{};\n";
  } else {
    out += "constexpr std::string_view kDigestList[] = {\n";
    for (const auto& d : pack.script_digests) out += "  \"" + escape_cpp(d) + "\",\n";
    out += "};\nconstexpr std::span<const std::string_view> kDigests{kDigestList};\n";
  }
  out += "\n}  // namespace\n\nconst Table& embedded() {\n  static const Table table{kEntries, kDigests};\n";
  out += "  return table;\n}\n\n}  // namespace assets\n";
  return out;
}

}  // namespace assets
