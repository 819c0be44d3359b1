#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "keyring_support.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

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

// Every value the keychain holds for one account, whichever attributes its items carry.
std::multiset<std::string> every_value(const std::string& service, const std::string& account) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(
      nullptr, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, nullptr);
  g_hash_table_unref(attrs);
  std::multiset<std::string> out;
  for (GList* at = items; at; at = at->next) {
    SecretValue* v = secret_item_get_secret(SECRET_ITEM(at->data));
    out.insert(v ? secret_value_get_text(v) : "(none)");
    if (v) secret_value_unref(v);
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

// An item another program left for the account is not replaced by the store, so it would keep
// the old value beside the new one, and which of the two a read gives depends on the service's
// order.
TEST_F(KeychainRead, AWriteGivesEveryItemOfTheAccountTheNewValue) {
  put_item(service_, "twin", "old", "text/plain");
  put_item(service_, "twin", "older", "text/plain", "theirs");
  const auto item = std::get<kc::Item>(kc::Item::make(service_, "twin"));
  ASSERT_TRUE(item.write("new").ok());
  EXPECT_EQ(every_value(service_, "twin"), (std::multiset<std::string>{"new", "new", "new"}));
  EXPECT_EQ(item.read().value, "new");
  EXPECT_EQ(kc::read_service(service_).values.at("twin"), "new");
  ASSERT_TRUE(item.write("newer").ok());
  EXPECT_EQ(every_value(service_, "twin"), (std::multiset<std::string>{"newer", "newer", "newer"}));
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

// A read learns which account each item stands for; a later read asks the service only about the
// items it announced as created or changed since, and still answers what the library answers.
TEST_F(KeychainRead, ALaterReadAsksOnlyAboutItemsAnnouncedSince) {
  ServiceCalls calls;
  if (!calls.error().empty()) GTEST_SKIP() << "the bus shows no calls to this process: " << calls.error();
  auto write = [&](const std::string& account, const std::string& value) {
    ASSERT_TRUE(std::get<kc::Item>(kc::Item::make(service_, account)).write(value).ok());
  };
  for (int i = 0; i < 30; ++i)
    ASSERT_NO_FATAL_FAILURE(write("a" + std::to_string(i), "v" + std::to_string(i)));
  ASSERT_EQ(kc::read_service(service_).values.size(), 30u);

  calls.reset();
  auto again = kc::read_service(service_);
  EXPECT_EQ(calls.attribute_requests(), 0);
  EXPECT_EQ(describe(again), describe(kc::read_service_through_library(service_)));

  // Another program renames one item, moves one to another service, replaces a value, and items
  // come and go.
  ASSERT_NO_FATAL_FAILURE(set_attributes(service_, "a1", {{"service", service_}, {"account", "renamed"}}));
  ASSERT_NO_FATAL_FAILURE(
      set_attributes(service_, "a2", {{"service", service_ + "-moved"}, {"account", "a2"}}));
  ASSERT_NO_FATAL_FAILURE(write("a3", "changed"));
  ASSERT_NO_FATAL_FAILURE(write("new", "fresh"));
  ASSERT_TRUE(std::get<kc::Item>(kc::Item::make(service_, "a4")).remove().ok());
  calls.reset();
  const auto after = kc::read_service(service_);
  const int asked = calls.attribute_requests();
  clear_service(service_ + "-moved");
  ASSERT_TRUE(after.ok()) << after.message;
  EXPECT_EQ(describe(after), describe(kc::read_service_through_library(service_)));
  EXPECT_EQ(after.values.at("renamed"), "v1");
  EXPECT_EQ(after.values.at("a3"), "changed");
  EXPECT_EQ(after.values.at("new"), "fresh");
  EXPECT_FALSE(after.values.count("a1") || after.values.count("a2") || after.values.count("a4"));
  EXPECT_EQ(after.values.size(), 29u);
  // The renamed item, the replaced one (announced as changed) and the new one; nothing else.
  EXPECT_LE(asked, 3);
  EXPECT_GE(asked, 2);
}

// Which item holds which account is kept in the data folder: a fresh start on the same folder
// reads every value without asking about a single item, and what another program changed while
// it was not running is seen all the same.
class RememberedItems : public KeychainRead {
 protected:
  void SetUp() override {
    KeychainRead::SetUp();
    if (IsSkipped()) return;
    file_ = dir_.path() / "keychain-items";
    kc::remember_items_in(file_);
    for (int i = 0; i < 40; ++i)
      ASSERT_NO_FATAL_FAILURE(
          put_item(service_, "a" + std::to_string(i), "value " + std::to_string(i), "text/plain"));
  }
  void TearDown() override {
    kc::remember_items_in({});
    kc::forget_items();
    KeychainRead::TearDown();
  }
  // A start on the same folder: nothing known but the file.
  static kc::ServiceContents fresh_read(const std::string& service) {
    kc::forget_items();
    return kc::read_service(service);
  }
  testsupport::TempDir dir_{"bv-items"};
  std::filesystem::path file_;
};

TEST_F(RememberedItems, AFreshStartAsksAboutNoItemItKnows) {
  ServiceCalls calls;
  if (!calls.error().empty()) GTEST_SKIP() << "the bus shows no calls to this process: " << calls.error();
  kc::forget_items();
  calls.reset();
  ASSERT_EQ(kc::read_service(service_).values.size(), 40u);
  EXPECT_EQ(calls.attribute_requests(), 40);  // nothing kept yet: each item once

  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto text = util::read_whole_file(file_);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("a39"), std::string::npos);
  EXPECT_EQ(text->find("value "), std::string::npos) << "no value is kept";

  calls.reset();
  const auto again = fresh_read(service_);
  EXPECT_EQ(calls.attribute_requests(), 0);
  EXPECT_EQ(describe(again), describe(kc::read_service_through_library(service_)));

  // Another program renames one item, replaces a value, deletes one and adds one, while the next
  // start has not begun; that start still reads what the library reads.
  ASSERT_NO_FATAL_FAILURE(set_attributes(service_, "a1", {{"service", service_}, {"account", "renamed"}}));
  ASSERT_NO_FATAL_FAILURE(put_item(service_, "new", "fresh", "text/plain"));
  ASSERT_TRUE(std::get<kc::Item>(kc::Item::make(service_, "a2")).write("changed").ok());
  ASSERT_TRUE(std::get<kc::Item>(kc::Item::make(service_, "a3")).remove().ok());
  calls.reset();
  const auto after = fresh_read(service_);
  const int asked = calls.attribute_requests();
  ASSERT_TRUE(after.ok()) << after.message;
  EXPECT_EQ(describe(after), describe(kc::read_service_through_library(service_)));
  EXPECT_EQ(after.values.at("renamed"), "value 1");
  EXPECT_EQ(after.values.at("a2"), "changed");
  EXPECT_EQ(after.values.at("new"), "fresh");
  EXPECT_FALSE(after.values.count("a1") || after.values.count("a3"));
  // The renamed, the replaced and the new item; nothing else.
  EXPECT_LE(asked, 3);
  EXPECT_GE(asked, 2);
}

// A file that cannot be believed is learned anew: every item is asked about, the values are
// right, and a sound file takes its place.
TEST_F(RememberedItems, AFileThatCannotBeBelievedIsLearnedAnew) {
  ServiceCalls calls;
  if (!calls.error().empty()) GTEST_SKIP() << "the bus shows no calls to this process: " << calls.error();
  ASSERT_EQ(kc::read_service(service_).values.size(), 40u);
  const auto sound = util::read_whole_file(file_);
  ASSERT_TRUE(sound);
  const std::string header = sound->substr(0, sound->find('\n'));
  const std::string body = sound->substr(sound->find('\n'));
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"damaged", "not a keychain file\n" + body},
      {"cut short", sound->substr(0, sound->size() - 1)},
      {"another service's", header.substr(0, header.rfind(' ')) + " 1" + body},
      {"an earlier version", "brevane keychain items 0" + header.substr(header.find(' ', 24)) + body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(util::atomic_replace(file_, c.text));
    calls.reset();
    const auto got = fresh_read(service_);
    EXPECT_EQ(calls.attribute_requests(), 40);
    ASSERT_EQ(got.values.size(), 40u);
    EXPECT_EQ(got.values.at("a5"), "value 5");
    calls.reset();
    EXPECT_EQ(fresh_read(service_).values.size(), 40u);
    EXPECT_EQ(calls.attribute_requests(), 0) << "the file is sound again";
  }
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

// A service that answers slowly but keeps answering is waited for, however much longer than the
// bound the whole read takes: the bound is on its silence. A process that knows no item yet asks
// each item's attributes, which here the throttled keyring answers for many times the bound.
TEST_F(OwnKeyring, ASlowServiceThatKeepsAnsweringIsWaitedFor) {
  DefaultCollection memory("session");
  ASSERT_TRUE(memory.ok());
  std::vector<kc::ItemValue> items;
  std::vector<std::string> accounts, values;
  for (int i = 0; i < 1000; ++i) {
    accounts.push_back("a" + std::to_string(i));
    values.push_back("v" + std::to_string(i * 3));
  }
  for (int i = 0; i < 1000; ++i) items.push_back({service_, accounts[i], values[i]});
  for (const auto& w : kc::write_items(items)) ASSERT_TRUE(w.ok()) << w.message;
  kc::forget_items();
  const pid_t pid = keyring_pid();
  ASSERT_GT(pid, 0);
  kc::ServiceContents got;
  {
    // The read takes about three times this bound here; on two loaded cores under the sanitizer
    // a starved keyring went quiet for more than half a second between two answers.
    Throttle slow(pid, std::chrono::milliseconds(40), std::chrono::milliseconds(8));
    got = kc::read_service(service_, std::chrono::milliseconds(2000));
  }
  ASSERT_TRUE(got.ok()) << got.message;
  EXPECT_FALSE(got.unreachable);
  ASSERT_EQ(got.values.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got.values.at(accounts[i]), values[i]);
}

// The service freezes while the values and the attributes are on their way: the read still ends
// by its budget.
TEST_F(OwnKeyring, AServiceFrozenMidReadEndsItWithinItsBudget) {
  ServiceCalls calls;
  if (!calls.error().empty()) GTEST_SKIP() << "the bus shows no calls to this process: " << calls.error();
  std::vector<kc::ItemValue> items;
  std::vector<std::string> accounts;
  for (int i = 0; i < 400; ++i) accounts.push_back("a" + std::to_string(i));
  for (const auto& a : accounts) items.push_back({service_, a, "v"});
  for (const auto& w : kc::write_items(items)) ASSERT_TRUE(w.ok()) << w.message;
  const pid_t pid = keyring_pid();
  ASSERT_GT(pid, 0);
  calls.freeze_on("GetSecrets", pid);
  const auto got = kc::read_service(service_, std::chrono::milliseconds(1500));
  kill(pid, SIGCONT);
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(got.unreachable);
  EXPECT_TRUE(got.values.empty());
  EXPECT_NE(got.message.find("could not be reached"), std::string::npos) << got.message;
  EXPECT_EQ(kc::read_service(service_).values.size(), 400u);
}

}  // namespace
