#pragma once
// The team host settings of this installation. The certificate's private key is never here; it
// lives in the keychain.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/records.hpp"

namespace models {

inline constexpr std::uint16_t kDefaultTeamPort = 8443;

struct BrevaneConfig {
  bool enabled = false;
  std::uint16_t port = kDefaultTeamPort;
  std::string advertise_host;
  std::string cert_pem;  // base64 of the certificate's DER bytes, no PEM armour
  std::string cert_fingerprint;
  bool operator==(const BrevaneConfig&) const = default;
};

}  // namespace models

template <>
struct rec::Describe<models::BrevaneConfig> {
  using T = models::BrevaneConfig;
  static constexpr std::string_view name = "BrevaneConfig";
  static constexpr auto fields = rec::fields(
      rec::field("enabled", &T::enabled, rec::defaulted),
      rec::field("port", &T::port, rec::default_value<models::kDefaultTeamPort>),
      rec::field("advertiseHost", &T::advertise_host, rec::defaulted),
      rec::field("certPem", &T::cert_pem, rec::defaulted),
      rec::field("certFingerprint", &T::cert_fingerprint, rec::defaulted));
};
