// A process-wide count of wholesale replacements of the module's data files (a backup restore).
// Stores that keep a file's content in memory compare it before they change anything and read the
// file again when it moved, so their next save does not put the old content back.
#pragma once

#include <QtGlobal>
#include <atomic>

namespace navrillo {

struct DataFiles {
  static quint64 generation() { return counter().load(); }
  static void replaced() { counter().fetch_add(1); }

 private:
  static std::atomic<quint64>& counter() {
    static std::atomic<quint64> value{0};
    return value;
  }
};

}  // namespace navrillo
