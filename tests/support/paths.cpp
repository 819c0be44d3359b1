/*
 * Hands out the source and build folders, which two macros fix at compile time.
 */
#include "support/paths.hpp"

namespace testsupport {
const std::string& source_dir() {
  static const std::string dir = BREVANE_SOURCE_DIR;
  return dir;
}
const std::string& binary_dir() {
  static const std::string dir = BREVANE_BINARY_DIR;
  return dir;
}
}  // namespace testsupport
