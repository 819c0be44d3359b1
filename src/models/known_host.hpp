#pragma once
// One trust-on-first-use pin of an SSH server's host key, and the pin file's document (a
// pretty-printed array of pins, in the order they were made).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

struct KnownHost {
  std::string host;  // compared exactly, case included
  std::uint16_t port = 0;
  std::string algorithm;    // shown only; not part of the pin's identity
  std::string fingerprint;  // "SHA256:" + unpadded base64 of the key blob's digest
  std::string added_at;
  bool operator==(const KnownHost&) const = default;
};

// The first pin of host and port, or nullptr.
const KnownHost* find_pin(const std::vector<KnownHost>& pins, std::string_view host, std::uint16_t port);

// Removes every pin of host and port, keeping the order of the rest. Fails with
// "no known-hosts pin for host:port" when none matched.
util::Result<void> remove_pins(std::vector<KnownHost>& pins, std::string_view host, std::uint16_t port);

// The document: "[]" when empty, otherwise 2-space pretty text, no trailing newline.
std::string known_hosts_document(const std::vector<KnownHost>& pins);
// One bad record makes the whole document unreadable.
util::Result<std::vector<KnownHost>> read_known_hosts_document(std::string_view text);

}  // namespace models

template <>
struct rec::Describe<models::KnownHost> {
  using T = models::KnownHost;
  static constexpr std::string_view name = "KnownHost";
  static constexpr auto fields =
      rec::fields(rec::field("host", &T::host), rec::field("port", &T::port), rec::field("algorithm", &T::algorithm),
                  rec::field("fingerprint", &T::fingerprint), rec::field("addedAt", &T::added_at, rec::defaulted));
};
