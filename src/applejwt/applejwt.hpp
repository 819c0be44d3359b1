#pragma once
// Proves that an ID token from the Apple sign-in flow was issued by Apple, for this application and
// for this very attempt: RS256 over Apple's published key set, fetched anew for every verification.
#include <chrono>
#include <functional>
#include <string>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace applejwt {

inline constexpr const char* kClientId = "com.morvenly.brevane.web";
inline constexpr const char* kIssuer = "https://appleid.apple.com";
// Longer texts are no token of Apple's; nothing of them is decoded.
inline constexpr std::size_t kMaxTokenBytes = 16384;

struct AppleClaims {
  std::string sub;
  std::string nonce;
};

// Fetches the key set ("/auth/keys") and gives the answer's body, or the transport's error text.
using KeyFetch = std::function<util::Task<util::Result<std::string>>()>;

util::Task<util::Result<AppleClaims>> verify(std::string token, std::string expected_nonce,
                                             KeyFetch fetch_keys);

// The checks verify makes, with the key set already in hand and the time given. A seam for tests
// and benchmarks, which need a fixed clock and no key fetch; verify itself reads the header before
// fetching and takes the clock's time.
util::Result<AppleClaims> verify_with_keys(const std::string& token, const std::string& expected_nonce,
                                           const std::string& jwks_body,
                                           std::chrono::system_clock::time_point now);

}  // namespace applejwt
