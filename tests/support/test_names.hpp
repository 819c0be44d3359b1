// Names for the tests of a table whose rows gtest runs one by one (INSTANTIATE_TEST_SUITE_P): the
// row's label with everything but letters and digits left out, as gtest allows in a test name.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string test_name(std::string_view label) {
  std::string name;
  for (char c : label)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

}  // namespace testsupport
