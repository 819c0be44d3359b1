// Navrillo inspector tests: a QApplication offscreen, as the notes, peek and inspector views need
// one, and a data folder of their own, so that what the inspectors move to the Trash lands in a
// trash of the run's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstring>

#include "foundation/file_system.hpp"
#include "foundation/kit/motion.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  QApplication app(argc, argv);
  // Animations land at once: no test waits for one.
  navrillo::Motion::setReduced(true);
  const int failed = RUN_ALL_TESTS();
  // Trashed names that are not UTF-8 are beyond QDir's removal.
  navrillo::FileSystemService::removeTree(data.path());
  return failed;
}
