#pragma once
// Build-time steps that turn the front-end's distribution folder into the embedded table: Brotli
// compression, script digests, the policy placed in every HTML page, and the generated source.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace assets {

// Brotli at the highest quality.
util::Result<std::string> compress(std::string_view bytes);

// "'sha256-<standard base64 with padding>'".
std::string script_digest(std::string_view bytes);

// Inserts <meta http-equiv="Content-Security-Policy" content="POLICY"> right after the page's
// <meta charset> tag (or, lacking one, right after <head>). A page that already carries a policy
// meta, or has neither tag, is refused.
util::Result<std::string> insert_policy_meta(std::string_view html, std::string_view policy);

struct PackedFile {
  std::string path;  // "/assets/index-X.js"
  std::string plain;
  std::string brotli;
};

struct Pack {
  std::vector<PackedFile> files;         // sorted by path
  std::vector<std::string> script_digests;  // same order as the script files in `files`
};

// The folder of dist that holds the chunks only the browser preview loads (its backend and sample
// data): the application never requests them, so they stay out of the pack.
inline constexpr std::string_view kPreviewFolder = "preview";

// Reads every file below dist (sorted walk) except the preview's folder, digests the scripts, puts
// the policy into the HTML pages and compresses everything.
util::Result<Pack> pack_folder(const std::filesystem::path& dist);

// C++ source defining assets::embedded() over the packed files.
std::string generate_source(const Pack& pack);

}  // namespace assets
