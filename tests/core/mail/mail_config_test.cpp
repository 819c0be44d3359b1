/*
 * Covers the steps from stored settings to a finished mail without opening a connection: a string
 * map becomes a MailConfig, the config and an optional password become a transport, and addresses,
 * subject and text become a raw message. Parsing is lenient and falls back to defaults, so bad
 * values that survive it, such as an unknown security mode, are refused when the transport is
 * built. Error texts are compared in full because callers show them.
 */
#include <gtest/gtest.h>

#include "mail/mail.hpp"

using mail::MailConfig;

TEST(MailConfig, DefaultsAndParsing) {
  auto empty = MailConfig::from_map({});
  EXPECT_EQ(empty, MailConfig{});
  EXPECT_EQ(empty.port, 25);
  // The mode supplies defaults for host and port, which an explicit host overrides and a blank one
  // does not.
  auto gmail = MailConfig::from_map({{"mode", "gmail"}});
  EXPECT_EQ(gmail.host, "smtp.gmail.com");
  EXPECT_EQ(gmail.port, 587);
  EXPECT_EQ(gmail.security, "starttls");
  EXPECT_EQ(MailConfig::from_map({{"mode", "gmail"}, {"host", "mx.example.org"}}).host, "mx.example.org");
  EXPECT_EQ(MailConfig::from_map({{"mode", "gmail"}, {"host", "   "}}).host, "smtp.gmail.com");
  // The port does not follow the security mode: choosing tls alone still leaves 25.
  EXPECT_EQ(MailConfig::from_map({{"security", "tls"}}).port, 25);
  EXPECT_EQ(MailConfig::from_map({{"security", "  "}}).security, "starttls");
  // A blank value falls back to starttls, but other text is kept untrimmed, so "tls " reaches
  // build_transport and is refused there.
  EXPECT_EQ(MailConfig::from_map({{"security", "tls "}}).security, "tls ");
  struct PortCase {
    const char* text;
    // A leading plus sign is taken, while surrounding spaces, non-digits and values above 65535
    // fall back to the default. 0 is kept as given.
    int port;
  } ports[] = {{"+587", 587}, {"0", 0},      {" 587", 25},     {"587 ", 25},
               {"abc", 25},   {"70000", 25}, {"65535", 65535}, {"", 25}};
  for (const auto& c : ports) EXPECT_EQ(MailConfig::from_map({{"port", c.text}}).port, c.port) << c.text;
  // An unreadable port falls back to the default of the mode, here 587 and not 25.
  EXPECT_EQ(MailConfig::from_map({{"mode", "gmail"}, {"port", "x"}}).port, 587);
  // Commas and semicolons both separate addresses, blanks are trimmed and empty entries dropped.
  EXPECT_EQ(MailConfig::from_map({{"to", "a@x.org; b@x.org,, c@x.org "}}).to,
            (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));
}

TEST(MailTransport, BuildRefusals) {
  struct Case {
    std::map<std::string, std::string> config;
    std::optional<std::string> password;
    const char* error;  // empty: builds
  } cases[] = {
      {{}, std::nullopt, "mail: host not configured"},
      {{{"host", "mx.example.org"}, {"security", "TLS"}},
       std::nullopt,
       "mail: unknown security mode \"TLS\""},
      {{{"host", "mx.example.org"}, {"security", "tls "}},
       std::nullopt,
       "mail: unknown security mode \"tls \""},
      {{{"host", "mx.example.org"}, {"user", "ana"}},
       std::nullopt,
       "mail: no password stored for this account — reconnect the integration"},
      {{{"host", "mx.example.org"}, {"user", "ana"}, {"security", "none"}},
       "pw",
       "mail: refusing to send the password to mx.example.org without encryption — set security to "
       "\"starttls\" or "
       "\"tls\""},
      {{{"host", "127.0.0.1"}, {"user", "ana"}, {"security", "none"}}, "pw", ""},
      {{{"host", "::1"}, {"user", "ana"}, {"security", "none"}}, "pw", ""},
      {{{"host", " mx.example.org "}, {"user", "  "}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto t = mail::build_transport(MailConfig::from_map(c.config), c.password);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(t) << (t ? "" : t.error().message);
    } else {
      ASSERT_FALSE(t) << c.error;
      EXPECT_EQ(t.error().message, c.error);
    }
  }
  auto blank_user =
      mail::build_transport(MailConfig::from_map({{"host", " mx.example.org "}, {"user", " "}}), "pw");
  ASSERT_TRUE(blank_user);
  // A blank user means no login, so the password passed in is left unused.
  EXPECT_FALSE(blank_user->credentials);
  EXPECT_EQ(blank_user->url(), "smtp://mx.example.org:25");
  auto tls = mail::build_transport(
      MailConfig::from_map({{"host", "::1"}, {"security", "tls"}, {"port", "465"}}), {});
  ASSERT_TRUE(tls);
  // An IPv6 address needs brackets in the URL, or its colons would run into the port.
  EXPECT_EQ(tls->url(), "smtps://[::1]:465");
}

TEST(MailMessage, AddressesAndHeadersCannotBeInjected) {
  // Each text must hold exactly one mailbox. A comma is fine inside a quoted name, but a line
  // break is refused wherever it stands, since it could start a new header.
  struct Case {
    const char* text;
    bool ok;
    const char* address;
  } cases[] = {
      {"ops@example.com", true, "ops@example.com"},
      {"Ops Team <ops@example.com>", true, "ops@example.com"},
      {"\"Ops, Team\" <ops@example.com>", true, "ops@example.com"},
      {"ops@example.com\r\nBcc: evil@example.com", false, ""},
      {"Ops\n <ops@example.com>", false, ""},
      {"a@b.c, d@e.f", false, ""},
      {"", false, ""},
      {"no-at-sign", false, ""},
      {"<ops@example.com", false, ""},
      {"ops@exa mple.com", false, ""},
  };
  for (const auto& c : cases) {
    auto m = mail::parse_mailbox(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text;
    if (m && c.ok) {
      EXPECT_EQ(m->address, c.address);
    }
  }
  mail::Mailbox from{"Brevane", "alerts@example.com"};
  // The line break is refused, not silently removed.
  auto injected = mail::build_message(from, {{"", "a@example.com"}}, "hi\r\nBcc: x@example.com", "body");
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().message, "mail: failed to build message: the subject contains a line break");
  auto msg = mail::build_message({"Zoë Ops", "alerts@example.com"}, {{"", "a@example.com"}}, "Störung ✓",
                                 "a\nb\r\nc");
  ASSERT_TRUE(msg);
  // Non-ASCII header text must be sent as a base64 encoded word.
  EXPECT_NE(msg->find("Subject: =?utf-8?B?"), std::string::npos);
  EXPECT_NE(msg->find("From: =?utf-8?B?"), std::string::npos);
  // The first blank line ends the headers. The mix of \n and \r\n in the body becomes \r\n
  // throughout, and a final line end is added.
  EXPECT_NE(msg->find("\r\n\r\na\r\nb\r\nc\r\n"), std::string::npos);
  for (std::size_t i = 0; i < msg->size(); ++i)
    if ((*msg)[i] == '\n') {
      EXPECT_EQ((*msg)[i - 1], '\r') << i;
    }
}
