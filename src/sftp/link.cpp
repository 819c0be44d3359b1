#include "sftp/link.hpp"

#include <fmt/format.h>

namespace sftp {

namespace {

struct SessionOwner {
  ssh_session s = nullptr;
  ssh_channel c = nullptr;
  ~SessionOwner() {
    if (c) ssh_channel_free(c);
    if (s) {
      ssh_disconnect(s);
      ssh_free(s);
    }
  }
};

util::Result<std::string> server_fingerprint(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return util::fail(std::string("could not read the host key: ") + ssh_get_error(s));
  unsigned char* hash = nullptr;
  size_t len = 0;
  int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
  ssh_key_free(key);
  if (rc != 0) return util::fail("could not hash the host key");
  char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (!fp) return util::fail("could not hash the host key");
  std::string out(fp);
  ssh_string_free_char(fp);
  return out;
}

}  // namespace

util::Result<std::shared_ptr<Client>> open_sftp(const SshTarget& t) {
  SessionOwner o;
  o.s = ssh_new();
  if (!o.s) return util::fail("could not create an SSH session");
  bool no = false;
  int port = t.port;
  long timeout = 15;
  ssh_options_set(o.s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(o.s, SSH_OPTIONS_HOST, t.host.c_str());
  ssh_options_set(o.s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(o.s, SSH_OPTIONS_USER, t.user.c_str());
  ssh_options_set(o.s, SSH_OPTIONS_TIMEOUT, &timeout);
  if (ssh_connect(o.s) != SSH_OK) return util::fail(ssh_get_error(o.s));

  auto fp = server_fingerprint(o.s);
  if (!fp) return util::fail(fp.error());
  if (t.host_fingerprint.empty() || *fp != t.host_fingerprint)
    return util::fail(fmt::format("the host key of {}:{} does not match the pinned key", t.host, t.port));

  bool authed = false;
  if (t.private_key) {
    ssh_key key = nullptr;
    const char* pass = t.passphrase ? t.passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_base64(t.private_key->c_str(), pass, nullptr, nullptr, &key) != SSH_OK)
      return util::fail("could not read the private key");
    int rc = ssh_userauth_publickey(o.s, nullptr, key);
    ssh_key_free(key);
    authed = rc == SSH_AUTH_SUCCESS;
  }
  if (!authed && t.password) authed = ssh_userauth_password(o.s, nullptr, t.password->c_str()) == SSH_AUTH_SUCCESS;
  if (!authed) return util::fail(fmt::format("authentication failed for {}", t.user));

  o.c = ssh_channel_new(o.s);
  if (!o.c || ssh_channel_open_session(o.c) != SSH_OK) return util::fail(ssh_get_error(o.s));
  if (ssh_channel_request_subsystem(o.c, "sftp") != SSH_OK)
    return util::fail(std::string("could not start SFTP on the server: ") + ssh_get_error(o.s));

  auto c = Client::start(o.s, o.c);
  // The client owns session and channel from here on, whatever the outcome.
  o.s = nullptr;
  o.c = nullptr;
  if (!c) return util::fail("could not start SFTP on the server: " + c.error().text);
  return *c;
}

}  // namespace sftp
