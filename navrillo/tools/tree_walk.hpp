// One walk over a folder tree for the comparison, the search and the selection statistics: entries
// are read with statx without following symbolic links, so a link is reported as itself and a link
// loop cannot be entered. Only one directory is open at a time, whatever the depth.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace navrillo {

struct TreeEntry {
  // pipe, socket and device are never opened by the walk's users: only regular files are read.
  enum class Type { file, directory, symlink, pipe, socket, device, other, unknown };
  QString path;      // absolute
  QString relative;  // below the walked root, components joined by "/"
  QString name;
  Type type = Type::unknown;  // unknown: its attributes could not be read
  qint64 size = 0;
  std::optional<qint64> modifiedNs;  // content modification time, nanoseconds since 1970
  bool attributesRead = false;       // size and date are filled (see TreeWalkOptions::attributes)
};

struct TreeWalkOptions {
  bool skipHidden = true;  // names beginning with "." are neither reported nor entered
  bool recursive = true;
  // Read size and date of every entry. Without it the type comes from the directory entry where the
  // file system gives one (no stat per entry); a visitor that needs more calls statEntry.
  bool attributes = true;
  bool relativePaths = true;
};

struct TreeWalkResult {
  bool stopped = false;    // the visitor asked to stop
  QStringList unreadable;  // folders that could not be listed (the root included), absolute paths
};

// `visit` returns false to stop the whole walk. Directories are reported before their contents.
TreeWalkResult walkTree(const QString& root, const TreeWalkOptions& options,
                        const std::function<bool(const TreeEntry&)>& visit);

// Attributes of one path (links not followed), as the walk reports them.
TreeEntry statEntry(const QString& path);

}  // namespace navrillo
