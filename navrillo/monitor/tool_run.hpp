// Running a system tool: an absolute path (a bare name is looked up on PATH first), a fixed argument
// list and no shell, standard error to the null device, standard output read up to a cap, and a
// time-out after which the tool is killed.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace navrillo {

struct ToolRun {
  int timeoutMs = 10000;
  qint64 outputCap = 4 << 20;
  // Whether a non-zero exit status still gives the output.
  bool acceptFailure = false;
};

// The tool's output as text; none when it cannot be found or started, times out, writes more than
// the cap, exits with a non-zero status (unless accepted) or prints something that is not UTF-8.
std::optional<QString> runTool(const QString& program, const QStringList& arguments, ToolRun how = {});

}  // namespace navrillo
