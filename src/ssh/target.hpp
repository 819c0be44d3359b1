#pragma once
// The resolved connect data of a server over SSH.
#include <cstdint>
#include <memory>
#include <string>

namespace ssh {

struct SshTarget {
  std::string host;  // used unchanged for TCP, the tunnel request and the pin key
  std::uint16_t port = 22;
  std::string user;
  std::string kind;    // "password" or "ssh-key"
  std::string secret;  // the password, or the private key text
  std::unique_ptr<SshTarget> jump;  // one level only

  SshTarget() = default;
  SshTarget(std::string h, std::uint16_t p, std::string u, std::string k, std::string s)
      : host(std::move(h)), port(p), user(std::move(u)), kind(std::move(k)), secret(std::move(s)) {}
  SshTarget(SshTarget&&) = default;
  SshTarget& operator=(SshTarget&&) = default;
  // Deep copy: the jump target gets a copy of its own.
  SshTarget clone() const {
    SshTarget t(host, port, user, kind, secret);
    if (jump) t.jump = std::make_unique<SshTarget>(jump->clone());
    return t;
  }
};

}  // namespace ssh
