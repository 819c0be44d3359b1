#pragma once
// One link to an outside system (Proxmox VE, docker, SMTP mail, AI provider and the kinds without a
// working connection yet). Its secret never sits in the record: the vault keeps it under "id".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

inline constexpr std::string_view kIntegrationIdPrefix = "int";
inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusDisconnected = "disconnected";
inline constexpr std::string_view kDetailNotConnected = "Not connected";
// The refusal of a connection check that would send a stored password to another server.
inline constexpr std::string_view kReenterPassword =
    "the host, port or user changed — enter the password again; a stored password is only sent to the server "
    "it "
    "was saved for";

struct Integration {
  std::string id;
  std::string kind;    // any text is kept unchanged
  std::string name;
  std::string status;  // "connected" or "disconnected" as the core writes it; any text reads
  std::string detail;
  std::map<std::string, std::string> config;  // the kind's settings; never a secret
  bool operator==(const Integration&) const = default;
};

// The seven seeded records of a fresh store, one per kind in seeding order: id "int-" + kind,
// status "disconnected", detail "Not connected", empty config.
std::vector<Integration> seed_integrations();

// A connect request's config taken apart: for "pve" "name" and "integrationId"; the settings its
// kind's readers use (and "host", "url", "endpoint") enter the record; any other key is the secret,
// "password", "apiKey", "token" or "secret" before the rest.
struct ConnectRequest {
  std::map<std::string, std::string> config;
  std::optional<std::string> secret;
  std::optional<std::string> name;            // "pve" only
  std::optional<std::string> integration_id;  // "pve" only
};
ConnectRequest split_connect_config(std::string_view kind, const std::map<std::string, std::string>& given);

// The detail line of a connected record: its "host", else "url", else "endpoint", else "connected".
std::string connected_detail(const std::map<std::string, std::string>& config);

// The name of a newly connected Proxmox VE instance: the given name when not blank, else
// "Proxmox VE (" + host + ")".
std::string pve_instance_name(const std::optional<std::string>& given, const std::map<std::string, std::string>& config);

// Proxmox VE SSH settings: the port is decimal text with an optional leading "+"; anything absent,
// empty or outside 0..65535 gives 22. The user defaults to "root".
std::uint16_t pve_ssh_port(const std::map<std::string, std::string>& config);
std::string pve_ssh_user(const std::map<std::string, std::string>& config);
bool pve_uses_password(const std::map<std::string, std::string>& config);

}  // namespace models

template <>
struct rec::Describe<models::Integration> {
  using T = models::Integration;
  static constexpr std::string_view name = "Integration";
  static constexpr auto fields =
      rec::fields(rec::field("id", &T::id), rec::field("kind", &T::kind), rec::field("name", &T::name),
                  rec::field("status", &T::status), rec::field("detail", &T::detail),
                  rec::field("config", &T::config, rec::defaulted));
};
