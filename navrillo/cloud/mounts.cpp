/*
 * Builds the list of cloud folders by going through three sources in a fixed order: the mount
 * table, the GVFS directory, then well-known folder names under the home folder. Candidates from
 * these steps go through one shared filter that keeps the first entry found for a resolved path,
 * so the order decides which name, provider and account survive. Paths to look at arrive in a
 * Roots value, which the overload without arguments fills from the environment. Display data for a
 * provider comes from one constant table, while separate name tables turn service names, rclone
 * types and folder names into providers.
 */
#include "cloud/mounts.hpp"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "foundation/defaults.hpp"

namespace navrillo {

namespace {

struct ProviderRow {
  CloudProvider provider;
  const char* raw;
  const char* title;
  const char* symbol;
  quint32 tint;
};

// The row for other must stay last, because row() falls back to the last entry. The row order is
// also the order allCloudProviders() returns, and the raw strings are matched exactly, case
// included, by makeCloudProvider().
constexpr ProviderRow kProviders[] = {
    {CloudProvider::iCloud, "iCloud", "iCloud Drive", "icloud", 0x3B9CFF},
    {CloudProvider::googleDrive, "googleDrive", "Google Drive", "triangle", 0x1FA463},
    {CloudProvider::oneDrive, "oneDrive", "OneDrive", "cloud", 0x0F6CBD},
    {CloudProvider::dropbox, "dropbox", "Dropbox", "shippingbox", 0x0061FF},
    {CloudProvider::box, "box", "Box", "cube.box", 0x0061D5},
    {CloudProvider::pCloud, "pCloud", "pCloud", "cloud.fill", 0x00A3E0},
    {CloudProvider::mega, "mega", "MEGA", "m.circle", 0xD9272E},
    {CloudProvider::protonDrive, "protonDrive", "Proton Drive", "lock.icloud", 0x6D4AFF},
    {CloudProvider::yandex, "yandex", "Yandex Disk", "y.circle", 0xFC3F1D},
    {CloudProvider::other, "other", "Cloud", "cloud", 0x8E8E93},
};

const ProviderRow& row(CloudProvider p) {
  for (const ProviderRow& r : kProviders)
    if (r.provider == p) return r;
  return kProviders[std::size(kProviders) - 1];
}

// Service names as cloud clients and rclone's remote types spell them.
CloudProvider providerFromService(const QString& lower) {
  // Keys are lower case and compared whole, so callers must lower-case their text first; a partial
  // name such as "drop" ends as other.
  static const QList<std::pair<QString, CloudProvider>> table = {
      {QStringLiteral("googledrive"), CloudProvider::googleDrive},
      {QStringLiteral("onedrive"), CloudProvider::oneDrive},
      {QStringLiteral("dropbox"), CloudProvider::dropbox},
      {QStringLiteral("box"), CloudProvider::box},
      {QStringLiteral("pcloud"), CloudProvider::pCloud},
      {QStringLiteral("mega"), CloudProvider::mega},
      {QStringLiteral("protondrive"), CloudProvider::protonDrive},
      {QStringLiteral("yandexdisk"), CloudProvider::yandex},
      {QStringLiteral("yandex"), CloudProvider::yandex},
  };
  for (const auto& [name, provider] : table)
    if (name == lower) return provider;
  return CloudProvider::other;
}

CloudProvider providerFromRcloneType(const QString& type) {
  // rclone calls its Google Drive backend just "drive", which the service table does not hold; the
  // remaining types go through that table.
  if (type == QLatin1String("drive")) return CloudProvider::googleDrive;
  return providerFromService(type);
}

// mountinfo escapes blanks, tabs, newlines and backslashes as three octal digits.
QString unescapeMountField(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // The bound asks for three more bytes after the backslash. In "My\040Drive" the digits 040 are
    // octal for 32, a blank, and the index then skips them, giving "My Drive".
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int v = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out.append(char(v));
        i += 3;
        continue;
      }
    }
    // A backslash without three octal digits behind it is kept as it stands.
    out.append(field[i]);
  }
  // Decoding waits until the bytes are complete, since an escape yields a single byte and a
  // character of the path may span several.
  return QFile::decodeName(out);
}

struct FuseMount {
  QString path;
  QString type;    // after "fuse."
  QString source;  // e.g. "work:" for rclone
};

QList<FuseMount> fuseMounts(const QString& mountInfo) {
  QList<FuseMount> out;
  QFile f(mountInfo);
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // A varying number of optional fields precedes the lone "-", so the type and source are
    // located from it. In "36 35 0:50 / /home/a/gd rw shared:1 - fuse.rclone work: rw" the dash is
    // field 7, the type field 8 and the source field 9, while the mount point is field 4.
    const qsizetype dash = fields.indexOf(QByteArray("-"));
    // Guards the fixed indexes below: field 4 must lie before the dash and two fields must follow
    // it. The empty piece after the final newline is dropped here too.
    if (dash < 5 || dash + 2 >= fields.size()) continue;
    const QByteArray type = fields[dash + 1];
    if (!type.startsWith("fuse.")) continue;
    out.append({unescapeMountField(fields[4]), QString::fromUtf8(type.mid(5)), unescapeMountField(fields[dash + 2])});
  }
  return out;
}

// rclone.conf: "[name]" sections with a "type = drive" line each.
QHash<QString, QString> rcloneTypes(const QString& config) {
  QHash<QString, QString> out;
  QFile f(config);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QString section;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      section = line.mid(1, line.size() - 2).trimmed();
    } else if (!section.isEmpty()) {
      const qsizetype eq = line.indexOf(QLatin1Char('='));
      // Only the first "=" separates key from value. Lower-casing makes the value fit the service
      // table, and a repeated type line in a section replaces the earlier one.
      if (eq > 0 && line.left(eq).trimmed() == QLatin1String("type"))
        out.insert(section, line.mid(eq + 1).trimmed().toLower());
    }
  }
  return out;
}

// Known FUSE cloud clients by their file-system type; rclone is read from its configuration.
std::optional<CloudProvider> fuseClient(const QString& type) {
  if (type == QLatin1String("onedriver")) return CloudProvider::oneDrive;
  if (type == QLatin1String("google-drive-ocamlfuse")) return CloudProvider::googleDrive;
  if (type == QLatin1String("s3fs") || type == QLatin1String("gcsfuse")) return CloudProvider::other;
  return std::nullopt;
}

// QFileInfo::exists() follows links and is false for a dangling one, so the second test lets such
// a link count as present.
bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

}  // namespace

QList<CloudProvider> allCloudProviders() {
  QList<CloudProvider> out;
  for (const ProviderRow& r : kProviders) out.append(r.provider);
  return out;
}

QString rawValue(CloudProvider provider) { return QString::fromLatin1(row(provider).raw); }

std::optional<CloudProvider> makeCloudProvider(const QString& raw) {
  for (const ProviderRow& r : kProviders)
    if (raw == QLatin1String(r.raw)) return r.provider;
  return std::nullopt;
}

QString title(CloudProvider provider) { return QString::fromUtf8(row(provider).title); }
QString symbol(CloudProvider provider) { return QString::fromLatin1(row(provider).symbol); }
quint32 tint(CloudProvider provider) { return row(provider).tint; }

// Splits at the first hyphen, then takes trailing digits off the service as an instance number.
// "OneDrive2-Personal" gives service "OneDrive2", instance "2", lookup name "onedrive" and account
// "Personal (2)"; "Dropbox2" has no account part and gets "#2".
ProviderAndAccount providerFromDirectoryName(const QString& name) {
  const qsizetype hyphen = name.indexOf(QLatin1Char('-'));
  const QString service = hyphen < 0 ? name : name.left(hyphen);
  std::optional<QString> account;
  if (hyphen >= 0) account = name.mid(hyphen + 1);

  QString lower = service.toLower();
  static const QRegularExpression digits(QStringLiteral("[0-9]+$"));
  std::optional<QString> instance;
  const QRegularExpressionMatch m = digits.match(lower);
  if (m.hasMatch()) {
    instance = service.right(m.capturedLength());
    lower.chop(m.capturedLength());
  }
  ProviderAndAccount out;
  out.provider = providerFromService(lower);
  // An account that merely repeats the service tells nothing, so "Dropbox-Dropbox" has none. The
  // service still carries its digits in this comparison.
  if (account && account->compare(service, Qt::CaseInsensitive) == 0) account.reset();
  if (instance) {
    if (account)
      account = *account + QStringLiteral(" (") + *instance + QLatin1Char(')');
    else
      account = QLatin1Char('#') + *instance;
  }
  out.account = account;
  return out;
}

CloudMountDetector::Roots CloudMountDetector::Roots::fromEnvironment() {
  Roots r;
  r.home = UserPaths::home();
  r.mountInfo = QStringLiteral("/proc/self/mountinfo");
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // An unset and an empty variable are treated alike, and the usual per-user runtime directory is
  // used instead.
  if (runtime.isEmpty()) runtime = QStringLiteral("/run/user/") + QString::number(::getuid());
  r.gvfs = runtime + QStringLiteral("/gvfs");
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = r.home + QStringLiteral("/.config");
  r.rcloneConfig = config + QStringLiteral("/rclone/rclone.conf");
  return r;
}

QList<CloudMount> CloudMountDetector::detect() { return detect(Roots::fromEnvironment()); }

QList<CloudMount> CloudMountDetector::detect(const Roots& roots) {
  QList<CloudMount> out;
  QSet<QString> seen;
  // A folder reached twice (a link in the home folder to a mount) is listed once, under the first
  // name it was found by.
  auto add = [&](CloudMount mount) {
    // canonicalFilePath() is empty when the path cannot be resolved, as with a dangling link; the
    // cleaned path then serves as the key, so unresolvable entries do not all collapse into one.
    const QString canonical = QFileInfo(mount.url).canonicalFilePath();
    const QString key = canonical.isEmpty() ? QDir::cleanPath(mount.url) : canonical;
    if (seen.contains(key)) return;
    seen.insert(key);
    out.append(std::move(mount));
  };
  const QString home = QDir::cleanPath(roots.home);
  // The closing slash keeps "/home/al" from matching "/home/alice/drive", and also leaves out a
  // mount on the home folder itself.
  const QString homePrefix = home + QLatin1Char('/');

  // 1. FUSE mounts below the home folder, by mount path.
  QList<FuseMount> fuse = fuseMounts(roots.mountInfo);
  // Sorting makes the result independent of the order in which the mounts were made.
  std::stable_sort(fuse.begin(), fuse.end(), [](const FuseMount& a, const FuseMount& b) { return a.path < b.path; });
  const QHash<QString, QString> rclone = rcloneTypes(roots.rcloneConfig);
  for (const FuseMount& m : fuse) {
    if (!m.path.startsWith(homePrefix)) continue;
    CloudMount mount{m.path, CloudProvider::other, std::nullopt, m.path};
    if (m.type == QLatin1String("rclone")) {
      // "remote:path", or "remote{hash}:" when options were given on the command line.
      QString remote = m.source.left(m.source.indexOf(QLatin1Char(':')));
      // With options present, "work{a1B2}:" has become "work{a1B2}" and is cut to "work", the
      // section name used in rclone.conf. Without this the lookup below would miss.
      if (const qsizetype brace = remote.indexOf(QLatin1Char('{')); brace > 0) remote.truncate(brace);
      // A remote absent from the configuration yields an empty type, which maps to other; the
      // mount is still listed.
      mount.provider = providerFromRcloneType(rclone.value(remote));
      if (!remote.isEmpty()) mount.account = remote;
    } else if (auto provider = fuseClient(m.type)) {
      mount.provider = *provider;
    } else {
      // Other FUSE file systems are not taken for cloud storage and are left out.
      continue;
    }
    add(std::move(mount));
  }

  // 2. GNOME Online Accounts drives through GVFS: "google-drive:host=gmail.com,user=alice".
  QStringList gvfs = QDir(roots.gvfs).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : gvfs) {
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    const QString backend = name.left(colon);
    CloudProvider provider;
    if (backend == QLatin1String("google-drive"))
      provider = CloudProvider::googleDrive;
    else if (backend == QLatin1String("onedrive"))
      provider = CloudProvider::oneDrive;
    else if (backend == QLatin1String("dav") || backend == QLatin1String("davs"))
      provider = CloudProvider::other;
    else
      continue;
    QString user, host;
    for (const QString& pair : name.mid(colon + 1).split(QLatin1Char(','))) {
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      if (eq <= 0) continue;
      // Percent-decoding comes after the splits, so an encoded comma or equals sign inside a value
      // cannot be mistaken for a separator.
      const QString value = QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
      if (pair.left(eq) == QLatin1String("user")) user = value;
      if (pair.left(eq) == QLatin1String("host")) host = value;
    }
    std::optional<QString> account;
    // A user that already contains "@" is taken unchanged, as is one without a host. A host alone
    // gives no account.
    if (!user.isEmpty()) account = user.contains(QLatin1Char('@')) || host.isEmpty() ? user : user + QLatin1Char('@') + host;
    const QString path = QDir::cleanPath(roots.gvfs) + QLatin1Char('/') + name;
    add(CloudMount{path, provider, account, path});
  }

  // 3. Sync folders of desktop clients in the home folder.
  static const QList<std::pair<QString, CloudProvider>> folders = {
      {QStringLiteral("Dropbox"), CloudProvider::dropbox},     {QStringLiteral("Google Drive"), CloudProvider::googleDrive},
      {QStringLiteral("OneDrive"), CloudProvider::oneDrive},   {QStringLiteral("Box"), CloudProvider::box},
      {QStringLiteral("pCloud Drive"), CloudProvider::pCloud}, {QStringLiteral("pCloudDrive"), CloudProvider::pCloud},
      {QStringLiteral("MEGA"), CloudProvider::mega},           {QStringLiteral("Yandex.Disk"), CloudProvider::yandex},
  };
  // These guesses by name carry no account, so they come last: if "Dropbox" links to a mount
  // listed above, the earlier entry with its details wins.
  for (const auto& [name, provider] : folders) {
    const QString path = homePrefix + name;
    if (exists(path)) add(CloudMount{path, provider, std::nullopt, path});
  }
  return out;
}

}  // namespace navrillo
