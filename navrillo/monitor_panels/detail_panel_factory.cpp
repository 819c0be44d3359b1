/*
 * Maps a metric kind to a newly allocated detail panel for it. Callers get a bare pointer and must
 * test it for null, which the battery kind yields.
 */
#include "monitor_panels/cpu_detail_panel.hpp"
#include "monitor_panels/disk_detail_panel.hpp"
#include "monitor_panels/memory_detail_panel.hpp"
#include "monitor_panels/metric_tile.hpp"
#include "monitor_panels/network_detail_panel.hpp"
#include "monitor_panels/power_detail_panel.hpp"

namespace navrillo {

// The panel of each metric the ribbon opens wide (the battery tile has none of its own).
MetricDetailPanel* standardDetailPanel(MetricKind kind, const PanelGraph& graph, QuitRequest onRequestQuit) {
  // Without a default case, compilers can warn when a new MetricKind is not handled. One case runs
  // per call, so onRequestQuit is moved from at most once.
  switch (kind) {
    case MetricKind::cpu:
      return new CPUDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::disk:
      return new DiskDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::power:
      return new PowerDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::memory:
      return new MemoryDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::network:
      return new NetworkDetailPanel(graph, std::move(onRequestQuit));
    case MetricKind::battery:
      break;
  }
  return nullptr;
}

}  // namespace navrillo
