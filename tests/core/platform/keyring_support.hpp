#pragma once
// The real gnome-keyring of the test's session bus, for the keychain suites: items written the way
// other programs leave them, a service's contents as text, the daemon's process id, and fixtures
// that give each test a service name of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "platform/keychain.hpp"
#include "util/ids.hpp"

namespace keyring_support {

namespace kc = platform::keychain;

// Items written the way other programs may leave them: any attributes, any content type.
inline void put_item(const std::string& service, std::optional<std::string> account, std::string_view bytes,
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

inline void clear_service(const std::string& service) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  (void)secret_password_clearv_sync(nullptr, attrs, nullptr, nullptr);
  g_hash_table_unref(attrs);
}

inline std::string describe(const kc::ServiceContents& c) {
  std::string out = c.ok() ? "ok\n" : "failed: " + c.message + "\n";
  std::set<std::string> sorted;
  for (const auto& [a, v] : c.values) sorted.insert(a + "=" + v);
  for (const auto& a : c.unsettled) sorted.insert(a + " unsettled");
  for (const auto& s : sorted) out += s + "\n";
  return out;
}

// The process id of whoever owns the Secret Service name on the session bus.
inline pid_t keyring_pid() {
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

// Locks the default collection. No prompter runs in the tests' sessions, so it stays locked.
inline void lock_default_collection() {
  GError* err = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
  ASSERT_TRUE(ss) << (err ? err->message : "");
  SecretCollection* c =
      secret_collection_for_alias_sync(ss, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (!c) g_object_unref(ss);
  ASSERT_TRUE(c) << (err ? err->message : "");
  GList one = {c, nullptr, nullptr};
  const int locked = secret_service_lock_sync(ss, &one, nullptr, nullptr, &err);
  g_object_unref(c);
  g_object_unref(ss);
  ASSERT_GE(locked, 1) << (err ? err->message : "");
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

// Locking and freezing touch the whole keyring: only where the test process has one of its own.
class OwnKeyring : public KeychainRead {
 protected:
  void SetUp() override {
    if (!std::getenv("BV_OWN_KEYRING"))
      GTEST_SKIP() << "needs a keyring of its own (tests/support/with_keyring)";
    KeychainRead::SetUp();
  }
};

}  // namespace keyring_support
