#pragma once
// Where the tests find the source tree (peer scripts) and the build folder (screenshots). Kept out
// of compile definitions so that test objects do not depend on where the tree lies.
#include <string>

namespace testsupport {
const std::string& source_dir();
const std::string& binary_dir();
}  // namespace testsupport
