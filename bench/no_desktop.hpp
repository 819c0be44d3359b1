#pragma once
// The desktop of a benchmark: opens, reveals and starts nothing.
#include "foundation/desktop_services.hpp"

namespace bench_support {

class NoDesktop : public navrillo::DesktopServices {
 public:
  void open(const QString&) override {}
  void reveal(const QString&) override {}
  void openTerminal(const QString&) override {}
  void openSystemMonitor() override {}
};

}  // namespace bench_support
