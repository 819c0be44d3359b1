/*
 * Fills PanelCapabilities from the process's own switches, by position, so the values must follow
 * the member order.
 */
#include "monitor_panels/panel_graph.hpp"

namespace navrillo {

PanelCapabilities PanelCapabilities::current() {
  return {Capabilities::forceQuit(),          Capabilities::fullProcessTable(),
          Capabilities::perProcessDiskIO(),   false,
          Capabilities::rawConnectionTable(), Capabilities::wifiKillSwitch()};
}

}  // namespace navrillo
