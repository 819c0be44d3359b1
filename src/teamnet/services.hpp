#pragma once
// The team work the application asks for, over the Services it lends. As a member: enrolling and
// joining, syncing the team snapshot with the log push, leaving, the offline team file and the
// team check at start-up. As the team host: its settings and status, grants, invites, devices,
// and applying the settings to the running listener. No lock is held across a call to a team
// host: what a call needs is copied under the store lock, the lock is released, and it is taken
// again to write the outcome. The listener is started and stopped only through apply_settings,
// which never holds the store lock while binding or touching the listener registry. The commands
// of lib/member_commands.cpp and lib/team_commands.cpp are its wrappers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/enrollment.hpp"
#include "models/invite.hpp"
#include "models/member_device.hpp"
#include "models/user.hpp"
#include "models/user_access.hpp"
#include "poll/kept.hpp"
#include "sftp/host.hpp"
#include "sign_in/services.hpp"
#include "ssh/target.hpp"
#include "store/store.hpp"
#include "teamnet/host.hpp"
#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace teamnet {

// Snapshot lifetime from the sync or import that confirmed it (and of an exported team file).
inline constexpr std::chrono::seconds kSnapshotLifetime{1'209'600};
// Events one log push carries at most.
inline constexpr std::size_t kPushedEventsPerSync = 500;

// What the team work reaches of the running application.
struct Services {
  // The store and its lock, the signed-in user, the password checks, the event log and the switch
  // of account that joining makes.
  sign_in::Services accounts;
  // Credential ids whose secrets a failed leave could not delete yet; changed under the store
  // lock and deleted after a later team operation's successful save.
  std::vector<std::string>& secrets_to_delete;
  // The SSH target of one of this installation's servers, its secret read outside the store lock,
  // for the metrics the host reads for its members.
  std::function<util::Task<util::Result<ssh::SshTarget>>(std::string server_id)> ssh_target;
  // The file host the members' file requests read through; null while file access is not set up.
  std::function<sftp::FileHost*()> files;
  // The kept SSH connections the metrics are read over, so members polling a server cost it one
  // login per idle period.
  std::shared_ptr<polling::KeptConnections> metric_connections;
};

// ---- this installation as a member ----

// What enroll_member and join_team are given.
struct JoinRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint, code, username, password;
};

// Whether join may run without an administrator: nobody has an account here yet and the
// installation belongs to no team. Called with the store lock held.
bool join_is_open(const Store& s);

// Enrolls this installation with the host (the local account of that name must have this
// password, a new name a password of 8 characters or more) and records the membership.
util::Task<util::Result<models::MemberEnrollment>> enroll(Services& s, const JoinRequest& request);
// Enrolls, takes or makes the local account, signs it in and syncs once; a failed first sync is
// logged, not returned.
util::Task<util::Result<models::User>> join(Services& s, const JoinRequest& request);
// Pulls the member's snapshot (and pushes new events after a newly applied one). The answer is
// the membership record as the pull left it.
util::Task<util::Result<models::MemberEnrollment>> sync(Services& s);
// Ends the membership: the member token, the membership record and what the host supplied.
util::Task<util::Result<void>> leave(Services& s);
// The membership record as the signed-in user may see it: whole for an administrator or the
// account that joined, empty for anybody else.
util::Task<util::Result<models::MemberEnrollment>> visible_enrollment(Services& s);

// The reply of export_team_file.
struct TeamFileExport {
  std::string path;
  std::size_t servers = 0;
  std::string expires_at;
};
// Seals `user_id`'s snapshot, secrets included, under the passphrase into the file at `path`.
util::Task<util::Result<TeamFileExport>> export_team_file(Services& s, std::string user_id, std::string path,
                                                          std::string passphrase);
// Opens a sealed team file and takes its snapshot in as an offline membership; the answer is the
// membership record as the signed-in user may see it.
util::Task<util::Result<models::MemberEnrollment>> import_team_file(Services& s, std::string path,
                                                                    std::string passphrase);

// Once per start: drops an expired snapshot's servers, then applies the team host settings; both
// outcomes go to the event log.
util::Task<void> startup_check(Services& s);

// ---- this installation as the team host ----

// The reply of brevane_status and set_brevane_config.
struct HostStatus {
  bool enabled = false;
  bool running = false;
  std::uint16_t port = 0;
  std::string advertise_host;
  std::string cert_fingerprint;
  std::vector<models::MemberDevice> devices;
  std::vector<models::Invite> invites;
  std::vector<models::UserAccess> access;
};

// The reply of issue_invite: what a teammate needs to join.
struct InviteHandout {
  std::string code;
  std::string expires_at;
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
};

util::Task<HostStatus> host_status(Services& s);
// Stores the settings (a port below 1024 refused while serving), applies them and logs the start
// or stop; the answer is the status after.
util::Task<util::Result<HostStatus>> set_host_config(Services& s, bool enabled, std::uint16_t port,
                                                     std::string advertise_host);
// Makes the running listener follow the stored settings: the bound port when serving, none when
// the settings say off. Takes the store lock itself.
util::Task<util::Result<std::optional<std::uint16_t>>> apply_settings(Services& s);
// The listener's host services over the application (verifier, secret reader, metrics, files, log
// sink, the snapshot version key). Blocking: reads the keychain.
util::Result<HostServices> host_services(Services& s);

// What the log sink records for one member event (category, severity, title, body, context).
struct MemberEventRecord {
  std::string category, severity, title, body;
  std::map<std::string, Json> context;
};
MemberEventRecord member_event_record(const std::string& user_id, const std::string& device_name,
                                      const Json& event);

// Grants `user_id` the servers of `server_ids` that exist, at `level` with `features`; the answer
// is every grant.
util::Task<util::Result<std::vector<models::UserAccess>>> set_user_access(
    Services& s, std::string user_id, std::vector<std::string> server_ids, std::string level,
    std::vector<models::TeamFeature> features);
util::Task<util::Result<InviteHandout>> issue_invite(Services& s, std::string user_id);
util::Task<util::Result<void>> revoke_device(Services& s, std::string device_id, bool revoked);
util::Task<util::Result<void>> remove_device(Services& s, std::string device_id);

}  // namespace teamnet

template <>
struct rec::Describe<teamnet::TeamFileExport> {
  using T = teamnet::TeamFileExport;
  static constexpr std::string_view name = "TeamFileExportResult";
  static constexpr auto fields = rec::fields(rec::field("path", &T::path), rec::field("servers", &T::servers),
                                             rec::field("expiresAt", &T::expires_at));
};

template <>
struct rec::Describe<teamnet::HostStatus> {
  using T = teamnet::HostStatus;
  static constexpr std::string_view name = "BrevaneStatus";
  static constexpr auto fields =
      rec::fields(rec::field("enabled", &T::enabled), rec::field("running", &T::running),
                  rec::field("port", &T::port), rec::field("advertiseHost", &T::advertise_host),
                  rec::field("certFingerprint", &T::cert_fingerprint), rec::field("devices", &T::devices),
                  rec::field("invites", &T::invites), rec::field("access", &T::access));
};

template <>
struct rec::Describe<teamnet::InviteHandout> {
  using T = teamnet::InviteHandout;
  static constexpr std::string_view name = "InviteHandout";
  static constexpr auto fields = rec::fields(
      rec::field("code", &T::code), rec::field("expiresAt", &T::expires_at), rec::field("host", &T::host),
      rec::field("port", &T::port), rec::field("fingerprint", &T::fingerprint));
};
