#pragma once
// What the file operations need from the application state. The application wires this over its
// signed-in-user lock, store lock and access gate; tests wire it over a small in-memory state.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sftp {

// The signed-in-user lock, held: `user_id` is who is signed in (none when nobody is).
struct SignedIn {
  util::AsyncMutex::Guard guard;
  std::optional<std::string> user_id;
};

// The three reads a team host can do for a member (the host's side is team_read).
enum class TeamRead { Open, List, Download };

// The pieces of a team download that its host sends as it reads the file.
class TeamPieces {
 public:
  virtual ~TeamPieces() = default;
  // The next run of bytes (valid until the next call), or none at the end of the file. Dropping
  // the pieces before their end abandons the download.
  virtual util::Task<util::Result<std::optional<std::string_view>>> next() = 0;
};

// A team download as its host answers it: in pieces, or whole (the host's reply with "bytes").
struct TeamDownload {
  std::unique_ptr<TeamPieces> pieces;
  nlohmann::json whole;
};

class FileHost {
 public:
  virtual ~FileHost() = default;
  // Takes the signed-in-user lock. It stays held while the returned guard lives.
  virtual util::Task<SignedIn> lock_signed_in() = 0;
  // Under the store lock: the role text of the user with this id, none when there is no record.
  virtual util::Task<std::optional<std::string>> user_role(std::string user_id) = 0;
  // The access matrix for `command` with {"serverId": server_id} for that user; the refusal is the
  // error, unchanged. A missing user record fails with "session account no longer exists".
  virtual util::Task<util::Result<>> authorize(std::string user_id, std::string command,
                                               std::string server_id) = 0;
  // Under the store lock: the server's SSH target (with its jump host), or the resolver's text.
  virtual util::Task<util::Result<ssh::SshTarget>> ssh_target(std::string server_id) = 0;
  // The pin file that every hop's host key is checked against.
  virtual std::filesystem::path pin_path() = 0;
  // The application data directory, or the framework's error text.
  virtual util::Result<std::filesystem::path> data_dir() = 0;
  // For a read of a server that a team host supplied: the host's whole reply when the read goes
  // through the host, or why it may not happen. None: the read goes straight to the server.
  virtual util::Task<util::Result<std::optional<nlohmann::json>>> team_file(std::string server_id,
                                                                            TeamRead op, std::string path) {
    (void)server_id, (void)op, (void)path;
    co_return std::optional<nlohmann::json>();
  }
  // The same for a download, which the host may send in pieces as it reads the file.
  virtual util::Task<util::Result<std::optional<TeamDownload>>> team_download(std::string server_id,
                                                                              std::string path) {
    auto whole = co_await team_file(std::move(server_id), TeamRead::Download, std::move(path));
    if (!whole) co_return util::fail(std::move(whole).error());
    if (!*whole) co_return std::optional<TeamDownload>();
    co_return std::optional<TeamDownload>(TeamDownload{nullptr, std::move(**whole)});
  }
};

}  // namespace sftp
