#include "monitor/tool_run.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

namespace navrillo {

std::optional<QString> runTool(const QString& program, const QStringList& arguments, ToolRun how) {
  const QString path = QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return std::nullopt;
  QProcess p;
  p.setStandardErrorFile(QProcess::nullDevice());
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(path, arguments, QIODevice::ReadOnly);
  if (!p.waitForStarted(how.timeoutMs)) return std::nullopt;
  QDeadlineTimer deadline(how.timeoutMs);
  QByteArray out;
  auto giveUp = [&p]() -> std::optional<QString> {
    p.kill();
    p.waitForFinished(1000);
    return std::nullopt;
  };
  while (p.state() != QProcess::NotRunning) {
    if (deadline.hasExpired()) return giveUp();
    p.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
    out += p.readAllStandardOutput();
    if (out.size() > how.outputCap) return giveUp();
  }
  out += p.readAllStandardOutput();
  if (out.size() > how.outputCap) return std::nullopt;
  if (p.exitStatus() != QProcess::NormalExit || (!how.acceptFailure && p.exitCode() != 0))
    return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInvalidToNull);
  QString text = utf8.decode(out);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

}  // namespace navrillo
