#pragma once
// Where a navrillo suite keeps its screenshots, <build>/tests/navrillo/<suite folder>: found from
// the test executable's folder, so that the objects compile the same in every clone of the tree.
#include <QCoreApplication>
#include <QString>

inline QString navrillo_test_output() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/" NAVRILLO_TEST_FOLDER);
}
