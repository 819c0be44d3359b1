#pragma once
// A desktop that does nothing, for the benchmarks that build panels.
#include "foundation/desktop_services.hpp"

namespace bench_support {

struct NoDesktop : navrillo::DesktopServices {
  void open(const QString&) override {}
  void reveal(const QString&) override {}
  void openTerminal(const QString&) override {}
  void openSystemMonitor() override {}
};

}  // namespace bench_support
