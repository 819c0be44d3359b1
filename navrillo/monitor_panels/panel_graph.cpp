#include "monitor_panels/panel_graph.hpp"

#include "monitor/disk_inventory.hpp"

namespace navrillo {

PanelCapabilities PanelCapabilities::current() {
  return {Capabilities::forceQuit(),          Capabilities::fullProcessTable(),
          Capabilities::perProcessDiskIO(),   false,
          Capabilities::rawConnectionTable(), Capabilities::wifiKillSwitch()};
}

DiskInventory& sharedDiskInventory() {
  return DiskInventory::shared();
}

}  // namespace navrillo
