// The Wi-Fi switch of the network panel, through NetworkManager's command-line client: the Wi-Fi
// devices it manages, whether the Wi-Fi radio is on, and switching that radio. Without nmcli there
// are no devices, the radio reads as off and nothing is switched. Blocking: call off the main thread.
#pragma once

#include <QString>
#include <QStringList>

namespace navrillo {

struct NetworkKillSwitch {
  static QStringList wifiDevices();
  static bool isWiFiOn();
  // NetworkManager switches the radio of every Wi-Fi device at once: one run, and the number of
  // devices it switched (all of them when the run succeeded, none otherwise).
  static int setWiFi(bool enabled);
  // The terse "DEVICE:TYPE" listing, with nmcli's "\:" escapes.
  static QStringList parseDevices(const QString& listing);
};

}  // namespace navrillo
