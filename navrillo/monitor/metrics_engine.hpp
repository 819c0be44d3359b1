// The system monitor's engine: on a repeating timer it reads the host counters, turns them into one
// MetricState per kind and publishes the snapshot only when it changed; for the expanded card it
// also runs the per-process samplers at their own cadences. Main thread only; the samplers run on
// their own queues and hand their results back here.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <optional>

#include "foundation/defaults.hpp"
#include "foundation/localization.hpp"
#include "monitor/connections.hpp"
#include "monitor/metrics.hpp"
#include "monitor/net_process_sampler.hpp"
#include "monitor/probes.hpp"
#include "monitor/process_sampler.hpp"

namespace navrillo {

class MetricsEngine : public QObject {
  Q_OBJECT
 public:
  MetricsEngine(LocalizationManager& localization, Defaults defaults, SystemRoot root = SystemRoot::live(),
                MonotonicClock clock = steadyClock(), QObject* parent = nullptr);
  ~MetricsEngine() override;

  void start();
  void stop();
  void setBrevaneVisible(bool visible);
  void setAppActive(bool active);
  void setExpanded(std::optional<MetricKind> kind);
  void setRefreshInterval(double seconds);
  void setProcessNetworkSampling(bool on);
  // One tick now (also while stopped).
  void tick();

  const MetricsSnapshot& snapshot() const { return snapshot_; }
  const MetricState& state(MetricKind kind) const { return snapshot_.state(kind); }
  const DiskIOSnapshot& diskIO() const { return snapshot_.diskIO; }
  bool hasBattery() const { return hasBattery_; }
  const MemorySnapshot& memorySnapshot() const { return memorySnapshot_; }
  const std::optional<BatterySnapshot>& lastBattery() const { return lastBattery_; }
  double refreshInterval() const { return refreshInterval_; }
  bool processNetworkSampling() const { return processNetworkSampling_; }
  std::optional<MetricKind> expandedKind() const { return expandedKind_; }
  const QList<NetworkConnection>& connections() const { return connections_; }
  QList<MetricKind> visibleKinds() const;
  bool isRunning() const { return isRunning_; }
  int processCount() const { return processCount_; }
  // How often each per-process sampler has been started (the cadences are visible through it).
  struct SamplerStarts {
    int processes = 0, network = 0, power = 0, connections = 0;
  };
  const SamplerStarts& samplerStarts() const { return starts_; }
  // The timer as it stands: none while hidden or stopped, else its interval in milliseconds.
  std::optional<int> timerInterval() const;

 Q_SIGNALS:
  void snapshotChanged();
  void hasBatteryChanged(bool hasBattery);
  void memorySnapshotChanged();
  void lastBatteryChanged();
  void connectionsChanged();
  void expandedKindChanged();

 private:
  void restartTimer();
  void publish();
  void sampleExpanded(double now);
  void applyProcessSample(const ProcessSampler::Result& result);
  void setTopProcesses(MetricKind kind, QList<RankedProcess> list);

  LocalizationManager& localization_;
  Defaults defaults_;
  SystemRoot root_;
  MonotonicClock clock_;
  MetricsSnapshot snapshot_, working_;
  BatteryReader battery_;
  bool hasBattery_ = false;
  MemorySnapshot memorySnapshot_;
  std::optional<BatterySnapshot> lastBattery_;
  double refreshInterval_ = 2;
  bool processNetworkSampling_ = true;
  std::optional<MetricKind> expandedKind_;
  QList<NetworkConnection> connections_;

  QTimer* timer_ = nullptr;
  bool isRunning_ = false;
  std::optional<SystemProbe::CPUTicks> previousCPU_;
  std::optional<SystemProbe::NetworkCounters> previousNetwork_;
  std::optional<SystemProbe::DiskCounters> previousDisk_;
  std::optional<double> lastTimestamp_;
  double networkPeak_ = 1'000'000;
  double diskPeak_ = 10'000'000;
  int processCount_ = 0;
  bool isAppActive_ = true;
  bool isBrevaneVisible_ = true;

  // The process sampler's serial queue: one pass at a time, never on the main thread.
  QThreadPool sampleQueue_;
  std::shared_ptr<ProcessSampler> processSampler_;
  // Socket owners shared by the connection and the per-process traffic samplers.
  std::shared_ptr<SocketOwnerIndex> socketOwners_;
  NetworkProcessSampler networkSampler_;
  PowerSampler powerSampler_;
  // When each sampler last started; none runs it on the next tick.
  SamplerStarts starts_;
  std::optional<double> lastProcessScan_, lastNetworkScan_, lastPowerScan_, lastConnectionScan_;
};

}  // namespace navrillo
