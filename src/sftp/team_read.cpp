#include "sftp/team_read.hpp"

#include <algorithm>

#include "sftp/link.hpp"
#include "sftp/sftp.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace sftp {
namespace {

using Json = nlohmann::json;

util::Result<Json> read_on(Client& c, const std::string& path, TeamRead op) {
  auto home = c.realpath(".");
  if (!home) return util::fail("could not resolve the server home directory", home.error().text);
  if (op == TeamRead::Open) return Json{{"home", *home}};
  if (op == TeamRead::List) {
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
  auto file = c.realpath(path);
  if (!file) return util::fail("could not resolve remote file", file.error().text);
  if (!remote_path_within(*home, *file))
    return util::fail("team file downloads are limited to the server home directory");
  const auto slash = file->rfind('/');
  const std::string name = slash == std::string::npos ? *file : file->substr(slash + 1);
  if (name.empty() || !util::is_valid_utf8(name)) return util::fail("remote file path has no name");
  auto handle = c.open(*file, kRead);
  if (!handle) return util::fail("could not open remote file", handle.error().text);
  std::string content;
  content.reserve(65'536);
  auto read = c.read_all(**handle, kTeamDownloadBytes + 1, [&](std::string_view piece) -> CResult<> {
    content.append(piece);
    return {};
  });
  if (!read) return util::fail("could not read remote file", read.error().text);
  if (content.size() > kTeamDownloadBytes) return util::fail("team file downloads are limited to 4 MiB");
  return Json{{"bytes", util::base64_encode(content)}, {"name", name}};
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

util::Task<util::Result<Json>> team_read(FileHost& host, std::string server_id, std::string path,
                                         TeamRead op) {
  BV_CO_TRY(target, co_await host.ssh_target(server_id));
  BV_CO_TRY(client, co_await open_sftp(target, host.pin_path()));
  // Every request has its own connection; it goes (pump thread and all) off the io threads.
  co_return co_await util::blocking([&] {
    auto answer = read_on(*client, path, op);
    client.reset();
    return answer;
  });
}

}  // namespace sftp
