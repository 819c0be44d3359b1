#pragma once
// The team host's side of the protocol: member authentication, the per-member snapshot, invites,
// the TLS identity, and the answer to each decoded request. Nothing here reaches into the rest of
// the application: the listener hands in the host services as callables.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "teamnet/protocol.hpp"
#include "teamnet/tls.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace teamnet {

inline constexpr std::size_t kMaxPushedEvents = 500;
inline constexpr std::size_t kMaxPathChars = 4096;
inline constexpr std::size_t kMaxDownloadBytes = 4'194'304;
// Wrong usernames or passwords given with one invite code; the last of them spends the invite.
inline constexpr std::uint32_t kMaxEnrolFailures = 5;
inline constexpr std::string_view kTlsKeyEntry = "brevane:tls-key";
// The random key of the keyed snapshot version.
inline constexpr std::string_view kVersionKeyEntry = "brevane:snapshot-version-key";

// The store and its lock, shared by the listener with the rest of the application.
struct StoreShare {
  util::AsyncMutex* lock = nullptr;
  std::shared_ptr<Store> store;
};

// Where a streamed read puts what it reads. Both are called on the blocking pool, in order: `opened`
// once the file is open (with its name), then `piece` for each run of its bytes; either answers
// false when the reply can take no more, and the read then stops.
struct FileStreamSink {
  std::function<bool(const std::string& name)> opened;
  std::function<bool(std::string_view bytes)> piece;
};

// The host services. The verifier and the secret reader block (Argon2, keychain) and are called on
// the blocking pool while the store lock is held, so they must not take it themselves.
struct HostServices {
  std::function<bool(const std::string& user_id, const std::string& password)> verifier;
  std::function<std::optional<std::string>(const std::string& key)> secret_reader;
  std::function<util::Task<util::Result<Json>>(std::string server_id)> metrics_reader;
  std::function<util::Task<util::Result<Json>>(FileOperation op, std::string server_id, std::string path)>
      file_reader;
  // A download read in pieces as it goes out ("file-stream"), at most kMaxDownloadBytes: a file
  // that holds more fails the read. Optional: without it a streamed request is read whole through
  // file_reader and sent as one piece.
  std::function<util::Task<util::Result<void>>(std::string server_id, std::string path, FileStreamSink sink)>
      file_streamer;
  // Optional: empty means members' events are counted and dropped.
  std::function<void(const std::string& user_id, const std::string& device_name, std::vector<Json> events)>
      log_sink;
  // Key of the snapshot version (HMAC-SHA256), random per host.
  std::string version_key;
  // The current time as now_iso writes it; tests move it to reach expiries.
  std::function<std::string()> clock;
};

struct Session {
  std::string device_id;
  std::string user_id;
};

util::Result<Session> authenticate(const Store& s, std::string_view token);
void touch(Store& s, std::string_view device_id);

// The member's team snapshot: auths, features, level, org, secrets, servers.
Json snapshot_with_secrets(
    const Store& s, const std::string& user_id,
    const std::function<std::optional<std::string>(const std::string&)>& secret_reader);
// Canonical compact JSON (sorted keys, minimal escapes); fails only on text that is not UTF-8.
util::Result<std::string> canonical_json(const Json& value);
// 16 lowercase hex digits: HMAC-SHA256 under the host's key of the canonical form, so a version
// kept in a member's store cannot be used to test guesses of the secrets it covers.
std::string snapshot_version(const Json& snapshot, std::string_view key);

// With the store lock held: replaces the user's unused invites with a new one valid seven days,
// and saves.
util::Result<models::Invite> mint_invite(
    Store& s, const std::string& user_id,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The host's identity from the store and the keychain, made anew when there is none or when the
// kept key does not belong to the kept certificate. A new key reaches the keychain only after the
// certificate is saved; if the keychain refuses it, the old settings and devices come back.
struct KeyVault {
  std::function<util::Result<std::string>(std::string_view key)> get;
  std::function<util::Result<void>(std::string_view key, std::string_view value)> set;
  std::function<bool(const util::Error&)> is_missing;
  std::function<util::Result<void>(std::string_view key)> remove;
};
util::Result<Identity> ensure_cert(Store& s, const KeyVault& vault);

// One decoded request answered. "hello", "enroll", "sync" and "logs" get the live store with the
// lock held; "metrics" and the file requests a private copy.
util::Task<Json> handle_with_all_services(Request request, Store& s, const HostServices& services);
util::Task<Json> team_file_request(FileRequest request, const Store& s, const HostServices& services);
// The checks of a file request before anything is read (the token, the grant's level, server and
// "files" feature, the path's length): the error reply, or none when the member may go on. An
// open's path is cleared.
std::optional<Json> file_request_refusal(FileRequest& request, const Store& s);

// What the answers to "metrics" and the file requests read of the store (users, devices, grants),
// copied so the store lock is not held while they wait on remote work.
Store access_view(const Store& s);

// Whether this request works on the live store under the lock (else on a copy).
bool needs_live_store(const Request& r);

}  // namespace teamnet
