// The Wi-Fi switch of the network panel, through NetworkManager's command-line client: the Wi-Fi
// devices it manages, whether the Wi-Fi radio is on, and switching that radio. Every run is nmcli
// with a fixed argument list (no shell) and a time-out. Without nmcli, or when it fails (no
// NetworkManager running), the switch is unavailable and says why: the tool's own sentence where it
// gave one. Blocking: call off the main thread.
#pragma once

#include <QString>
#include <QStringList>

namespace navrillo {

struct WiFiState {
  enum class Problem { none, missing, timedOut, failed };
  Problem problem = Problem::none;
  // The first line nmcli wrote to its standard error when it failed (empty when it said nothing).
  QString toolSentence;
  int exitCode = 0;
  bool on = false;
  bool available() const { return problem == Problem::none; }
  bool operator==(const WiFiState&) const = default;
};

struct NetworkKillSwitch {
  static constexpr int kTimeoutMs = 10000;
  static QStringList wifiDevices(int timeoutMs = kTimeoutMs);
  // Whether the switch can work here and, when it can, whether the radio is on (off when there is no
  // Wi-Fi device at all).
  static WiFiState state(int timeoutMs = kTimeoutMs);
  static bool isWiFiOn(int timeoutMs = kTimeoutMs) { return state(timeoutMs).on; }
  // NetworkManager switches the radio of every Wi-Fi device at once: one run, and the number of
  // devices it switched (all of them when the run succeeded, none otherwise).
  static int setWiFi(bool enabled, int timeoutMs = kTimeoutMs);
  // The terse "DEVICE:TYPE" listing, with nmcli's "\:" escapes.
  static QStringList parseDevices(const QString& listing);
};

}  // namespace navrillo
