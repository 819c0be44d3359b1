#pragma once
// The process's CPU time, and a wait until the process has gone quiet: work a call leaves behind
// (a sign-in's password hashing, the freeing and handing back of a large answer's memory) goes on in
// the background for a while after its answer, and would be counted as the next measurement's.
#include <time.h>

#include <chrono>
#include <thread>

namespace bench_support {

inline double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Waits (10 s at most) until the process spends under 2 % of one core.
inline void wait_until_quiet() {
  for (int i = 0; i < 50; ++i) {
    const double c0 = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (process_cpu_ms() - c0 < 4) return;
  }
}

}  // namespace bench_support
