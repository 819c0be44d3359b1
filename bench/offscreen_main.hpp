#pragma once
// The main of a widget benchmark: an application on the offscreen platform (unless the caller
// chose one), then every benchmark registered.
#include <benchmark/benchmark.h>

#include <QApplication>

namespace bench_support {

inline int runWidgetBenchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
