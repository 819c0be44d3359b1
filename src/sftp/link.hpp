#pragma once
// Opens the SSH connection that carries one SFTP session. It is an SSH connection like every
// other: through the jump host when the server has one, and every hop's host key checked against
// the pin file before anything of the credential is sent.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sftp/client.hpp"
#include "ssh/connect.hpp"
#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sftp {

// Connects, opens a session channel, asks for the "sftp" subsystem and starts the client on it.
// The client owns the session from then on and keeps the jump link alive with it. SSH failures
// carry the connect's own texts; a failed start reads "could not start SFTP on the server: {}".
util::Result<std::shared_ptr<Client>> open_sftp_blocking(const ssh::SshTarget& target,
                                                         const std::filesystem::path& pin_path,
                                                         const ssh::ConnectLimits& limits,
                                                         const util::CancelFlag& cancel);
util::Task<util::Result<std::shared_ptr<Client>>> open_sftp(const ssh::SshTarget& target,
                                                            std::filesystem::path pin_path);

// A server whose host key is known up front, for tools that run outside the application (the
// throughput bench): the key is checked the same way, against a one-entry pin file of its own.
struct SshTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> private_key;  // OpenSSH text form, without a passphrase
  std::optional<std::string> passphrase;   // refused: keys with a passphrase are not supported
  std::string host_fingerprint;            // "SHA256:..."
};
util::Result<std::shared_ptr<Client>> open_sftp(const SshTarget& target);

}  // namespace sftp
