#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "helpers.hpp"
#include "ssh/exec.hpp"
#include "support/dropbear_fixture.hpp"
#include "support/peer_process.hpp"

using namespace sshtest;
using testsupport::DropbearFixture;
using testsupport::SshdFixture;
using testsupport::TempDir;

namespace {

// One SSH server implementation that logs bvtest in with an RSA key.
struct RsaServer {
  std::string host;
  int port = 0;
  std::string rsa_key;
  std::shared_ptr<void> keep;  // the running server
};

RsaServer openssh_with_rsa() {
  auto d = std::make_shared<SshdFixture>();
  TempDir keys("bvrsa");
  auto k = keys / "id_rsa";
  if (testsupport::run_shell("ssh-keygen -q -t rsa -b 3072 -N '' -f '" + k.string() + "'") != 0)
    throw std::runtime_error("ssh-keygen failed");
  auto authorized = d->dir() / "authorized_keys";
  testsupport::write_file(authorized, testsupport::read_file(authorized) + testsupport::read_file(k.string() + ".pub"));
  return {d->host(), d->port(), testsupport::read_file(k), d};
}

RsaServer dropbear_with_rsa() {
  auto d = std::make_shared<DropbearFixture>();
  return {d->host(), d->port(), d->rsa_private_key(), d};
}

struct ServerCase {
  const char* name;
  RsaServer (*start)();
};

class RsaLogin : public ::testing::TestWithParam<ServerCase> {
 protected:
  util::Runtime rt{2};
  TempDir data{"sshauth"};
  std::filesystem::path pins = data / "known-hosts.json";
};

// libssh signs with an RSA key only once it knows the server takes SHA-2 signatures (the server's
// extension message after key exchange); log-in has to wait for that message.
TEST_P(RsaLogin, RsaKeyLogsInAndRunsACommand) {
  RsaServer srv = GetParam().start();
  ssh::SshTarget t(srv.host, static_cast<std::uint16_t>(srv.port), SshdFixture::kUser, "ssh-key", srv.rsa_key);
  // Several fresh connections: the extension message races the log-in on each.
  for (int i = 0; i < 5; ++i) {
    auto r = run_sync(rt, ssh::exec(t, "echo rsa-ok", pins, {}));
    ASSERT_TRUE(r) << "connection " << i << ": " << r.error().message;
    EXPECT_EQ(r->output, "rsa-ok\n");
    EXPECT_EQ(r->exit_status, std::optional<std::uint32_t>(0));
  }
}

// A key the server does not know: refused in plain words after the sentence.
TEST_P(RsaLogin, UnknownKeyIsRefusedInPlainWords) {
  RsaServer srv = GetParam().start();
  TempDir keys("bvrsa2");
  auto k = keys / "other";
  ASSERT_EQ(testsupport::run_shell("ssh-keygen -q -t rsa -b 2048 -N '' -f '" + k.string() + "'"), 0);
  ssh::SshTarget t(srv.host, static_cast<std::uint16_t>(srv.port), SshdFixture::kUser, "ssh-key",
                   testsupport::read_file(k));
  auto r = run_sync(rt, ssh::connect(t, pins, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "SSH authentication failed for bvtest@" + srv.host + ": the server refused the key");
}

// tinysshd takes Ed25519 keys only and sends no list of the signature algorithms it accepts, so
// libssh refuses an RSA key on its own, naming its configuration option: the sentence says what the
// server takes instead. socat hands each connection to a tinysshd of its own, as inetd would.
TEST(KeyTypes, AKeyOfATypeTheServerRefusesIsNamed) {
  util::Runtime rt{2};
  TempDir data{"sshauth"};
  ASSERT_EQ(testsupport::run_shell("/usr/sbin/tinysshd-makekey '" + (data / "keys").string() + "'"), 0);
  const int port = testsupport::free_port();
  testsupport::PeerProcess server({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                   "EXEC:/usr/sbin/tinysshd " + (data / "keys").string()});
  ASSERT_TRUE(testsupport::wait_for_own_port(server, port, std::chrono::seconds(20)));
  auto k = data / "id_rsa";
  ASSERT_EQ(testsupport::run_shell("ssh-keygen -q -t rsa -b 2048 -N '' -f '" + k.string() + "'"), 0);
  ssh::SshTarget t("127.0.0.1", static_cast<std::uint16_t>(port), SshdFixture::kUser, "ssh-key",
                   testsupport::read_file(k));
  auto r = run_sync(rt, ssh::connect(t, data / "known-hosts.json", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "SSH authentication failed for bvtest@127.0.0.1: the server accepts no ssh-rsa keys; use a key of a type "
            "it takes, such as Ed25519");
}

INSTANTIATE_TEST_SUITE_P(Servers, RsaLogin,
                         ::testing::Values(ServerCase{"OpenSSH", openssh_with_rsa},
                                           ServerCase{"Dropbear", dropbear_with_rsa}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

}  // namespace
