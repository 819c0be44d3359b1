#pragma once
// Whether this process runs under the test scripts (BREVANE_TEST_RUN=1). Only test-only settings
// are read behind it; without it the product behaves exactly as shipped.
namespace util {
bool test_run();
}  // namespace util
