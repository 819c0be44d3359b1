#pragma once
// The standard output of a shell command, for the suites' peer scripts.
#include <cstdio>
#include <string>

namespace supporttest {

inline std::string shell_out(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace supporttest
