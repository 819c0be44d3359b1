// The folders the user has granted the module, kept under "brevane.files.bookmarks" as one object
// from each folder's path to its bookmark, restored at first use. On Linux the module is not
// confined: a bookmark is the folder's own path, there is no access to start or stop, and the
// first-run screen never needs to ask (needsGrant() is false). The confined branch of needsGrant()
// is kept for a build that does run confined (Capabilities::isSandboxed).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/defaults.hpp"

namespace navrillo {

class BookmarkStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList grantedRoots READ grantedRoots NOTIFY grantedRootsChanged)

 public:
  // What a folder chooser is asked to show.
  struct FolderPanel {
    QString startFolder;
    QString prompt;   // the confirm button
    QString message;  // the line above the folders
    bool multiple = false;
  };
  // The chosen folders in the chooser's order; empty when it was cancelled.
  using Chooser = std::function<QStringList(const FolderPanel&)>;
  struct Environment {
    bool sandboxed = false;
    QString home, desktop, documents, downloads;
    Chooser choose;
  };
  // The user's folders, Capabilities::isSandboxed() and a modal folder dialog.
  static Environment systemEnvironment();

  // Restores every stored grant (after the settings migration).
  BookmarkStore(Defaults defaults, Environment environment, QObject* parent = nullptr);

  static QString defaultsKey() { return Defaults::key(QStringLiteral("bookmarks")); }

  // Sorted by path after the restore; later grants appended in the order given.
  const QStringList& grantedRoots() const { return grantedRoots_; }
  // The folders whose access was started, in that order.
  const QStringList& active() const { return active_; }
  bool needsGrant() const;
  // Whether the process runs confined, and the Desktop, Documents and Downloads folders whose first
  // reading asks for access there, in that order.
  bool isSandboxed() const { return env_.sandboxed; }
  QStringList userFolders() const { return {env_.desktop, env_.documents, env_.downloads}; }
  // The home folder's path begins with a granted root's path (a plain text prefix).
  bool hasHomeGrant() const;

  // Asks for one or more folders from `start` (home when absent) and grants each chosen one.
  QStringList requestAccess(const std::optional<QString>& start = std::nullopt);
  // Asks for the home folder; whatever folder is chosen is granted. False when cancelled.
  bool requestHomeAccess();
  // Grants one folder unless a root of the same path is granted already, and stores the grants.
  void store(const QString& folder);

 Q_SIGNALS:
  void grantedRootsChanged(const QStringList& roots);

 private:
  void restoreAll();
  void persist() const;

  Defaults defaults_;
  Environment env_;
  QStringList grantedRoots_;
  QStringList active_;
};

}  // namespace navrillo
