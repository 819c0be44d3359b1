// Folder sizes measured in the background (at most three at a time, the newest request first),
// kept under the folder's path and listed modification date, so a changed folder is measured again.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <optional>

#include "foundation/file_system.hpp"

namespace navrillo {

class FolderSizeCache : public QObject {
  Q_OBJECT
 public:
  struct Key {
    QString path;
    std::optional<QDateTime> modified;
    bool operator==(const Key&) const = default;
  };

  explicit FolderSizeCache(QObject* parent = nullptr);

  std::optional<qint64> size(const FileItem& item) const;
  void request(const FileItem& item);
  const QHash<Key, qint64>& sizes() const { return sizes_; }
  qsizetype inFlightCount() const { return inFlight_.size(); }
  // Allocated bytes of the regular files below `folder` (links not followed, unreadable parts passed over).
  static qint64 measure(const QString& folder);
  static constexpr qsizetype kLimit = 8192;

 Q_SIGNALS:
  void sizesChanged();
  void measurementStarted(const QString& path);

 private:
  void drain();
  QHash<Key, qint64> sizes_;
  QList<std::pair<Key, QString>> pending_;
  QSet<Key> inFlight_;
};

size_t qHash(const FolderSizeCache::Key& key, size_t seed = 0);

}  // namespace navrillo
