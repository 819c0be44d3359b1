/*
 * Runs one program to its end, collecting its output in memory, and reports how the run ended as a
 * status. The program is polled in short waits so that the time-out and the output cap are checked
 * while it runs. Output counts as text only if it decodes as UTF-8 without error.
 */
#include "monitor/tool_run.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <optional>

namespace navrillo {

namespace {
std::optional<QString> utf8Text(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInvalidToNull);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}
}  // namespace

ToolOutcome runToolCapturing(const QString& program, const QStringList& arguments, ToolRun how,
                             bool captureErrors) {
  using Status = ToolOutcome::Status;
  ToolOutcome result;
  const QString path = QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program);
  // The status is still the default notFound here.
  if (path.isEmpty()) return result;
  QProcess p;
  if (!captureErrors) p.setStandardErrorFile(QProcess::nullDevice());
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(path, arguments, QIODevice::ReadOnly);
  if (!p.waitForStarted(how.timeoutMs)) {
    result.status = Status::notStarted;
    return result;
  }
  // The deadline starts after the wait for the start, so a run can take up to about twice
  // timeoutMs.
  QDeadlineTimer deadline(how.timeoutMs);
  QByteArray out, err;
  // Ends a run early: output collected so far is dropped and exitCode stays 0.
  auto giveUp = [&p, &result](Status why) {
    p.kill();
    p.waitForFinished(1000);
    result.status = why;
    return result;
  };
  auto drain = [&] {
    out += p.readAllStandardOutput();
    if (captureErrors) err += p.readAllStandardError();
  };
  while (p.state() != QProcess::NotRunning) {
    if (deadline.hasExpired()) return giveUp(Status::timedOut);
    // Waits at most 100 ms at a time, so the loop soon returns to its checks even when the tool is
    // silent.
    p.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
    drain();
    if (out.size() > how.outputCap || err.size() > how.outputCap) return giveUp(Status::tooLong);
  }
  // Picks up what arrived between the last read and the exit; the cap is then checked again.
  drain();
  if (out.size() > how.outputCap || err.size() > how.outputCap) {
    result.status = Status::tooLong;
    return result;
  }
  result.exitCode = p.exitCode();
  // What the tool said about itself is shown even when it is not clean UTF-8.
  result.error = QString::fromUtf8(err);
  const auto text = utf8Text(out);
  // acceptFailure excuses a non-zero exit code, not a crash. A failed run still hands over its
  // output if it is valid text.
  if (p.exitStatus() != QProcess::NormalExit || (!how.acceptFailure && p.exitCode() != 0)) {
    result.status = Status::failed;
    if (text) result.output = *text;
    return result;
  }
  if (!text) {
    result.status = Status::notText;
    return result;
  }
  result.output = *text;
  result.status = Status::ok;
  return result;
}

}  // namespace navrillo
