#pragma once
// The team host's file work for a member: one of three reads over an SFTP session to the managed
// server that the host keeps open for its members' requests, every path confined to the server's
// home directory. The request server has already admitted the member for this server.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/authentication.hpp"
#include "models/enrollment.hpp"
#include "models/server.hpp"
#include "sftp/host.hpp"
#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sftp {

inline constexpr std::size_t kTeamListRows = 20'000;
inline constexpr std::uint64_t kTeamDownloadBytes = 4'194'304;
// What a streamed download hands on at a time.
inline constexpr std::size_t kTeamStreamPiece = 262'144;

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

class Client;

// The SFTP sessions a team host keeps for its members' reads, at most one per server. A new SSH
// connection costs a key exchange, a sign-in and a channel (most of a second on a busy host), so a
// session is used again by the next read of the same server, by any member the request server
// admitted. It is used again only while it is alive, was last used less than the idle time ago
// (kTeamSessionIdle unless told otherwise), and the server's SSH target (address, user, credential, jump
// host) is still the one it was opened with: an edited server or a changed credential gets a new connection.
// A session left unused for the idle time is ended by a sweep of its own within a quarter of that time after,
// whether or not another read comes.
class TeamSessions {
 public:
  static constexpr std::chrono::seconds kTeamSessionIdle{120};

  explicit TeamSessions(std::chrono::steady_clock::duration idle = kTeamSessionIdle) : idle_(idle) {}
  // Ends the sessions still kept; a session a read still uses ends with that read.
  ~TeamSessions();
  TeamSessions(const TeamSessions&) = delete;
  TeamSessions& operator=(const TeamSessions&) = delete;

  // The kept session for this server and target, or none.
  std::shared_ptr<Client> find(const std::string& server_id, const ssh::SshTarget& target,
                               const std::filesystem::path& pin_path);
  // Keeps `client` as the server's session (replacing any other). True when no sweep of idle
  // sessions runs: the caller starts one (sweep_idle_sessions).
  [[nodiscard]] bool keep(const std::string& server_id, const ssh::SshTarget& target,
                          const std::filesystem::path& pin_path, std::shared_ptr<Client> client);
  // Forgets the server's session when it is still `client` (it failed), or any when `client` is null.
  void drop(const std::string& server_id, const std::shared_ptr<Client>& client = nullptr);
  // Ends the sessions idle too long; false, and the sweep ends, once none is kept.
  bool sweep();
  std::chrono::steady_clock::duration idle() const { return idle_; }

 private:
  struct Entry {
    ssh::SshTarget target;
    std::filesystem::path pin_path;
    std::shared_ptr<Client> client;
    std::chrono::steady_clock::time_point last_used;
  };
  // The sessions idle too long, taken out to be ended outside the lock. Called with it held.
  std::vector<std::shared_ptr<Client>> expire_locked(std::chrono::steady_clock::time_point now);
  const std::chrono::steady_clock::duration idle_;
  std::mutex m_;
  std::unordered_map<std::string, Entry> entries_;
  bool sweeping_ = false;
};

// Sweeps the sessions every quarter of their idle time while any is kept.
util::Task<void> sweep_idle_sessions(std::weak_ptr<TeamSessions> sessions);

// {"home"}; {"entries": FsEntry rows}; {"bytes": standard base64, "name"}. A read on a kept session
// that the server ended meanwhile is made once more on a new connection.
util::Task<util::Result<nlohmann::json>> team_read(FileHost& host, std::shared_ptr<TeamSessions> sessions,
                                                   std::string server_id, std::string path, TeamRead op);

// Where team_stream puts the file, from the blocking pool: `opened` with the file's name once it is
// open, then `piece` for each run of at most kTeamStreamPiece bytes, in order. Either answers false
// when no more is taken, which ends the read.
struct TeamStreamSink {
  std::function<bool(const std::string& name)> opened;
  std::function<bool(std::string_view bytes)> piece;
};

// A download handed on in pieces while it is read, confined as team_read's, at most
// kTeamDownloadBytes: a longer file fails (nothing past the limit is handed on).
util::Task<util::Result<void>> team_stream(FileHost& host, std::shared_ptr<TeamSessions> sessions,
                                           std::string server_id, std::string path, TeamStreamSink sink);

}  // namespace sftp
