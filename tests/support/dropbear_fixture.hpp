#pragma once
// A real Dropbear SSH server on 127.0.0.1 for tests: a second SSH implementation beside OpenSSH,
// with its own host key and port in a temporary folder and Dropbear's small default receive window
// (24 KiB). It logs the test user "bvtest" in with an RSA key that this fixture adds to the user's
// ~/.ssh/authorized_keys (and removes again when it stops), or with the user's password.
#include <string>

#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

#include <memory>

namespace testsupport {

class DropbearFixture {
 public:
  // Starts dropbear; throws std::runtime_error when it cannot.
  DropbearFixture();
  ~DropbearFixture();
  DropbearFixture(const DropbearFixture&) = delete;
  DropbearFixture& operator=(const DropbearFixture&) = delete;

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  // The user's RSA private key in OpenSSH text form (unencrypted) and its public line.
  const std::string& rsa_private_key() const { return rsa_key_; }
  const std::string& rsa_public_line() const { return rsa_pub_; }

 private:
  TempDir dir_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string rsa_key_;
  std::string rsa_pub_;
  std::unique_ptr<PeerProcess> server_;
};

// Adds a public key line to bvtest's ~/.ssh/authorized_keys, or removes it; safe across test
// processes running at the same time.
void add_authorized_key(const std::string& line);
void remove_authorized_key(const std::string& line);

}  // namespace testsupport
