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

std::string error_text(const GError* e, const char* fallback) {
  if (e && e->message && *e->message) return std::string("keychain: ") + e->message;
  return fallback;
}

// Length of the UTF-8 sequence starting at p, or 1 for a byte that does not start a valid one.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > left) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size(), count = 0;
  while (left > 0) {
    std::size_t n = sequence_length(p, left);
    p += n;
    left -= n;
    ++count;
  }
  return count;
}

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
  if (!value) return {Status::NotFound, "keychain: no item for this entry", {}};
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

Outcome Item::remove() const {
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(item_schema(), nullptr, &raw, "service", service_.c_str(),
                                                "account", account_.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return {Status::Failed, error_text(err.get(), "keychain: the item could not be deleted")};
  if (!removed) return {Status::NotFound, "keychain: no item for this entry"};
  return {};
}

}  // namespace platform::keychain
