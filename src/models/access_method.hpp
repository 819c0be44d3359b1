#pragma once
// How one managed server is reached: protocol, port, the bound credential and, for docker, the
// container. A server keeps an ordered list; every consumer takes the first method of its protocol.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kProtocolSsh = "ssh";
inline constexpr std::string_view kProtocolVnc = "vnc";
inline constexpr std::string_view kProtocolRdp = "rdp";
inline constexpr std::string_view kProtocolDocker = "docker";

struct AccessMethod {
  std::string protocol;  // compared exactly and case-sensitively; unknown protocols are kept unused
  std::uint16_t port = 0;
  std::optional<std::string> auth_id;    // written as null while no credential is bound
  std::optional<std::string> container;  // docker methods only; left out when none
  bool operator==(const AccessMethod&) const = default;
};

// The first method of `protocol` in list order, or nullptr. Later methods of the same protocol are
// never consulted, even when the first one is unusable.
const AccessMethod* first_method(const std::vector<AccessMethod>& methods, std::string_view protocol);

// A Windows account as a credential's hint names it: "DOMAIN\user" splits at the first backslash.
struct WindowsAccount {
  std::string user;
  std::optional<std::string> domain;
  bool operator==(const WindowsAccount&) const = default;
};
WindowsAccount split_windows_account(std::string_view hint);

// Keeps the first method of each (protocol, port) pair, in order, and drops the later repeats.
// Returns how many were dropped.
std::size_t drop_repeated_methods(std::vector<AccessMethod>& methods);

// The methods given to an imported hypervisor guest: an unbound SSH method on port 22, preceded by
// an unbound RDP method on port 3389 for Windows guests.
std::vector<AccessMethod> imported_guest_methods(std::string_view os);
// The one method of an imported docker container: protocol "docker", port 0, the container's name.
AccessMethod imported_container_method(std::string container);

}  // namespace models

template <>
struct rec::Describe<models::AccessMethod> {
  using T = models::AccessMethod;
  static constexpr std::string_view name = "AccessMethod";
  static constexpr auto fields = rec::fields(
      rec::field("protocol", &T::protocol), rec::field("port", &T::port), rec::field("authId", &T::auth_id),
      rec::field("container", &T::container, rec::defaulted, rec::skip_none));
};
