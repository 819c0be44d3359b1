// Target resolution of the screens from inventory records, with a secret map in place of the vault.
#include <gtest/gtest.h>

#include <map>

#include "rdp/target.hpp"
#include "vnc/target.hpp"

namespace {

// The host is derived from the id, for example "host-one" for "one", so a test can tell from the
// resolved host which record was picked.
models::Server server(std::string id, std::vector<models::AccessMethod> access) {
  models::Server s;
  s.id = std::move(id);
  s.name = "n-" + s.id;
  s.host = "host-" + s.id;
  s.access = std::move(access);
  return s;
}

models::AccessMethod m(std::string protocol, std::uint16_t port,
                       std::optional<std::string> auth = std::nullopt) {
  return {std::move(protocol), port, std::move(auth), std::nullopt};
}

models::Authentication cred(std::string id, std::string hint) {
  models::Authentication a;
  a.id = std::move(id);
  a.kind = "password";
  a.hint = std::move(hint);
  return a;
}

ssh::SecretLookup secrets() {
  return [](std::string_view key) -> util::Result<std::string> {
    static const std::map<std::string, std::string, std::less<>> kSecrets = {
        {"auth-a", "pw-a"}, {"auth-dom", "pw-dom"}, {"auth-orphan", "pw-orphan"}};
    // std::less<> lets the map be searched with a string_view directly, without building a string.
    auto it = kSecrets.find(key);
    // The key is part of the message, so a test can see which id was asked for.
    if (it == kSecrets.end()) return util::fail("keychain read failed for " + std::string(key));
    return it->second;
  };
}

}  // namespace

// For "one" the SSH method and the upper-case "VNC" on 5901 are passed over, 5902 is taken, and
// 5903 is not reached.
TEST(ScreenTargets, VncTakesTheFirstExactVncMethodAndItsSecret) {
  const std::vector<models::Server> servers = {
      server("one",
             {m("ssh", 22, "auth-a"), m("VNC", 5901, "auth-a"), m("vnc", 5902, "auth-a"), m("vnc", 5903)}),
      server("two", {m("vnc", 5900)}),
      server("three", {m("vnc", 5900, "auth-missing")}),
      server("four", {m("ssh", 22, "auth-a")}),
      // The credential record is not consulted: the secret is read under the bound id alone.
      server("five", {m("vnc", 5904, "auth-orphan")}),
  };
  auto one = vnc::vnc_target(servers, "one", secrets());
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->host, "host-one");
  EXPECT_EQ(one->port, 5902);
  EXPECT_EQ(one->password, "pw-a");
  auto two = vnc::vnc_target(servers, "two", secrets());
  ASSERT_TRUE(two);
  // An unbound VNC method is not an error: the target resolves with no password.
  EXPECT_EQ(two->password, std::nullopt);
  EXPECT_EQ(vnc::vnc_target(servers, "five", secrets())->password, "pw-orphan");

  struct Case {
    std::string id, message;
  } cases[] = {{"none", "server not found"},
               {"ONE", "server not found"},
               {"three", "keychain read failed for auth-missing"},
               {"four", "server has no VNC access method"}};
  // Ids are compared by exact case, so "ONE" does not find "one". For "three" the lookup's own
  // error comes through unchanged.
  for (const auto& c : cases) {
    auto r = vnc::vnc_target(servers, c.id, secrets());
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message, c.message) << c.id;
  }
}

// Unlike VNC, RDP needs the credential record as well as the secret, because the user name and
// domain come from the record's hint.
TEST(ScreenTargets, RdpSplitsADomainHintAndNeedsABoundKnownCredential) {
  const std::vector<models::Authentication> auths = {
      cred("auth-a", "alice"), cred("auth-dom", "CORP\\bob\\x"), cred("auth-nosecret", "carol")};
  // "plain" has two exact methods and the first, 3390, wins. In "domain" the "Rdp" entry on port 1
  // is skipped for the one on 3389.
  const std::vector<models::Server> servers = {
      server("plain", {m("rdp", 3390, "auth-a"), m("rdp", 3391, "auth-dom")}),
      server("domain", {m("Rdp", 1, "auth-a"), m("rdp", 3389, "auth-dom")}),
      server("unbound", {m("rdp", 3389)}),
      server("dangling", {m("rdp", 3389, "auth-orphan")}),
      server("locked", {m("rdp", 3389, "auth-nosecret")}),
      server("ssh", {m("ssh", 22, "auth-a")}),
  };
  auto plain = rdp::rdp_target(servers, auths, "plain", secrets());
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->host, "host-plain");
  EXPECT_EQ(plain->port, 3390);
  EXPECT_EQ(plain->user, "alice");
  EXPECT_EQ(plain->password, "pw-a");
  // A hint without a backslash is all user name, and the domain is absent, not empty.
  EXPECT_EQ(plain->domain, std::nullopt);
  auto domain = rdp::rdp_target(servers, auths, "domain", secrets());
  ASSERT_TRUE(domain) << domain.error().message;
  EXPECT_EQ(domain->port, 3389);
  EXPECT_EQ(domain->domain, "CORP");
  EXPECT_EQ(domain->user, "bob\\x");  // only the first backslash separates

  // The cases follow the resolution one step at a time: server, method, binding, record, secret.
  // "dangling" fails on the record even though a secret exists under its id.
  struct Case {
    std::string id, message;
  } cases[] = {{"none", "server not found"},
               {"ssh", "server has no RDP access method"},
               {"unbound", "no authentication bound to this server's RDP access"},
               {"dangling", "bound authentication not found"},
               {"locked", "keychain read failed for auth-nosecret"}};
  for (const auto& c : cases) {
    auto r = rdp::rdp_target(servers, auths, c.id, secrets());
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message, c.message) << c.id;
  }

  // The pin commands' endpoint needs only an exact "rdp" method, bound or not.
  EXPECT_EQ(rdp::rdp_endpoint(servers, "unbound").value(),
            (std::pair<std::string, std::uint16_t>{"host-unbound", 3389}));
  // The endpoint follows the same exact-case rule and so gives 3389, not the port 1 of "Rdp".
  EXPECT_EQ(rdp::rdp_endpoint(servers, "domain").value().second, 3389);
  // The wording differs from that of rdp_target for the same server, and the screen commands pass
  // both on as they are.
  EXPECT_EQ(rdp::rdp_endpoint(servers, "ssh").error().message, "no RDP access");
  EXPECT_EQ(rdp::rdp_endpoint(servers, "none").error().message, "server not found");
}
