#pragma once
// The AI provider key test: asks the provider for its model list with the stored key.
#include <memory>
#include <string>
#include <string_view>

#include "logs/host.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace ai {

inline constexpr std::size_t kMaxResponseBytes = 1048576;

// "OK — {} models available", or the error sentence.
util::Task<util::Result<std::string>> test_connection_at(
    std::string provider, std::string key, util::Endpoints endpoints = util::Endpoints::production());

// The provider's message with every occurrence of the key redacted, cut to 512 characters.
std::string safe_provider_message(std::string_view text, std::string_view key);

// Command test_ai_connection.
util::Task<util::Result<std::string>> test_ai_connection(std::shared_ptr<logs::Host> app,
                                                         std::string integration_id);

}  // namespace ai
