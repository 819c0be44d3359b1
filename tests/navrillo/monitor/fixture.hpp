// A fixture tree standing in for /proc, /sys and /etc, and a clock the test moves by hand.
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include "foundation/support.hpp"
#include "monitor/probes.hpp"

namespace navrillo::test {

struct FixtureRoot {
  QTemporaryDir dir;
  SystemRoot root = SystemRoot::under(dir.path());
  void put(const QString& relative, const QByteArray& text) const { writeFile(dir.filePath(relative), text); }
  void link(const QString& relative, const QString& target) const {
    QDir().mkpath(QFileInfo(dir.filePath(relative)).absolutePath());
    QFile::link(target, dir.filePath(relative));
  }
  void remove(const QString& relative) const { QFile::remove(dir.filePath(relative)); }
};

struct ManualClock {
  std::shared_ptr<double> now = std::make_shared<double>(100.0);
  std::function<double()> fn() const {
    return [n = now] { return *n; };
  }
  void advance(double seconds) const { *now += seconds; }
};

}  // namespace navrillo::test
