// Navrillo embedding tests: a QApplication offscreen over a private settings and data folder, and a
// stand-in for the core's file bridge (fake_core.hpp).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstring>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The graph reads and writes the module's settings and data files: never the user's own.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("BREVANE_DATA_DIR", (home.path() + "/brevane").toUtf8());
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
