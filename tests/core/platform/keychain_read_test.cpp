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

#include "platform/keychain.hpp"
#include "util/ids.hpp"

namespace kc = platform::keychain;

namespace {

// Items written the way other programs may leave them: any attributes, any content type.
void put_item(const std::string& service, std::optional<std::string> account, std::string_view bytes,
              const char* content_type, const char* extra = nullptr) {
  GError* err = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  ASSERT_TRUE(ss) << (err ? err->message : "");
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("service"), g_strdup(service.c_str()));
  if (account) g_hash_table_insert(attrs, g_strdup("account"), g_strdup(account->c_str()));
  if (extra) g_hash_table_insert(attrs, g_strdup("extra"), g_strdup(extra));
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type);
  SecretCollection* collection =
      secret_collection_for_alias_sync(ss, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  SecretItem* item = collection ? secret_item_create_sync(collection, nullptr, attrs, "odd item", value,
                                                          SECRET_ITEM_CREATE_NONE, nullptr, &err)
                                : nullptr;
  if (collection) g_object_unref(collection);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  ASSERT_TRUE(item) << (err ? err->message : "");
  g_object_unref(item);
  g_object_unref(ss);
}

void clear_service(const std::string& service) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  (void)secret_password_clearv_sync(nullptr, attrs, nullptr, nullptr);
  g_hash_table_unref(attrs);
}

std::string describe(const kc::ServiceContents& c) {
  std::string out = c.ok() ? "ok\n" : "failed: " + c.message + "\n";
  std::set<std::string> sorted;
  for (const auto& [a, v] : c.values) sorted.insert(a + "=" + v);
  for (const auto& a : c.unsettled) sorted.insert(a + " unsettled");
  for (const auto& s : sorted) out += s + "\n";
  return out;
}

// The process id of whoever owns the Secret Service name on the session bus.
pid_t keyring_pid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!r) return 0;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

// Against the real gnome-keyring of the test's session bus. The service name is new for each
// test, and every item made is removed again.
class KeychainRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no D-Bus session bus: run inside dbus-run-session with gnome-keyring-daemon unlocked";
    service_ = "bv-read-" + util::new_uuid();
    auto probe = kc::read_service(service_);
    if (!probe.ok()) GTEST_SKIP() << "no usable Secret Service: " << probe.message;
  }
  void TearDown() override {
    if (!service_.empty()) clear_service(service_);
  }
  std::string service_;
};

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

// Locking and freezing touch the whole keyring: only where the test process has one of its own.
class OwnKeyring : public KeychainRead {
 protected:
  void SetUp() override {
    if (!std::getenv("BV_OWN_KEYRING"))
      GTEST_SKIP() << "needs a keyring of its own (tests/support/with_keyring)";
    KeychainRead::SetUp();
  }
};

TEST_F(OwnKeyring, LockedItemsAnswerAsTheLibraryDoes) {
  for (const char* a : {"one", "two"})
    ASSERT_TRUE(std::get<kc::Item>(kc::Item::make(service_, a)).write("v").ok());
  GError* err = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
  ASSERT_TRUE(ss) << (err ? err->message : "");
  SecretCollection* c =
      secret_collection_for_alias_sync(ss, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_TRUE(c) << (err ? err->message : "");
  GList one = {c, nullptr, nullptr};
  ASSERT_GE(secret_service_lock_sync(ss, &one, nullptr, nullptr, &err), 1) << (err ? err->message : "");
  // No prompter runs here, so the items stay locked: their values cannot come back.
  const auto direct = kc::read_service(service_);
  const auto library = kc::read_service_through_library(service_);
  EXPECT_EQ(describe(direct), describe(library));
  EXPECT_EQ(describe(direct), "ok\none unsettled\ntwo unsettled\n");
  g_object_unref(c);
  g_object_unref(ss);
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
