// The item-path calls of libsecret (secret-paths.h) are behind this switch.
#define SECRET_API_SUBJECT_TO_CHANGE
#include "platform/keychain.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/hkdf.hpp"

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

namespace {
// What no keychain write takes, whichever path it goes: a value too long for one item, or one
// holding a NUL (the library's text ends there).
std::optional<Outcome> refused_value(std::string_view value) {
  if (char_count(value) > kMaxItemChars)
    return Outcome{Status::TooLong, "keychain: the value is too long for one item"};
  if (value.find('\0') != std::string_view::npos)
    return Outcome{Status::Failed, "keychain: values cannot contain NUL characters"};
  return std::nullopt;
}

// Another program may have left an item of this account under other attributes (no schema, or
// its own). The store does not replace such an item, so the account would then have two values
// and a read could answer with the older one: every other item of the account takes the value too.
Outcome align_twins(const std::string& service, const std::string& account, const std::string& value) {
  // By item paths and the service's own calls: the library's item objects for a search are
  // never wholly freed.
  constexpr const char* kFailed = "keychain: the item could not be written";
  GError* raw = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!ss || err) return {Status::Failed, error_text(err.get(), kFailed)};
  std::unique_ptr<SecretService, decltype(&g_object_unref)> owned(ss, g_object_unref);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  gchar** unlocked = nullptr;
  raw = nullptr;
  secret_service_search_for_dbus_paths_sync(ss, nullptr, attributes, nullptr, &unlocked, nullptr, &raw);
  g_hash_table_unref(attributes);
  err.reset(raw);
  if (err) return {Status::Failed, error_text(err.get(), kFailed)};
  std::unique_ptr<gchar*, decltype(&g_strfreev)> paths(unlocked, g_strfreev);
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(ss));
  for (gchar** at = unlocked; at && *at; ++at) {
    raw = nullptr;
    GVariant* got = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", *at, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    err.reset(raw);
    if (!got) return {Status::Failed, error_text(err.get(), kFailed)};
    GVariant* inner = nullptr;
    g_variant_get(got, "(v)", &inner);
    const gchar* schema = nullptr;
    const bool ours = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE("a{ss}")) &&
                      g_variant_lookup(inner, "xdg:schema", "&s", &schema) &&
                      g_strcmp0(schema, item_schema()->name) == 0;
    if (inner) g_variant_unref(inner);
    g_variant_unref(got);
    if (ours) continue;
    SecretValue* secret = secret_value_new(value.c_str(), static_cast<gssize>(value.size()), "text/plain");
    GVariant* encoded = secret_service_encode_dbus_secret(ss, secret);
    secret_value_unref(secret);
    if (!encoded) return {Status::Failed, kFailed};
    raw = nullptr;
    GVariant* set = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", *at, "org.freedesktop.Secret.Item",
                                                "SetSecret", g_variant_new_tuple(&encoded, 1), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    err.reset(raw);
    if (!set) return {Status::Failed, error_text(err.get(), kFailed)};
    g_variant_unref(set);
  }
  return {};
}

}  // namespace

Outcome Item::write(std::string_view value) const {
  if (auto refused = refused_value(value)) return std::move(*refused);
  std::string label = service_ + " " + account_;
  std::string copy(value);
  GError* raw = nullptr;
  gboolean ok = secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           copy.c_str(), nullptr, &raw, "service", service_.c_str(),
                                           "account", account_.c_str(), nullptr);
  ErrorPtr err(raw);
  Outcome out;
  if (!ok || err) {
    out = {Status::Failed, error_text(err.get(), "keychain: the item could not be written")};
  } else {
    out = align_twins(service_, account_, copy);
  }
  std::fill(copy.begin(), copy.end(), '\0');
  return out;
}

ServiceContents::~ServiceContents() {
  for (auto& [account, value] : values) std::fill(value.begin(), value.end(), '\0');
}

ServiceContents read_service_through_library(std::string_view service) {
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

namespace {

// The Secret Service read directly over D-Bus. libsecret's search makes one proxy per item and
// waits for each proxy's property fetch in turn, so a service of 10,000 items costs 10,000 round
// trips one after another. Here every item's "Attributes" request goes out at once and the replies
// are collected afterwards; the values come in one GetSecrets call. Whatever this path does not
// handle itself (locked items, a service without the encrypted session, an unexpected reply) is
// left to the library path, so callers see the same answers either way.
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
// The session libsecret negotiates when it can: Diffie-Hellman over the 1024-bit IETF group, the
// shared secret through HKDF-SHA256 into an AES-128 key, values in CBC with PKCS#7 padding.
constexpr const char* kSessionAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr std::size_t kGroupBytes = 128;
constexpr std::size_t kAesKeyBytes = 16;

struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

enum class Direct { Done, Library, Failed };

// How long the service may stay silent: each call waits for its answer that long, and a batch of
// requests in flight waits that long after the last answer that came. A slow service that keeps
// answering is waited for however long the whole read takes; a frozen one is given up on.
struct Silence {
  std::chrono::milliseconds bound;
  // As a D-Bus time-out: at least 1 ms, since 0 or -1 would mean the default.
  int ms() const { return static_cast<int>(std::clamp<long long>(bound.count(), 1, 24 * 3600 * 1000LL)); }
};

bool timed_out(const GError* e) {
  return e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT;
}

class WipedBytes {
 public:
  explicit WipedBytes(std::size_t n = 0) : bytes_(n) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  std::vector<unsigned char>& get() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

struct DhSession {
  std::string path;
  WipedBytes key{kAesKeyBytes};
};

// Opens the encrypted session. Library: the service does not offer it (libsecret then falls back
// to a plain session, and so does the caller, through the library).
Direct open_session(GDBusConnection* bus, const Silence& silence, DhSession& session, std::string& message,
                    const char* what = "keychain: the items could not be read") {
  BnPtr prime(BN_get_rfc2409_prime_1024(nullptr));
  BnPtr generator(BN_new());
  BnPtr secret(BN_secure_new());
  BnPtr own_public(BN_new());
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn(BN_CTX_secure_new(), BN_CTX_free);
  if (!prime || !generator || !secret || !own_public || !bn || !BN_set_word(generator.get(), 2) ||
      !BN_priv_rand_range(secret.get(), prime.get()) ||
      !BN_mod_exp(own_public.get(), generator.get(), secret.get(), prime.get(), bn.get())) {
    ERR_clear_error();
    return Direct::Library;
  }
  std::vector<unsigned char> mine(static_cast<std::size_t>(BN_num_bytes(own_public.get())));
  BN_bn2bin(own_public.get(), mine.data());
  GVariant* input = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, mine.data(), mine.size(), 1);
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kBusName, kServicePath, kServiceInterface, "OpenSession",
                                               g_variant_new("(sv)", kSessionAlgorithm, input),
                                               G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, silence.ms(),
                                               nullptr, &raw));
  ErrorPtr err(raw);
  if (!reply) {
    if (timed_out(err.get())) {
      message = error_text(err.get(), what);
      return Direct::Failed;
    }
    return Direct::Library;
  }
  GVariant* output_raw = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(v&o)", &output_raw, &path);
  VariantPtr output(output_raw);
  session.path = path;
  if (!g_variant_is_of_type(output.get(), G_VARIANT_TYPE_BYTESTRING)) return Direct::Library;
  gsize n = 0;
  const auto* theirs = static_cast<const unsigned char*>(g_variant_get_fixed_array(output.get(), &n, 1));
  BnPtr peer(BN_bin2bn(theirs, static_cast<int>(n), nullptr));
  BnPtr upper(BN_dup(prime.get()));
  BnPtr shared(BN_secure_new());
  // A peer key of 0, 1 or p-1 (or anything outside the group) would make the shared secret guessable.
  if (!peer || !upper || !shared || !BN_sub_word(upper.get(), 1) || BN_cmp(peer.get(), BN_value_one()) <= 0 ||
      BN_cmp(peer.get(), upper.get()) >= 0 ||
      !BN_mod_exp(shared.get(), peer.get(), secret.get(), prime.get(), bn.get())) {
    ERR_clear_error();
    return Direct::Library;
  }
  // The shared secret as the group's full width, with leading zero bytes, as both sides hash it.
  WipedBytes ikm(kGroupBytes);
  if (BN_bn2binpad(shared.get(), ikm.get().data(), static_cast<int>(kGroupBytes)) !=
          static_cast<int>(kGroupBytes) ||
      !util::hkdf_sha256({reinterpret_cast<const char*>(ikm.get().data()), kGroupBytes}, {}, {},
                         session.key.get().data(), kAesKeyBytes)) {
    ERR_clear_error();
    return Direct::Library;
  }
  return Direct::Done;
}

void close_session(GDBusConnection* bus, const std::string& path) {
  if (path.empty()) return;
  // No reply is awaited: the service drops the session either way when this connection goes.
  g_dbus_connection_call(bus, kBusName, path.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
}

// One value from a GetSecrets reply, (o ay ay s), as libsecret would hand it out as text:
// nothing when it does not decrypt or is not text.
std::optional<std::string> decode_text(GVariant* secret, const DhSession& session) {
  VariantPtr iv(g_variant_get_child_value(secret, 1));
  VariantPtr value(g_variant_get_child_value(secret, 2));
  const gchar* content_type = nullptr;
  g_variant_get_child(secret, 3, "&s", &content_type);
  gsize n_iv = 0, n_value = 0;
  const auto* iv_bytes = static_cast<const unsigned char*>(g_variant_get_fixed_array(iv.get(), &n_iv, 1));
  const auto* cipher = static_cast<const unsigned char*>(g_variant_get_fixed_array(value.get(), &n_value, 1));
  if (n_iv != 16 || n_value == 0 || n_value % 16 != 0) return std::nullopt;
  WipedBytes plain(n_value + 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int written = 0;
  auto& key = const_cast<DhSession&>(session).key.get();
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv_bytes) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.get().data(), &written, cipher, static_cast<int>(n_value)) != 1 ||
      static_cast<gsize>(written) != n_value) {
    ERR_clear_error();
    return std::nullopt;
  }
  // PKCS#7: the last byte says how many padding bytes of that value end the block.
  const unsigned char pad = plain.get()[n_value - 1];
  if (pad == 0 || pad > 16) return std::nullopt;
  for (gsize i = n_value - pad; i < n_value; ++i)
    if (plain.get()[i] != pad) return std::nullopt;
  const gsize length = n_value - pad;
  const char* data = reinterpret_cast<const char*>(plain.get().data());
  // Text as libsecret decides it: declared text, or undeclared bytes that are valid UTF-8.
  const bool text = g_strcmp0(content_type, "text/plain") == 0 ||
                    (g_strcmp0(content_type, "application/octet-stream") == 0 &&
                     g_utf8_validate(data, static_cast<gssize>(length), nullptr));
  if (!text) return std::nullopt;
  // The library's text is a C string: it ends at the first NUL.
  return std::string(data, strnlen(data, length));
}

// Which account each item path stands for, as far as this process has read it. An item's
// attributes cost the service a request of their own (gnome-keyring walks all of its items for
// each one), while the service announces every item it creates, changes or deletes and every
// collection it changes to whoever listens: a path read once needs no second request until such
// an announcement names it. The announcements are watched by a filter on the connection, which
// sees every incoming message in the order it arrived, so an announcement the service made before
// one of its replies is taken into account before that reply is.
class ItemDirectory {
 public:
  struct Reading {
    std::unordered_map<std::string, std::string> known;  // path to account ("" for none)
    std::size_t log_from = 0;
    std::uint64_t epoch = 0;
  };

  static ItemDirectory& instance() {
    static ItemDirectory* d = new ItemDirectory;  // the filter may run until the process ends
    return *d;
  }

  // Starts a read on `bus`: the paths known now. Nothing is known until the announcements are
  // watched, which the bus (not the Secret Service) confirms.
  Reading begin(GDBusConnection* bus, const Silence& silence) {
    watch(bus, silence);
    load(bus, silence);
    std::lock_guard lock(mu_);
    ++readers_;
    Reading r{watching_ ? known_ : std::unordered_map<std::string, std::string>{}, log_.size(), epoch_};
    return r;
  }
  // Ends a read: keeps what it learned of the paths no announcement named meanwhile, and answers
  // the paths of `used` that one did name (all of them once everything changed).
  std::vector<std::string> end(const Reading& r, std::unordered_map<std::string, std::string> learned,
                               const std::vector<std::string>& used) {
    std::lock_guard lock(mu_);
    std::vector<std::string> stale;
    const bool everything = epoch_ != r.epoch;
    std::unordered_set<std::string_view> named;
    if (!everything)
      for (std::size_t i = r.log_from; i < log_.size(); ++i) named.insert(log_[i]);
    if (watching_ && !everything)
      for (auto& [path, account] : learned)
        if (!named.count(path)) {
          known_.insert_or_assign(path, std::move(account));
          dirty_ = true;
        }
    for (const auto& path : used)
      if (everything || named.count(path)) stale.push_back(path);
    if (--readers_ == 0) log_.clear();
    return stale;
  }

  // A batch write teaches the directory the item each of its CreateItem calls made or replaced:
  // that item holds exactly the attributes the call gave it. The reply's place among the incoming
  // messages is noted as the filter sees it, so an announcement naming the item after the reply
  // (another program changing it) undoes what was learned, while the service's announcement of
  // the write itself, which comes before its reply, does not.
  struct Writing {
    std::uint64_t id = 0;
    std::size_t log_from = 0;
    std::uint64_t epoch = 0;
  };
  Writing begin_writes(GDBusConnection* bus, const Silence& silence) {
    watch(bus, silence);
    load(bus, silence);
    std::lock_guard lock(mu_);
    ++readers_;
    return {++writings_, log_.size(), epoch_};
  }
  // Paths whose values did not come although the search named them: whatever they stand for now
  // is asked again next time.
  void drop(const std::vector<std::string>& paths) {
    std::lock_guard lock(mu_);
    for (const auto& path : paths) {
      if (known_.erase(path)) dirty_ = true;
      unfile(path);
    }
  }

  // Back to what a new process knows: nothing until the file is read again.
  void reset() {
    std::lock_guard lock(mu_);
    known_.clear();
    in_file_.clear();
    loading_named_.clear();
    ++epoch_;
    need_load_ = true;
  }

  void keep_in(std::filesystem::path file) {
    std::lock_guard lock(mu_);
    if (file == file_) return;
    file_ = std::move(file);
    in_file_.clear();
    need_load_ = dirty_ = !file_.empty();
  }

  // After a read or a batch write: what is known now goes to the file, under the identity of the
  // service that answered, when it changed since the file was written.
  void save(GDBusConnection* bus, const Silence& silence) {
    {
      std::lock_guard lock(mu_);
      if (!dirty_ || file_.empty() || !watching_ || bus != bus_) return;
    }
    // Asked before the lock: the bus sends a change of the service's owner before this answer,
    // and the filter has handled it (forgetting everything) by the time the answer is here.
    const std::string identity = service_identity(bus, silence);
    if (identity.empty()) return;
    std::lock_guard lock(mu_);
    if (!dirty_ || file_.empty()) return;
    std::string text = std::string(kFileHeader) + " " + identity + "\n";
    text.reserve(known_.size() * 64);
    for (const auto& [path, account] : known_) text += "+\t" + path + "\t" + escaped(account) + "\n";
    // Under the lock, so that no announcement is noted in the file this replaces.
    if (util::atomic_replace(file_, text)) {
      in_file_.clear();
      for (const auto& [path, account] : known_) in_file_.insert(path);
      dirty_ = false;
    }
  }

  // Sends a CreateItem call whose item will stand for `account`. The serial is noted before the
  // filter can see the reply: the filter waits for the same lock.
  void send_create(GDBusConnection* bus, const Writing& w, GDBusMessage* call, const std::string& account,
                   GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
    std::lock_guard lock(mu_);
    guint32 serial = 0;
    g_dbus_connection_send_message_with_reply(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, G_MAXINT, &serial,
                                              cancel, done, data);
    if (serial != 0 && bus == bus_ && watching_) {
      awaited_.emplace(serial, Awaited{w.id, account});
      awaiting_.store(true, std::memory_order_release);
    }
  }
  void end_writes(const Writing& w) {
    std::lock_guard lock(mu_);
    for (auto it = awaited_.begin(); it != awaited_.end();)
      it = it->second.writing == w.id ? awaited_.erase(it) : std::next(it);
    awaiting_.store(!awaited_.empty(), std::memory_order_release);
    const auto made = made_.extract(w.id);
    if (!made.empty() && watching_ && epoch_ == w.epoch) {
      // Each path's last place in the log, counted from one.
      std::unordered_map<std::string_view, std::size_t> last;
      for (std::size_t i = w.log_from; i < log_.size(); ++i) last[log_[i]] = i + 1;
      for (const auto& m : made.mapped()) {
        const auto named = last.find(m.path);
        if (named == last.end() || named->second <= m.at) {
          known_.insert_or_assign(m.path, m.account);
          dirty_ = true;
        }
      }
    }
    if (--readers_ == 0) log_.clear();
  }

 private:
  static constexpr const char* kRules[] = {
      "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.Secret.Collection'",
      "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.Secret.Service'",
      "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.DBus.Properties'",
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='org.freedesktop.secrets'",
  };

  void watch(GDBusConnection* bus, const Silence& silence) {
    {
      std::lock_guard lock(mu_);
      if (bus_ == bus && (watching_ || given_up_)) return;
      if (bus_ != bus) {
        // Another connection (the earlier one closed): nothing learned over the old one holds.
        if (bus_) {
          g_dbus_connection_remove_filter(bus_, filter_);
          g_object_unref(bus_);
        }
        bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
        filter_ = g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
        watching_ = given_up_ = false;
        known_.clear();
        in_file_.clear();
        need_load_ = true;
        ++epoch_;
      }
    }
    // The bus answers each rule once it is in force; from then on no announcement is missed.
    for (const char* rule : kRules) {
      GError* raw = nullptr;
      VariantPtr reply(
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, std::min(silence.ms(), 5000), nullptr, &raw));
      ErrorPtr err(raw);
      if (!reply) {
        // Without the announcements nothing may be kept; the reads ask for every path as before.
        std::lock_guard lock(mu_);
        given_up_ = true;
        return;
      }
    }
    std::lock_guard lock(mu_);
    watching_ = true;
  }

  void forget(const std::string& path) {
    // An item named through an alias of its collection: which path it has is not known here.
    if (path.rfind("/org/freedesktop/secrets/aliases/", 0) == 0) return forget_all();
    std::lock_guard lock(mu_);
    if (known_.erase(path)) dirty_ = true;
    if (readers_ > 0) log_.push_back(path);
    // Named before the file is read: whatever the file says of it no longer holds.
    if (!file_.empty() && (need_load_ || loading_)) loading_named_.insert(path);
    unfile(path);
  }
  void forget_all() {
    std::lock_guard lock(mu_);
    if (!known_.empty()) dirty_ = true;
    known_.clear();
    ++epoch_;
    unfile_all();
  }

  // The file keeps up with what the service announces, at once, whichever process reads it
  // next: a path it holds that the service names is struck out by a line at its end (no more
  // than a small append, even while a batch write replaces thousands of items); when that
  // fails, the file goes.
  void unfile(const std::string& path) {
    if (!in_file_.erase(path)) return;
    const std::string line = "-\t" + path + "\n";
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    if (!written) unfile_all();
  }
  void unfile_all() {
    if (file_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    in_file_.clear();
    dirty_ = true;
  }

  static constexpr std::string_view kFileHeader = "brevane keychain items 1";

  // Which running service answers on `bus`: its process and that process's start, which no other
  // process shares. An item path means something only to the service that gave it (the
  // in-memory collection's paths start again with every daemon). Empty when it cannot be told.
  static std::string service_identity(GDBusConnection* bus, const Silence& silence) {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, std::min(silence.ms(), 5000), nullptr, nullptr));
    if (!reply) return {};
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid == 0 || !std::getline(stat, line)) return {};
    // The fields after the command's name, which may hold anything up to its last ')'; the start
    // time is the 22nd field, the 20th after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::size_t at = close + 2;
    for (int field = 3; field < 22 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return {};
    const std::string start = line.substr(at, line.find(' ', at) - at);
    if (start.empty() || start.find_first_not_of("0123456789") != std::string::npos) return {};
    return std::to_string(pid) + " " + start;
  }

  // Account names as one field of a line: no tab, no line break.
  static std::string escaped(const std::string& account) {
    std::string out;
    for (const char c : account) {
      if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        out += hex;
      } else {
        out += c;
      }
    }
    return out;
  }
  static std::optional<std::string> unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] != '%') {
        out += field[i];
        continue;
      }
      if (i + 2 >= field.size()) return std::nullopt;
      const std::string hex(field.substr(i + 1, 2));
      if (hex.size() != 2 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return std::nullopt;
      out += static_cast<char>(std::stoi(hex, nullptr, 16));
      i += 2;
    }
    return out;
  }

  // The file's entries when it was written for this same service, lines struck out applied;
  // nothing when it is missing, damaged or another service's.
  static std::optional<std::unordered_map<std::string, std::string>> read_file(
      const std::filesystem::path& file, const std::string& identity) {
    auto text = util::read_whole_file(file);
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    auto next_line = [&]() -> std::optional<std::string_view> {
      const auto end = rest.find('\n');
      if (end == std::string_view::npos) return std::nullopt;  // a line cut short: damaged
      const auto line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      return line;
    };
    const auto header = next_line();
    if (!header || *header != std::string(kFileHeader) + " " + identity) return std::nullopt;
    std::unordered_map<std::string, std::string> entries;
    while (!rest.empty()) {
      const auto line = next_line();
      if (!line || line->size() < 3 || (*line)[1] != '\t') return std::nullopt;
      const auto fields = line->substr(2);
      const auto tab = fields.find('\t');
      const std::string path(fields.substr(0, tab));
      if (!g_variant_is_object_path(path.c_str())) return std::nullopt;
      if ((*line)[0] == '-' && tab == std::string_view::npos) {
        entries.erase(path);
      } else if ((*line)[0] == '+' && tab != std::string_view::npos) {
        auto account = unescaped(fields.substr(tab + 1));
        if (!account) return std::nullopt;
        entries.insert_or_assign(path, std::move(*account));
      } else {
        return std::nullopt;
      }
    }
    return entries;
  }

  // What the file holds, once per process (and again after reset): trusted only when it was
  // written for the service that answers now, and only for the paths no announcement has named
  // since the watch began.
  void load(GDBusConnection* bus, const Silence& silence) {
    std::filesystem::path file;
    std::uint64_t epoch = 0;
    {
      std::lock_guard lock(mu_);
      if (!need_load_ || file_.empty() || !watching_ || bus != bus_) return;
      need_load_ = false;
      file = file_;
      epoch = epoch_;
      loading_ = true;
    }
    const std::string identity = service_identity(bus, silence);
    auto entries = identity.empty() ? std::nullopt : read_file(file, identity);
    std::lock_guard lock(mu_);
    loading_ = false;
    if (!entries || epoch_ != epoch || file != file_) {
      loading_named_.clear();
      dirty_ = true;  // the next save writes a sound file in its place
      return;
    }
    for (auto& [path, account] : *entries) {
      in_file_.insert(path);
      if (loading_named_.count(path)) {
        unfile(path);
      } else {
        known_.try_emplace(path, std::move(account));
      }
    }
    loading_named_.clear();
  }

  // A reply to a batch's CreateItem: the item it names, when no prompt stands in the way.
  void replied(GDBusMessage* m, bool error) {
    std::lock_guard lock(mu_);
    const auto waited = awaited_.find(g_dbus_message_get_reply_serial(m));
    if (waited == awaited_.end()) return;
    GVariant* body = error ? nullptr : g_dbus_message_get_body(m);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(oo)"))) {
      const gchar* item = nullptr;
      const gchar* prompt = nullptr;
      g_variant_get(body, "(&o&o)", &item, &prompt);
      if (g_strcmp0(prompt, "/") == 0 && g_strcmp0(item, "/") != 0)
        made_[waited->second.writing].push_back({item, std::move(waited->second.account), log_.size()});
    }
    awaited_.erase(waited);
  }

  // On the connection's own thread, for every message in the order it came.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer data) {
    if (!incoming) return m;
    auto& self = *static_cast<ItemDirectory*>(data);
    const auto type = g_dbus_message_get_message_type(m);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
      if (self.awaiting_.load(std::memory_order_acquire)) self.replied(m, type == G_DBUS_MESSAGE_TYPE_ERROR);
      return m;
    }
    if (type != G_DBUS_MESSAGE_TYPE_SIGNAL) return m;
    const gchar* interface = g_dbus_message_get_interface(m);
    const gchar* member = g_dbus_message_get_member(m);
    if (!interface || !member) return m;
    GVariant* body = g_dbus_message_get_body(m);
    if (g_strcmp0(interface, "org.freedesktop.Secret.Collection") == 0) {
      // ItemCreated, ItemChanged, ItemDeleted: the item's path; anything else, all of them.
      if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
        const gchar* path = nullptr;
        g_variant_get(body, "(&o)", &path);
        self.forget(path);
      } else {
        self.forget_all();
      }
    } else if (g_strcmp0(interface, "org.freedesktop.Secret.Service") == 0) {
      self.forget_all();  // a collection came, went or changed
    } else if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0) {
      if (const gchar* path = g_dbus_message_get_path(m)) self.forget(path);
    } else if (g_strcmp0(interface, "org.freedesktop.DBus") == 0 &&
               g_strcmp0(member, "NameOwnerChanged") == 0) {
      if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        const gchar* name = nullptr;
        g_variant_get(body, "(&sss)", &name, nullptr, nullptr);
        if (g_strcmp0(name, kBusName) == 0) self.forget_all();  // another service, other paths
      }
    }
    return m;
  }

  std::mutex mu_;
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  bool watching_ = false;
  bool given_up_ = false;
  std::unordered_map<std::string, std::string> known_;
  std::vector<std::string> log_;             // paths announced while a read runs
  std::filesystem::path file_;               // where known_ is kept between starts; empty: nowhere
  std::unordered_set<std::string> in_file_;  // the paths the file holds
  bool need_load_ = true;
  bool dirty_ = false;  // known_ differs from the file
  bool loading_ = false;
  std::unordered_set<std::string> loading_named_;  // announced before the file was read
  std::size_t readers_ = 0;
  std::uint64_t epoch_ = 0;  // bumped when everything known goes
  struct Awaited {
    std::uint64_t writing;
    std::string account;
  };
  struct Made {
    std::string path;
    std::string account;
    std::size_t at;  // the log's length when the reply came
  };
  std::uint64_t writings_ = 0;
  std::unordered_map<guint32, Awaited> awaited_;  // by the serial of a CreateItem call
  std::atomic<bool> awaiting_{false};             // lets the filter pass other replies without the lock
  std::unordered_map<std::uint64_t, std::vector<Made>> made_;  // by writing
};

// Requests in flight at once: enough to keep the service busy, few enough that the replies
// waiting to be read stay small.
constexpr std::size_t kReadWindow = 256;
// Values asked for in one GetSecrets. One request for all of them would keep a busy service busy
// for seconds without a word, which a bound on its silence cannot tell from a frozen one; in slices
// the answers keep coming while it works.
constexpr std::size_t kSecretsSlice = 256;

struct Pending {
  GDBusConnection* bus = nullptr;
  const gchar* const* paths = nullptr;
  std::size_t count = 0;          // of paths
  std::vector<std::size_t> todo;  // search positions whose attributes are asked for
  std::size_t next = 0;
  std::string session_path;
  std::size_t slices = 0;  // GetSecrets requests to send, kSecretsSlice paths each
  std::size_t next_slice = 0;
  std::size_t waiting = 0;
  bool timed_out = false;
  bool failed = false;  // any other error: the library path answers instead
  std::string message;
  std::vector<VariantPtr> attributes;  // by search position
  std::vector<VariantPtr> secrets;     // by slice
  GCancellable* cancel = nullptr;
  GSource* watchdog = nullptr;  // fires once the service has been silent for `silence`
  std::chrono::milliseconds silence{};
};

struct Call {
  Pending* pending;
  bool values;        // a GetSecrets slice
  std::size_t index;  // its slice, or the search position whose attributes are asked for
};

void send_requests(Pending& p);

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  ErrorPtr err(raw);
  Pending& p = *call->pending;
  --p.waiting;
  // Any answer shows the service alive: the silence bound starts again.
  if (!p.timed_out)
    g_source_set_ready_time(
        p.watchdog,
        g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(p.silence).count());
  if (!reply) {
    if (!p.timed_out) p.failed = true;
    return;
  }
  if (call->values)
    p.secrets[call->index] = std::move(reply);
  else
    p.attributes[call->index] = std::move(reply);
  send_requests(p);
}

void send(Pending& p, const char* path, const char* interface, const char* method, GVariant* args,
          const char* reply_type, bool values, std::size_t index) {
  ++p.waiting;
  // No time-out of its own: the read's one watchdog cancels whatever is still out at its end.
  g_dbus_connection_call(p.bus, kBusName, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, p.cancel, on_reply, new Call{&p, values, index});
}

// The values first, slice by slice, then the attributes, a window of requests in flight at a time.
void send_requests(Pending& p) {
  while (!p.timed_out && !p.failed && p.waiting < kReadWindow) {
    if (p.next_slice < p.slices) {
      const std::size_t k = p.next_slice++;
      GVariantBuilder some;
      g_variant_builder_init(&some, G_VARIANT_TYPE("ao"));
      for (std::size_t i = k * kSecretsSlice; i < std::min(p.count, (k + 1) * kSecretsSlice); ++i)
        g_variant_builder_add(&some, "o", p.paths[i]);
      send(p, kServicePath, kServiceInterface, "GetSecrets",
           g_variant_new("(@aoo)", g_variant_builder_end(&some), p.session_path.c_str()), "(a{o(oayays)})",
           true, k);
    } else if (p.next < p.todo.size()) {
      const std::size_t i = p.todo[p.next++];
      send(p, p.paths[i], "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", kItemInterface, "Attributes"), "(v)", false, i);
    } else {
      break;
    }
  }
}

gboolean on_read_budget(gpointer data) {
  auto& p = *static_cast<Pending*>(data);
  p.timed_out = true;
  g_cancellable_cancel(p.cancel);
  return G_SOURCE_REMOVE;
}

// Sends what `p` asks for on a context of this thread's own, so that only these replies are
// handled here, and waits for all of it while the service keeps answering.
void run_requests(Pending& p, const Silence& silence, const std::string& session_path, bool with_secrets) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  p.cancel = g_cancellable_new();
  p.silence = silence.bound;
  GSource* watchdog = g_timeout_source_new(static_cast<guint>(silence.ms()));
  p.watchdog = watchdog;
  g_source_set_callback(watchdog, on_read_budget, &p, nullptr);
  g_source_attach(watchdog, context);
  p.session_path = session_path;
  if (with_secrets) {
    p.slices = (p.count + kSecretsSlice - 1) / kSecretsSlice;
    p.next_slice = 0;
    p.secrets.clear();
    p.secrets.resize(p.slices);
  } else {
    p.next_slice = p.slices;  // the values already came
  }
  send_requests(p);
  while (p.waiting > 0) g_main_context_iteration(context, TRUE);
  if (p.timed_out) {
    GError* late =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the Secret Service stopped answering");
    p.message = error_text(late, "keychain: the items could not be read");
    g_error_free(late);
  }
  g_source_destroy(watchdog);
  g_source_unref(watchdog);
  p.watchdog = nullptr;
  g_object_unref(p.cancel);
  p.cancel = nullptr;
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// The account of an "Attributes" reply: nothing when the reply is not a{ss}, "" when it names none.
std::optional<std::string> account_in(GVariant* reply) {
  VariantPtr boxed(g_variant_get_child_value(reply, 0));
  VariantPtr attrs(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(attrs.get(), G_VARIANT_TYPE("a{ss}"))) return std::nullopt;
  const gchar* account = nullptr;
  if (!g_variant_lookup(attrs.get(), "account", "&s", &account) || !account) return std::string();
  return std::string(account);
}

Direct read_direct(const std::string& service, std::chrono::milliseconds budget, ServiceContents& out) {
  const Silence silence{budget};
  GError* raw = nullptr;
  GDBusConnection* bus_raw = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!bus_raw) return Direct::Library;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(bus_raw, g_object_unref);
  auto fail = [&](const GError* e) {
    if (!timed_out(e)) return Direct::Library;
    out.status = Status::Failed;
    out.message = error_text(e, "keychain: the items could not be read");
    return Direct::Failed;
  };
  ItemDirectory& directory = ItemDirectory::instance();
  const ItemDirectory::Reading reading = directory.begin(bus.get(), silence);
  std::unordered_map<std::string, std::string> learned;
  std::vector<std::string> used;
  struct EndReading {
    ItemDirectory& directory;
    const ItemDirectory::Reading& reading;
    std::unordered_map<std::string, std::string>& learned;
    std::vector<std::string>& used;
    bool ended = false;
    std::vector<std::string> finish() {
      ended = true;
      return directory.end(reading, std::move(learned), used);
    }
    ~EndReading() {
      if (!ended) directory.end(reading, {}, {});
    }
  } end_reading{directory, reading, learned, used};

  GVariantBuilder query;
  g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&query, "{ss}", "service", service.c_str());
  raw = nullptr;
  VariantPtr found(g_dbus_connection_call_sync(
      bus.get(), kBusName, kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &query),
      G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, silence.ms(), nullptr, &raw));
  err.reset(raw);
  if (!found) return fail(err.get());
  VariantPtr unlocked_v(g_variant_get_child_value(found.get(), 0));
  VariantPtr locked_v(g_variant_get_child_value(found.get(), 1));
  // Locked items need the library's unlocking, prompt included.
  if (g_variant_n_children(locked_v.get()) > 0) return Direct::Library;
  gsize count = 0;
  g_autofree const gchar** paths = g_variant_get_objv(unlocked_v.get(), &count);

  DhSession session;
  std::string message;
  switch (open_session(bus.get(), silence, session, message)) {
    case Direct::Done:
      break;
    case Direct::Failed:
      out.status = Status::Failed;
      out.message = std::move(message);
      return Direct::Failed;
    case Direct::Library:
      close_session(bus.get(), session.path);
      return Direct::Library;
  }
  if (count == 0) {
    close_session(bus.get(), session.path);
    return Direct::Done;
  }

  // The values in one request; the attributes of each path not known yet in one request each.
  std::vector<std::optional<std::string>> account_of(count);
  Pending pending;
  pending.bus = bus.get();
  pending.paths = paths;
  pending.count = count;
  pending.attributes.resize(count);
  for (gsize i = 0; i < count; ++i) {
    if (auto known = reading.known.find(paths[i]); known != reading.known.end()) {
      account_of[i] = known->second;
      used.emplace_back(paths[i]);
    } else {
      pending.todo.push_back(i);
    }
  }
  // What the replies say of each path asked for; false when a reply is not of the expected form.
  auto take_accounts = [&](bool learn) {
    for (std::size_t i : pending.todo) {
      auto account = account_in(pending.attributes[i].get());
      if (!account) return false;
      if (learn) learned.emplace(paths[i], *account);
      account_of[i] = std::move(*account);
    }
    return true;
  };
  run_requests(pending, silence, session.path, true);
  bool readable =
      !pending.timed_out && !pending.failed &&
      std::all_of(pending.secrets.begin(), pending.secrets.end(), [](const VariantPtr& v) { return !!v; }) &&
      take_accounts(true);
  if (readable) {
    // A known path that an announcement named since the read began is asked for once more.
    const std::vector<std::string> stale = end_reading.finish();
    if (!stale.empty()) {
      const std::unordered_set<std::string_view> again(stale.begin(), stale.end());
      pending.todo.clear();
      pending.next = 0;
      for (gsize i = 0; i < count; ++i)
        if (again.count(paths[i])) pending.todo.push_back(i);
      run_requests(pending, silence, session.path, false);
      readable = !pending.timed_out && !pending.failed && take_accounts(false);
    }
  }
  close_session(bus.get(), session.path);

  if (pending.timed_out) {
    out.status = Status::Failed;
    out.message = std::move(pending.message);
    return Direct::Failed;
  }
  if (!readable) return Direct::Library;

  std::unordered_map<std::string_view, VariantPtr> secret_of;
  for (const auto& slice : pending.secrets) {
    VariantPtr by_path(g_variant_get_child_value(slice.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, by_path.get());
    const gchar* secret_path = nullptr;
    GVariant* secret_raw = nullptr;
    while (g_variant_iter_next(&iter, "{&o@(oayays)}", &secret_path, &secret_raw))
      secret_of.emplace(secret_path, VariantPtr(secret_raw));
  }
  // A path taken from the directory that the service now answers no value for: it is asked
  // about again next time, and its account is left to a read of its own.
  std::vector<std::string> unanswered;
  for (gsize i = 0; i < count; ++i)
    if (!secret_of.count(paths[i]) && reading.known.count(paths[i])) unanswered.emplace_back(paths[i]);
  if (!unanswered.empty()) directory.drop(unanswered);
  for (gsize i = 0; i < count; ++i) {
    const std::string& account = *account_of[i];
    if (account.empty()) continue;
    if (out.values.count(account) || out.unsettled.count(account)) continue;
    const auto secret = secret_of.find(paths[i]);
    auto text = secret != secret_of.end() ? decode_text(secret->second.get(), session) : std::nullopt;
    if (text) {
      out.values.emplace(account, std::move(*text));
    } else {
      out.unsettled.emplace(account);
    }
  }
  directory.save(bus.get(), silence);
  return Direct::Done;
}

}  // namespace

void forget_items() {
  ItemDirectory::instance().reset();
}

void remember_items_in(std::filesystem::path file) {
  ItemDirectory::instance().keep_in(std::move(file));
}

ServiceContents read_service(std::string_view service, std::chrono::milliseconds budget) {
  if (service.empty() || service.find('\0') != std::string_view::npos)
    return read_service_through_library(service);
  ServiceContents out;
  switch (read_direct(std::string(service), budget, out)) {
    case Direct::Done:
      return out;
    case Direct::Failed:  // the direct path fails only on its time budget
      out.unreachable = true;
      return out;
    case Direct::Library:
      break;
  }
  return read_service_through_library(service);
}

namespace {

// Batch writes over D-Bus. secret_password_store waits for each item's CreateItem in turn (and
// for its own proxies around it); here the CreateItem calls of many items go out together, a
// window of them in flight at a time, each value encrypted in the same session libsecret uses
// and each item labelled and attributed as libsecret labels and attributes it, so both read
// paths find it. Whatever this path does not settle itself (no default collection, a locked
// one, a prompt, a refusal) is written through the library afterwards.
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kSchemaName = "com.morvenly.brevane.Password";
constexpr const char* kWriteFailed = "keychain: the item could not be written";
// Enough in flight to keep the service busy, few enough to stay inside any bus's per-connection
// limits on pending replies.
constexpr std::size_t kWriteWindow = 256;

// The value as the service expects it in a (oayays) secret: AES-128-CBC with PKCS#7 padding under
// the session key and a fresh IV.
GVariant* encode_text(std::string_view value, DhSession& session) {
  unsigned char iv[16];
  if (RAND_bytes(iv, sizeof iv) != 1) return nullptr;
  std::vector<unsigned char> cipher(value.size() + 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, session.key.get().data(), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &tail) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return g_variant_new(
      "(o@ay@ays)", session.path.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, iv, sizeof iv, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, cipher.data(), static_cast<gsize>(n + tail), 1),
      "text/plain");
}

struct WriteBatch {
  GDBusConnection* bus = nullptr;
  std::string collection;
  DhSession* session = nullptr;
  const std::vector<ItemValue>* items = nullptr;
  std::vector<std::size_t> todo;  // indices into items, in sending order
  std::size_t next = 0;           // the next of todo to send
  std::size_t waiting = 0;
  std::vector<Outcome>* out = nullptr;
  std::vector<std::size_t> library;  // left to the library path
  GCancellable* cancel = nullptr;
  GSource* watchdog = nullptr;
  std::chrono::milliseconds stall{};
  bool stalled = false;
  ItemDirectory::Writing writing;
};

Outcome silent_service() {
  GError* late =
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the Secret Service stopped answering");
  Outcome out{Status::Failed, error_text(late, kWriteFailed)};
  g_error_free(late);
  return out;
}

struct WriteCall {
  WriteBatch* batch;
  std::size_t index;
};

void send_next(WriteBatch& b);

void on_created(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WriteCall> call(static_cast<WriteCall*>(data));
  WriteBatch& b = *call->batch;
  GError* raw = nullptr;
  GDBusMessage* answer =
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &raw);
  VariantPtr reply;
  if (answer && !g_dbus_message_to_gerror(answer, &raw)) {
    GVariant* body = g_dbus_message_get_body(answer);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(oo)"))) reply.reset(g_variant_ref(body));
  }
  if (answer) g_object_unref(answer);
  ErrorPtr err(raw);
  --b.waiting;
  // Any answer shows the service alive: the stall budget starts again.
  if (!b.stalled)
    g_source_set_ready_time(
        b.watchdog,
        g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(b.stall).count());
  Outcome& outcome = (*b.out)[call->index];
  if (!reply) {
    if (b.stalled || timed_out(err.get())) {
      outcome = silent_service();
    } else {
      b.library.push_back(call->index);
    }
  } else {
    const gchar* item = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &item, &prompt);
    if (g_strcmp0(prompt, "/") != 0) {
      // The service wants a prompt first (an unlock, say): the library knows how to run one.
      g_dbus_connection_call(b.bus, kBusName, prompt, "org.freedesktop.Secret.Prompt", "Dismiss", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
      b.library.push_back(call->index);
    } else if (g_strcmp0(item, "/") == 0) {
      b.library.push_back(call->index);
    } else {
      outcome = {};
    }
  }
  send_next(b);
}

void send_next(WriteBatch& b) {
  while (!b.stalled && b.waiting < kWriteWindow && b.next < b.todo.size()) {
    const std::size_t index = b.todo[b.next++];
    const ItemValue& it = (*b.items)[index];
    GVariant* secret = encode_text(it.value, *b.session);
    if (!secret) {
      b.library.push_back(index);
      continue;
    }
    const std::string service(it.service), account(it.account);
    const std::string label = service + " " + account;
    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attrs, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attrs, "{ss}", "account", account.c_str());
    g_variant_builder_add(&attrs, "{ss}", "xdg:schema", kSchemaName);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attrs));
    ++b.waiting;
    GDBusMessage* create =
        g_dbus_message_new_method_call(kBusName, b.collection.c_str(), kCollectionInterface, "CreateItem");
    g_dbus_message_set_body(create,
                            g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&props), secret, TRUE));
    // No time-out of its own: the watchdog ends the whole batch once the service goes silent.
    ItemDirectory::instance().send_create(b.bus, b.writing, create, account, b.cancel, on_created,
                                          new WriteCall{&b, index});
    g_object_unref(create);
  }
}

gboolean on_stall(gpointer data) {
  auto& b = *static_cast<WriteBatch*>(data);
  b.stalled = true;
  g_cancellable_cancel(b.cancel);
  return G_SOURCE_REMOVE;
}

// The default collection's own path, when it is there and unlocked; Library otherwise.
Direct writable_collection(GDBusConnection* bus, const Silence& silence, std::string& path,
                           std::string& message) {
  GError* raw = nullptr;
  VariantPtr alias(g_dbus_connection_call_sync(bus, kBusName, kServicePath, kServiceInterface, "ReadAlias",
                                               g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                               G_DBUS_CALL_FLAGS_NONE, silence.ms(), nullptr, &raw));
  ErrorPtr err(raw);
  if (!alias) {
    if (!timed_out(err.get())) return Direct::Library;
    message = error_text(err.get(), kWriteFailed);
    return Direct::Failed;
  }
  const gchar* found = nullptr;
  g_variant_get(alias.get(), "(&o)", &found);
  // No default collection yet: creating one takes a prompt.
  if (g_strcmp0(found, "/") == 0) return Direct::Library;
  path = found;
  raw = nullptr;
  VariantPtr locked(g_dbus_connection_call_sync(
      bus, kBusName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kCollectionInterface, "Locked"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      silence.ms(), nullptr, &raw));
  err.reset(raw);
  if (!locked) {
    if (!timed_out(err.get())) return Direct::Library;
    message = error_text(err.get(), kWriteFailed);
    return Direct::Failed;
  }
  VariantPtr boxed(g_variant_get_child_value(locked.get(), 0));
  VariantPtr flag(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(flag.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(flag.get()))
    return Direct::Library;
  return Direct::Done;
}

// Writes items[todo] directly; what it leaves to the library comes back in `library`.
Direct write_direct(const std::vector<ItemValue>& items, std::vector<std::size_t> todo,
                    std::chrono::milliseconds stall, std::vector<Outcome>& out,
                    std::vector<std::size_t>& library) {
  const Silence silence{stall};
  GError* raw = nullptr;
  GDBusConnection* bus_raw = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!bus_raw) return Direct::Library;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(bus_raw, g_object_unref);
  std::string message;
  auto failed = [&] {
    for (std::size_t i : todo) out[i] = {Status::Failed, message};
    return Direct::Failed;
  };
  std::string collection;
  switch (writable_collection(bus.get(), silence, collection, message)) {
    case Direct::Done:
      break;
    case Direct::Failed:
      return failed();
    case Direct::Library:
      return Direct::Library;
  }
  DhSession session;
  switch (open_session(bus.get(), silence, session, message, kWriteFailed)) {
    case Direct::Done:
      break;
    case Direct::Failed:
      return failed();
    case Direct::Library:
      close_session(bus.get(), session.path);
      return Direct::Library;
  }

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  WriteBatch batch;
  batch.bus = bus.get();
  batch.collection = collection;
  batch.session = &session;
  batch.items = &items;
  batch.todo = std::move(todo);
  batch.out = &out;
  batch.cancel = g_cancellable_new();
  batch.stall = stall;
  batch.watchdog = g_timeout_source_new(static_cast<guint>(std::max<long long>(stall.count(), 1)));
  g_source_set_callback(batch.watchdog, on_stall, &batch, nullptr);
  g_source_attach(batch.watchdog, context);
  ItemDirectory& directory = ItemDirectory::instance();
  batch.writing = directory.begin_writes(bus.get(), silence);
  send_next(batch);
  while (batch.waiting > 0) g_main_context_iteration(context, TRUE);
  directory.end_writes(batch.writing);
  directory.save(bus.get(), silence);
  g_source_destroy(batch.watchdog);
  g_source_unref(batch.watchdog);
  g_object_unref(batch.cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  close_session(bus.get(), session.path);
  if (batch.stalled) {
    // What never went out, or waited for the library, fails with the rest: the library would
    // only wait on the same silent service.
    for (std::size_t k = batch.next; k < batch.todo.size(); ++k) out[batch.todo[k]] = silent_service();
    for (std::size_t i : batch.library) out[i] = silent_service();
    return Direct::Failed;
  }
  library = std::move(batch.library);
  return Direct::Done;
}

}  // namespace

std::vector<Outcome> write_items(const std::vector<ItemValue>& items, std::chrono::milliseconds stall) {
  std::vector<Outcome> out(items.size());
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemValue& it = items[i];
    auto made = Item::make(it.service, it.account);
    if (auto* bad = std::get_if<Outcome>(&made)) {
      out[i] = std::move(*bad);
    } else if (auto refused = refused_value(it.value)) {
      out[i] = std::move(*refused);
    } else {
      out[i] = {Status::Failed, kWriteFailed};
      todo.push_back(i);
    }
  }
  if (todo.empty()) return out;
  std::vector<std::size_t> library;
  switch (write_direct(items, todo, stall, out, library)) {
    case Direct::Done:
      break;
    case Direct::Failed:
      return out;
    case Direct::Library:
      library = std::move(todo);
      break;
  }
  // Library writes in the order the items came, so of two writes to one item the later one stays.
  std::sort(library.begin(), library.end());
  for (std::size_t i : library)
    out[i] = std::get<Item>(Item::make(items[i].service, items[i].account)).write(items[i].value);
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
