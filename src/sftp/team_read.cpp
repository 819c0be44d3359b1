#include "sftp/team_read.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "sftp/link.hpp"
#include "sftp/sftp.hpp"
#include "util/huge_pages.hpp"
#include "util/ids.hpp"
#include "util/records.hpp"
#include "util/text.hpp"

namespace sftp {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

bool same_target(const ssh::SshTarget& a, const ssh::SshTarget& b) {
  if (a.host != b.host || a.port != b.port || a.user != b.user || a.kind != b.kind || a.secret != b.secret)
    return false;
  if (!a.jump || !b.jump) return !a.jump && !b.jump;
  return same_target(*a.jump, *b.jump);
}

struct OpenedDownload {
  std::unique_ptr<Handle> handle;
  std::string name;
};

// The file of a download, confined to the server's home directory, opened for reading.
util::Result<OpenedDownload> open_download(Client& c, const std::string& path) {
  auto home = c.realpath(".");
  if (!home) return util::fail("could not resolve the server home directory", home.error().text);
  auto file = c.realpath(path);
  if (!file) return util::fail("could not resolve remote file", file.error().text);
  if (!remote_path_within(*home, *file))
    return util::fail("team file downloads are limited to the server home directory");
  const auto slash = file->rfind('/');
  std::string name = slash == std::string::npos ? *file : file->substr(slash + 1);
  if (name.empty() || !util::is_valid_utf8(name)) return util::fail("remote file path has no name");
  auto handle = c.open(*file, kRead);
  if (!handle) return util::fail("could not open remote file", handle.error().text);
  return OpenedDownload{std::move(*handle), std::move(name)};
}

// A download handed on in pieces of kTeamStreamPiece as it is read. `began` is set once the sink
// has heard of the file: from then on a failure cannot be mended by reading again.
util::Result<void> stream_on(Client& c, const std::string& path, const TeamStreamSink& sink, bool& began) {
  auto opened = open_download(c, path);
  if (!opened) return util::fail(std::move(opened).error());
  began = true;
  static constexpr const char* kGone = "the member no longer takes the file";
  if (!sink.opened(opened->name)) return util::fail(kGone);
  // One piece's room per thread of the blocking pool, used by every download it reads.
  thread_local std::string piece;
  piece.clear();
  piece.reserve(kTeamStreamPiece);
  bool taken = true;
  auto read = c.read_all(*opened->handle, kTeamDownloadBytes + 1, [&](std::string_view data) -> CResult<> {
    piece.append(data);
    // A piece goes only while the file is within the limit: the byte over it never leaves.
    if (piece.size() >= kTeamStreamPiece) {
      if (!(taken = sink.piece(piece))) return std::unexpected(ClientError{std::nullopt, kGone});
      piece.clear();
    }
    return {};
  });
  if (!taken) return util::fail(kGone);
  if (!read) return util::fail("could not read remote file", read.error().text);
  if (*read > kTeamDownloadBytes) return util::fail("team file downloads are limited to 4 MiB");
  if (!piece.empty() && !sink.piece(piece)) return util::fail(kGone);
  return {};
}

util::Result<Json> read_download(Client& c, const std::string& path) {
  auto opened = open_download(c, path);
  if (!opened) return util::fail(std::move(opened).error());
  auto& [handle, name] = *opened;
  std::vector<std::uint8_t> content;
  // Room for the whole limit at once: a download of megabytes is then never copied as it grows.
  content.reserve(kTeamDownloadBytes + 1);
  util::advise_huge_pages(content.data(), content.capacity());
  auto read = c.read_all(*handle, kTeamDownloadBytes + 1, [&](std::string_view piece) -> CResult<> {
    // As bytes, so the pieces are copied whole rather than one character at a time.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    content.insert(content.end(), bytes, bytes + piece.size());
    return {};
  });
  if (!read) return util::fail("could not read remote file", read.error().text);
  if (content.size() > kTeamDownloadBytes) return util::fail("team file downloads are limited to 4 MiB");
  // The bytes themselves, not their base64: the reply's frame codes them straight into its text.
  // Set member by member: a braced list would copy the megabytes once more.
  Json answer = Json::object();
  answer["bytes"] = rec::bytes_value(std::move(content));
  answer["name"] = name;
  return answer;
}

util::Result<Json> read_on(Client& c, const std::string& path, TeamRead op) {
  if (op == TeamRead::Download) return read_download(c, path);
  auto home = c.realpath(".");
  if (!home) return util::fail("could not resolve the server home directory", home.error().text);
  if (op == TeamRead::Open) return Json{{"home", *home}};
  {
    auto dir = c.realpath(path);
    if (!dir) return util::fail("could not resolve remote directory", dir.error().text);
    if (!remote_path_within(*home, *dir))
      return util::fail("team file browsing is limited to the server home directory");
    // "." and ".." come on top of the rows; anything beyond is refused below.
    ListCap cap;
    cap.entries = kTeamListRows + 3;
    auto listed = c.list_dir(*dir, cap);
    if (!listed && listed.error().text == kListingTooLong)
      return util::fail("remote directory contains too many entries");
    if (!listed) return util::fail("could not read remote directory", listed.error().text);
    Json rows = Json::array();
    for (const auto& e : *listed) {
      if (rows.size() == kTeamListRows) return util::fail("remote directory contains too many entries");
      if (e.name == "." || e.name == "..") continue;
      rows.push_back(rec::to_value(remote_entry(*dir, e)));
    }
    return Json{{"entries", std::move(rows)}};
  }
}

}  // namespace

util::Result<std::optional<TeamRoute>> remote_route(const models::User& user, const models::Server& server,
                                                    const std::vector<models::Authentication>& auths,
                                                    const models::MemberEnrollment& e,
                                                    std::chrono::system_clock::time_point now) {
  if (!server.from_brevane) return std::optional<TeamRoute>();
  if (!models::is_enrolled_user(user, e) || !models::has_feature(e.features, models::TeamFeature::Files) ||
      (e.access_level != "read" && e.access_level != "write"))
    return util::fail("file access is not granted for this team server");
  const auto until = util::parse_rfc3339(e.snapshot_expires_at);
  if (!until || !(*until > now))
    return util::fail("the team server snapshot has expired; synchronize with the administrator");
  const TeamRoute team{e.host, e.port, e.cert_fingerprint};
  if (e.access_level == "read") {
    if (e.offline_file)
      return util::fail("file browsing is unavailable in an offline team file; connect to the team server");
    return std::optional<TeamRoute>(team);
  }
  for (const auto& m : server.access)
    if (m.protocol == "ssh" && m.auth_id &&
        std::any_of(auths.begin(), auths.end(),
                    [&](const models::Authentication& a) { return a.id == *m.auth_id; }))
      return std::optional<TeamRoute>();
  if (e.offline_file)
    return util::fail(
        "this offline team file has no usable file credentials; import an updated file from the "
        "administrator");
  return std::optional<TeamRoute>(team);
}

TeamSessions::~TeamSessions() = default;

std::vector<std::shared_ptr<Client>> TeamSessions::expire_locked(Clock::time_point now) {
  std::vector<std::shared_ptr<Client>> ended;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.last_used >= idle_ || !it->second.client->alive()) {
      ended.push_back(std::move(it->second.client));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

std::shared_ptr<Client> TeamSessions::find(const std::string& server_id, const ssh::SshTarget& target,
                                           const std::filesystem::path& pin_path) {
  std::vector<std::shared_ptr<Client>> ended;  // ends after the lock
  std::lock_guard lk(m_);
  const auto now = Clock::now();
  ended = expire_locked(now);
  auto it = entries_.find(server_id);
  if (it == entries_.end()) return nullptr;
  if (!same_target(it->second.target, target) || it->second.pin_path != pin_path) {
    ended.push_back(std::move(it->second.client));
    entries_.erase(it);
    return nullptr;
  }
  it->second.last_used = now;
  return it->second.client;
}

bool TeamSessions::keep(const std::string& server_id, const ssh::SshTarget& target,
                        const std::filesystem::path& pin_path, std::shared_ptr<Client> client) {
  std::shared_ptr<Client> replaced;  // ends after the lock
  std::lock_guard lk(m_);
  auto& e = entries_[server_id];
  replaced = std::exchange(e.client, std::move(client));
  e.target = target.clone();
  e.pin_path = pin_path;
  e.last_used = Clock::now();
  return !std::exchange(sweeping_, true);
}

bool TeamSessions::sweep() {
  std::vector<std::shared_ptr<Client>> ended;  // ends after the lock
  std::lock_guard lk(m_);
  ended = expire_locked(Clock::now());
  if (entries_.empty()) sweeping_ = false;
  return sweeping_;
}

util::Task<void> sweep_idle_sessions(std::weak_ptr<TeamSessions> weak) {
  for (;;) {
    std::chrono::steady_clock::duration pause;
    {
      auto s = weak.lock();
      if (!s) co_return;
      pause = s->idle() / 4;
    }
    co_await util::sleep_for(pause);
    auto s = weak.lock();
    if (!s) co_return;
    // Ending a session joins its pump thread, and so may the last hold on the sessions: both
    // happen on the blocking pool, never on an io thread. The hold is captured by reference, as
    // util::blocking asks.
    const bool more = co_await util::blocking([&s] {
      const bool kept = s->sweep();
      s.reset();
      return kept;
    });
    if (!more) co_return;
  }
}

void TeamSessions::drop(const std::string& server_id, const std::shared_ptr<Client>& client) {
  std::shared_ptr<Client> ended;  // ends after the lock
  std::lock_guard lk(m_);
  auto it = entries_.find(server_id);
  if (it == entries_.end() || (client && it->second.client != client)) return;
  ended = std::move(it->second.client);
  entries_.erase(it);
}

namespace {

// Runs work(client, began) on the blocking pool over the server's kept session, or a new one. A
// kept session can end between two requests (the server restarted, the connection dropped) without
// the pump having seen it yet: the work is made once more on a new connection, unless it had
// begun handing on what it read (`began`). Reads change nothing on the server, so making one twice
// is harmless.
template <class T, class Work>
util::Task<util::Result<T>> on_team_session(FileHost& host, std::shared_ptr<TeamSessions> sessions,
                                            std::string server_id, Work work) {
  // The target is resolved for every request, so the kept session follows the server's record.
  auto target = co_await host.ssh_target(server_id);
  if (!target) {
    co_await util::blocking([&] { sessions->drop(server_id); });
    co_return util::fail(std::move(target).error());
  }
  const auto pin_path = host.pin_path();
  // Ending a session joins its pump thread, and a read blocks: both stay off the io threads.
  std::shared_ptr<Client> client =
      co_await util::blocking([&] { return sessions->find(server_id, *target, pin_path); });
  bool retry = client != nullptr;
  for (;;) {
    if (!client) {
      BV_CO_TRY(opened, co_await open_sftp(*target, pin_path));
      client = std::move(opened);
    }
    bool lost = false, start_sweep = false, began = false;
    util::Result<T> answer = co_await util::blocking([&] {
      util::Result<T> a = work(*client, began);
      if (client->alive()) {
        start_sweep = sessions->keep(server_id, *target, pin_path, client);
      } else {
        lost = true;
        sessions->drop(server_id, client);
      }
      client.reset();
      return a;
    });
    if (start_sweep)
      boost::asio::co_spawn(co_await boost::asio::this_coro::executor, sweep_idle_sessions(sessions),
                            boost::asio::detached);
    if (!answer && lost && !began && std::exchange(retry, false)) continue;
    co_return answer;
  }
}

}  // namespace

util::Task<util::Result<Json>> team_read(FileHost& host, std::shared_ptr<TeamSessions> sessions,
                                         std::string server_id, std::string path, TeamRead op) {
  co_return co_await on_team_session<Json>(host, std::move(sessions), std::move(server_id),
                                           [&path, op](Client& c, bool&) { return read_on(c, path, op); });
}

util::Task<util::Result<void>> team_stream(FileHost& host, std::shared_ptr<TeamSessions> sessions,
                                           std::string server_id, std::string path, TeamStreamSink sink) {
  co_return co_await on_team_session<void>(
      host, std::move(sessions), std::move(server_id),
      [&path, &sink](Client& c, bool& began) { return stream_on(c, path, sink, began); });
}

}  // namespace sftp
