#pragma once
// The real gnome-keyring of the test's session bus, for the keychain suites: items written the way
// other programs leave them, a service's contents as text, the daemon's process id, and fixtures
// that give each test a service name of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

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

// Points the keyring's "default" alias at a collection ("session": the daemon's in-memory one, which
// takes many items quickly), and back at "login" when it goes.
class DefaultCollection {
 public:
  explicit DefaultCollection(const char* name) { ok_ = set(name); }
  ~DefaultCollection() { (void)set("login"); }
  bool ok() const { return ok_; }

 private:
  static bool set(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const std::string path = std::string("/org/freedesktop/secrets/collection/") + name;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                              "org.freedesktop.Secret.Service", "SetAlias",
                                              g_variant_new("(so)", "default", path.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
  bool ok_ = false;
};

// Makes the keyring slow but steady: stopped for `stopped`, then running for `running`, over and
// over until it goes (and then running again).
class Throttle {
 public:
  Throttle(pid_t pid, std::chrono::milliseconds stopped, std::chrono::milliseconds running)
      : thread_([this, pid, stopped, running] {
          std::unique_lock lock(mu_);
          while (!done_) {
            kill(pid, SIGSTOP);
            cv_.wait_for(lock, stopped, [&] { return done_; });
            kill(pid, SIGCONT);
            cv_.wait_for(lock, running, [&] { return done_; });
          }
        }) {}
  ~Throttle() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A monitor of the session bus (a second connection of this process, which the bus shows every
// method call to): counts the calls sent to the Secret Service, the requests for an item's
// attributes apart, and can freeze the service as soon as a given method is called on it.
class ServiceCalls {
 public:
  ServiceCalls() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address)
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    g_free(address);
    if (!conn_) {
      error_ = err ? err->message : "no bus";
      g_clear_error(&err);
      return;
    }
    g_dbus_connection_add_filter(conn_, on_message, this, nullptr);
    const gchar* rules[] = {"type='method_call',destination='org.freedesktop.secrets'", nullptr};
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                              g_variant_new("(^asu)", rules, 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) {
      error_ = err ? err->message : "not a monitor";
      g_clear_error(&err);
      return;
    }
    g_variant_unref(r);
  }
  ~ServiceCalls() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  const std::string& error() const { return error_; }
  // Waits until the bus has shown this monitor every call sent before (a Ping of the service's
  // own, which nothing else sends), then answers the attribute requests seen since the last reset.
  int attribute_requests() {
    settle();
    std::lock_guard lock(mu_);
    return attributes_;
  }
  // The calls of one method seen since the last reset, the same way.
  int calls_of(const std::string& method) {
    settle();
    std::lock_guard lock(mu_);
    return calls_[method];
  }
  void reset() {
    settle();
    std::lock_guard lock(mu_);
    attributes_ = 0;
    calls_.clear();
  }
  // The service gets SIGSTOP as soon as `method` is called on it.
  void freeze_on(std::string method, pid_t pid) {
    std::lock_guard lock(mu_);
    freeze_method_ = std::move(method);
    freeze_pid_ = pid;
  }

 private:
  void settle() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    {
      std::lock_guard lock(mu_);
      pinged_ = false;
    }
    g_dbus_connection_call(bus, "org.freedesktop.secrets", "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return pinged_; });
  }
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer data) {
    auto& self = *static_cast<ServiceCalls*>(data);
    // Calls and signals a monitor sees are dropped here: the connection would answer calls meant
    // for others, and the bus closes a monitor that sends anything. Replies pass (its own among them).
    const auto type = g_dbus_message_get_message_type(m);
    if (!incoming || (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL && type != G_DBUS_MESSAGE_TYPE_SIGNAL))
      return m;
    struct Drop {
      GDBusMessage* m;
      ~Drop() { g_object_unref(m); }
    } drop{m};
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return nullptr;
    const std::string member = g_dbus_message_get_member(m) ? g_dbus_message_get_member(m) : "";
    GVariant* body = g_dbus_message_get_body(m);
    std::lock_guard lock(self.mu_);
    ++self.calls_[member];
    if (member == "Ping") {
      self.pinged_ = true;
      self.cv_.notify_all();
    } else if (member == "Get" && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
      const gchar* property = nullptr;
      g_variant_get(body, "(&s&s)", nullptr, &property);
      if (g_strcmp0(property, "Attributes") == 0) ++self.attributes_;
    }
    if (self.freeze_pid_ > 0 && member == self.freeze_method_) {
      kill(self.freeze_pid_, SIGSTOP);
      self.freeze_pid_ = 0;
    }
    return nullptr;
  }
  GDBusConnection* conn_ = nullptr;
  std::string error_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pinged_ = false;
  int attributes_ = 0;
  std::map<std::string, int> calls_;
  std::string freeze_method_;
  pid_t freeze_pid_ = 0;
};

// Replaces an item's attributes the way another program may, through the item's own property.
inline void set_attributes(const std::string& service, const std::string& account,
                           const std::map<std::string, std::string>& attributes) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  GVariantBuilder q;
  g_variant_builder_init(&q, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&q, "{ss}", "service", service.c_str());
  g_variant_builder_add(&q, "{ss}", "account", account.c_str());
  GError* err = nullptr;
  GVariant* found = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", "SearchItems",
                                                g_variant_new("(a{ss})", &q), G_VARIANT_TYPE("(aoao)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  ASSERT_TRUE(found) << (err ? err->message : "");
  const gchar** paths = nullptr;
  g_variant_get(found, "(^a&oao)", &paths, nullptr);
  ASSERT_TRUE(paths && paths[0]);
  GVariantBuilder a;
  g_variant_builder_init(&a, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : attributes) g_variant_builder_add(&a, "{ss}", k.c_str(), v.c_str());
  GVariant* set = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", paths[0], "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.freedesktop.Secret.Item", "Attributes", g_variant_builder_end(&a)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_free(paths);
  g_variant_unref(found);
  g_object_unref(bus);
  ASSERT_TRUE(set) << (err ? err->message : "");
  g_variant_unref(set);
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
