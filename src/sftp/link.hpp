#pragma once
// Opens the SSH connection that carries one SFTP session. This is the file module's own small
// connect: host key checked against the pin before any authentication, no ssh_config read.
#include <memory>

#include "sftp/client.hpp"
#include "sftp/host.hpp"
#include "util/result.hpp"

namespace sftp {

// Connects, authenticates, opens a session channel, asks for the "sftp" subsystem and starts the
// client. SSH failures carry the SSH library's text; a failed start reads
// "could not start SFTP on the server: {}".
util::Result<std::shared_ptr<Client>> open_sftp(const SshTarget& target);

}  // namespace sftp
