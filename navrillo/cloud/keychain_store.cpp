/*
 * Keeps secrets as Secret Service items through libsecret, found by a fixed service attribute and
 * an account string. `get` turns every failure into an absent value, while `set`, `setData` and
 * `remove` hand the error back through `failureFrom`. For snapshots, `referencedSecrets` reads the
 * values that the accounts list refers to and `restoreReferencedSecrets` writes them back. Both
 * take the permitted names from `referencesIn`, so saving and restoring follow the same rule.
 */
#include "cloud/keychain_store.hpp"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include "cloud/accounts.hpp"
#include "cloud/transfer.hpp"

namespace navrillo {

namespace {

// Static because libsecret gets a pointer to it on each call. The entry with the null name ends
// the attribute list.
const SecretSchema* schema() {
  // DONT_MATCH_NAME: items are found by their service and account alone, whatever wrote them.
  static const SecretSchema s = {"com.morvenly.navrillo.Credential",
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
  return &s;
}

// Takes ownership of `error`: the message is copied out before the error is freed, so the caller
// must not touch it afterwards. A null error gives status -1 and no message, which reads as
// "Keychain error -1".
KeychainStore::Failure failureFrom(GError* error) {
  KeychainStore::Failure f;
  f.status = error ? error->code : -1;
  if (error && error->message) f.message = QString::fromUtf8(error->message);
  if (error) g_error_free(error);
  return f;
}

}  // namespace

QString KeychainStore::Failure::localizedDescription() const {
  if (!message.isEmpty()) return message;
  return QStringLiteral("Keychain error ") + QString::number(status);
}

std::optional<QString> KeychainStore::get(const QString& account) {
  const QByteArray service = kService.toUtf8();
  const QByteArray name = account.toUtf8();
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.constData(),
                                                          "account", name.constData(), nullptr);
  if (error) g_error_free(error);
  // A null value without an error means that no item matched; both cases end here as absent.
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  QStringDecoder decoder(QStringDecoder::Utf8);
  // `bytes` belongs to `value`, so the text is decoded into its own string before the unref. The
  // conversion to QString also runs the decoder, which is why `hasError` is read after it.
  QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
  const bool broken = decoder.hasError();
  secret_value_unref(value);
  if (broken) return std::nullopt;
  return text;
}

std::expected<void, KeychainStore::Failure> KeychainStore::set(const QString& value, const QString& account) {
  return setData(value.toUtf8(), account);
}

std::expected<void, KeychainStore::Failure> KeychainStore::setData(const QByteArray& value, const QString& account) {
  const QByteArray service = kService.toUtf8();
  const QByteArray name = account.toUtf8();
  const QByteArray label = QStringLiteral("Navrillo %1").arg(account).toUtf8();
  // Storing under the same attributes replaces the existing item's value in place.
  SecretValue* secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
  GError* error = nullptr;
  // The label is only what a keyring viewer displays; lookups go by the two attributes. The final
  // null ends the variable argument list, here and in the other libsecret calls.
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret,
                                                        nullptr, &error, "service", service.constData(), "account",
                                                        name.constData(), nullptr);
  secret_value_unref(secret);
  if (!ok) return std::unexpected(failureFrom(error));
  return {};
}

std::expected<void, KeychainStore::Failure> KeychainStore::remove(const QString& account) {
  const QByteArray service = kService.toUtf8();
  const QByteArray name = account.toUtf8();
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.constData(), "account", name.constData(),
                             nullptr);
  // The error is checked rather than the return value, which is also false when nothing matched.
  // Removing an account that has no item therefore succeeds.
  if (error) return std::unexpected(failureFrom(error));
  return {};
}

std::optional<QSet<QString>> KeychainStore::referencesIn(const QByteArray& remotesData) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(remotesData, &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QSet<QString> refs;
  for (const QJsonValue& element : doc.array()) {
    // An element that is not an object rejects the whole array, whereas an object with a missing
    // or unparsable "id" is merely skipped. An empty array gives an empty set, not an absent one.
    if (!element.isObject()) return std::nullopt;
    const QJsonValue id = element.toObject().value(QStringLiteral("id"));
    if (!id.isString()) continue;
    const std::optional<QUuid> uuid = parseUuid(id.toString());
    if (!uuid) continue;
    // All three for every account, whatever its kind: the snapshot carries what exists.
    for (const QString& ref : RemoteAccount::referencesOf(*uuid)) refs.insert(ref);
  }
  return refs;
}

// An unreadable file or an unusable list gives an empty map, and a secret that `get` cannot
// deliver is left out, so the caller cannot tell these cases from having no secrets.
QMap<QString, QString> KeychainStore::referencedSecrets(const QString& remotesPath) {
  QMap<QString, QString> out;
  QFile f(remotesPath);
  if (!f.open(QIODevice::ReadOnly)) return out;
  const std::optional<QSet<QString>> refs = referencesIn(f.readAll());
  if (!refs) return out;
  for (const QString& ref : *refs)
    if (std::optional<QString> value = get(ref)) out.insert(ref, *value);
  return out;
}

std::optional<int> KeychainStore::restoreReferencedSecrets(const QMap<QString, QString>& secrets,
                                                           const std::optional<QByteArray>& remotesData) {
  const std::optional<QSet<QString>> allowed = remotesData ? referencesIn(*remotesData) : std::nullopt;
  // Without a usable accounts list no name can be permitted, so only an empty set of secrets
  // passes, as zero failed writes.
  if (!allowed) {
    if (secrets.isEmpty()) return 0;
    return std::nullopt;
  }
  // Every rule is checked before the first write, so a refused set leaves the keychain untouched.
  for (auto it = secrets.begin(); it != secrets.end(); ++it) {
    if (!allowed->contains(it.key())) return std::nullopt;
    // Measured in UTF-8, not in characters: 600,000 letters "ş" take 1,200,000 bytes and are
    // refused, while a value of exactly 1,048,576 bytes passes.
    if (it.value().toUtf8().size() > kMaxRestoredValueBytes) return std::nullopt;
  }
  int failed = 0;
  // A failed write does not stop the loop or undo earlier ones: if one of three fails, the other
  // two stay stored and the result is 1.
  for (auto it = secrets.begin(); it != secrets.end(); ++it)
    if (!set(it.value(), it.key())) ++failed;
  return failed;
}

}  // namespace navrillo
