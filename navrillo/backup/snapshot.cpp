/*
 * Packs four data files, the preferences and the secrets that the remotes refer to into one
 * compact JSON document, and puts such a document back. build() and restore() work on a Context
 * holding the data folder, the settings and the access to secrets; processContext() returns the
 * registered one or makes one from the environment. restore() checks and decodes the whole
 * document first, then writes files, preferences and secrets in that order. The C functions at the
 * end wrap both for callers with plain buffers, who ask for the length before they copy.
 */
#include "backup/snapshot.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>
#include <cmath>
#include <cstring>
#include <memory>

#include "backup/jobs.hpp"
#include "cloud/keychain_store.hpp"
#include "cloud/transfer.hpp"
#include "foundation/data_generation.hpp"
#include "foundation/defaults.hpp"
#include "foundation/user_defaults.hpp"

namespace navrillo {
namespace {

// The lock and the context are function-local statics, so they exist from first use whatever the
// order of static initialization. registered() is to be touched only while this lock is held.
QMutex& contextLock() {
  static QMutex lock;
  return lock;
}
std::optional<ModuleSnapshot::Context>& registered() {
  static std::optional<ModuleSnapshot::Context> context;
  return context;
}

// The five kinds a setting may have: Boolean, integer, number, text, list of texts.
bool carriable(const QJsonValue& v) {
  // A number passes only when it is finite, because JSON has no way to write infinity or NaN.
  if (v.isBool() || v.isDouble() || v.isString())
    return v.isBool() || v.isString() || std::isfinite(v.toDouble());
  // An empty array passes as an empty list; a single item that is not text refuses the whole
  // value.
  if (!v.isArray()) return false;
  for (const QJsonValue& item : v.toArray())
    if (!item.isString()) return false;
  return true;
}

// Standard base64 with padding, nothing else: no white space, no URL alphabet, no missing padding.
std::optional<QByteArray> strictBase64(const QString& text) {
  const QByteArray ascii = text.toLatin1();
  // toLatin1() replaces characters it cannot represent, so converting back and comparing reveals
  // them. Empty text passes and decodes to an empty file.
  if (ascii.size() % 4 != 0 || QString::fromLatin1(ascii) != text) return std::nullopt;
  for (qsizetype i = 0; i < ascii.size(); ++i) {
    const char c = ascii[i];
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // Padding may stand only in the last two places, and a first "=" needs a second after it.
    // "QQ==" passes; "Q=Q=" fails at index 1, which is before 4 - 2, and "QQ=A" fails because
    // index 2 is not followed by "=".
    const bool padding = c == '=' && i >= ascii.size() - 2 && (i == ascii.size() - 1 || ascii[i + 1] == '=');
    if (!alphabet && !padding) return std::nullopt;
  }
  auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// One target file as it was before restore() touched it. When existed is false, bytes means
// nothing and undoing means removing the file.
struct PriorFile {
  QString path;
  bool existed = false;
  QByteArray bytes;
};

// Works for a file whose own write failed too: an old one is written again with its former bytes,
// and removing one that was never created does nothing.
void rollBack(const QList<PriorFile>& handled) {
  for (const PriorFile& f : handled) {
    if (f.existed)
      writeFileAtomically(f.path, f.bytes);
    else
      QFile::remove(f.path);
  }
}

}  // namespace

// The same list decides what build() packs, which names restore() accepts and in what order it
// writes them. A file added here therefore takes part in both directions.
const QStringList& ModuleSnapshot::fileNames() {
  static const QStringList names{QStringLiteral("remotes.json"), QStringLiteral("jobs.json"),
                                 QStringLiteral("folder-notes.json"), QStringLiteral("notes.json")};
  return names;
}

// Passing nullopt withdraws the context, and processContext() then makes a fresh one for each
// call.
void ModuleSnapshot::useContext(std::optional<Context> context) {
  QMutexLocker guard(&contextLock());
  registered() = std::move(context);
}

ModuleSnapshot::Context ModuleSnapshot::processContext() {
  {
    QMutexLocker guard(&contextLock());
    if (registered()) return *registered();
  }
  // Without a running module the settings file is read afresh for every call.
  Context c;
  // settings is a plain pointer into ownedSettings. The shared pointer travels with every copy of
  // the context, so the settings live as long as the last copy.
  c.ownedSettings = std::make_shared<UserDefaults>(UserDefaults::standardPath());
  c.settings = c.ownedSettings.get();
  c.dataFolder = NavrilloStorage::fromEnvironment(Defaults(*c.settings)).directory();
  c.secrets = SnapshotSecrets{
      [](const QString& ref) { return KeychainStore::get(ref); },
      [](const QString& value, const QString& ref) { return KeychainStore::set(value, ref).has_value(); }};
  return c;
}

// Returns nullopt instead of a partial document when a file is over the limit, the settings are
// missing, a preference has a kind that cannot be carried, or secrets are needed without access to
// them.
std::optional<QByteArray> ModuleSnapshot::build(const Context& context) {
  QJsonObject files;
  std::optional<QByteArray> remotes;
  for (const QString& name : fileNames()) {
    const auto bytes = readWholeFile(context.dataFolder + QLatin1Char('/') + name);
    // A file left out here is not named in the document, and restore() leaves files that are not
    // named as they are.
    if (!bytes) continue;
    if (bytes->size() > kMaxFile) return std::nullopt;
    if (name == QLatin1String("remotes.json")) remotes = bytes;
    files.insert(name, QString::fromLatin1(bytes->toBase64()));
  }
  if (!context.settings) return std::nullopt;
  const QJsonObject preferences = Defaults(*context.settings).bundlePreferences();
  for (auto it = preferences.begin(); it != preferences.end(); ++it)
    if (!carriable(it.value())) return std::nullopt;

  QJsonObject secrets;
  const QSet<QString> refs =
      remotes ? KeychainStore::referencesIn(*remotes).value_or(QSet<QString>{}) : QSet<QString>{};
  if (!refs.isEmpty()) {
    // A bundle that quietly lacked the accounts' secrets would restore accounts that cannot sign in.
    if (!context.secrets) return std::nullopt;
    for (const QString& ref : refs)
      if (const auto value = context.secrets->get(ref)) secrets.insert(ref, *value);
  }
  QJsonObject doc{{QStringLiteral("version"), 1},
                  {QStringLiteral("files"), files},
                  {QStringLiteral("preferences"), preferences},
                  {QStringLiteral("secrets"), secrets}};
  return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

// Returns -1 when the document is refused or a file cannot be written, 0 when everything was
// stored, and otherwise the number of secrets that could not be stored. In that last case the
// files and preferences are already in place.
int ModuleSnapshot::restore(const QByteArray& data, const Context& context) {
  // Everything is checked before the first write.
  if (data.isEmpty() || data.size() > kMaxSnapshot) return -1;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return -1;
  const QJsonObject root = doc.object();
  // All four keys have to be there, even if their objects are empty.
  for (const char* key : {"version", "files", "preferences", "secrets"})
    if (!root.contains(QLatin1String(key))) return -1;
  const QJsonValue version = root.value(QStringLiteral("version"));
  // JSON numbers arrive as doubles, so 1 and 1.0 both pass, while 2 or the text "1" is refused.
  if (!version.isDouble() || version.toDouble() != 1.0) return -1;
  const QJsonValue filesValue = root.value(QStringLiteral("files"));
  const QJsonValue prefsValue = root.value(QStringLiteral("preferences"));
  const QJsonValue secretsValue = root.value(QStringLiteral("secrets"));
  if (!filesValue.isObject() || !prefsValue.isObject() || !secretsValue.isObject()) return -1;

  QMap<QString, QByteArray> files;
  const QJsonObject filesObject = filesValue.toObject();
  for (auto it = filesObject.begin(); it != filesObject.end(); ++it) {
    // An unknown name refuses the whole document instead of being skipped, so the paths written
    // below are built only from names in fileNames().
    if (!fileNames().contains(it.key()) || !it.value().isString()) return -1;
    const auto bytes = strictBase64(it.value().toString());
    if (!bytes || bytes->size() > kMaxFile) return -1;
    files.insert(it.key(), *bytes);
  }

  const QJsonObject preferences = prefsValue.toObject();
  for (auto it = preferences.begin(); it != preferences.end(); ++it) {
    if (!carriable(it.value())) return -1;
    if (!it.key().startsWith(QLatin1String("brevane.files.")) ||
        it.key() == QLatin1String("brevane.files.bookmarks"))
      return -1;
  }
  // Tested before any write because the settings are dereferenced only after the files have been
  // replaced.
  if (!context.settings) return -1;

  QMap<QString, QString> secrets;
  const QJsonObject secretsObject = secretsValue.toObject();
  for (auto it = secretsObject.begin(); it != secretsObject.end(); ++it) {
    if (!it.value().isString()) return -1;
    secrets.insert(it.key(), it.value().toString());
  }
  if (!secrets.isEmpty()) {
    // Secrets are accepted only together with the remotes file that refers to them, and each key
    // has to be among its references. The size limit below counts UTF-8 bytes, not characters, so
    // "é" counts as 2.
    if (!context.secrets || !files.contains(QStringLiteral("remotes.json"))) return -1;
    const auto allowed = KeychainStore::referencesIn(files.value(QStringLiteral("remotes.json")));
    if (!allowed) return -1;
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
      if (!allowed->contains(it.key()) || it.value().toUtf8().size() > KeychainStore::kMaxRestoredValueBytes)
        return -1;
  }

  // Restored jobs carry no owner: each needs the owner's grant again before it runs.
  if (files.contains(QStringLiteral("jobs.json"))) {
    const QJsonDocument jobs = QJsonDocument::fromJson(files.value(QStringLiteral("jobs.json")), &error);
    if (error.error != QJsonParseError::NoError || !jobs.isArray()) return -1;
    QJsonArray cleared;
    for (const QJsonValue& v : jobs.array()) {
      if (!v.isObject()) return -1;
      QJsonObject job = v.toObject();
      // insert() replaces an owner that is there and adds the null where the key is missing, so
      // every restored job ends up with both fields empty.
      job.insert(QStringLiteral("ownerId"), QJsonValue::Null);
      job.insert(QStringLiteral("ownerStorePath"), QJsonValue::Null);
      cleared.append(job);
    }
    // QJsonObject keeps its keys sorted, so the compact text has them in sorted order.
    files.insert(QStringLiteral("jobs.json"), QJsonDocument(cleared).toJson(QJsonDocument::Compact));
  }

  QList<PriorFile> handled;
  for (const QString& name : fileNames()) {
    if (!files.contains(name)) continue;
    PriorFile prior;
    prior.path = context.dataFolder + QLatin1Char('/') + name;
    // exists() follows links and is false for one whose target is missing. The second test makes
    // such a link count as existing, so it is not taken for a free name.
    if (QFileInfo::exists(prior.path) || QFileInfo(prior.path).isSymLink()) {
      const auto bytes = readWholeFile(prior.path);
      prior.existed = true;
      if (!bytes) {
        // Nothing was read, so there is nothing of this one to put back.
        rollBack(handled);
        return -1;
      }
      prior.bytes = *bytes;
      const QString keep = prior.path + QStringLiteral(".pre-import.bak");
      // QFile::copy() does not overwrite, so the backup of an earlier restore has to go first.
      QFile::remove(keep);
      // Listed before the copy and the write, so that a failure in either puts this file back
      // along with those before it.
      handled.append(prior);
      if (!QFile::copy(prior.path, keep)) {
        rollBack(handled);
        return -1;
      }
    } else {
      handled.append(prior);
    }
    // writeFileAtomically() reports an error as text, so an empty result means success.
    if (!writeFileAtomically(prior.path, files.value(name)).isEmpty()) {
      rollBack(handled);
      return -1;
    }
  }
  // Announced once, after the last file, so that nobody is told of a half-replaced set; a document
  // without files announces nothing.
  if (!handled.isEmpty()) DataFiles::replaced();

  Defaults(*context.settings).restoreBundlePreferences(preferences);

  int failed = 0;
  // A secret that cannot be stored is counted and the rest are still tried; nothing is rolled back
  // at this stage. context.secrets needs no test because a document with secrets was refused above
  // when it was missing.
  for (auto it = secrets.begin(); it != secrets.end(); ++it)
    if (!context.secrets->set(it.value(), it.key())) ++failed;
  return failed;
}

}  // namespace navrillo

// --- C entry points ---

extern "C" intptr_t bv_nvl_backup_snapshot_len(void) {
  // Builds a complete snapshot just to measure it. The copy call builds its own, so if the data
  // has grown in between, the buffer is too small and that call returns -1.
  const auto snapshot = navrillo::ModuleSnapshot::build(navrillo::ModuleSnapshot::processContext());
  return snapshot ? intptr_t(snapshot->size()) : -1;
}

// Returns the number of bytes written, with no terminating zero. A buffer that is too small gets
// nothing at all, not a shortened document.
extern "C" intptr_t bv_nvl_backup_snapshot_copy(std::uint8_t* buffer, intptr_t capacity) {
  if (!buffer) return -1;
  auto snapshot = navrillo::ModuleSnapshot::build(navrillo::ModuleSnapshot::processContext());
  if (!snapshot || capacity < intptr_t(snapshot->size())) return -1;
  std::memcpy(buffer, snapshot->constData(), size_t(snapshot->size()));
  const intptr_t n = intptr_t(snapshot->size());
  // The snapshot holds secrets in clear: no copy of it stays behind in this module's memory.
  std::memset(snapshot->data(), 0, size_t(snapshot->size()));
  return n;
}

extern "C" std::int32_t bv_nvl_backup_restore(const std::uint8_t* data, intptr_t length) {
  // The length has to be positive before it reaches QByteArray, which takes a negative size to
  // mean text ending in a zero byte.
  if (!data || length <= 0) return -1;
  // This constructor copies the data, so clearing bytes afterwards leaves the caller's buffer
  // unchanged.
  QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(length));
  const int result = navrillo::ModuleSnapshot::restore(bytes, navrillo::ModuleSnapshot::processContext());
  std::memset(bytes.data(), 0, size_t(bytes.size()));
  return result;
}
