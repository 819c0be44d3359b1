#include "monitor/wifi_switch.hpp"

#include "monitor/tool_run.hpp"

namespace navrillo {

namespace {
const QString kTool = QStringLiteral("nmcli");
}

QStringList NetworkKillSwitch::parseDevices(const QString& listing) {
  QStringList devices;
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    QStringList fields{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
      if (line[i] == QLatin1Char('\\') && i + 1 < line.size())
        fields.last() += line[++i];
      else if (line[i] == QLatin1Char(':'))
        fields.append(QString());
      else
        fields.last() += line[i];
    }
    if (fields.size() >= 2 && fields[1] == QLatin1String("wifi") && !fields[0].isEmpty())
      devices.append(fields[0]);
  }
  return devices;
}

QStringList NetworkKillSwitch::wifiDevices() {
  const auto out = runTool(kTool, {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("DEVICE,TYPE"),
                                   QStringLiteral("device")});
  return out ? parseDevices(*out) : QStringList();
}

bool NetworkKillSwitch::isWiFiOn() {
  if (wifiDevices().isEmpty()) return false;
  const auto out = runTool(kTool, {QStringLiteral("radio"), QStringLiteral("wifi")});
  return out && out->trimmed() == QLatin1String("enabled");
}

int NetworkKillSwitch::setWiFi(bool enabled) {
  const QStringList devices = wifiDevices();
  if (devices.isEmpty()) return 0;
  const auto out = runTool(kTool, {QStringLiteral("radio"), QStringLiteral("wifi"),
                                   enabled ? QStringLiteral("on") : QStringLiteral("off")});
  return out ? int(devices.size()) : 0;
}

}  // namespace navrillo
