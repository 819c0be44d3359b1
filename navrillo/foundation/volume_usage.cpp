#include "foundation/volume_usage.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

#include "foundation/native_path.hpp"

namespace navrillo {

namespace {
qint64 bytes(quint64 count, quint64 size) {
  constexpr quint64 max = quint64(std::numeric_limits<qint64>::max());
  if (size != 0 && count > max / size) return qint64(max);
  return qint64(count * size);
}
}  // namespace

VolumeUsage VolumeUsage::fromBlocks(quint64 blocks, quint64 freeBlocks, quint64 availableBlocks,
                                    quint64 blockSize) {
  return {bytes(blocks, blockSize), bytes(freeBlocks, blockSize), bytes(availableBlocks, blockSize)};
}

std::optional<VolumeUsage> VolumeUsage::of(const QString& path) {
  struct statvfs s {};
  if (::statvfs(NativePath::encode(path).constData(), &s) != 0) return std::nullopt;
  return fromBlocks(s.f_blocks, s.f_bfree, s.f_bavail, s.f_frsize ? s.f_frsize : s.f_bsize);
}

qint64 VolumeUsage::used() const {
  // Free blocks include the available ones; a report of fewer (or of none, where a file system
  // does not say) counts the available ones as free.
  return std::max<qint64>(total - std::max(free, available), 0);
}

double VolumeUsage::usedShare() const {
  const double whole = double(used()) + double(std::max<qint64>(available, 0));
  return whole > 0 ? double(used()) / whole : 0.0;
}

std::optional<int> VolumeUsage::usedPercent() const {
  // In 128 bits, so that a hundred times the largest byte count does not overflow.
  const unsigned __int128 u = quint64(used()), whole = u + quint64(std::max<qint64>(available, 0));
  if (whole == 0) return std::nullopt;
  const unsigned __int128 hundred = u * 100;
  return int(hundred / whole + (hundred % whole != 0 ? 1 : 0));
}

}  // namespace navrillo
