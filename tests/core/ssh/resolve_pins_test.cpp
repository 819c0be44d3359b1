/*
 * Checks how a server id is resolved into a connection target, how host keys are pinned and
 * compared, and how fingerprints and shell words are written. The resolution tests pass in-memory
 * server and credential lists to ssh::ssh_target, with a map standing behind the secret lookup.
 * The store tests make successive calls on one file in a temporary directory, so each outcome
 * depends on the calls before it. The quoting test compares exact text first and then runs the
 * result through a real shell.
 */
#include <gtest/gtest.h>

#include <map>

#include "known_hosts/known_hosts.hpp"
#include "ssh/resolve.hpp"
#include "support/temp_dir.hpp"
#include "util/shell_quote.hpp"

namespace {

// Name and host are derived from the id, so "b" gives "name-b" and "host-b" and a test can tell
// which server a value came from.
models::Server server(std::string id, std::vector<models::AccessMethod> access, std::optional<std::string> jump = {}) {
  models::Server s;
  s.id = id;
  s.name = "name-" + id;
  s.host = "host-" + id;
  s.access = std::move(access);
  s.jump_server_id = std::move(jump);
  return s;
}
// Passing std::nullopt as auth makes an access method with no credential bound to it.
models::AccessMethod method(std::string proto, std::uint16_t port, std::optional<std::string> auth) {
  return models::AccessMethod{std::move(proto), port, std::move(auth), std::nullopt};
}
models::Authentication cred(std::string id, std::string kind, std::string hint) {
  models::Authentication a;
  a.id = std::move(id);
  a.kind = std::move(kind);
  a.hint = std::move(hint);
  return a;
}

struct Fixture {
  std::vector<models::Server> servers;
  // The hint ends up as the login user: a server bound to "key" resolves to user "bob".
  std::vector<models::Authentication> auths{cred("pw", "password", "alice"), cred("key", "ssh-key", "bob"),
                                            cred("api", "api-key", "x"), cred("nosecret", "password", "carol")};
  std::map<std::string, std::string> vault{{"pw", "s3cret"}, {"key", "KEYTEXT"}, {"api", "tok"}};
  // The lambda captures this, so a copied or moved Fixture would still read the vault of the
  // object it came from.
  ssh::SecretLookup secrets = [this](std::string_view k) -> util::Result<std::string> {
    auto it = vault.find(std::string(k));
    if (it == vault.end()) return util::fail("no secret stored for this entry \u2014 re-enter it to continue");
    return it->second;
  };
};

TEST(SshTargetResolution, ErrorsInOrder) {
  Fixture f;
  // Most entries break one step and are valid up to it. "self" has no access method at all, yet
  // the cycle must be reported, so the jump check comes before the access check. "nested" goes
  // through "j2", which has a jump of its own.
  f.servers = {
      server("self", {}, "self"),
      server("lost", {method("ssh", 22, "pw")}, "gone"),
      server("j2", {method("ssh", 22, "pw")}, "j1"),
      server("j1", {method("ssh", 22, "pw")}, "x"),
      server("nested", {method("ssh", 22, "pw")}, "j2"),
      server("nossh", {method("SSH", 22, "pw"), method("vnc", 5900, "pw")}),
      server("unbound", {method("ssh", 22, std::nullopt), method("ssh", 23, "pw")}),
      server("missingcred", {method("ssh", 22, "nope")}),
      server("api", {method("ssh", 22, "api")}),
      server("nosecret", {method("ssh", 22, "nosecret")}),
      server("badjump", {method("ssh", 22, "pw")}, "nosecret"),
  };
  // "nossh" shows that the protocol match is case-sensitive, as "SSH" does not count. "unbound"
  // shows that the first ssh method decides: the one on port 23 has a credential but is not used
  // as a fallback. "api" has a stored secret, so its kind alone is refused. For "badjump" the
  // server's own credential is fine and the jump's lookup error comes through unchanged.
  std::pair<std::string, std::string> cases[] = {
      {"absent", "server not found"},
      {"self", "jump host cycle detected: a server cannot jump through itself"},
      {"lost", "jump server not found \u2014 was it removed?"},
      {"nested", "nested jump hosts are not supported \u2014 the selected jump server itself has a jump host configured"},
      {"nossh", "server has no SSH access method"},
      {"unbound", "no authentication bound to this server's SSH access"},
      {"missingcred", "bound authentication not found"},
      {"api", "Unsupported SSH authentication type. Bind a password or SSH key."},
      {"nosecret", "no secret stored for this entry \u2014 re-enter it to continue"},
      {"badjump", "no secret stored for this entry \u2014 re-enter it to continue"},
  };
  for (auto& [id, msg] : cases) {
    auto r = ssh::ssh_target(f.servers, f.auths, id, f.secrets);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, msg) << id;
  }
}

TEST(SshTargetResolution, DirectAndJumpTargets) {
  Fixture f;
  // "a" lists vnc first, so its ssh method must be picked by protocol, not by position; that gives
  // the jump port 2222.
  f.servers = {server("a", {method("vnc", 5900, "pw"), method("ssh", 2222, "pw")}),
               server("b", {method("ssh", 22, "key")}, "a")};
  auto r = ssh::ssh_target(f.servers, f.auths, "b", f.secrets);
  ASSERT_TRUE(r) << r.error().message;
  // These names refer into r, so they are valid only while r lives.
  auto& [t, name] = *r;
  EXPECT_EQ(name, "name-b");
  EXPECT_EQ(t.host, "host-b");
  EXPECT_EQ(t.user, "bob");
  EXPECT_EQ(t.kind, "ssh-key");
  EXPECT_EQ(t.secret, "KEYTEXT");
  ASSERT_TRUE(t.jump);
  EXPECT_EQ(t.jump->host, "host-a");
  EXPECT_EQ(t.jump->port, 2222);
  EXPECT_EQ(t.jump->secret, "s3cret");
  auto copy = t.clone();
  // The clone must own a separate jump target, not share the pointer, and still carry the same
  // values.
  EXPECT_NE(copy.jump.get(), t.jump.get());
  EXPECT_EQ(copy.jump->user, "alice");
}

TEST(KnownHostsStore, PinTrustMismatchAndRemove) {
  testsupport::TempDir d("kh");
  auto path = d / "known-hosts.json";
  auto n = known_hosts::check_and_pin(path, "h", 22, "ssh-ed25519", "SHA256:AAA");
  ASSERT_TRUE(n);
  ASSERT_TRUE(std::holds_alternative<known_hosts::PinNew>(*n));
  EXPECT_TRUE(std::get<known_hosts::PinNew>(*n).saved);
  // The port is part of a pin's identity: the same host on 2222 is a first sight, not a mismatch.
  EXPECT_TRUE(std::holds_alternative<known_hosts::PinNew>(*known_hosts::check_and_pin(path, "h", 2222, "x", "SHA256:BBB")));
  // Host names are compared with case, so "H" gets its own pin even with a known fingerprint.
  EXPECT_TRUE(std::holds_alternative<known_hosts::PinNew>(*known_hosts::check_and_pin(path, "H", 22, "x", "SHA256:AAA")));
  // Trust rests on the fingerprint alone; a different algorithm name does not turn a match into a
  // mismatch.
  EXPECT_TRUE(std::holds_alternative<known_hosts::PinTrusted>(*known_hosts::check_and_pin(path, "h", 22, "other", "SHA256:AAA")));
  // Base64 text is case-sensitive, so a fingerprint differing only in case is another key.
  auto m = known_hosts::check_and_pin(path, "h", 22, "ssh-ed25519", "SHA256:aaa");
  ASSERT_TRUE(std::holds_alternative<known_hosts::PinMismatch>(*m));
  EXPECT_EQ(std::get<known_hosts::PinMismatch>(*m).expected, "SHA256:AAA");
  auto text = testsupport::read_file(path);
  EXPECT_EQ(text.substr(0, 6), "[\n  {\n");
  EXPECT_NE(text.back(), '\n');
  EXPECT_FALSE(std::filesystem::exists(d / "known-hosts.json.tmp"));
  auto list = known_hosts::load(path);
  // Only the three first sights added entries, in call order: h:22, h:2222, H:22. The trusted and
  // mismatched calls added none.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[2].host, "H");
}

TEST(KnownHostsStore, DamagedFileIsNeverOverwrittenAndCanBeSetAside) {
  testsupport::TempDir d("kh");
  auto path = d / "known-hosts.json";
  // This is well-formed JSON, but the port is a string instead of a number, which must already
  // count as damage.
  testsupport::write_file(path, "[{\"host\":\"h\",\"port\":\"22\"}]");
  auto r = known_hosts::check_and_pin(path, "h", 22, "x", "SHA256:A");
  ASSERT_FALSE(r);
  EXPECT_EQ(testsupport::read_file(path), "[{\"host\":\"h\",\"port\":\"22\"}]");
  auto aside = known_hosts::set_aside_corrupt(path);
  ASSERT_TRUE(aside) << aside.error().message;
  EXPECT_EQ(testsupport::read_file(*aside), "[{\"host\":\"h\",\"port\":\"22\"}]");
  // With the damaged file out of the way, the same call that failed above succeeds.
  EXPECT_TRUE(known_hosts::check_and_pin(path, "h", 22, "x", "SHA256:A"));
}

TEST(KnownHostsStore, FingerprintEncoding) {
  unsigned char zero[32] = {};
  EXPECT_EQ(known_hosts::fingerprint_of_digest(zero, 32), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // 32 bytes are 256 bits, which take 43 base64 characters without padding; the 7 of "SHA256:"
  // make 50.
  EXPECT_EQ(known_hosts::fingerprint_of_digest(zero, 32).size(), 50u);
  const unsigned char abc[3] = {'a', 'b', 'c'};
  EXPECT_EQ(known_hosts::fingerprint_of_digest(abc, 3), "SHA256:YWJj");
  // Two bytes need three characters, and the "=" that would pad them to four is left off.
  EXPECT_EQ(known_hosts::fingerprint_of_digest(abc, 2), "SHA256:YWI");
  // The SHA-256 digest of empty input: the text OpenSSH shows for it, "+" and "/" included.
  const unsigned char empty_digest[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                          0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                          0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  EXPECT_EQ(known_hosts::fingerprint_of_digest(empty_digest, 32), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(ShellQuote, OneWordWithTheSameBytes) {
  // A single quote cannot appear inside single quotes, so it's becomes 'it', an escaped quote,
  // then 's'. The empty string needs '' or the word would vanish.
  std::pair<std::string, std::string> cases[] = {
      {"", "''"}, {"plain", "'plain'"}, {"it's", "'it'\\''s'"}, {"-rf /", "'-rf /'"}, {"$(id)`x`\n;", "'$(id)`x`\n;'"}};
  for (auto& [in, out] : cases) EXPECT_EQ(util::shell_quote(in), out);
  // The shell itself agrees: each value comes back as exactly one argument with its bytes.
  for (auto& [in, out] : cases) {
    // The inner script prints its first argument, a bar and the argument count. Unquoted, "-rf /"
    // would split and print "-rf|2" instead of "-rf /|1".
    std::string cmd = "sh -c 'printf %s \"$1\"; printf \"|%s\" \"$#\"' sh " + out;
    std::string got;
    // The whole command is quoted once more for an outer sh -c, so text that already contains
    // quotes is tested too.
    FILE* p = ::popen(("sh -c " + util::shell_quote(cmd)).c_str(), "r");
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(got, in + "|1") << in;
  }
}

}  // namespace
