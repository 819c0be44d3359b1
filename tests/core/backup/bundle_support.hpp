#pragma once
// Shared helpers of the bundle tests: framing hand-made headers, running the independent peer and
// the openssl command line on files in a temporary folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/bundle.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace bundle_test {

inline std::string text_of(const backup::Bytes& b) {
  return {b.begin(), b.end()};
}
inline std::string text_of(const backup::SecretBytes& b) {
  return {b.begin(), b.end()};
}

// "BVBUNDLE1", the big-endian length of header, header, then cipher.
inline std::string frame(const std::string& header, const std::string& cipher, std::uint32_t len) {
  std::string out = "BVBUNDLE1";
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((len >> s) & 0xff));
  return out + header + cipher;
}
inline std::string frame(const std::string& header, const std::string& cipher) {
  return frame(header, cipher, static_cast<std::uint32_t>(header.size()));
}

// Runs a shell command line built only from the test's own paths; answers its exit status.
inline int run(const std::string& line) {
  return std::system((line + " >/dev/null 2>&1").c_str());
}
// The same, with standard output kept in `out`.
inline int run_to(const std::string& line, const std::filesystem::path& out) {
  return std::system((line + " 2>/dev/null >" + out.string()).c_str());
}

inline std::string peer() {
  return "/usr/bin/python3 " + testsupport::source_dir() + "/tests/support/bundle_peer.py";
}

// Cheap Argon2id costs for tests that are not about the export's own costs.
inline backup::SealWith quick_password(const std::string& pw) {
  return backup::SealWithPassword{backup::secret_from(pw), 8, 1, 1};
}

}  // namespace bundle_test
