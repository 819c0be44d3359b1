// Helpers of the file tools tests: trees in a temporary folder, file times, and running the
// independent Debian tools the results are checked against.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QProcess>
#include <QStringList>

#include "foundation/support.hpp"

namespace navrillo::test {

inline void setModified(const QString& path, qint64 secondsSinceEpoch) {
  const timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Runs a program to its end (bounded) and returns its standard output.
inline QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr,
                      const QString& workingDir = {}) {
  QProcess p;
  if (!workingDir.isEmpty()) p.setWorkingDirectory(workingDir);
  p.start(program, args);
  if (!p.waitForFinished(60000)) p.kill();
  p.waitForFinished(5000);
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAllStandardOutput();
}

inline QStringList lines(const QByteArray& text) {
  QStringList out = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  out.sort();
  return out;
}

}  // namespace navrillo::test

namespace navrillo::test {

// Runs a program while the event loop keeps turning (the server under test lives on this thread);
// bounded, and killed when the bound passes.
inline QByteArray runServed(const QString& program, const QStringList& args, int* exitCode = nullptr,
                            int boundMs = 60000) {
  QProcess p;
  p.start(program, args);
  const bool ended = waitUntil([&] { return p.state() == QProcess::NotRunning; }, boundMs);
  if (!ended) {
    p.kill();
    p.waitForFinished(5000);
  }
  if (exitCode) *exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAllStandardOutput();
}

}  // namespace navrillo::test
