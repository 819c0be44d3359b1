/*
 * Drives the Wi-Fi radio by running nmcli and reading its terse output. The device listing comes
 * first in both state and setWiFi, because without a Wi-Fi device there is no radio to query or
 * switch. problemOf turns a failed run into the WiFiState that state returns. Each nmcli run gets
 * the whole timeoutMs, so state and setWiFi, which may make two runs, can take longer than that.
 */
#include "monitor/wifi_switch.hpp"

#include "monitor/tool_run.hpp"

namespace navrillo {

namespace {
const QString kTool = QStringLiteral("nmcli");
}

// Splits each line at unescaped colons; a backslash makes the next character literal. "wlan0:wifi"
// yields wlan0, and "a\:b:wifi" yields the device a:b.
QStringList NetworkKillSwitch::parseDevices(const QString& listing) {
  QStringList devices;
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    QStringList fields{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
      // A backslash at the very end of a line has nothing to escape and is kept as it is.
      if (line[i] == QLatin1Char('\\') && i + 1 < line.size())
        fields.last() += line[++i];
      else if (line[i] == QLatin1Char(':'))
        fields.append(QString());
      else
        fields.last() += line[i];
    }
    // The type must match exactly, so "wifi-p2p" entries are not counted.
    if (fields.size() >= 2 && fields[1] == QLatin1String("wifi") && !fields[0].isEmpty())
      devices.append(fields[0]);
  }
  return devices;
}

namespace {
ToolRun within(int timeoutMs) {
  ToolRun how;
  how.timeoutMs = timeoutMs;
  how.outputCap = 1 << 20;
  return how;
}

// Why a run failed, in the switch's terms.
WiFiState problemOf(const ToolOutcome& run) {
  WiFiState s;
  s.exitCode = run.exitCode;
  switch (run.status) {
    case ToolOutcome::Status::ok:
      return s;
    case ToolOutcome::Status::notFound:
    case ToolOutcome::Status::notStarted:
      s.problem = WiFiState::Problem::missing;
      return s;
    case ToolOutcome::Status::timedOut:
      s.problem = WiFiState::Problem::timedOut;
      return s;
    case ToolOutcome::Status::tooLong:
    case ToolOutcome::Status::failed:
    case ToolOutcome::Status::notText:
      break;
  }
  // Too much output, a failed exit and undecodable text all count as failed; the first non-blank
  // error line, if there is one, goes along.
  s.problem = WiFiState::Problem::failed;
  for (const QString& line : run.error.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.trimmed().isEmpty()) {
      s.toolSentence = line.trimmed();
      break;
    }
  return s;
}

ToolOutcome listDevices(int timeoutMs) {
  return runToolCapturing(
      kTool,
      {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("DEVICE,TYPE"), QStringLiteral("device")},
      within(timeoutMs), true);
}
}  // namespace

// An empty list means either no Wi-Fi device or a failed listing; state tells the two apart.
QStringList NetworkKillSwitch::wifiDevices(int timeoutMs) {
  const ToolOutcome out = listDevices(timeoutMs);
  return out.succeeded() ? parseDevices(out.output) : QStringList();
}

WiFiState NetworkKillSwitch::state(int timeoutMs) {
  const ToolOutcome listing = listDevices(timeoutMs);
  if (!listing.succeeded()) return problemOf(listing);
  // The default state means available but off.
  if (parseDevices(listing.output).isEmpty()) return {};
  const ToolOutcome radio =
      runToolCapturing(kTool, {QStringLiteral("radio"), QStringLiteral("wifi")}, within(timeoutMs), true);
  if (!radio.succeeded()) return problemOf(radio);
  WiFiState s;
  // Any answer other than "enabled" reads as off.
  s.on = radio.output.trimmed() == QLatin1String("enabled");
  return s;
}

// Returns 0 without running the switch command when no device is listed.
int NetworkKillSwitch::setWiFi(bool enabled, int timeoutMs) {
  const QStringList devices = wifiDevices(timeoutMs);
  if (devices.isEmpty()) return 0;
  const ToolOutcome out = runToolCapturing(kTool,
                                           {QStringLiteral("radio"), QStringLiteral("wifi"),
                                            enabled ? QStringLiteral("on") : QStringLiteral("off")},
                                           within(timeoutMs));
  return out.succeeded() ? int(devices.size()) : 0;
}

}  // namespace navrillo
