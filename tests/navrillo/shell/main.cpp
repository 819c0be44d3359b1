// Navrillo shell tests: a QApplication offscreen, with motion reduced so that no test waits for an
// animation.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "foundation/kit/motion.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  navrillo::Motion::setReduced(true);
  return RUN_ALL_TESTS();
}
