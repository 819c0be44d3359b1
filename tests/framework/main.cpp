// Test entry: the app scheme is registered before the application object, and the application
// object is the guarded one, as in the real app.
#include <gtest/gtest.h>

#include <cstring>

#include "guarded_application.hpp"
#include "scheme_handler.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  if (listing) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  framework::register_app_scheme();
  framework::GuardedApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
