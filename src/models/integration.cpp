/*
 * Creates the initial integration records and interprets the string settings of a connection.
 * split_connect_config separates a connect request into record settings and a secret, and the
 * remaining functions derive the detail line, instance name and SSH settings from such a settings
 * map. Missing settings lead to fallbacks, not errors.
 */
#include "models/integration.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "models/unicode_text.hpp"

namespace models {

std::vector<Integration> seed_integrations() {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {"pve", "Proxmox VE"},   {"vmware", "VMware vSphere"}, {"docker", "Docker Engine"}, {"gdrive", "Google Drive"},
      {"mail", "Mail (SMTP)"}, {"ai", "AI Providers"},       {"sandbox", "Sandbox"}};
  std::vector<Integration> out;
  for (const auto& [kind, name] : kinds) {
    Integration i;
    i.id = std::string(kIntegrationIdPrefix) + "-" + std::string(kind);
    i.kind = std::string(kind);
    i.name = std::string(name);
    i.status = std::string(kStatusDisconnected);
    i.detail = std::string(kDetailNotConnected);
    out.push_back(std::move(i));
  }
  return out;
}

namespace {

// The settings each kind's readers use, plus the keys the detail line shows. Nothing else in a
// connect request is trusted to be harmless: it is kept as the secret, never in the record.
bool is_plain_setting(std::string_view kind, std::string_view key) {
  // These keys count as plain settings for every kind, including kinds without a list of their
  // own.
  static constexpr std::string_view kDetailKeys[] = {"host", "url", "endpoint"};
  static constexpr std::string_view kPve[] = {"port", "user", "authMethod", "keyPath"};
  static constexpr std::string_view kMail[] = {"mode", "port", "security", "user", "from", "to"};
  static constexpr std::string_view kAi[] = {"provider"};
  auto in = [key](const auto& list) { return std::find(std::begin(list), std::end(list), key) != std::end(list); };
  if (in(kDetailKeys)) return true;
  if (kind == "pve") return in(kPve);
  if (kind == "mail") return in(kMail);
  if (kind == "ai") return in(kAi);
  return false;
}

bool is_named_secret(std::string_view key) {
  return key == "password" || key == "apiKey" || key == "token" || key == "secret";
}

}  // namespace

ConnectRequest split_connect_config(std::string_view kind, const std::map<std::string, std::string>& given) {
  ConnectRequest r;
  // One secret per record: a value under one of the four secret names wins over any other key
  // that is not a known setting.
  bool named = false;
  // The map yields keys in byte order, so the last named secret wins: "token" replaces "password".
  // An unlisted key before the first named one is overwritten, and one after it is ignored. With
  // "apiKey" = A and "zone" = Z the secret stays A.
  for (const auto& [key, value] : given) {
    if (kind == "pve" && key == "name") {
      r.name = value;
    } else if (kind == "pve" && key == "integrationId") {
      r.integration_id = value;
    } else if (is_plain_setting(kind, key)) {
      // A new setting must be listed in is_plain_setting, or its value lands in the secret instead
      // of the config.
      r.config.emplace(key, value);
    } else if (is_named_secret(key)) {
      r.secret = value;
      named = true;
    } else if (!named) {
      r.secret = value;
    }
  }
  return r;
}

std::string connected_detail(const std::map<std::string, std::string>& config) {
  for (const char* key : {"host", "url", "endpoint"}) {
    auto it = config.find(key);
    // Presence decides, not content: an empty "host" is returned even when "url" has text.
    if (it != config.end()) return it->second;
  }
  return std::string(kStatusConnected);
}

std::string pve_instance_name(const std::optional<std::string>& given, const std::map<std::string, std::string>& config) {
  // Trimming only tests for blankness; the name is returned with its outer white space.
  if (given && !trim_unicode_ws(*given).empty()) return *given;
  auto it = config.find("host");
  return "Proxmox VE (" + (it != config.end() ? it->second : std::string()) + ")";
}

std::uint16_t pve_ssh_port(const std::map<std::string, std::string>& config) {
  auto it = config.find("port");
  if (it == config.end()) return 22;
  std::string_view text = it->second;
  // from_chars accepts no plus sign, so one is removed first; a lone "+" becomes empty and gives
  // 22.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be consumed: "22x" stops early and "65536" overflows, so both give 22. "0"
  // parses and is returned as 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 22;
  return port;
}

std::string pve_ssh_user(const std::map<std::string, std::string>& config) {
  auto it = config.find("user");
  // Only an absent key gives "root"; an empty user is returned as it is.
  return it != config.end() ? it->second : "root";
}

bool pve_uses_password(const std::map<std::string, std::string>& config) {
  auto it = config.find("authMethod");
  return it != config.end() && it->second == "password";
}

}  // namespace models
