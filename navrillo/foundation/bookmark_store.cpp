/*
 * Keeps the list of folders the user has granted: reads it from the settings when constructed and
 * writes the whole list back each time a folder is added. Whatever a folder chooser returns goes
 * through store(), which skips a path it already has, saves, then signals. Reading and writing
 * share one check, so a folder that has gone is neither restored nor saved again. The chooser and
 * the user's folders come in through the environment.
 */
#include "foundation/bookmark_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

#include "foundation/native_path.hpp"

namespace navrillo {

namespace {

// A bookmark here is the folder's clean absolute path; it resolves while a folder is there, and
// none can be made for a folder that is gone (as the platform's bookmarks behave).
std::optional<QString> bookmarkFor(const QString& folder) {
  const QString path = QDir::cleanPath(folder);
  if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isDir()) return std::nullopt;
  return path;
}

std::optional<QString> resolve(const QJsonValue& bookmark) {
  // A stored value of another JSON type counts as a folder that no longer resolves.
  if (!bookmark.isString()) return std::nullopt;
  return bookmarkFor(bookmark.toString());
}

// Tries a real open because the system can refuse a folder whose permission bits allow reading.
// O_DIRECTORY makes a plain file fail, and O_CLOEXEC keeps the descriptor out of child processes.
bool opensAsFolder(const QString& path) {
  const int fd = ::open(NativePath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

QStringList runFolderDialog(const BookmarkStore::FolderPanel& panel) {
  QFileDialog dialog(nullptr, panel.message, panel.startFolder);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, panel.prompt);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

}  // namespace

BookmarkStore::Environment BookmarkStore::systemEnvironment() {
  return {Capabilities::isSandboxed(), UserPaths::home(),      UserPaths::desktop(),
          UserPaths::documents(),      UserPaths::downloads(), runFolderDialog};
}

BookmarkStore::BookmarkStore(Defaults defaults, Environment environment, QObject* parent)
    : QObject(parent), defaults_(defaults), env_(std::move(environment)) {
  // Grants saved under the older key prefix must be moved before restoreAll() looks for them.
  defaults_.migrateLegacyPreferences();
  restoreAll();
}

void BookmarkStore::restoreAll() {
  const QJsonValue stored = defaults_.store().value(defaultsKey());
  if (!stored.isObject()) return;
  const QJsonObject entries = stored.toObject();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // An entry that no longer resolves is passed over; the next rewrite leaves it out.
    const auto folder = resolve(it.value());
    if (!folder) continue;
    // The folder comes from the entry's value; the key is not consulted.
    active_.append(*folder);
    grantedRoots_.append(*folder);
  }
  std::sort(grantedRoots_.begin(), grantedRoots_.end());
}

void BookmarkStore::store(const QString& folder) {
  const QString path = QDir::cleanPath(folder);
  // Compared after cleaning, so "/a/b/" and "/a/b" are one root.
  if (grantedRoots_.contains(path)) return;
  active_.append(path);
  grantedRoots_.append(path);
  // Saved before the signal, so a listener that reads the settings finds the new root there.
  persist();
  Q_EMIT grantedRootsChanged(grantedRoots_);
}

// Rewrites every entry from grantedRoots_. A root whose folder is missing at this moment is left
// out of the settings but stays in the list for the rest of the run.
void BookmarkStore::persist() const {
  QJsonObject entries;
  for (const QString& root : grantedRoots_)
    if (const auto bookmark = bookmarkFor(root)) entries.insert(root, *bookmark);
  defaults_.store().setValue(defaultsKey(), entries);
}

bool BookmarkStore::hasHomeGrant() const {
  return std::any_of(grantedRoots_.begin(), grantedRoots_.end(),
                     [&](const QString& root) { return env_.home.startsWith(root); });
}

bool BookmarkStore::needsGrant() const {
  // Tested first, so an unconfined process never tries to open the folders below.
  if (!env_.sandboxed || hasHomeGrant()) return false;
  // A folder that does not exist is no reason to ask; one that exists but will not open is.
  for (const QString& folder : {env_.desktop, env_.documents, env_.downloads})
    if (QFileInfo::exists(folder) && !opensAsFolder(folder)) return true;
  return false;
}

QStringList BookmarkStore::requestAccess(const std::optional<QString>& start) {
  if (!env_.choose) return {};
  const QStringList chosen =
      env_.choose({start.value_or(env_.home), QStringLiteral("Grant Access"),
                   QStringLiteral("Choose the folders Navrillo may read and write."), true});
  for (const QString& folder : chosen) store(folder);
  return chosen;
}

bool BookmarkStore::requestHomeAccess() {
  if (!env_.choose) return false;
  const QStringList chosen = env_.choose(
      {env_.home, QStringLiteral("Grant Access"),
       QStringLiteral("Select your home folder so Navrillo can read your files. You are asked only once."),
       false});
  if (chosen.isEmpty()) return false;
  store(chosen.first());
  return true;
}

}  // namespace navrillo
