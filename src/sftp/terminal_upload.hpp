#pragma once
// "upload_to_cwd": a file dropped on a terminal goes over SFTP into the login's starting
// directory, on that terminal's own SSH connection. The bytes are written to a staging file
// beside it and renamed into place, so a half-written file never carries the name. The packets
// are framed with the shared wire layer (sftp/wire.hpp); the conversation itself runs on the
// calling thread because the connection is borrowed from the terminal's relay.
#include <libssh/libssh.h>

#include <string>

#include "session/sessions.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sftp {

// Writes `bytes` as `name` (a plain file name) relative to the SFTP session's starting directory
// on a session the caller drives exclusively. An existing file of that name is replaced atomically
// when the server offers "posix-rename@openssh.com"; otherwise it is left untouched and the upload
// fails. Errors carry the SFTP status text ("Permission denied: ...").
util::Result<void> upload_over_session(ssh_session session, const std::string& name, const std::string& bytes);

// The command body: "terminal session not found" for an id that is not an SSH terminal; the file
// name must be a plain name. Replies "~/" followed by the name.
util::Task<util::Result<std::string>> upload_to_cwd(session::Sessions& sessions, std::string session_id,
                                                    std::string file_name, std::string bytes);

}  // namespace sftp
