// The lower layer of the disk inventory: which paths are never measured, listed or moved to the
// trash, package folders, the home volume's capacity, the trash's contents, and the measuring walks
// (largest files, one folder tree's allocated size). Stateless apart from the rule lists.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/volume_usage.hpp"
#include "tools/cancel_flag.hpp"

namespace navrillo {

// The home volume's figures. Used space and its share are counted as df counts them (VolumeUsage);
// what the system would free on demand for important use is the purgeable part.
struct VolumeFacts {
  qint64 total = 0, free = 0, available = 0, availableImportant = 0;
  VolumeUsage usage() const { return {total, free, available}; }
  qint64 used() const { return usage().used(); }
  qint64 purgeable() const { return std::max<qint64>(availableImportant - available, 0); }
  bool operator==(const VolumeFacts&) const = default;
};

struct TrashInfo {
  qint64 size = 0;
  qint64 count = 0;
  bool operator==(const TrashInfo&) const = default;
};

enum class DiskPace { gentle, manual };

struct DiskScanner {
  // The rule lists for one home folder. The system prefixes do not reach into the home folder when
  // it lies below one of them (a home under /var or /root), so the user's own files stay measurable.
  struct Rules {
    explicit Rules(const QString& home);
    QString home;
    QStringList prefixes;
    bool isProtected(const QString& path) const;
    bool isProtectedResolvingLinks(const QString& path) const;
  };
  static const Rules& rules();  // for UserPaths::home(), built once
  static const QSet<QString>& protectedComponents();
  static const QSet<QString>& packageExtensions();
  static bool isInsidePackage(const QString& path);
  static bool isPackageName(const QString& name);
  // Linux keeps no cloud placeholders of its own: no file is one.
  static bool isCloudPlaceholder(const QString&) { return false; }
  // statvfs of the volume: nothing on Linux is purgeable, so the capacity for important use is the
  // plain available capacity. All zero when the volume cannot be asked.
  static VolumeFacts facts(const QString& path);
  // The regular files under the trash's "files" folder (links not followed), until the budget runs out.
  static TrashInfo trashInfo(const QString& trashFolder, double budgetSeconds = 4);
  // The paths of a folder's entries ("." and ".." aside), in the order the system lists them.
  static QStringList entries(const QString& folder);
  // Removes everything in the trash's "files" and "info" folders; true when nothing is left.
  static bool emptyTrash(const QString& trashFolder);
  // Deletes the given items of the trash (paths directly inside its "files" folder; anything else is
  // left alone and counts as not removed) with their ".trashinfo" records, and gives back those
  // still there afterwards (an immutable file, a folder the user may not change), in the given order.
  // An item that stays keeps its record, so it can still be put back.
  static QStringList removeFromTrash(const QString& trashFolder, const QStringList& items);
  // The items at the top of the trash's "files" folder: each with its allocated size (a folder's
  // walk stops at the shared deadline and then counts as partial) and, as subtitle, the place it was
  // deleted from as its ".trashinfo" record names it.
  struct TrashItem {
    QString path;
    qint64 size = 0;
    bool isPartial = false;
    std::optional<QString> origin;
  };
  static QList<TrashItem> trashItems(const QString& trashFolder, double budgetSeconds = 4);

  struct Pace {
    int pauseEvery;
    std::chrono::milliseconds pause;
    std::chrono::seconds folderDeadline;
    static Pace of(DiskPace p);
  };
  struct Sum {
    qint64 bytes = 0;
    bool complete = true;
    // Time spent in the pace's pauses, so a measurement can tell the walk from the waiting.
    std::chrono::nanoseconds paused{0};
  };
  // Allocated bytes below `folder`: links not followed, packages not entered, hard links inside the
  // tree counted once, unreadable parts passed over; stops at cancellation or at the deadline.
  static Sum allocatedSize(const QString& folder, std::chrono::steady_clock::time_point deadline,
                           const CancelFlag& flag, DiskPace pace);
  struct Largest {
    QString path;
    qint64 size = 0;  // allocated
  };
  // Files below `home` larger than `threshold` bytes by length, not protected and with allocated
  // blocks, largest first by allocated size (equal sizes in walk order); none when cancelled.
  static std::optional<QList<Largest>> largestFiles(const Rules& rules, int limit, const CancelFlag& flag,
                                                    qint64 threshold = 100'000'000);
};

}  // namespace navrillo
