/*
 * Reads and writes the module's settings as typed values over a JSON key-value store, and works
 * out where its data files and the user's folders lie. The read helpers turn an absent or mistyped
 * value into a default or into nothing, and the accessors build on them. Settings and files from
 * an older layout are brought over under two separate version numbers kept in the settings: the
 * settings when a Defaults is built, the files when the data folder is asked for. The file owner
 * is process-wide state behind a mutex.
 */
#include "foundation/defaults.hpp"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

namespace navrillo {
namespace {

const QString kPrefix = QStringLiteral("brevane.files.");
const QString kLegacyPrefix = QStringLiteral("explorer.");

template <class E>
std::optional<E> readEnum(const Defaults& d, const QString& name) {
  if (auto text = d.readText(name)) return makeEnum<E>(*text);
  return std::nullopt;
}

// No choice is passed on as Undefined rather than as an empty text; readRanged() likewise takes
// Undefined to mean that nothing is stored.
template <class E>
void writeEnum(const Defaults& d, const QString& name, std::optional<E> v) {
  d.write(name, v ? QJsonValue(rawValue(*v)) : QJsonValue(QJsonValue::Undefined));
}

QJsonArray toArray(const QStringList& list) {
  QJsonArray a;
  for (const QString& s : list) a.append(s);
  return a;
}

// A value outside the range gives the fallback, not the nearest bound: a stored sidebar width of
// 400, with the range 150 to 320, reads as 236. The setters clamp instead, so setSidebarWidth(400)
// stores 320.
double readRanged(const Defaults& d, const QString& name, double lo, double hi, double fallback) {
  const QJsonValue v = d.store().value(Defaults::key(name));
  // Without this test an absent value would read as 0, which a range that includes 0 would accept.
  if (v.isUndefined()) return fallback;
  const double x = d.readDouble(name);
  return (x >= lo && x <= hi) ? x : fallback;
}

// readDouble() gives 0 for an absent or unreadable value, so the one test above zero covers those
// as well as a stored zero or negative number.
double readPositive(const Defaults& d, const QString& name, double fallback) {
  const double x = d.readDouble(name);
  return x > 0 ? x : fallback;
}

}  // namespace

// Migrates at once because the accessors look only under the new prefix.
Defaults::Defaults(UserDefaults& store) : store_(&store) { migrateLegacyPreferences(); }

// The platform's conversions: numbers and texts holding numbers or YES/true count for booleans.
bool Defaults::readBool(const QString& name) const {
  const QJsonValue v = store_->value(key(name));
  if (v.isBool()) return v.toBool();
  if (v.isDouble()) return v.toDouble() != 0;
  if (v.isString()) {
    const QString s = v.toString().trimmed();
    if (s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
        s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
      return true;
    // Takes whole numbers: "2" is true, while "0", "1.5" and "on" all fail or give zero and so
    // read as false.
    return s.toLongLong() != 0;
  }
  return false;
}

// Only a stored boolean false turns such a setting off. Unlike in readBool(), a number 0 or a text
// "no" still reads as true.
bool Defaults::readBoolDefaultTrue(const QString& name) const {
  const QJsonValue v = store_->value(key(name));
  return v.isBool() ? v.toBool() : true;
}

qint64 Defaults::readInteger(const QString& name) const {
  const QJsonValue v = store_->value(key(name));
  if (v.isDouble()) {
    const double d = v.toDouble();
    // NaN is the one value that differs from itself; it has no integer to convert to.
    if (!(d == d)) return 0;
    // Casting a double beyond the range of qint64 is undefined behaviour, so the cut is made at
    // 9.2e18, just short of the maximum of about 9.22e18.
    if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<qint64>(d);
  }
  if (v.isBool()) return v.toBool() ? 1 : 0;
  if (v.isString()) return static_cast<qint64>(v.toString().trimmed().toDouble());
  return 0;
}

// An absent value and a stored 0 look the same here; a caller that must tell them apart has to
// look at the stored value itself, as readRanged() does.
double Defaults::readDouble(const QString& name) const {
  const QJsonValue v = store_->value(key(name));
  if (v.isDouble()) return v.toDouble();
  if (v.isBool()) return v.toBool() ? 1.0 : 0.0;
  if (v.isString()) return v.toString().trimmed().toDouble();
  return 0.0;
}

std::optional<QString> Defaults::readText(const QString& name) const {
  const QJsonValue v = store_->value(key(name));
  if (v.isString()) return v.toString();
  return std::nullopt;
}

std::optional<QStringList> Defaults::readTextArray(const QString& name) const {
  const QJsonValue v = store_->value(key(name));
  if (!v.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& e : v.toArray()) {
    // One element that is not text rejects the whole list, so the caller falls back to its default
    // instead of working with part of a list. An empty array is valid and comes back as an empty
    // list.
    if (!e.isString()) return std::nullopt;
    out.append(e.toString());
  }
  return out;
}

void Defaults::write(const QString& name, const QJsonValue& v) const { store_->setValue(key(name), v); }

bool Defaults::accessWelcomeShown() const { return readBool(QStringLiteral("accessWelcomeShown")); }
void Defaults::setAccessWelcomeShown(bool v) { write(QStringLiteral("accessWelcomeShown"), v); }
double Defaults::fontScale() const { return readPositive(*this, QStringLiteral("fontScale"), 1.0); }
// Limits apply on writing: setFontScale(2.5) stores 1.8.
void Defaults::setFontScale(double v) { write(QStringLiteral("fontScale"), std::clamp(v, 0.8, 1.8)); }
double Defaults::iconScale() const { return readPositive(*this, QStringLiteral("iconScale"), 1.0); }
void Defaults::setIconScale(double v) { write(QStringLiteral("iconScale"), std::clamp(v, 0.8, 2.2)); }
bool Defaults::favoritesCollapsed() const { return readBool(QStringLiteral("favoritesCollapsed")); }
void Defaults::setFavoritesCollapsed(bool v) { write(QStringLiteral("favoritesCollapsed"), v); }
bool Defaults::sidebarCollapsed() const { return readBool(QStringLiteral("sidebarCollapsed")); }
void Defaults::setSidebarCollapsed(bool v) { write(QStringLiteral("sidebarCollapsed"), v); }
std::optional<AppLanguage> Defaults::language() const {
  return readEnum<AppLanguage>(*this, QStringLiteral("language"));
}
void Defaults::setLanguage(std::optional<AppLanguage> v) { writeEnum(*this, QStringLiteral("language"), v); }
std::optional<LayoutDirectionPreference> Defaults::layoutDirection() const {
  return readEnum<LayoutDirectionPreference>(*this, QStringLiteral("layoutDirection"));
}
void Defaults::setLayoutDirection(std::optional<LayoutDirectionPreference> v) {
  writeEnum(*this, QStringLiteral("layoutDirection"), v);
}
std::optional<ThemeMode> Defaults::theme() const { return readEnum<ThemeMode>(*this, QStringLiteral("theme")); }
void Defaults::setTheme(std::optional<ThemeMode> v) { writeEnum(*this, QStringLiteral("theme"), v); }
bool Defaults::showHidden() const { return readBool(QStringLiteral("showHidden")); }
void Defaults::setShowHidden(bool v) { write(QStringLiteral("showHidden"), v); }
bool Defaults::foldersFirst() const { return readBoolDefaultTrue(QStringLiteral("foldersFirst")); }
void Defaults::setFoldersFirst(bool v) { write(QStringLiteral("foldersFirst"), v); }
bool Defaults::dualPane() const { return readBool(QStringLiteral("dualPane")); }
void Defaults::setDualPane(bool v) { write(QStringLiteral("dualPane"), v); }
std::optional<QString> Defaults::viewMode() const { return readText(QStringLiteral("viewMode")); }
void Defaults::setViewMode(std::optional<QString> v) {
  write(QStringLiteral("viewMode"), v ? QJsonValue(*v) : QJsonValue(QJsonValue::Undefined));
}
std::optional<QString> Defaults::sortKey() const { return readText(QStringLiteral("sortKey")); }
void Defaults::setSortKey(std::optional<QString> v) {
  write(QStringLiteral("sortKey"), v ? QJsonValue(*v) : QJsonValue(QJsonValue::Undefined));
}
bool Defaults::sortAscending() const { return readBoolDefaultTrue(QStringLiteral("sortAscending")); }
void Defaults::setSortAscending(bool v) { write(QStringLiteral("sortAscending"), v); }
double Defaults::refreshInterval() const { return readPositive(*this, QStringLiteral("refreshInterval"), 2.0); }
void Defaults::setRefreshInterval(double v) { write(QStringLiteral("refreshInterval"), v); }
// The stored key is "processNetwork", not the accessor's name; changing it would lose the saved
// choice.
bool Defaults::processNetworkSampling() const { return readBoolDefaultTrue(QStringLiteral("processNetwork")); }
void Defaults::setProcessNetworkSampling(bool v) { write(QStringLiteral("processNetwork"), v); }
bool Defaults::glassEnabled() const { return readBoolDefaultTrue(QStringLiteral("glassEnabled")); }
void Defaults::setGlassEnabled(bool v) { write(QStringLiteral("glassEnabled"), v); }
QStringList Defaults::pinnedPaths() const {
  return readTextArray(QStringLiteral("pinnedPaths")).value_or(QStringList{});
}
void Defaults::setPinnedPaths(const QStringList& v) { write(QStringLiteral("pinnedPaths"), toArray(v)); }
bool Defaults::peekNavigation() const { return readBoolDefaultTrue(QStringLiteral("peekNavigation")); }
void Defaults::setPeekNavigation(bool v) { write(QStringLiteral("peekNavigation"), v); }
std::optional<AccentTheme> Defaults::accentTheme() const {
  return readEnum<AccentTheme>(*this, QStringLiteral("accentTheme"));
}
void Defaults::setAccentTheme(std::optional<AccentTheme> v) { writeEnum(*this, QStringLiteral("accentTheme"), v); }
// A stored empty list stays empty, so hiding every column lasts; the two default columns appear
// when the list is absent or malformed.
QStringList Defaults::visibleColumns() const {
  return readTextArray(QStringLiteral("visibleColumns"))
      .value_or(QStringList{QStringLiteral("size"), QStringLiteral("modified")});
}
void Defaults::setVisibleColumns(const QStringList& v) { write(QStringLiteral("visibleColumns"), toArray(v)); }

// A stored list wins even when it is empty. Without one, the single folder under "leftPath"
// becomes a list of one tab; the right side works the same way.
QStringList Defaults::leftTabPaths() const {
  if (auto list = readTextArray(QStringLiteral("leftTabPaths"))) return *list;
  if (auto legacy = readText(QStringLiteral("leftPath"))) return {*legacy};
  return {};
}
void Defaults::setLeftTabPaths(const QStringList& v) { write(QStringLiteral("leftTabPaths"), toArray(v)); }
QStringList Defaults::rightTabPaths() const {
  if (auto list = readTextArray(QStringLiteral("rightTabPaths"))) return *list;
  if (auto legacy = readText(QStringLiteral("rightPath"))) return {*legacy};
  return {};
}
void Defaults::setRightTabPaths(const QStringList& v) { write(QStringLiteral("rightTabPaths"), toArray(v)); }
qint64 Defaults::leftTabIndex() const { return readInteger(QStringLiteral("leftTabIndex")); }
// JSON numbers read back as doubles, which hold whole numbers exactly up to 2^53, so a tab index
// survives the round trip through readInteger().
void Defaults::setLeftTabIndex(qint64 v) { write(QStringLiteral("leftTabIndex"), static_cast<double>(v)); }
qint64 Defaults::rightTabIndex() const { return readInteger(QStringLiteral("rightTabIndex")); }
void Defaults::setRightTabIndex(qint64 v) { write(QStringLiteral("rightTabIndex"), static_cast<double>(v)); }
bool Defaults::toolPanelCollapsed() const { return readBool(QStringLiteral("toolPanelCollapsed")); }
void Defaults::setToolPanelCollapsed(bool v) { write(QStringLiteral("toolPanelCollapsed"), v); }
bool Defaults::systemGroupOpen() const { return readBool(QStringLiteral("systemGroupOpen")); }
void Defaults::setSystemGroupOpen(bool v) { write(QStringLiteral("systemGroupOpen"), v); }
double Defaults::sidebarWidth() const { return readRanged(*this, QStringLiteral("sidebarWidth"), 150, 320, 236); }
void Defaults::setSidebarWidth(double v) { write(QStringLiteral("sidebarWidth"), std::clamp(v, 150.0, 320.0)); }
// The one enum setting with its default chosen here; the others return nothing and leave the
// default to the caller.
SidebarEdge Defaults::sidebarEdge() const {
  return readEnum<SidebarEdge>(*this, QStringLiteral("sidebarEdge")).value_or(SidebarEdge::leading);
}
void Defaults::setSidebarEdge(SidebarEdge v) { write(QStringLiteral("sidebarEdge"), rawValue(v)); }
bool Defaults::showPreview() const { return readBool(QStringLiteral("showPreview")); }
void Defaults::setShowPreview(bool v) { write(QStringLiteral("showPreview"), v); }
double Defaults::previewWidth() const { return readRanged(*this, QStringLiteral("previewWidth"), 220, 720, 320); }
void Defaults::setPreviewWidth(double v) { write(QStringLiteral("previewWidth"), std::clamp(v, 220.0, 720.0)); }
double Defaults::previewHeight() const {
  return readRanged(*this, QStringLiteral("previewHeight"), 160, 520, 260);
}
void Defaults::setPreviewHeight(double v) { write(QStringLiteral("previewHeight"), std::clamp(v, 160.0, 520.0)); }

void Defaults::migrateLegacyPreferences() const {
  // Once the version is stored a call costs a single lookup, so the constructor and
  // bundlePreferences() can both call this freely.
  if (readInteger(QStringLiteral("preferencesMigrationVersion")) > 0) return;
  const QJsonObject all = store_->snapshot();
  QJsonObject moved;
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (!it.key().startsWith(kLegacyPrefix)) continue;
    // "explorer.showHidden" becomes "brevane.files.showHidden".
    const QString newKey = kPrefix + it.key().mid(kLegacyPrefix.size());
    // A value already under the new key is newer than the old one and must not be overwritten.
    if (all.contains(newKey)) continue;
    moved.insert(newKey, it.value());
  }
  // The version goes into the same setValues() call as the copied entries, so it is never handed
  // over without them. Nothing here removes the old entries.
  moved.insert(key(QStringLiteral("preferencesMigrationVersion")), 1);
  store_->setValues(moved);
}

QJsonObject Defaults::bundlePreferences() const {
  migrateLegacyPreferences();
  const QJsonObject all = store_->snapshot();
  QJsonObject out;
  for (auto it = all.begin(); it != all.end(); ++it) {
    const QString& k = it.key();
    if (!k.startsWith(kPrefix)) continue;
    // restoreBundlePreferences() refuses a bundle that holds bookmarks, so including them here
    // would make the export impossible to restore. The folder scan and its date are left out too.
    if (k == key(QStringLiteral("bookmarks")) || k == key(QStringLiteral("folderScan")) ||
        k == key(QStringLiteral("folderScanDate")))
      continue;
    out.insert(k, it.value());
  }
  return out;
}

bool Defaults::restoreBundlePreferences(const QJsonObject& entries) const {
  // All keys are checked before anything is written: one key outside the prefix, or the bookmarks,
  // rejects the whole bundle and leaves the settings as they were. An empty bundle succeeds
  // without a write.
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (!it.key().startsWith(kPrefix) || it.key() == key(QStringLiteral("bookmarks"))) return false;
  if (!entries.isEmpty()) store_->setValues(entries);
  return true;
}

// --- data folder ---

NavrilloStorage::NavrilloStorage(Defaults defaults, QString supportFolder, QString hostFolder)
    : defaults_(defaults), support_(std::move(supportFolder)), host_(std::move(hostFolder)) {}

NavrilloStorage NavrilloStorage::fromEnvironment(Defaults defaults) {
  QString support = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks. With the
  // home folder at /home/u and the variable unset, this gives /home/u/.local/share.
  if (support.isEmpty() || !QDir::isAbsolutePath(support)) support = QDir::homePath() + QStringLiteral("/.local/share");
  QString host = qEnvironmentVariable("BREVANE_DATA_DIR");
  if (host.isEmpty()) host = support + QStringLiteral("/com.morvenly.brevane");
  return NavrilloStorage(defaults, support, host);
}

// Tries the migration before handing out the path, so a caller that opens one of the moved files
// finds the older content in place. file() gets this by going through here.
QString NavrilloStorage::directory() const {
  migrateFiles();
  return host_ + QStringLiteral("/Navrillo");
}

QString NavrilloStorage::file(const QString& name) const { return directory() + QLatin1Char('/') + name; }

// Lies beside the Navrillo folder, not in it, so asking for it starts no migration.
QString NavrilloStorage::brevaneStoreURL() const { return host_ + QStringLiteral("/brevane-store.json"); }

// Copies the older data files into the host's folder and leaves the originals where they are. Any
// failure returns before the version is written, so the next call tries again; files copied by
// then are passed over because their destination exists.
void NavrilloStorage::migrateFiles() const {
  if (defaults_.readInteger(QStringLiteral("migrationVersion")) > 0) return;
  const QString dir = host_ + QStringLiteral("/Navrillo");
  if (!QDir().mkpath(dir)) return;
  for (const char* name : {"remotes.json", "jobs.json", "folder-notes.json", "notes.json"}) {
    const QString dest = dir + QLatin1Char('/') + QLatin1String(name);
    const QString source = support_ + QStringLiteral("/Navrillo/") + QLatin1String(name);
    // An existing destination is kept, since it may hold newer data, and a missing source is not a
    // failure.
    if (QFileInfo::exists(dest) || !QFileInfo::exists(source)) continue;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = in.readAll();
    // readAll() returns the bytes it got even when reading broke off, so without this check a
    // truncated file could be stored as if it were whole.
    if (in.error() != QFileDevice::NoError) return;
    if (!writeFileAtomically(dest, bytes).isEmpty()) return;
  }
  // Reached once each of the four files has been copied or needed no copy.
  defaults_.write(QStringLiteral("migrationVersion"), 1);
}

// --- owner ---

namespace {
QMutex ownerMutex;
std::optional<QString> ownerIdValue;
std::optional<QString> storePathValue;
}  // namespace

std::optional<QString> NativeFileOwner::ownerId() {
  QMutexLocker lock(&ownerMutex);
  return ownerIdValue;
}

std::optional<QString> NativeFileOwner::storePath() {
  QMutexLocker lock(&ownerMutex);
  return storePathValue;
}

// The two values are set together or not at all: if either is absent or empty, both are cleared,
// so an owner never stands without its store path.
void NativeFileOwner::set(std::optional<QString> ownerId, std::optional<QString> storePath) {
  QMutexLocker lock(&ownerMutex);
  if (ownerId && !ownerId->isEmpty() && storePath && !storePath->isEmpty()) {
    ownerIdValue = std::move(ownerId);
    storePathValue = std::move(storePath);
  } else {
    ownerIdValue.reset();
    storePathValue.reset();
  }
}

// --- capabilities and user folders ---

bool Capabilities::detectSandbox(bool hasContainerVariable, const QString& platformHome) {
  // Either sign is enough: the variable macOS sets for a sandboxed process, or a home folder
  // inside its container tree.
  return hasContainerVariable || platformHome.contains(QLatin1String("/Library/Containers/"));
}

bool Capabilities::isSandboxed() {
  // Decided at the first call and kept, so a later change of the environment has no effect.
  static const bool value =
      detectSandbox(qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"), QDir::homePath());
  return value;
}

// Asks the account database first, because QDir::homePath() follows HOME, which may point
// elsewhere, such as into a container. HOME counts only when the database names no folder.
QString UserPaths::home() {
  static const QString value = [] {
    QString h;
    // getpwuid() returns a pointer to storage that a later call may overwrite, so the path is
    // copied into the string at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
      h = QFile::decodeName(pw->pw_dir);
    if (h.isEmpty()) h = QDir::homePath();
    h = QDir::cleanPath(h);
    return h;
  }();
  return value;
}

namespace {
QString userFolder(QStandardPaths::StandardLocation where, const char* fallback) {
  QString p = QStandardPaths::writableLocation(where);
  if (p.isEmpty()) p = UserPaths::home() + QLatin1Char('/') + QLatin1String(fallback);
  return QDir::cleanPath(p);
}
}  // namespace

QString UserPaths::desktop() { return userFolder(QStandardPaths::DesktopLocation, "Desktop"); }
QString UserPaths::documents() { return userFolder(QStandardPaths::DocumentsLocation, "Documents"); }
QString UserPaths::downloads() { return userFolder(QStandardPaths::DownloadLocation, "Downloads"); }

QString UserPaths::trash() {
  // The same rule as in NavrilloStorage::fromEnvironment(), with the fallback built on home() from
  // the account database.
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = home() + QStringLiteral("/.local/share");
  // Cleaning removes a doubled slash: XDG_DATA_HOME set to "/data/" gives "/data/Trash".
  return QDir::cleanPath(data + QStringLiteral("/Trash"));
}

QString UserPaths::abbreviated(const QString& path) { return abbreviated(path, home()); }

// The path is cleaned here but `home` is compared as given, so it must be passed clean and without
// a trailing slash, as home() returns it.
QString UserPaths::abbreviated(const QString& path, const QString& home) {
  const QString p = QDir::cleanPath(path);
  if (p == home) return QStringLiteral("~");
  // The slash keeps a neighbour with a longer name apart: with home at /home/u, /home/u/Docs
  // becomes ~/Docs while /home/u2/Docs stays whole.
  if (p.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + p.mid(home.size());
  return p;
}

}  // namespace navrillo
