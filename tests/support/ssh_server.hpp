#pragma once
// A password credential for the test sshd's user and a server that uses it, both added through the
// commands of a started core; gives the server's id.
#include <string>

#include "support/core_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace core_test {

// The add_auth input of the sshd user's password.
inline json password_login_input(const std::string& name) {
  return {{"name", name},
          {"kind", "password"},
          {"hint", testsupport::SshdFixture::kUser},
          {"secret", testsupport::SshdFixture::kPassword}};
}

// The add_server input of the sshd, logging in with the credential auth_id.
inline json sshd_server_input(const testsupport::SshdFixture& sshd, const std::string& name,
                              const std::string& auth_id, const std::string& metric_source = "ssh",
                              int poll_interval_sec = 60) {
  return {{"name", name},
          {"host", sshd.host()},
          {"tags", json::array()},
          {"group", nullptr},
          {"os", "linux"},
          {"source", "manual"},
          {"isSandbox", false},
          {"access", json::array({{{"protocol", "ssh"}, {"port", sshd.port()}, {"authId", auth_id}}})},
          {"metricSource", metric_source},
          {"pollIntervalSec", poll_interval_sec}};
}

inline std::string add_password_ssh_server(Core& c, const testsupport::SshdFixture& sshd,
                                           const std::string& name) {
  auto auth = c.ok("add_auth", {{"input", password_login_input(name + " login")}});
  return c.ok("add_server", {{"input", sshd_server_input(sshd, name, auth["id"])}})["id"];
}

}  // namespace core_test
