#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace platform::keychain {
namespace {

const SecretSchema* item_schema() {
  // DONT_MATCH_NAME: items are found by their two attributes alone, whatever schema wrote them.
  static const SecretSchema schema = {"com.morvenly.brevane.Password",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The library's own text names the D-Bus or Secret Service detail but not what the user can do
// about it: the sentence says that first, with the library's text after it.
std::string error_text(const GError* e, const char* fallback) {
  if (!e || !e->message || !*e->message) return fallback;
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
    return std::string(
               "the system keychain is locked: unlock it (the desktop keyring's password) and try "
               "again: ") +
           e->message;
  if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR)
    return std::string(
               "the system keychain is not running or could not be reached: start the desktop keyring "
               "(gnome-keyring or KWallet) and unlock it, then try again: ") +
           e->message;
  return std::string(
             "the system keychain refused the request: make sure the desktop keyring is running and "
             "unlocked, then try again: ") +
         e->message;
}

}  // namespace

std::variant<Item, Outcome> Item::make(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty())
    return Outcome{Status::Failed, "keychain: an item needs a service and an account"};
  if (service.find('\0') != std::string_view::npos || account.find('\0') != std::string_view::npos)
    return Outcome{Status::Failed, "keychain: item names cannot contain NUL characters"};
  return Item(std::string(service), std::string(account));
}

ReadOutcome Item::read() const {
  GError* raw = nullptr;
  gchar* value = secret_password_lookup_sync(item_schema(), nullptr, &raw, "service", service_.c_str(),
                                             "account", account_.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return {Status::Failed, error_text(err.get(), "keychain: the item could not be read"), {}};
  if (!value) return {Status::NotFound, std::string(kNoItem), {}};
  ReadOutcome out{Status::Ok, {}, std::string(value)};
  secret_password_free(value);  // wipes the copy libsecret made
  return out;
}

Outcome Item::write(std::string_view value) const {
  if (char_count(value) > kMaxItemChars)
    return {Status::TooLong, "keychain: the value is too long for one item"};
  if (value.find('\0') != std::string_view::npos)
    return {Status::Failed, "keychain: values cannot contain NUL characters"};
  std::string label = service_ + " " + account_;
  std::string copy(value);
  GError* raw = nullptr;
  gboolean ok = secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           copy.c_str(), nullptr, &raw, "service", service_.c_str(),
                                           "account", account_.c_str(), nullptr);
  ErrorPtr err(raw);
  std::fill(copy.begin(), copy.end(), '\0');
  if (!ok || err) return {Status::Failed, error_text(err.get(), "keychain: the item could not be written")};
  return {};
}

ServiceContents::~ServiceContents() {
  for (auto& [account, value] : values) std::fill(value.begin(), value.end(), '\0');
}

ServiceContents read_service(std::string_view service) {
  ServiceContents out;
  if (service.empty() || service.find('\0') != std::string_view::npos) {
    out.status = Status::Failed;
    out.message = "keychain: an item needs a service and an account";
    return out;
  }
  GError* raw = nullptr;
  SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!connection || err) {
    out.status = Status::Failed;
    out.message = error_text(err.get(), "keychain: the items could not be read");
    return out;
  }
  const std::string name(service);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(name.c_str()));
  raw = nullptr;
  GList* found = secret_service_search_sync(
      connection, item_schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw);
  err.reset(raw);
  g_hash_table_unref(attributes);
  if (err) {
    g_list_free_full(found, g_object_unref);
    g_object_unref(connection);
    out.status = Status::Failed;
    out.message = error_text(err.get(), "keychain: the items could not be read");
    return out;
  }
  for (GList* at = found; at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    GHashTable* attrs = secret_item_get_attributes(item);
    const auto* account = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "account")) : nullptr;
    if (account && *account && !out.values.count(account) && !out.unsettled.count(account)) {
      // The same test as a single read: text values only, up to a NUL as the library copies them.
      SecretValue* value = secret_item_get_secret(item);
      const gchar* text = value ? secret_value_get_text(value) : nullptr;
      if (text)
        out.values.emplace(account, text);
      else
        out.unsettled.emplace(account);
      if (value) secret_value_unref(value);
    }
    if (attrs) g_hash_table_unref(attrs);
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(connection);
  return out;
}

Outcome Item::remove() const {
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(item_schema(), nullptr, &raw, "service", service_.c_str(),
                                                "account", account_.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return {Status::Failed, error_text(err.get(), "keychain: the item could not be deleted")};
  if (!removed) return {Status::NotFound, std::string(kNoItem)};
  return {};
}

}  // namespace platform::keychain
