#pragma once
// Runs one measurement per fleet size, each in a child process of its own, so one size's freed
// memory cannot hide the next one's peak and no thread of one size's core outlives it. Call before
// any thread starts. The sizes come from the command line, or the defaults.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench_support {

// True when every child ended with status 0.
template <class Fn>
bool run_sizes_in_children(int argc, char** argv, std::vector<int> defaults, Fn measure) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = std::move(defaults);
  std::fflush(stdout);
  for (int n : sizes) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      measure(n);
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  }
  return true;
}

}  // namespace bench_support
