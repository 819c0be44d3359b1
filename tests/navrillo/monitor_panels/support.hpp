// What the panel tests share: an engine over a fixture /proc and /sys, the module's state objects
// over temporary folders, a desktop that records what it was asked, and screenshots in the looks.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>
#include <memory>

#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/localization.hpp"
#include "looks.hpp"
#include "monitor/fixture.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor_panels/panel_graph.hpp"
#include "recording_desktop.hpp"
#include "test_graph.hpp"
#include "test_output.hpp"

namespace navrillo::test {

// A process line of /proc/<pid>/stat: `ticks` of user time, resident pages `rss`, start time `start`.
inline QByteArray statLine(qint32 pid, const QByteArray& name, quint64 ticks, quint64 rss, quint64 start) {
  return QByteArray::number(pid) + " (" + name + ") S 1 0 0 0 -1 0 0 0 0 0 " + QByteArray::number(ticks) +
         " 0 0 0 20 0 1 0 " + QByteArray::number(start) + " 1000 " + QByteArray::number(rss) + " 0\n";
}

class PanelsFixture : public ::testing::Test {
 protected:
  FixtureRoot f;
  ManualClock clock;
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  RecordingDesktop desktop;
  TestGraph world{dir.path(), defaults, texts, desktop};
  std::unique_ptr<AppState> app;
  std::unique_ptr<MetricsEngine> engine;

  // `cores` cpuN lines; a battery in /sys/class/power_supply when `battery`.
  void machine(int cores, bool battery) {
    QByteArray stat = "cpu  100 0 100 800 0 0 0 0\n";
    for (int i = 0; i < cores; ++i) stat += "cpu" + QByteArray::number(i) + " 1 0 1 8 0 0 0 0\n";
    f.put("proc/stat", stat);
    f.put("proc/meminfo",
          "MemTotal: 16000000 kB\nMemFree: 4000000 kB\nMemAvailable: 8000000 kB\nAnonPages: 6000000 kB\n");
    f.put("proc/net/dev", "h\nh\n  eth0: 1000 0 0 0 0 0 0 0 2000 0 0 0 0 0 0 0\n");
    f.put("proc/diskstats", "8 0 sda 0 0 100 0 0 0 200 0 0 0 0\n");
    f.put("sys/block/sda/device/model", "disk");
    if (battery) {
      f.put("sys/class/power_supply/BAT0/type", "Battery");
      f.put("sys/class/power_supply/BAT0/status", "Discharging");
      f.put("sys/class/power_supply/BAT0/energy_now", "19000000");
      f.put("sys/class/power_supply/BAT0/energy_full", "20000000");
      f.put("sys/class/power_supply/BAT0/power_now", "12000000");
      f.put("sys/class/power_supply/BAT0/cycle_count", "0");
      f.put("sys/class/power_supply/AC/type", "Mains");
      f.put("sys/class/power_supply/AC/online", "0");
    }
  }
  void SetUp() override {
    QDir().mkpath(dir.filePath("home"));
    app = std::make_unique<AppState>(defaults, dir.filePath("home"), desktop);
  }
  void makeEngine() { engine = std::make_unique<MetricsEngine>(texts, defaults, f.root, clock.fn()); }
  // A desktop with nothing installed: no desktop entries and an empty PATH, all in the temporary folder.
  XdgDesktopServices bareDesktop{[this] {
    QProcessEnvironment e;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "PATH"})
      e.insert(name, dir.filePath("bare"));
    return e;
  }()};
  // The graph over the fixture's engine and `on`; `with` puts more of the test's own objects in it.
  PanelGraph graph() { return graph(desktop); }
  PanelGraph graph(DesktopServices& on, const std::function<void(GraphParts&)>& with = {}) {
    PanelGraph g(world.over(*app, [&](GraphParts& parts) {
      parts.metrics = engine.get();
      parts.desktop = &on;
      if (with) with(parts);
    }));
    g.root = f.root;
    g.capabilities = {true, true, true};
    g.systemInfo = SystemInfo{};
    g.reduceMotion = true;
    return g;
  }
};

}  // namespace navrillo::test
