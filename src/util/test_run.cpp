/*
 * Checks the environment at each call; only exactly "1" gives true.
 */
#include "util/test_run.hpp"

#include <cstdlib>
#include <cstring>

namespace util {

bool test_run() {
  const char* v = std::getenv("BREVANE_TEST_RUN");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace util
