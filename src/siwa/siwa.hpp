#pragma once
// Sign in with Apple as a web flow: Apple's authorisation page in the user's browser, the maker's
// service as the relay that receives Apple's answer, polled until it has it, and the ID token
// verified against Apple's key set.
#include <memory>
#include <optional>
#include <string>

#include "util/app_handle.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace siwa {

// The verified Apple user identifier, or nothing when Apple reported no identity (cancelled).
util::Task<util::Result<std::optional<std::string>>> apple_web_request(std::shared_ptr<util::AppHandle> app,
                                                                       util::Endpoints endpoints);

// The authorisation address for one attempt.
std::string authorize_url(const util::Endpoints& endpoints, const std::string& state,
                          const std::string& nonce);

}  // namespace siwa
