#pragma once
// Processor seconds (user and system) of this process's threads (RUSAGE_SELF), or of its children
// waited for (RUSAGE_CHILDREN).
#include <sys/resource.h>

namespace bench_support {

inline double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Page faults this process has taken without reading from disk: on a virtual machine each is dear,
// and their count does not depend on how loaded the machine is.
inline long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

}  // namespace bench_support
