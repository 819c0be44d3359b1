// Running a system tool: an absolute path (a bare name is looked up on PATH first), a fixed argument
// list and no shell, standard output (and, for the callers that show it, standard error) read up to
// a cap, and a time-out after which the tool is killed.
#pragma once

#include <QString>
#include <QStringList>

namespace navrillo {

struct ToolRun {
  int timeoutMs = 10000;
  qint64 outputCap = 4 << 20;
  // Whether a non-zero exit status still gives the output.
  bool acceptFailure = false;
};

// How one run ended, with what the tool wrote; `error` holds its standard error only when asked for.
struct ToolOutcome {
  enum class Status { ok, notFound, notStarted, timedOut, tooLong, failed, notText };
  Status status = Status::notFound;
  int exitCode = 0;
  QString output, error;
  bool succeeded() const { return status == Status::ok; }
};
ToolOutcome runToolCapturing(const QString& program, const QStringList& arguments, ToolRun how = {},
                             bool captureErrors = false);

}  // namespace navrillo
