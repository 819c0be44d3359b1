/*
 * Answers each decoded team request with one JSON reply, either marked ok or built by
 * err_response. A code from mint_invite lets a member enroll. Enrollment stores the hash of a new
 * token, and every later request except a hello is matched to its device and user through that
 * hash. What the member then sees or may do follows from the user's access grant, read afresh for
 * each request. Nothing here takes the store lock: the caller holds it for work on the live store,
 * or passes a copy from access_view.
 */
#include "teamnet/host.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <set>

#include "sign_in/services.hpp"
#include "teamnet/crypto.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"
#include "util/records.hpp"
#include "util/text.hpp"

namespace teamnet {
namespace {

using models::TeamFeature;

// 31 characters, without I, L, O, 0 and 1, which are easily misread when a code is copied by hand.
constexpr std::string_view kInviteAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

std::string now_of(const HostServices& sv) {
  return sv.clock ? sv.clock() : util::now_iso();
}

// The result points into s.users, so it holds only until that vector changes. Null means the id
// has no user, which authenticate and mint_invite treat as a refusal.
const models::User* find_user(const Store& s, std::string_view id) {
  for (const auto& u : s.users)
    if (u.id == id) return &u;
  return nullptr;
}

Json ok_reply(Json fields) {
  fields["ok"] = true;
  return fields;
}

// Checks the invite, then the username, then the password, and only then creates a device. The
// pointers into s.invites and s.users stay in use across the wait for the verifier, so the store
// lock must be held throughout: a vector changed meanwhile would leave them dangling.
util::Task<Json> enroll(const Enroll& rq, Store& s, const HostServices& sv) {
  const std::string now = now_of(sv);
  models::Invite* invite = nullptr;
  // The loop has no early exit: every code is compared even after a match, so the time taken does
  // not tell where in the list the code was found.
  for (auto& inv : s.invites)
    if (equal_constant_time(inv.code, rq.code) && !invite) invite = &inv;
  if (!invite) co_return err_response("that invite code is not valid");
  switch (models::invite_state(*invite, now)) {
    case models::InviteState::Used:
      co_return err_response("that invite code has already been used");
    case models::InviteState::Expired:
      co_return err_response("that invite code has expired");
    case models::InviteState::Open:
      break;
  }

  const models::User* user = nullptr;
  // The username must belong to the very user the invite was made for. Another user's correct name
  // and password do not open this invite.
  for (const auto& u : s.users)
    if (u.id == invite->user_id && sign_in::same_username(u.username, rq.username)) {
      user = &u;
      break;
    }
  bool verified = false;
  if (user) {
    const std::string uid = user->id;
    verified = co_await util::blocking([&] { return sv.verifier && sv.verifier(uid, rq.password); });
  }
  if (!verified) {
    // One leaked code must not allow unlimited guessing: the fifth wrong answer spends the invite.
    // The count is saved with the invite at every wrong answer, so it outlives any restart; a failed
    // save still counts (and spends) in memory.
    if (++invite->failed_attempts >= kMaxEnrolFailures) invite->used_at = now;
    (void)s.save();
    // The same answer serves a wrong username, a wrong password and a host without a verifier, so
    // the reply does not tell them apart.
    co_return err_response("username or password is incorrect");
  }

  // The plain token leaves in this reply and is not stored; the device record keeps only its hash,
  // so a lost token cannot be read back from the store.
  const std::string token = random_hex(32);
  models::MemberDevice device;
  device.id = util::new_id(models::kDeviceIdPrefix);
  device.user_id = user->id;
  device.name = models::device_display_name(rq.device);
  device.enrolled_at = now;
  device.last_seen_at = now;
  device.token_hash = token_hash(token);
  s.member_devices.push_back(device);
  models::mark_invite_used(*invite, now, device.id);
  if (auto saved = s.save(); !saved) {
    // An enrolment that did not reach the file is undone: the member never got its token, so the
    // invite stays open and no device is left behind.
    s.member_devices.pop_back();
    invite->used_at.reset();
    invite->used_by_device.reset();
    co_return err_response("could not record the enrollment: " + saved.error().message);
  }
  const auto grant = models::access_for(s.user_access, user->id);
  co_return ok_reply(Json{{"deviceId", device.id},
                          {"token", token},
                          {"username", user->username},
                          {"level", grant.level},
                          {"org", s.org.name}});
}

// The order matters: authenticate, build the snapshot, compare versions, and seal only when the
// member's copy differs. The bundle is sealed under the token from the request, since the store
// has only its hash.
util::Task<Json> sync(const Sync& rq, Store& s, const HostServices& sv) {
  auto session = authenticate(s, rq.token);
  if (!session) co_return err_response(session.error().message);
  touch(s, session->device_id);
  const std::string uid = session->user_id;
  // The secret reader reaches the keychain: off the io threads, with the lock still held.
  Json snap = co_await util::blocking([&] { return snapshot_with_secrets(s, uid, sv.secret_reader); });
  const std::string version = snapshot_version(snap, sv.version_key);
  // An empty "have" means the member holds no snapshot yet and goes straight on to the full
  // bundle. The unchanged reply carries no bundle.
  if (!rq.have.empty() && equal_constant_time(rq.have, version))
    co_return ok_reply(Json{{"unchanged", true}, {"version", version}});
  auto text = canonical_json(snap);
  if (!text) co_return err_response("could not build the snapshot: " + text.error().message);
  auto sealed = seal(rq.token, *text);
  // The text contains secrets in the clear, so it is overwritten before the result of sealing is
  // looked at, which covers the failure return too.
  sodium_memzero(text->data(), text->size());
  if (!sealed) co_return err_response(sealed.error().message);
  const auto level = snap.find("level");
  co_return ok_reply(Json{{"version", version},
                          {"level", level != snap.end() ? *level : Json("read")},
                          {"bundle", util::base64_encode(sealed->data(), sealed->size())}});
}

// Token, server and feature are all checked before the reader is called, so a refused member
// causes no remote work. The reader's own error is replaced by a general sentence.
util::Task<Json> metrics(const Metrics& rq, const Store& s, const HostServices& sv) {
  auto session = authenticate(s, rq.token);
  if (!session) co_return err_response(session.error().message);
  const auto grant = models::access_for(s.user_access, session->user_id);
  if (!models::grant_covers(grant, rq.server_id)) co_return err_response("not authorised for that server");
  if (!models::grant_has_feature(grant, TeamFeature::Metrics))
    co_return err_response("live metrics are not granted to this member");
  if (!sv.metrics_reader) co_return err_response("live metrics could not be read from the Brevane");
  auto m = co_await sv.metrics_reader(rq.server_id);
  if (!m) co_return err_response("live metrics could not be read from the Brevane");
  co_return ok_reply(Json{{"metrics", std::move(*m)}});
}

Json logs(const Logs& rq, Store& s, const HostServices& sv) {
  auto session = authenticate(s, rq.token);
  if (!session) return err_response(session.error().message);
  touch(s, session->device_id);
  // Only the first kMaxPushedEvents are kept: of 620 events sent, 500 are accepted and the last
  // 120 dropped. The reply's count tells the member so.
  std::vector<Json> kept(rq.events.begin(), rq.events.begin() + std::min(rq.events.size(), kMaxPushedEvents));
  // Counted now because the events are moved into the sink below.
  const std::size_t count = kept.size();
  std::string name;
  for (const auto& d : s.member_devices)
    if (d.id == session->device_id) {
      name = d.name;
      break;
    }
  if (sv.log_sink) sv.log_sink(session->user_id, name, std::move(kept));
  return ok_reply(Json{{"accepted", count}, {"userId", session->user_id}, {"deviceId", session->device_id}});
}

}  // namespace

// Hashes the token and looks for a device with that hash. Revoked devices are passed over, and a
// device whose user is gone is refused with the same message as an unknown token. The session
// holds copies of both ids, so it stays valid when the device list changes.
util::Result<Session> authenticate(const Store& s, std::string_view token) {
  const std::string hash = token_hash(token);
  for (const auto& d : s.member_devices) {
    if (d.token_hash.size() != hash.size() || !equal_constant_time(d.token_hash, hash) || d.revoked) continue;
    if (!find_user(s, d.user_id)) return util::fail("not authorised");
    return Session{d.id, d.user_id};
  }
  return util::fail("not authorised");
}

// Changes memory only: the time reaches the file with whatever save comes next. An unknown id does
// nothing.
void touch(Store& s, std::string_view device_id) {
  for (auto& d : s.member_devices)
    if (d.id == device_id) {
      d.last_seen_at = util::now_iso();
      return;
    }
}

// Works in two passes: the servers the grant covers are collected first, noting which auths they
// refer to, and then only those auths are considered. An auth used solely by servers outside the
// grant is therefore never sent.
Json snapshot_with_secrets(
    const Store& s, const std::string& user_id,
    const std::function<std::optional<std::string>(const std::string&)>& secret_reader) {
  const auto grant = models::access_for(s.user_access, user_id);
  const bool patch = models::grant_has_feature(grant, TeamFeature::Patch);
  Json servers = Json::array();
  std::set<std::string> used_auths;
  for (const auto& srv : s.servers) {
    if (!models::grant_covers(grant, srv.id)) continue;
    models::Server copy = srv;
    // Done on the copy, so the host's own schedule stays as it is.
    if (!patch) copy.patch_interval_hours.reset();
    for (const auto& m : copy.access)
      if (m.auth_id) used_auths.insert(*m.auth_id);
    servers.push_back(rec::to_value(copy));
  }
  // Credentials need the write level and at least one of these four features. A write member with
  // only Metrics, or a read member with Terminal, gets the servers but empty auths and secrets.
  const bool direct = grant.level == models::kLevelWrite &&
                      (models::grant_has_feature(grant, TeamFeature::Terminal) ||
                       models::grant_has_feature(grant, TeamFeature::Files) ||
                       models::grant_has_feature(grant, TeamFeature::Commands) || patch);
  Json auths = Json::array();
  Json secrets = Json::object();
  if (direct && secret_reader) {
    for (const auto& a : s.auths) {
      if (!used_auths.count(a.id)) continue;
      auto secret = secret_reader(a.id);
      // An auth whose secret cannot be read is left out entirely, so each auth in the snapshot has
      // its secret beside it.
      if (!secret) continue;
      models::Authentication copy = a;
      copy.from_brevane = true;
      auths.push_back(rec::to_value(copy));
      secrets[a.id] = std::move(*secret);
    }
  }
  Json features = Json::array();
  for (auto f : grant.features) features.push_back(std::string(models::feature_name(f)));
  return Json{{"auths", std::move(auths)},     {"features", std::move(features)},
              {"level", grant.level},          {"org", s.org.name},
              {"secrets", std::move(secrets)}, {"servers", std::move(servers)}};
}

// Called without arguments, dump() throws on text that is not UTF-8; the exception becomes an
// ordinary failure here, so sync can answer it.
util::Result<std::string> canonical_json(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

// For valid text these arguments give the same bytes as canonical_json, so the version covers
// exactly what sync seals. Secrets are part of it: a changed password alone gives a new version
// and so a new bundle.
std::string snapshot_version(const Json& snapshot, std::string_view key) {
  // Text that is not UTF-8 cannot be in a snapshot read from the store; should one appear, the
  // replaced form still gives a stable version.
  const std::string text = snapshot.dump(-1, ' ', false, Json::error_handler_t::replace);
  return hmac_sha256_hex(key, text).substr(0, 16);
}

util::Result<models::Invite> mint_invite(Store& s, const std::string& user_id,
                                         std::chrono::system_clock::time_point now) {
  if (!find_user(s, user_id)) return util::fail("no such user");
  // Removes this user's unused invites, expired ones included, so only the newest code can be
  // redeemed. Used ones stay, and their codes are still answered as already used.
  std::erase_if(s.invites, [&](const models::Invite& i) { return i.user_id == user_id && !i.used_at; });
  std::uint8_t bytes[12];
  util::random_bytes(bytes, sizeof bytes);
  std::string code;
  for (int i = 0; i < 12; ++i) {
    // Dashes before the fifth and ninth characters give three groups of four, 14 characters in
    // all. The dashes are part of the stored code that enroll compares.
    if (i == 4 || i == 8) code.push_back('-');
    // The remainder picks the character: a byte of 100 gives 100 % 31 = 7, which is H.
    code.push_back(kInviteAlphabet[bytes[i] % kInviteAlphabet.size()]);
  }
  models::Invite inv;
  inv.code = std::move(code);
  inv.user_id = user_id;
  inv.added_at = util::format_iso(now);
  inv.expires_at = util::format_iso(now + std::chrono::seconds(models::kInviteLifetimeSeconds));
  s.invites.push_back(inv);
  if (auto saved = s.save(); !saved) return util::fail(std::move(saved).error());
  return inv;
}

// Ends in one of three ways: the kept pair is reused, an error leaves everything as it was, or a
// new pair is made at the price of every enrolled device. Values that are present but cannot be
// decoded are an error and do not lead to a new pair.
util::Result<Identity> ensure_cert(Store& s, const KeyVault& vault) {
  auto& cfg = s.brevane;
  if (!cfg.cert_pem.empty() && !cfg.cert_fingerprint.empty()) {
    auto kept = vault.get(kTlsKeyEntry);
    if (kept) {
      auto cert = util::base64_decode<teamnet::Bytes>(cfg.cert_pem);
      if (!cert) return util::fail("stored certificate is unreadable");
      auto key = util::base64_decode<teamnet::Bytes>(*kept);
      if (!key) return util::fail("stored certificate key is unreadable");
      // A key that is not the certificate's (a keychain restored from elsewhere, an interrupted
      // renewal) would fail every start; a new pair is made instead.
      if (key_matches_cert(*cert, *key))
        return Identity{std::move(*cert), std::move(*key), cfg.cert_fingerprint};
    } else if (!vault.is_missing(kept.error())) {
      // Only a key known to be missing leads on to renewal. A keychain that is locked or failing
      // may still hold the right key, and renewing then would drop all devices for nothing.
      return util::fail("the team server key could not be read from the keychain: " + kept.error().message);
    }
  }
  auto fresh = generate_identity();
  if (!fresh) return util::fail(std::move(fresh).error());
  // cfg refers into the store, so both old values are copied before the first change; the two
  // failure paths below put them back.
  const models::BrevaneConfig old_cfg = cfg;
  auto old_devices = s.member_devices;
  cfg.cert_pem = util::base64_encode(fresh->cert_der.data(), fresh->cert_der.size());
  cfg.cert_fingerprint = fresh->fingerprint;
  // Every enrolled device pinned the old certificate and can no longer reach this host.
  s.member_devices.clear();
  if (auto saved = s.save(); !saved) {
    cfg = old_cfg;
    s.member_devices = std::move(old_devices);
    return util::fail(std::move(saved).error());
  }
  // The key goes to the keychain only once the certificate it belongs to is on disk.
  const std::string key_text = util::base64_encode(fresh->key_der.data(), fresh->key_der.size());
  if (auto stored = vault.set(kTlsKeyEntry, key_text); !stored) {
    // The new certificate is already on disk at this point, so restoring memory is not enough and
    // the old settings are saved again.
    cfg = old_cfg;
    s.member_devices = std::move(old_devices);
    (void)s.save();  // should this fail too, the next start sees a key that does not match and renews
    return util::fail(std::move(stored).error());
  }
  return std::move(*fresh);
}

// Enroll, sync and logs change the store, and hello reads the org name, which access_view does not
// copy. A new request type that writes must be listed here, or its changes vanish with the copy.
bool needs_live_store(const Request& r) {
  return std::holds_alternative<Hello>(r) || std::holds_alternative<Enroll>(r) ||
         std::holds_alternative<Sync>(r) || std::holds_alternative<Logs>(r);
}

util::Task<Json> handle_with_all_services(Request request, Store& s, const HostServices& services) {
  if (std::holds_alternative<Hello>(request))
    co_return ok_reply(Json{{"org", s.org.name}, {"version", std::string(kHostVersion)}});
  if (auto* e = std::get_if<Enroll>(&request)) co_return co_await enroll(*e, s, services);
  if (auto* y = std::get_if<Sync>(&request)) co_return co_await sync(*y, s, services);
  if (auto* m = std::get_if<Metrics>(&request)) co_return co_await metrics(*m, s, services);
  if (auto* f = std::get_if<FileRequest>(&request))
    co_return co_await team_file_request(std::move(*f), s, services);
  // Logs is what remains once the others are ruled out. std::get throws for any other type, so a
  // new request type needs its own branch above this line.
  co_return logs(std::get<Logs>(request), s, services);
}

std::optional<Json> file_request_refusal(FileRequest& rq, const Store& s) {
  auto session = authenticate(s, rq.token);
  if (!session) return err_response(session.error().message);
  const auto grant = models::access_for(s.user_access, session->user_id);
  if (grant.level != models::kLevelRead && grant.level != models::kLevelWrite)
    return err_response("team access level is invalid");
  if (!models::grant_covers(grant, rq.server_id)) return err_response("not authorised for that server");
  if (!models::grant_has_feature(grant, TeamFeature::Files))
    return err_response("file access is not granted to this member");
  // An open ignores the member's path, so its length is not checked. Other paths are measured in
  // characters, not bytes: 4096 pass and 4097 are refused.
  if (rq.op == FileOperation::Open)
    rq.path.clear();
  else if (util::char_count(rq.path) > kMaxPathChars)
    return err_response("file path is too long");
  return std::nullopt;
}

// Servers, auths, invites and the org stay at their defaults in the copy, so code that runs on it
// must not rely on them.
Store access_view(const Store& s) {
  Store view;
  view.users = s.users;
  view.member_devices = s.member_devices;
  view.user_access = s.user_access;
  return view;
}

// Takes the request by value because the check may clear its path. Reader failures and malformed
// answers get fixed sentences, without the reader's own error text.
util::Task<Json> team_file_request(FileRequest rq, const Store& s, const HostServices& sv) {
  if (auto refused = file_request_refusal(rq, s)) co_return std::move(*refused);
  if (!sv.file_reader) co_return err_response("file access could not be completed by the Brevane");
  auto answer = co_await sv.file_reader(rq.op, rq.server_id, rq.path);
  if (!answer) co_return err_response("file access could not be completed by the Brevane");
  // Must come before the lookups below: setting a key by name on an array or a string would throw.
  if (!answer->is_object()) co_return err_response("the Brevane returned an invalid file response");
  // A download's bytes (the file's bytes, or text already in base64) are set aside while the
  // reply's written size is measured: either is written as plain ASCII that needs no escape, so it
  // adds exactly its base64 length, and the reply of megabytes is not written out twice (here and
  // for the wire).
  Json bytes_value;
  std::size_t bytes_written = 0;
  if (rq.op == FileOperation::Download) {
    auto bytes = answer->find("bytes");
    if (bytes == answer->end()) co_return err_response("the Brevane returned an invalid file response");
    std::optional<std::size_t> decoded;
    if (auto raw = rec::bytes_of(*bytes)) {
      decoded = raw->size();
      bytes_written = util::base64_encoded_size(raw->size());
    } else if (bytes->is_string()) {
      decoded = util::base64_decoded_size(bytes->get_ref<const std::string&>());
      bytes_written = bytes->get_ref<const std::string&>().size();
    } else {
      co_return err_response("the Brevane returned an invalid file response");
    }
    // The limit applies to the file's real size, not its base64 form: a file of exactly 4,194,304
    // bytes passes, though it is written as about 5.6 million characters.
    if (!decoded || *decoded > kMaxDownloadBytes)
      co_return err_response("file exceeds the 4 MiB team download limit");
    // The empty string left in its place keeps the key and its quotes in the measured text, so
    // adding bytes_written gives the exact total.
    bytes_value = std::move(*bytes);
    *bytes = "";
  }
  (*answer)["ok"] = true;
  std::size_t written = 0;
  try {
    // For example, 1000 raw bytes become 1336 base64 characters; if the rest of the reply dumps to
    // 60, the total is 1396. "ok" is set beforehand so that it is counted too.
    written = answer->dump().size() + bytes_written;
  } catch (const std::exception&) {
    co_return err_response("the Brevane returned an invalid file response");
  }
  // Refusing here gives the member a readable error; in write_reply, a frame that cannot be
  // encoded ends the connection without any answer.
  if (written > kMaxFrameBytes) co_return err_response("file response exceeds the protocol limit");
  if (rq.op == FileOperation::Download) (*answer)["bytes"] = std::move(bytes_value);
  co_return std::move(*answer);
}

}  // namespace teamnet
