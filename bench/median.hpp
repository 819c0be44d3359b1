#pragma once
// The median of a benchmark's runs (0 when there are none): the figure a busy machine moves least.
#include <algorithm>
#include <vector>

namespace bench_support {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

}  // namespace bench_support
