#pragma once
// The team host's file work for a member: a fresh SSH connection and SFTP session to the managed
// server per request, every path confined to the server's home directory, and one of three reads.
// The request server has already admitted the member for this server.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/authentication.hpp"
#include "models/enrollment.hpp"
#include "models/server.hpp"
#include "sftp/host.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sftp {

inline constexpr std::size_t kTeamListRows = 20'000;
inline constexpr std::uint64_t kTeamDownloadBytes = 4'194'304;

// Where a member's read of a team server goes: through the team host at these coordinates.
struct TeamRoute {
  std::string host;
  std::uint16_t port = 0;
  std::string cert_fingerprint;
};
// None: straight to the server (always for the installation's own servers, and for a member with
// write access and a usable SSH credential). Refuses a member the membership does not let read.
util::Result<std::optional<TeamRoute>> remote_route(const models::User& user, const models::Server& server,
                                                    const std::vector<models::Authentication>& auths,
                                                    const models::MemberEnrollment& e,
                                                    std::chrono::system_clock::time_point now);

// {"home"}; {"entries": FsEntry rows}; {"bytes": standard base64, "name"}.
util::Task<util::Result<nlohmann::json>> team_read(FileHost& host, std::string server_id, std::string path,
                                                   TeamRead op);

}  // namespace sftp
