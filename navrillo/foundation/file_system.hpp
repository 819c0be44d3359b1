// File items and the file-system service: listing, new folder, rename, Trash, copy, move, duplicate,
// the collision-free names they share, sidebar shortcuts and mounted volumes. Paths are absolute,
// cleaned local paths (what a file URL's path is); none of these operations replaces an existing item.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <expected>
#include <functional>
#include <optional>

namespace navrillo {

class LocalizationManager;
class DesktopServices;

struct FileItem {
  QString url;  // absolute path
  QString name;
  bool isDirectory = false;
  bool isPackage = false;
  bool isSymbolicLink = false;
  bool isHidden = false;
  qint64 size = 0;
  std::optional<QDateTime> modified;
  std::optional<QDateTime> addedOn;
  std::optional<QString> contentType;  // MIME type name
  int posixPermissions = 0;

  bool operator==(const FileItem& other) const { return url == other.url; }
  bool isNavigable() const { return isDirectory && !isPackage; }
  bool isApplication() const;
  QString localizedKindKey() const;
  QString kindDescription(const LocalizationManager& texts) const;
  static FileItem folder(const QString& path, const std::optional<QString>& name = std::nullopt);
};

inline size_t qHash(const FileItem& item, size_t seed = 0) {
  return qHash(item.url, seed);
}

class FileSystemError {
 public:
  enum class Kind { accessDenied, operationFailed, needsWriteAccess, platform };

  static FileSystemError accessDenied(const QString& path) { return {Kind::accessDenied, path, {}, 0}; }
  static FileSystemError operationFailed(const QString& text) { return {Kind::operationFailed, {}, text, 0}; }
  static FileSystemError needsWriteAccess(const QString& folder) {
    return {Kind::needsWriteAccess, folder, {}, 0};
  }
  // The system's own error: `what` says what failed ("“a.txt” could not be copied"), errno the cause.
  static FileSystemError platform(int code, const QString& what) { return {Kind::platform, {}, what, code}; }

  Kind kind() const { return kind_; }
  QString path() const { return path_; }
  int code() const { return code_; }
  // The error's text (accessDenied is not localized; needsWriteAccess uses LocalizedStrings.shared).
  QString localizedDescription() const;
  bool operator==(const FileSystemError&) const = default;

 private:
  FileSystemError(Kind k, QString p, QString t, int c)
      : kind_(k), path_(std::move(p)), text_(std::move(t)), code_(c) {}
  Kind kind_;
  QString path_;
  QString text_;
  int code_;
};

template <class T>
using FsResult = std::expected<T, FileSystemError>;

// What a long copy asks and tells as it goes, from the thread that copies: whether to stop (a
// stopped copy removes what it made of the item and fails with ECANCELED), and how many bytes of
// file data it has done since the last call (a hole it leaves a hole counts as done). Either may
// be empty.
struct CopyControl {
  std::function<bool()> isCancelled;
  std::function<void(qint64 bytes)> advanced;
};

struct FileSystemService {
  struct Shortcut {
    QString id;
    QString labelKey;
    QString symbol;
    QString url;
    bool operator==(const Shortcut&) const = default;
  };
  struct VolumeInfo {
    QString id;
    QString name;
    QString url;
    qint64 totalCapacity = 0;
    qint64 availableCapacity = 0;
    qint64 freeCapacity = 0;  // free blocks, with those only the superuser may take
    bool operator==(const VolumeInfo&) const = default;
    // The share in use as df counts it (VolumeUsage).
    double usedFraction() const;
  };

  // Lists the folder (links in its path resolved) in the order the system returns; hidden entries
  // (a leading ".") only when asked. Unreadable -> accessDenied with the path as given.
  static FsResult<QList<FileItem>> contents(const QString& folder, bool includeHidden);
  // How many entries the folder holds, hidden ones included, without reading their facts; nothing
  // when it is no folder or cannot be read.
  static std::optional<qsizetype> entryCount(const QString& folder);
  static FileItem makeItem(const QString& path);
  static FsResult<QString> makeFolder(const QString& parent, const QString& name);
  static QString uniqueURL(const QString& path);
  // Copies a file or a whole tree to `destination`, which must not exist; links are copied as
  // links, and pipes, sockets and device files fail the copy with ENOTSUP (copy, move and duplicate
  // below make them anew instead). Returns 0 or the errno of the first failure, leaving a partial
  // copy where it stopped (callers that copy under a temporary name decide what to do with it).
  // `isCancelled` is asked before every entry and every 64 KiB; a cancelled copy fails with ECANCELED.
  static int copyTree(const QString& source, const QString& destination,
                      const std::function<bool()>& isCancelled = {});
  // Removes a file or a tree; errors are ignored.
  static void removeTree(const QString& path);
  static FsResult<QString> rename(const QString& path, const QString& newName);
  static bool isWritable(const QString& path);
  // Into the home trash ($XDG_DATA_HOME/Trash), or for an item on another file system into that
  // volume's own trash folder at its top, each item with its .trashinfo record beside it.
  static FsResult<void> moveToTrash(const QList<QString>& paths);
  // Copy, move and duplicate make pipes, sockets and device files anew. A device file only the
  // administrator may create is left out of a copy (left in place by a move across file systems);
  // the rest is copied and the error then names what is missing.
  // File data is copied as a reflink where the file system offers one, else region by region with
  // the source's holes kept.
  static FsResult<void> copy(const QList<QString>& paths, const QString& destinationFolder,
                             const CopyControl* control = nullptr);
  // copy() of each path on its own, each outcome handed to `each` in order as it lands: the
  // destination and each source folder are opened once, and files are copied by name within them.
  static void copyEach(const QList<QString>& paths, const QString& destinationFolder,
                       const std::function<void(const FsResult<void>&)>& each,
                       const CopyControl* control = nullptr);
  // `landed` receives where each moved item now is, in order, also under a next free name (an item
  // already in the folder is where it was).
  // Across file systems an item is copied, then removed once the copy is whole; a failed or stopped
  // copy leaves the source as it was and nothing of it at the destination.
  static FsResult<void> move(const QList<QString>& paths, const QString& destinationFolder,
                             QList<QString>* landed = nullptr, const CopyControl* control = nullptr);
  // The bytes of file data the paths hold, folders walked, links not followed.
  static qint64 dataSize(const QList<QString>& paths);
  // Called on the copying thread after each piece (at most 8 MiB) of file data a copy writes; tests
  // hold a copy half-way with it. Empty by default.
  static void setChunkHook(std::function<void()> hook);
  static FsResult<void> duplicate(const QList<QString>& paths);
  static void open(const FileItem& item, DesktopServices& desktop);
  static void openInTerminal(const QString& folder, DesktopServices& desktop);
  static QList<Shortcut> favorites();
  static QList<VolumeInfo> volumes();

  // Folder of a path and its last component, as a file URL's "deleting/last path component".
  static QString parentOf(const QString& path);
  static QString lastComponent(const QString& path);
};

// Item icons cached by path (applications, folders, links) or by type ("type:" + MIME name, else the
// lower-case extension). Main thread only; entries are never evicted.
class IconCache {
 public:
  using Provider = std::function<QImage(const QString& path, const FileItem* item)>;
  static IconCache& shared();
  explicit IconCache(Provider provider);
  static QString key(const FileItem& item);
  // A theme's icon drawn mostly in near-white (a plain document's blank page) is pale grey on a light
  // list: such an icon gets a darker rim along its outline; any other comes back as it is.
  static QImage withVisibleEdge(const QImage& icon);
  QImage icon(const FileItem& item);
  // By the name alone, for a file that is no listed item (a process's program).
  QImage icon(const QString& path);
  qsizetype count() const { return byKey_.size(); }

 private:
  Provider provider_;
  QHash<QString, QImage> byKey_;
};

}  // namespace navrillo
