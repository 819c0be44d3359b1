#include "pve_management/pve_management.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace pve_management {

bool valid_node(std::string_view node) {
  if (node.empty() || node.size() > 64 || node == "." || node == "..") return false;
  for (char c : node) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

util::Result<void> validate_inventory_output(std::string_view output,
                                             std::optional<std::uint32_t> exit_status) {
  if (!exit_status || *exit_status != 0) return util::fail("pvesh cluster resources exited unsuccessfully");
  auto v = nlohmann::json::parse(output, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return util::fail("pvesh cluster resources returned invalid JSON");
  return {};
}

std::string target_identity(const std::map<std::string, std::string>& config) {
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    return it->second;
  };
  // nlohmann's object keeps keys sorted, which is the order the identity is defined over; its dump
  // escapes only quotes, backslashes and control characters and writes the rest as UTF-8.
  nlohmann::json o = nlohmann::json::object();
  o["authMethod"] = get("authMethod").value_or("key");
  if (auto h = get("host"))
    o["host"] = *h;
  else
    o["host"] = nullptr;
  if (auto k = get("keyPath"))
    o["keyPath"] = *k;
  else
    o["keyPath"] = nullptr;
  o["port"] = get("port").value_or("22");
  o["user"] = get("user").value_or("root");
  const std::string text = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace pve_management
