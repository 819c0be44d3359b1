/*
 * Makes a short-lived CA and a server certificate signed by it, using the openssl command line
 * tool. The steps build on each other: the CA pair first, then the server's key and request, then
 * the signing that needs both.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {
void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + cmd);
}
}  // namespace

TestCa make_test_ca(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  // A repeated call on the same folder, as when the SMTP fixture retries its start, keeps the
  // existing certificates.
  if (std::filesystem::exists(ca.server_key)) return ca;
  const std::string d = dir.string();
  {
    // The inner scope closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream ext(dir / "ext.cnf");
    ext << "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
           "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage="
           "serverAuth\n";
  }
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=brevane-test-ca"
      " -keyout '" +
      d + "/ca.key' -out '" + d + "/ca.pem'");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout '" + d +
      "/server.key' -out '" + d + "/server.csr'");
  run("openssl x509 -req -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
      "/ca.key' -CAcreateserial -days 2 -extfile '" + d + "/ext.cnf' -out '" + d + "/server.pem'");
  return ca;
}

}  // namespace testsupport
