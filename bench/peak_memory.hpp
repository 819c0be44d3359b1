#pragma once
// The resident high-water mark of this process over one measured stretch, from /proc/self/status;
// writing "5" to /proc/self/clear_refs starts a new mark from the current resident size.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench_support {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
      return std::atol(line.c_str() + len + 1);
  return -1;
}

struct PeakMeter {
  long base = 0;
  PeakMeter() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base = status_kib("VmRSS");
  }
  // MiB above the resident size at construction.
  double above_base_mib() const { return static_cast<double>(status_kib("VmHWM") - base) / 1024.0; }
};

}  // namespace bench_support
