#pragma once
// RDP certificate pins: "rdp-known-hosts.json" and the in-memory list of certificates that wait for
// the user's explicit trust. An unknown certificate is never trusted silently.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace rdp {

struct RdpKnownHost {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
  std::string added_at;
  bool operator==(const RdpKnownHost&) const = default;
};

struct PendingPin {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
  bool operator==(const PendingPin&) const = default;
};

// The certificate is not pinned yet; it was parked as pending.
struct RdpTrustRequired {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
  std::string text() const;
};

// The certificate differs from its pin.
struct RdpTrustMismatch {
  std::string host;
  std::uint16_t port = 0;
  std::string expected;
  std::string presented;
  std::string text() const;
};

// Sets the pin file once (later calls are ignored).
void set_pin_path(std::filesystem::path path);
std::filesystem::path pin_path();

// The process-wide lock over read-modify-write cycles of both pin files (the SSH store's lock).
std::mutex& pin_file_lock();

// "SHA256:" + unpadded standard base64 of SHA-256(der).
std::string fingerprint_of_der(std::string_view der);

// Temporary file beside path ("json" -> "json.tmp"), write, fsync, rename, fsync the folder.
util::Result<void> write_rdp_pins(const std::filesystem::path& path, std::string_view bytes);

std::string serialise_pins(const std::vector<RdpKnownHost>& pins);

std::vector<PendingPin> list_pending();
util::Result<void> trust_pin(const std::string& host, std::uint16_t port, const std::string& fingerprint);
util::Result<void> reset_pin(const std::string& host, std::uint16_t port, const std::string& expected);

// The outcome of checking a presented certificate against the pins during the TLS upgrade.
struct PinVerdict {
  enum class Kind { Trusted, Required, Mismatch, Error } kind = Kind::Error;
  std::string expected;  // Mismatch: the pinned fingerprint
  std::string error;     // Error: the read or parse failure text
};
// Reads the pin file under the lock; an unpinned certificate is recorded as pending.
PinVerdict check_pin(const std::string& host, std::uint16_t port, const std::string& fingerprint);

// Test hook: forgets every pending entry.
void clear_pending_for_tests();

}  // namespace rdp

template <>
struct rec::Describe<rdp::RdpKnownHost> {
  static constexpr std::string_view name = "RdpKnownHost";
  static constexpr auto fields =
      rec::fields(rec::field("host", &rdp::RdpKnownHost::host), rec::field("port", &rdp::RdpKnownHost::port),
                  rec::field("fingerprint", &rdp::RdpKnownHost::fingerprint),
                  rec::field("addedAt", &rdp::RdpKnownHost::added_at));
};

template <>
struct rec::Describe<rdp::PendingPin> {
  static constexpr std::string_view name = "PendingPin";
  static constexpr auto fields =
      rec::fields(rec::field("host", &rdp::PendingPin::host), rec::field("port", &rdp::PendingPin::port),
                  rec::field("fingerprint", &rdp::PendingPin::fingerprint));
};
