#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "keyring_support.hpp"

namespace kc = platform::keychain;
using namespace keyring_support;

namespace {

TEST_F(KeychainRead, OddItemsReadAsTheLibraryReadsThem) {
  const std::string with_nul("before\0after", 12);
  struct Case {
    std::optional<std::string> account;
    std::string bytes;
    const char* content_type;
    const char* expect;  // "value:..." , "unsettled", or "absent"
  };
  const std::vector<Case> cases = {
      {"plain", "plain-value", "text/plain", "value:plain-value"},
      {"empty", "", "text/plain", "value:"},
      {"unicode",
       "s\xc3\xa9"
       "cr\xe2\x82\xac"
       "t",
       "text/plain",
       "value:s\xc3\xa9"
       "cr\xe2\x82\xac"
       "t"},
      {"block-sized", std::string(16, 'x'), "text/plain", nullptr},
      {"long", std::string(kc::kMaxItemChars, 'L'), "text/plain", nullptr},
      {"nul", with_nul, "text/plain", "value:before"},
      {"bytes-utf8", "undeclared text", "application/octet-stream", "value:undeclared text"},
      // gnome-keyring keeps no content type and hands every value back as text/plain, so these
      // come back as text too (cut at the NUL like any text).
      {"bytes-binary", std::string("\xff\xfe\x00\x01", 4), "application/octet-stream", "value:\xff\xfe"},
      {"picture", "not text", "image/png", "value:not text"},
      {std::nullopt, "no account", "text/plain", "absent"},
      {"", "empty account", "text/plain", "absent"},
  };
  for (const auto& c : cases) put_item(service_, c.account, c.bytes, c.content_type);
  // Two items of one account (told apart by another attribute): one of the two values is the answer.
  put_item(service_, "twice", "first", "text/plain", "a");
  put_item(service_, "twice", "second", "text/plain", "b");

  const auto direct = kc::read_service(service_);
  const auto library = kc::read_service_through_library(service_);
  ASSERT_TRUE(direct.ok()) << direct.message;
  EXPECT_EQ(describe(direct), describe(library));
  for (const auto& c : cases) {
    if (!c.account || c.account->empty()) continue;
    const std::string& a = *c.account;
    const std::string want = c.expect ? c.expect : "value:" + c.bytes;
    const std::string got = direct.values.count(a)      ? "value:" + direct.values.at(a)
                            : direct.unsettled.count(a) ? "unsettled"
                                                        : "absent";
    EXPECT_EQ(got, want) << a;
  }
  EXPECT_EQ(direct.values.size() + direct.unsettled.size(), cases.size() - 2 + 1);
  ASSERT_TRUE(direct.values.count("twice"));
  EXPECT_TRUE(direct.values.at("twice") == "first" || direct.values.at("twice") == "second");
  // Nothing of another service comes along.
  EXPECT_TRUE(kc::read_service(service_ + "-other").values.empty());
}

TEST_F(KeychainRead, ManyItemsComeBackWhole) {
  std::vector<std::string> accounts;
  for (int i = 0; i < 120; ++i) {
    accounts.push_back("acct-" + std::to_string(i));
    auto item = std::get<kc::Item>(kc::Item::make(service_, accounts.back()));
    ASSERT_TRUE(item.write("value-" + std::to_string(i * 7)).ok());
  }
  const auto got = kc::read_service(service_);
  ASSERT_TRUE(got.ok()) << got.message;
  ASSERT_EQ(got.values.size(), accounts.size());
  for (int i = 0; i < 120; ++i) EXPECT_EQ(got.values.at(accounts[i]), "value-" + std::to_string(i * 7));
  EXPECT_TRUE(got.unsettled.empty());
}

TEST_F(OwnKeyring, LockedItemsAnswerAsTheLibraryDoes) {
  for (const char* a : {"one", "two"})
    ASSERT_TRUE(std::get<kc::Item>(kc::Item::make(service_, a)).write("v").ok());
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());
  // No prompter runs here, so the items stay locked: their values cannot come back.
  const auto direct = kc::read_service(service_);
  const auto library = kc::read_service_through_library(service_);
  EXPECT_EQ(describe(direct), describe(library));
  EXPECT_EQ(describe(direct), "ok\none unsettled\ntwo unsettled\n");
}

TEST_F(OwnKeyring, AFrozenServiceEndsTheReadWithinItsBudget) {
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(std::get<kc::Item>(kc::Item::make(service_, "a" + std::to_string(i))).write("v").ok());
  const pid_t pid = keyring_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const auto got = kc::read_service(service_, std::chrono::milliseconds(700));
  kill(pid, SIGCONT);
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(got.values.empty());
  EXPECT_NE(got.message.find("could not be reached"), std::string::npos) << got.message;
  // Once it runs again, the next read is whole.
  EXPECT_EQ(kc::read_service(service_).values.size(), 20u);
}

}  // namespace
