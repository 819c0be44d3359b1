// What the ribbon and its panels are built over: the module's graph, the capability switches the
// process rows follow, the /proc root process control checks start times under, and the
// reduce-motion choice. Nothing here is owned.
#pragma once

#include <functional>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/defaults.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/graph.hpp"
#include "foundation/localization.hpp"
#include "monitor/metrics.hpp"
#include "monitor/probes.hpp"

namespace navrillo {

struct PanelCapabilities {
  bool forceQuit = true;
  bool fullProcessTable = true;
  bool perProcessDiskIO = true;
  // Energy figures per process: Linux keeps none (the kernel's power supply reports the machine).
  bool perProcessEnergy = false;
  bool rawConnectionTable = true;
  bool wifiKillSwitch = true;
  // The process's own switches (Capabilities).
  static PanelCapabilities current();
};

// What the ribbon and its panels take besides the graph: the machine they report on and how.
struct PanelOptions {
  // How long one run of the Wi-Fi tool may take before it is stopped.
  int wifiTimeoutMs = 10000;
  // The root the engine samples; quit checks a process's start time under it.
  SystemRoot root = SystemRoot::live();
  PanelCapabilities capabilities = PanelCapabilities::current();
  // The machine description of the CPU panel; the live one when none is given.
  std::optional<SystemInfo> systemInfo;
  bool reduceMotion = false;
};

// The graph with the panels' own options: the ribbon gets one and hands it down.
struct PanelGraph : Graph, PanelOptions {
  explicit PanelGraph(const Graph& graph, PanelOptions options = {})
      : Graph(graph), PanelOptions(std::move(options)) {}

  const SystemInfo& machine() const { return systemInfo ? *systemInfo : SystemInfoProbe::current(); }
};

// A panel's request to quit (false) or force quit (true) a listed process; the ribbon confirms.
using QuitRequest = std::function<void(const ProcessUsage&, bool force)>;

}  // namespace navrillo
