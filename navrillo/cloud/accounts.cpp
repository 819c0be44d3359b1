/*
 * Turns the JSON array of remote accounts into records and back, and keeps the decoded list in a
 * store that follows the file on disk. Readers go through accounts(), which compares the data
 * generation noted at the last load with the current one and loads again when they differ. Secret
 * keys and tokens are not part of the records: isConfigured() and the client makers look them up
 * in the keychain under references derived from the account's id. Mount lists take a separate
 * path, guarded by a ticket, so that a late detection cannot overwrite a newer one.
 */
#include "cloud/accounts.hpp"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cloud/keychain_store.hpp"
#include "cloud/transfer.hpp"
#include "foundation/activity.hpp"
#include "foundation/data_generation.hpp"
#include "foundation/defaults.hpp"
#include "foundation/localization.hpp"

namespace navrillo {

namespace {

// One table serves both directions, so the written and the accepted spellings cannot drift apart.
// A kind without a row here would be written as an empty string and refused when read back.
constexpr std::pair<RemoteKind, const char*> kKinds[] = {
    {RemoteKind::s3, "s3"},
    {RemoteKind::r2, "r2"},
    {RemoteKind::s3compatible, "s3compatible"},
    {RemoteKind::googleDrive, "googleDrive"},
};

// A missing key and a value of another type, null included, give different messages. An empty
// string passes.
std::expected<QString, QString> requiredText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined())
    return std::unexpected(QStringLiteral("No value associated with key \"%1\".").arg(key));
  if (!v.isString()) return std::unexpected(QStringLiteral("Expected a string for \"%1\".").arg(key));
  return v.toString();
}

// Stops at the first field that fails and returns its message; keys that are not asked for are
// ignored.
std::expected<RemoteAccount, QString> decodeAccount(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(QStringLiteral("Expected an object."));
  const QJsonObject o = value.toObject();
  RemoteAccount a;
  const auto id = requiredText(o, "id");
  if (!id) return std::unexpected(id.error());
  const std::optional<QUuid> uuid = parseUuid(*id);
  if (!uuid) return std::unexpected(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
  a.id = *uuid;
  const auto kind = requiredText(o, "kind");
  if (!kind) return std::unexpected(kind.error());
  const std::optional<RemoteKind> k = makeRemoteKind(*kind);
  if (!k)
    return std::unexpected(
        QStringLiteral("Cannot initialize RemoteKind from invalid String value %1").arg(*kind));
  a.kind = *k;
  // The pointers lead into `a`, so one loop fills eight fields. Each key must be present whatever
  // the kind: an S3 account still needs "clientId", if only as "".
  const std::pair<const char*, QString*> texts[] = {
      {"name", &a.name},         {"endpoint", &a.endpoint},       {"region", &a.region},
      {"bucket", &a.bucket},     {"accessKey", &a.accessKey},     {"prefix", &a.prefix},
      {"clientId", &a.clientId}, {"driveFolder", &a.driveFolder},
  };
  for (const auto& [key, field] : texts) {
    const auto v = requiredText(o, key);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  // A missing value is undefined and so not a Boolean: it is refused like 0 or "true", not read as
  // false.
  const QJsonValue pathStyle = o.value(QStringLiteral("usePathStyle"));
  if (!pathStyle.isBool()) return std::unexpected(QStringLiteral("Expected a Boolean for \"usePathStyle\"."));
  a.usePathStyle = pathStyle.toBool();
  // The one optional member: missing or null leaves it absent, while a number, say, refuses the
  // record.
  const QJsonValue email = o.value(QStringLiteral("connectedEmail"));
  if (email.isString())
    a.connectedEmail = email.toString();
  else if (!email.isUndefined() && !email.isNull())
    return std::unexpected(QStringLiteral("Expected a string for \"connectedEmail\"."));
  return a;
}

}  // namespace

// Gives a null string for a kind that has no row in the table.
QString rawValue(RemoteKind kind) {
  for (const auto& [k, raw] : kKinds)
    if (k == kind) return QString::fromLatin1(raw);
  return {};
}

// The match is exact and case-sensitive: "s3" is found, "S3" is not.
std::optional<RemoteKind> makeRemoteKind(const QString& raw) {
  for (const auto& [k, name] : kKinds)
    if (raw == QLatin1String(name)) return k;
  return std::nullopt;
}

// This and the next two accessors pick by position, so they depend on the order in which
// referencesOf() lists the references.
QString RemoteAccount::secretKeyRef() const {
  return referencesOf(id)[0];
}
QString RemoteAccount::clientSecretRef() const {
  return referencesOf(id)[1];
}
QString RemoteAccount::refreshTokenRef() const {
  return referencesOf(id)[2];
}

// Stored keychain items are found again only through these spellings; changing one would leave
// existing secrets unreachable.
QList<QString> RemoteAccount::referencesOf(const QUuid& id) {
  const QString base = QStringLiteral("remote.") + uuidText(id);
  return {base + QStringLiteral(".secret"), base + QStringLiteral(".clientSecret"),
          base + QStringLiteral(".refresh")};
}

// The field tests come first, so the keychain is asked only for an account whose fields are filled
// in.
bool RemoteAccount::isConfigured() const {
  if (kind == RemoteKind::googleDrive)
    return !clientId.isEmpty() && KeychainStore::get(refreshTokenRef()).has_value();
  // Only emptiness is checked here; an endpoint that does not parse is refused when the client is made.
  return !endpoint.isEmpty() && !bucket.isEmpty() && !accessKey.isEmpty() &&
         KeychainStore::get(secretKeyRef()).has_value();
}

// An array without elements gives an empty list, not an error. The error text is the parser's or
// that of the first bad record.
std::expected<QList<RemoteAccount>, QString> decodeRemoteAccounts(const QByteArray& bytes) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  if (parse.error != QJsonParseError::NoError) return std::unexpected(parse.errorString());
  if (!doc.isArray()) return std::unexpected(QStringLiteral("Expected an array."));
  QList<RemoteAccount> out;
  for (const QJsonValue& v : doc.array()) {
    auto account = decodeAccount(v);
    if (!account) return std::unexpected(account.error());
    out.append(std::move(*account));
  }
  return out;
}

QByteArray encodeRemoteAccounts(const QList<RemoteAccount>& accounts) {
  // Members in the order of the record's fields (QJsonObject would sort them by name).
  auto value = [](const QJsonValue& v) {
    // QJsonDocument writes only arrays and objects, so a single value is wrapped in an array and
    // the brackets are cut off: ["auto"] has 8 bytes, and mid(1, 6) leaves "auto" with its quotes
    // and escapes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
  };
  QByteArray out = "[";
  for (const RemoteAccount& a : accounts) {
    // More than the opening bracket means that a record precedes this one; the members below get
    // their commas the same way.
    if (out.size() > 1) out += ',';
    QList<std::pair<const char*, QJsonValue>> members = {
        {"id", uuidText(a.id)},     {"kind", rawValue(a.kind)},
        {"name", a.name},           {"endpoint", a.endpoint},
        {"region", a.region},       {"bucket", a.bucket},
        {"accessKey", a.accessKey}, {"usePathStyle", a.usePathStyle},
        {"prefix", a.prefix},       {"clientId", a.clientId},
    };
    // Left out when absent, not written as null; decodeAccount() reads a missing key back as
    // absent.
    if (a.connectedEmail) members.append({"connectedEmail", *a.connectedEmail});
    members.append({"driveFolder", a.driveFolder});
    QByteArray object = "{";
    for (const auto& [key, v] : members) {
      if (object.size() > 1) object += ',';
      // Keys go in unescaped because they are the plain literals above; values have been through
      // the JSON writer.
      object += '"' + QByteArray(key) + "\":" + value(v);
    }
    out += object + '}';
  }
  return out + ']';
}

// load() uses the path and the activity pointer, so both are set before it runs. It emits nothing
// itself, and no receiver could be connected yet.
CloudAccountStore::CloudAccountStore(QString fileURL, MountDetection detect, ActivityCenter* activity,
                                     QObject* parent, bool detectNow)
    : QObject(parent), activity_(activity), fileURL_(std::move(fileURL)), detect_(std::move(detect)) {
  load();
  // Tests the member, since the parameter has been moved from. An empty function leaves the list
  // of mounts empty.
  if (detect_ && detectNow) mounts_ = detect_();
}

// Starts from an empty list, so a failed read never leaves the earlier accounts standing.
// Announcing the change is the caller's part.
void CloudAccountStore::load() {
  // Taken before the read: a restore that lands during it is seen by the next look.
  generation_ = DataFiles::generation();
  accounts_.clear();
  unreadable_ = false;
  QFile f(fileURL_);
  // A file that does not exist yet ends here, with no accounts and no report.
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = f.readAll();
  f.close();
  auto decoded = decodeRemoteAccounts(bytes);
  if (decoded) {
    accounts_ = std::move(*decoded);
    return;
  }
  // The bad file stays in place for the user to repair; the copy beside it is the latest bad one.
  unreadable_ = true;
  const QString backup = fileURL_ + QStringLiteral(".bak");
  // QFile::copy() does not overwrite, so an older copy has to go first or the new one would not be
  // made.
  QFile::remove(backup);
  QFile::copy(fileURL_, backup);
  // The pointer is empty when no center was given or when it has been destroyed since.
  if (ActivityCenter* activity = activity_.data()) {
    const QString title = LocalizedStrings::shared().t(QStringLiteral("common.error")) +
                          QStringLiteral(": ") + QFileInfo(fileURL_).fileName();
    activity->finish(
        activity->begin(Activity::Kind::scan, title, UserPaths::abbreviated(backup), std::nullopt));
  }
}

// Takes a ticket like any other refresh, so a detection still running elsewhere is superseded by
// this one.
void CloudAccountStore::refreshMounts() {
  const quint64 ticket = beginMountRefresh();
  applyMounts(ticket, detect_ ? detect_() : QList<CloudMount>{});
}

bool CloudAccountStore::applyMounts(quint64 ticket, QList<CloudMount> fresh) {
  // With tickets 1 and 2 handed out, the result for 1 is dropped whether it arrives before or
  // after that for 2.
  if (ticket != mountRefresh_) return false;
  mounts_ = std::move(fresh);
  Q_EMIT mountsChanged();
  return true;
}

// load() notes the new generation before the signal goes out, so a receiver that calls accounts()
// does not start another reload for the same restore.
bool CloudAccountStore::reloadIfReplaced() {
  if (DataFiles::generation() == generation_) return false;
  load();
  Q_EMIT accountsChanged();
  return true;
}

// May emit accountsChanged before it returns. The reference is to the store's own list, whose
// contents a later reload replaces, so copy what must outlast that.
const QList<RemoteAccount>& CloudAccountStore::accounts() {
  reloadIfReplaced();
  return accounts_;
}

QList<RemoteAccount> CloudAccountStore::usableAccounts() {
  QList<RemoteAccount> out;
  for (const RemoteAccount& a : accounts())
    if (a.isConfigured()) out.append(a);
  return out;
}

// A wrong kind, a missing secret and a bad endpoint all come back as an absent client, without a
// reason.
std::optional<S3Client> CloudAccountStore::s3Client(const RemoteAccount& account) const {
  if (!isS3Family(account.kind)) return std::nullopt;
  const std::optional<QString> secret = KeychainStore::get(account.secretKeyRef());
  if (!secret) return std::nullopt;
  const QUrl endpoint(account.endpoint, QUrl::StrictMode);
  // Text such as "storage.local" parses as a valid URL that is only a path, so scheme and host are
  // checked on their own.
  if (!endpoint.isValid() || endpoint.scheme().isEmpty() || endpoint.host().isEmpty()) return std::nullopt;
  return S3Client(s3Configuration(account, endpoint, *secret, clientSettings_.s3TimeoutMs,
                                  clientSettings_.extraCaCertificates));
}

// Does not check the endpoint; s3Client() does that before calling. An r2 account with
// usePathStyle false still gets path style, while an s3 account keeps its own setting.
S3Client::Configuration CloudAccountStore::s3Configuration(const RemoteAccount& account, const QUrl& endpoint,
                                                           const QString& secret, int timeoutMs,
                                                           const QList<QSslCertificate>& extraCa) {
  S3Client::Configuration c;
  c.endpoint = endpoint;
  c.region = account.region.isEmpty() ? QStringLiteral("auto") : account.region;
  c.bucket = account.bucket;
  c.accessKey = account.accessKey;
  c.secretKey = secret;
  // Only Amazon's own buckets may be addressed as a host name; every other store gets path style.
  c.usePathStyle = account.kind != RemoteKind::s3 || account.usePathStyle;
  c.timeoutMs = timeoutMs;
  c.extraCaCertificates = extraCa;
  return c;
}

std::optional<GoogleDriveClient> CloudAccountStore::driveClient(const RemoteAccount& account) const {
  if (account.kind != RemoteKind::googleDrive) return std::nullopt;
  const std::optional<QString> clientSecret = KeychainStore::get(account.clientSecretRef());
  if (!clientSecret) return std::nullopt;
  // The refresh token is passed on as an optional: unlike the client secret, its absence does not
  // prevent a client.
  GoogleDriveClient::Configuration c{account.clientId, *clientSecret,
                                     KeychainStore::get(account.refreshTokenRef())};
  return GoogleDriveClient(std::move(c), clientSettings_.google);
}

// Returns a copy, which stays valid when the list is reloaded. With a repeated id the first in
// file order wins.
std::optional<RemoteAccount> CloudAccountStore::account(const QUuid& id) {
  for (const RemoteAccount& a : accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

}  // namespace navrillo
