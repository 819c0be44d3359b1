// Two files or two folders side by side: `CompareStore` holds the chosen items and the latest
// result, `CompareEngine` computes a `Comparison` off the main thread (files by size, then SHA-256
// when the sizes agree; folders by walking both trees within one shared deadline).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "foundation/file_system.hpp"

namespace navrillo {

// What a compared item is. Only regular files are read; a pipe, a socket or a device is never
// opened (reading one could block or never end), it is shown as what it is.
enum class ItemKind { file, folder, pipe, socket, device };

struct Comparison {
  struct Side {
    ItemKind kind = ItemKind::file;
    QString name;
    QString path;  // the item's parent folder
    qint64 size = 0;
    std::optional<QDateTime> modified;
    std::optional<QString> sha256;
    int fileCount = 0;
    int folderCount = 0;
  };
  bool isFolder = false;
  Side left;
  Side right;
  QStringList onlyLeft;
  QStringList onlyRight;
  QStringList differing;
  int identical = 0;
  bool truncated = false;
  // Folders below either side that could not be listed (passed over), absolute paths.
  QStringList skipped;
  // The listed relative paths that name a pipe, socket or device (on the left, else the right).
  QHash<QString, ItemKind> specialKinds;

  bool hashesMatch() const { return left.sha256 && right.sha256 && *left.sha256 == *right.sha256; }
};

struct CompareEngine {
  struct Entry {
    qint64 size = 0;
    std::optional<qint64> modifiedNs;
    ItemKind kind = ItemKind::file;
  };
  struct Walk {
    QHash<QString, Entry> entries;
    bool stopped = false;
    QStringList unreadable;
  };
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDeadline{8000};

  static Comparison folders(const QString& left, const QString& right,
                            std::chrono::milliseconds limit = kDeadline);
  static Comparison files(const QString& left, const QString& right);
  // The digest of a regular file's contents; none for anything else or when reading fails.
  static std::optional<QString> sha256(const QString& path);
  // The kind of what `path` names, links followed (a missing item counts as a file).
  static ItemKind kindOf(const QString& path);
  static Comparison::Side side(const QString& path);
  static Comparison::Side folderSide(const QString& path, const QHash<QString, Entry>& entries);
  static Walk walk(const QString& folder, Clock::time_point deadline);
};

class CompareStore : public QObject {
  Q_OBJECT
 public:
  explicit CompareStore(QObject* parent = nullptr);
  ~CompareStore() override;

  // The chosen items ("slots"; that word is a Qt keyword).
  const QList<FileItem>& slotItems() const { return slots_; }
  const std::optional<Comparison>& result() const { return result_; }
  bool isWorking() const { return isWorking_; }
  bool isOpen() const { return isOpen_; }
  void setOpen(bool open);
  const std::optional<QString>& rejection() const { return rejection_; }

  bool canAdd(const FileItem& item) const;
  void add(const FileItem& item);
  void remove(const FileItem& item);
  bool contains(const FileItem& item) const;
  void clear();
  void run();
  // Test seam: the folder walks' shared time limit.
  void setDeadline(std::chrono::milliseconds limit) { limit_ = limit; }

 Q_SIGNALS:
  void changed();

 private:
  void cancelJob();
  QList<FileItem> slots_;
  std::optional<Comparison> result_;
  bool isWorking_ = false;
  bool isOpen_ = false;
  std::optional<QString> rejection_;
  // The running job's token: a newer run or a cancel replaces it, so a late result is dropped.
  std::shared_ptr<int> job_;
  std::chrono::milliseconds limit_ = CompareEngine::kDeadline;
};

}  // namespace navrillo
