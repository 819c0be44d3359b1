// Navrillo inspector tests: a QApplication offscreen, as the notes views need one, and a data folder
// of their own, so that what the inspectors move to the Trash lands in a trash of the run's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstring>

#include "foundation/file_system.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  QApplication app(argc, argv);
  const int failed = RUN_ALL_TESTS();
  // Trashed names that are not UTF-8 are beyond QDir's removal.
  navrillo::FileSystemService::removeTree(data.path());
  return failed;
}
