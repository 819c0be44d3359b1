// How full a volume is, counted as df counts it. Used space is what the files hold, all blocks less
// the free ones: the blocks a file system keeps for the superuser or for itself are neither used
// nor available to a user. The share in use is of what a user can have, used ÷ (used + available),
// and as a whole percent it is rounded up, so an almost full volume never reads as less full.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace navrillo {

struct VolumeUsage {
  // Bytes: every block, the free blocks, and the free blocks an ordinary user may take.
  qint64 total = 0, free = 0, available = 0;

  // From statvfs's block counts and its fragment size; products past the largest count saturate.
  static VolumeUsage fromBlocks(quint64 blocks, quint64 freeBlocks, quint64 availableBlocks,
                                quint64 blockSize);
  // The volume that holds `path`; none when it cannot be asked.
  static std::optional<VolumeUsage> of(const QString& path);

  qint64 used() const;
  // used ÷ (used + available); 0 when both are 0.
  double usedShare() const;
  // The share as df prints it, a whole percent rounded up; none when used and available are both 0.
  std::optional<int> usedPercent() const;
  bool operator==(const VolumeUsage&) const = default;
};

}  // namespace navrillo
