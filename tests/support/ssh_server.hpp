#pragma once
// A password credential for the test sshd's user and a server that uses it, both added through the
// commands of a started core; gives the server's id.
#include <string>

#include "support/core_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace core_test {

inline std::string add_password_ssh_server(Core& c, const testsupport::SshdFixture& sshd,
                                           const std::string& name) {
  auto auth = c.ok("add_auth", {{"input",
                                 {{"name", name + " login"},
                                  {"kind", "password"},
                                  {"hint", testsupport::SshdFixture::kUser},
                                  {"secret", testsupport::SshdFixture::kPassword}}}});
  json in = {{"name", name},
             {"host", sshd.host()},
             {"tags", json::array()},
             {"group", nullptr},
             {"os", "linux"},
             {"source", "manual"},
             {"isSandbox", false},
             {"access", json::array({{{"protocol", "ssh"}, {"port", sshd.port()}, {"authId", auth["id"]}}})},
             {"metricSource", "ssh"},
             {"pollIntervalSec", 60}};
  return c.ok("add_server", {{"input", in}})["id"];
}

}  // namespace core_test
