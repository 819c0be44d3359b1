/*
 * Measures load from differences: each tick reads the host's cumulative counters, subtracts the
 * previous reading and writes fractions, texts and histories into working_. The public snapshot_
 * is replaced only in publish(), so listeners see one complete state per tick. start() must take
 * the baselines before the first tick can yield rates, and restartTimer() alone decides whether
 * and how fast ticks come. Slower per-process samplers run beside this for the expanded kind;
 * their results come back as later calls that fill topProcesses and publish again.
 */
#include "monitor/metrics_engine.hpp"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "foundation/formatters.hpp"

namespace navrillo {

namespace {

// Smallest full scale of the network gauge in bytes per second. Without it a few stray packets on
// an idle link would fill the gauge; with it 65,536 B/s shows at most 0.25.
constexpr double kNetworkFloor = 262'144;
constexpr double kDiskFloor = 1'048'576;
constexpr int kTopLength = 40;

QString byteText(double v) {
  return Formatters::bytes(qint64(v));
}

}  // namespace

// The members initialise in their declared order, on which two of them rely: processSampler_ takes
// the finished clock_, and networkSampler_ shares the index already held by socketOwners_.
MetricsEngine::MetricsEngine(LocalizationManager& localization, Defaults defaults, SystemRoot root,
                             MonotonicClock clock, QObject* parent)
    : QObject(parent),
      localization_(localization),
      defaults_(defaults),
      root_(root),
      clock_(std::move(clock)),
      battery_(root),
      refreshInterval_(defaults.refreshInterval()),
      processNetworkSampling_(defaults.processNetworkSampling()),
      processSampler_(std::make_shared<ProcessSampler>(root, clock_)),
      socketOwners_(std::make_shared<SocketOwnerIndex>(root)),
      networkSampler_(root, socketOwners_) {
  working_ = snapshot_;
  // This read settles whether there is a battery. Later ticks can only turn the flag off, so a
  // battery that first appears afterwards is not picked up by this engine.
  hasBattery_ = battery_.read(clock_()).has_value();
  // One thread makes the pool a serial queue, so two passes never work on the shared process
  // sampler at once.
  sampleQueue_.setMaxThreadCount(1);
  QPointer<MetricsEngine> self(this);
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(gui, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState s) { setAppActive(s == Qt::ApplicationActive); });
  // The texts are built inside tick(), so a new language needs a fresh tick. It is queued to run
  // after the signal has been delivered rather than in the middle of it.
  connect(&localization_, &LocalizationManager::languageChanged, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { tick(); }, Qt::QueuedConnection);
  });
}

// Waits for passes that are queued or running. Results they have already posted arrive after
// destruction, find their QPointer null and do nothing.
MetricsEngine::~MetricsEngine() {
  sampleQueue_.waitForDone();
}

// Takes the baselines and the timestamp together, so that the first timed tick divides its byte
// differences by the time that really passed. A second call while running changes nothing; a call
// after stop() takes new baselines, which keeps the pause out of the next rates.
void MetricsEngine::start() {
  if (isRunning_) return;
  isRunning_ = true;
  previousCPU_ = SystemProbe::cpuTicks(root_);
  previousNetwork_ = SystemProbe::networkCounters(root_);
  previousDisk_ = SystemProbe::diskCounters(root_);
  lastTimestamp_ = clock_();
  // Placeholder headlines stand until a tick has a measurement for the kind, and are published at
  // once so the cards don't start with old values.
  for (MetricKind k : MetricKinds::all())
    working_.state(k).headline = localization_.t(QStringLiteral("brevane.measuring"));
  publish();
  // The first pass only gives the sampler its baseline and the process count.
  QPointer<MetricsEngine> self(this);
  // The task holds its own reference to the sampler and reaches the engine only through the
  // QPointer, which is tested on the main thread after the hop through the application object.
  auto sampler = processSampler_;
  sampleQueue_.start([self, sampler] {
    const auto result = sampler->sample();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, n = result.processCount] {
          if (self) self->processCount_ = n;
        },
        Qt::QueuedConnection);
  });
  restartTimer();
}

// Ends only the ticking. The last values, the expanded kind and any pass under way are left alone.
void MetricsEngine::stop() {
  isRunning_ = false;
  delete timer_;
  timer_ = nullptr;
}

std::optional<int> MetricsEngine::timerInterval() const {
  if (!timer_) return std::nullopt;
  return timer_->interval();
}

// Replaces the timer, so the countdown starts afresh on each call; callers other than start()
// check isRunning_ first. Hidden means no timer at all. In an inactive application the interval is
// five times as long but at least 5 s: a refresh of 2 s becomes 10 s, one of 0.5 s becomes 5 s.
void MetricsEngine::restartTimer() {
  delete timer_;
  timer_ = nullptr;
  if (!isBrevaneVisible_) return;
  const double seconds = isAppActive_ ? refreshInterval_ : std::max(5.0, 5 * refreshInterval_);
  timer_ = new QTimer(this);
  // Coarse timers let the system batch wake-ups, as a tolerance of part of the interval does.
  timer_->setTimerType(Qt::CoarseTimer);
  timer_->setInterval(int(std::lround(seconds * 1000)));
  connect(timer_, &QTimer::timeout, this, &MetricsEngine::tick);
  timer_->start();
}

// While stopped only the flag changes, and start() applies it through restartTimer(). Showing
// again brings the next tick one full interval later, not at once.
void MetricsEngine::setBrevaneVisible(bool visible) {
  if (visible == isBrevaneVisible_) return;
  isBrevaneVisible_ = visible;
  if (isRunning_) restartTimer();
}

void MetricsEngine::setAppActive(bool active) {
  if (active == isAppActive_) return;
  isAppActive_ = active;
  if (isRunning_) restartTimer();
}

// Saves the value and restarts the countdown. The same value also sets the least spacing of the
// process passes in sampleExpanded().
void MetricsEngine::setRefreshInterval(double seconds) {
  refreshInterval_ = seconds;
  defaults_.setRefreshInterval(seconds);
  if (isRunning_) restartTimer();
}

// Switching off empties the list at once instead of leaving old rates on show; switching on waits
// for the next tick that finds a network scan due.
void MetricsEngine::setProcessNetworkSampling(bool on) {
  processNetworkSampling_ = on;
  defaults_.setProcessNetworkSampling(on);
  if (!on) {
    working_.network.topProcesses.clear();
    publish();
  }
}

// Expanding samples at once through tick(); collapsing drops the ranked lists and connections,
// which nothing refreshes while no kind is expanded.
void MetricsEngine::setExpanded(std::optional<MetricKind> kind) {
  if (kind == expandedKind_) return;
  expandedKind_ = kind;
  // memorySnapshot_ is read only at this moment, not on each tick, and before expandedKindChanged
  // so that its receivers already find the new values.
  if (kind == MetricKind::memory) {
    memorySnapshot_ = MemoryProbe::read(root_);
    Q_EMIT memorySnapshotChanged();
  }
  Q_EMIT expandedKindChanged();
  // Forgetting the last start times makes every sampler due, so the tick below starts those of the
  // new kind without waiting out a spacing begun under the old one.
  lastProcessScan_.reset();
  lastNetworkScan_.reset();
  lastPowerScan_.reset();
  lastConnectionScan_.reset();
  if (kind) {
    tick();
    return;
  }
  // Battery is left out because no sampler ranks processes for it.
  for (MetricKind k :
       {MetricKind::cpu, MetricKind::memory, MetricKind::disk, MetricKind::network, MetricKind::power})
    working_.state(k).topProcesses.clear();
  if (!connections_.isEmpty()) {
    connections_.clear();
    Q_EMIT connectionsChanged();
  }
  publish();
}

// Battery has no entry of its own: the power card stands for it and its detail text carries the
// charge. The battery state still fills and can be read through state().
QList<MetricKind> MetricsEngine::visibleKinds() const {
  QList<MetricKind> kinds{MetricKind::cpu, MetricKind::memory, MetricKind::network, MetricKind::disk};
  if (hasBattery_) kinds.append(MetricKind::power);
  return kinds;
}

// The copy is made before the signal, so receivers that call snapshot() see the new state. The
// comparison covers texts and histories too, so a new history sample counts as a change even when
// the headline stays the same.
void MetricsEngine::publish() {
  if (working_ == snapshot_) return;
  snapshot_ = working_;
  Q_EMIT snapshotChanged();
}

// Each block follows one pattern: read, compare with the previous reading, update working_, keep
// the reading as the next baseline. Nothing is published until the end, so one tick gives at most
// one snapshotChanged from here.
void MetricsEngine::tick() {
  const double now = clock_();
  // Without an earlier tick or start() there is no timestamp, and one refresh interval is assumed
  // to have passed.
  const double previous = lastTimestamp_.value_or(now - refreshInterval_);
  lastTimestamp_ = now;

  if (const auto cpu = SystemProbe::cpuTicks(root_)) {
    if (previousCPU_) {
      // The counters are unsigned, so a reading below the previous one would wrap to a huge
      // difference; it counts as 0 instead. Example: total 1,000 to 1,400 and busy 300 to 400 give
      // 100 / 400, a load of 0.25.
      const quint64 total = cpu->total() >= previousCPU_->total() ? cpu->total() - previousCPU_->total() : 0;
      const quint64 busy = cpu->busy() >= previousCPU_->busy() ? cpu->busy() - previousCPU_->busy() : 0;
      // Two readings within one clock tick show no progress. The old values then stand and the
      // history gets no entry, which also avoids 0 / 0.
      if (total > 0) {
        const double ratio = double(busy) / double(total);
        MetricState& s = working_.cpu;
        s.fraction = metrics::roundFraction(ratio);
        s.headline = Formatters::percent(ratio * 100, localization_.language());
        s.detail = localization_.t(
            QStringLiteral("metric.cpu.detail"),
            {QString::number(SystemProbe::activeProcessorCount(root_)), QString::number(processCount_)});
        metrics::appendHistory(s.history, s.fraction, true);
      }
    }
    previousCPU_ = cpu;
  }

  // Memory is a level rather than a counter, so it needs no baseline and is valid from the first
  // tick.
  if (const auto mem = SystemProbe::memory(root_)) {
    const double f = mem->fraction();
    MetricState& s = working_.memory;
    s.fraction = metrics::roundFraction(f);
    s.headline = Formatters::percent(f * 100, localization_.language());
    s.detail = localization_.t(QStringLiteral("metric.memory.detail"),
                               {Formatters::bytes(mem->used()), Formatters::bytes(mem->total)});
    metrics::appendHistory(s.history, s.fraction, true);
  }

  // Ticks can follow each other closely, as when a card is expanded just after a timed one. The
  // floor avoids division by zero and false spikes: 10,000 bytes after 0.01 s count as 200,000
  // B/s, not 1,000,000.
  const double elapsed = std::max(now - previous, 0.05);
  // A counter that went backwards, for instance after an interface vanished, gives a rate of 0 for
  // this tick.
  auto rate = [elapsed](quint64 cur, quint64 old) { return cur >= old ? double(cur - old) / elapsed : 0.0; };
  auto gauge = [](double value, double peak) {
    return value / peak >= 1 ? 1.0 : metrics::roundFraction(value / peak);
  };

  const auto net = SystemProbe::networkCounters(root_);
  if (previousNetwork_) {
    const double in = rate(net.received, previousNetwork_->received);
    const double out = rate(net.sent, previousNetwork_->sent);
    const double total = in + out;
    // The full scale follows the traffic: it jumps to a new maximum at once and otherwise shrinks
    // by 2% per tick, however long a tick is, down to the floor. Example: from a peak of 1,000,000
    // a tick with 490,000 B/s lowers it to 980,000 and shows 0.5.
    networkPeak_ = std::max({networkPeak_ * 0.98, total, kNetworkFloor});
    MetricState& s = working_.network;
    s.fraction = gauge(total, networkPeak_);
    s.headline = Formatters::rate(total);
    s.detail = localization_.t(QStringLiteral("metric.network.detail"), {byteText(in), byteText(out)});
    metrics::appendHistory(s.history, s.fraction, true);
  }
  previousNetwork_ = net;

  const auto disk = SystemProbe::diskCounters(root_);
  if (previousDisk_) {
    const double r = rate(disk.read, previousDisk_->read);
    const double w = rate(disk.written, previousDisk_->written);
    // Same moving scale as for the network, driven by reads and writes together.
    diskPeak_ = std::max({diskPeak_ * 0.98, r + w, kDiskFloor});
    MetricState& s = working_.disk;
    s.fraction = gauge(r + w, diskPeak_);
    // Rates are rounded to whole bytes per second before they are stored, and the histories take
    // the rounded values, so they agree with the figures beside them.
    working_.diskIO.read = std::round(r);
    working_.diskIO.write = std::round(w);
    metrics::appendHistory(working_.diskIO.readHistory, working_.diskIO.read, false);
    metrics::appendHistory(working_.diskIO.writeHistory, working_.diskIO.write, false);
    // The headline shows the write rate alone; the gauge fills with the sum.
    s.headline = Formatters::rate(w);
    s.detail = localization_.t(QStringLiteral("metric.disk.detail"), {byteText(r), byteText(w)});
    metrics::appendHistory(s.history, s.fraction, true);
  }
  previousDisk_ = disk;

  if (hasBattery_) {
    const auto battery = battery_.read(clock_());
    // A failed read counts as the battery being gone: the flag drops for good, the power kind
    // leaves visibleKinds(), and the battery and power states keep their last values.
    if (!battery) {
      hasBattery_ = false;
      Q_EMIT hasBatteryChanged(false);
    } else {
      lastBattery_ = battery;
      // Sent on every successful read, changed or not, and before publish(): a receiver finds the
      // new reading in lastBattery() but still the previous tick's snapshot().
      Q_EMIT lastBatteryChanged();
      // The detail takes the first that applies: charging, time left, mains power, cycle count.
      // 125 minutes left read as 2:05.
      MetricState& b = working_.battery;
      b.fraction = metrics::roundFraction(battery->percent / 100.0);
      b.headline = Formatters::wholePercent(battery->percent, localization_.language());
      if (battery->isCharging)
        b.detail = localization_.t(QStringLiteral("battery.charging"));
      else if (battery->minutesRemaining)
        b.detail = localization_.t(
            QStringLiteral("battery.remaining"),
            {QString::asprintf("%d:%02d", *battery->minutesRemaining / 60, *battery->minutesRemaining % 60)});
      else if (battery->onACPower)
        b.detail = localization_.t(QStringLiteral("battery.ac"));
      else
        b.detail = localization_.t(QStringLiteral("battery.cycles"), {battery->cycleCount});
      // Power shows the same charge on its gauge and in its history; only the headline differs,
      // with the watts to one decimal.
      MetricState& p = working_.power;
      p.fraction = b.fraction;
      p.headline = localization_.t(QStringLiteral("power.unit"), {QString::asprintf("%.1f", battery->watts)});
      p.detail = localization_.t(QStringLiteral("power.detail.combined"), {b.headline, b.detail});
      metrics::appendHistory(b.history, b.fraction, true);
      metrics::appendHistory(p.history, p.fraction, true);
    }
  }

  // Runs before publish() but only starts work; results that arrive later publish on their own.
  sampleExpanded(now);
  publish();
}

void MetricsEngine::sampleExpanded(double now) {
  if (!expandedKind_) return;
  const MetricKind kind = *expandedKind_;
  // Records the start as a side effect when it answers yes, so it has to stay last in each
  // condition: tested earlier, a kind that isn't expanded would use up its turn. With a spacing of
  // 8 and a last start at 100, a tick at 106 is refused and one at 108 accepted.
  auto due = [now](std::optional<double>& last, double spacing) {
    if (last && now - *last < spacing) return false;
    last = now;
    return true;
  };
  QPointer<MetricsEngine> self(this);
  // One pass serves all three kinds, since applyProcessSample() fills the cpu, memory and disk
  // lists together.
  if (Capabilities::appInspection() &&
      (kind == MetricKind::cpu || kind == MetricKind::memory || kind == MetricKind::disk) &&
      due(lastProcessScan_, std::max(refreshInterval_, 2.0))) {
    ++starts_.processes;
    auto sampler = processSampler_;
    sampleQueue_.start([self, sampler] {
      auto result = sampler->sample();
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, result] {
            if (self) self->applyProcessSample(result);
          },
          Qt::QueuedConnection);
    });
  }
  // The sampler itself spends one second between its two readings, so the list arrives at least
  // that much later than this tick.
  if (processNetworkSampling_ && Capabilities::rawConnectionTable() && kind == MetricKind::network &&
      due(lastNetworkScan_, 8)) {
    ++starts_.network;
    networkSampler_.sampleTopProcesses(1, kTopLength, this, [this](QList<ProcessUsage> list) {
      QList<RankedProcess> ranked;
      for (ProcessUsage& u : list) ranked.append({u, Formatters::rate(u.value)});
      setTopProcesses(MetricKind::network, std::move(ranked));
    });
  }
  if (Capabilities::fullProcessTable() && kind == MetricKind::power && due(lastPowerScan_, 12)) {
    ++starts_.power;
    powerSampler_.sample(kTopLength, this, [this](QList<ProcessUsage> list) {
      QList<RankedProcess> ranked;
      for (ProcessUsage& u : list) ranked.append({u, QString::asprintf("%.1f", u.value)});
      setTopProcesses(MetricKind::power, std::move(ranked));
    });
  }
  // Connections are not part of the snapshot, so they have their own comparison and their own
  // signal.
  if (Capabilities::rawConnectionTable() && kind == MetricKind::network && due(lastConnectionScan_, 4)) {
    ++starts_.connections;
    ConnectionSampler::sampleAsync(
        [self](QList<NetworkConnection> list) {
          if (!self || self->connections_ == list) return;
          self->connections_ = std::move(list);
          Q_EMIT self->connectionsChanged();
        },
        root_, socketOwners_);
  }
}

void MetricsEngine::setTopProcesses(MetricKind kind, QList<RankedProcess> list) {
  working_.state(kind).topProcesses = std::move(list);
  publish();
}

// Runs on the main thread with a finished pass. All three lists are replaced before the single
// publish(), so they come from the same moment.
void MetricsEngine::applyProcessSample(const ProcessSampler::Result& result) {
  processCount_ = result.processCount;
  // Filters, sorts by falling value and formats at most kTopLength rows. It sorts pointers into
  // result.rows, which outlives the call, so rows cut off are never copied. The stable sort keeps
  // equal values in the sampler's order, so ties don't swap places through sorting.
  auto top = [&](auto keep, auto value, auto text) {
    QList<const ProcessRow*> rows;
    for (const ProcessRow& r : result.rows)
      if (keep(r)) rows.append(&r);
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const ProcessRow* a, const ProcessRow* b) { return value(*a) > value(*b); });
    QList<RankedProcess> out;
    for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), kTopLength); ++i)
      out.append({rows[i]->usage(value(*rows[i])), text(*rows[i])});
    return out;
  };
  const AppLanguage language = localization_.language();
  // The value is already in percent, so the limit is a tenth of one percent; a row at exactly 0.1
  // is left out.
  working_.cpu.topProcesses =
      top([](const ProcessRow& r) { return r.cpu > 0.1; }, [](const ProcessRow& r) { return r.cpu; },
          [language](const ProcessRow& r) { return Formatters::percent(r.cpu, language); });
  working_.memory.topProcesses =
      top([](const ProcessRow&) { return true; }, [](const ProcessRow& r) { return double(r.memory); },
          [](const ProcessRow& r) { return Formatters::bytes(r.memory); });
  // Ranked by writes alone, like the disk headline. A process that only reads does not appear, nor
  // does one writing 1,024 B/s or less.
  working_.disk.topProcesses = top([](const ProcessRow& r) { return r.diskWriteRate > 1024; },
                                   [](const ProcessRow& r) { return r.diskWriteRate; },
                                   [](const ProcessRow& r) { return Formatters::rate(r.diskWriteRate); });
  publish();
}

}  // namespace navrillo
