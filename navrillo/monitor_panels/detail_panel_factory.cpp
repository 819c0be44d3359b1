#include "monitor_panels/cpu_detail_panel.hpp"
#include "monitor_panels/disk_detail_panel.hpp"
#include "monitor_panels/metric_tile.hpp"
#include "monitor_panels/power_detail_panel.hpp"

namespace navrillo {

// The panels of this folder; memory and network come from the factory the window's graph installs.
MetricDetailPanel* standardDetailPanel(MetricKind kind, const PanelGraph& graph, QuitRequest onRequestQuit) {
  switch (kind) {
    case MetricKind::cpu:
      return new CPUDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::disk:
      return new DiskDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::power:
      return new PowerDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::memory:
    case MetricKind::network:
    case MetricKind::battery:
      break;
  }
  return nullptr;
}

}  // namespace navrillo
