// The vocabulary of the system monitor: metric kinds, the state of one gauge, ranked processes, the
// per-process rows of the process sampler, the disk throughput record and the engine's snapshot.
// Plain values with member-wise equality, so the engine publishes only real changes.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <array>
#include <optional>

#include "foundation/theme.hpp"

namespace navrillo {

enum class MetricKind { cpu, memory, network, disk, battery, power };

struct MetricKinds {
  static const std::array<MetricKind, 6>& all();
  static QString rawValue(MetricKind kind);
  // Only the six lower-case raw values name a kind.
  static std::optional<MetricKind> fromRaw(const QString& raw);
  static QString titleKey(MetricKind kind) { return QStringLiteral("metric.") + rawValue(kind); }
  static QString symbol(MetricKind kind);
  static bool usesWidePanel(MetricKind kind) { return kind != MetricKind::battery; }
};

// The kind's colour in `palette`: its own metric colour for the first four kinds, the network colour
// again for battery and the danger colour for power. A function of the monitor rather than a member
// of Palette, which sits in the foundation below the metric kinds.
QColor metricColor(const Palette& palette, MetricKind kind);

struct ProcessUsage {
  qint32 pid = 0;
  QString name;
  std::optional<QString> bundleIdentifier;
  std::optional<QString> executablePath;
  double value = 0;
  bool isApplication = false;
  // When the process started (clock ticks after boot, /proc/<pid>/stat field 22), so that process
  // control signals the process that was sampled and not a later one that reuses its id; 0 unknown.
  quint64 startTime = 0;

  bool operator==(const ProcessUsage& o) const { return pid == o.pid && name == o.name && value == o.value; }
};

struct RankedProcess {
  ProcessUsage usage;
  QString formatted;
  qint32 id() const { return usage.pid; }
  // Every field counts here: a changed text must republish.
  bool operator==(const RankedProcess& o) const {
    return usage == o.usage && usage.bundleIdentifier == o.usage.bundleIdentifier &&
           usage.executablePath == o.usage.executablePath && usage.isApplication == o.usage.isApplication &&
           formatted == o.formatted;
  }
};

struct ProcessRow {
  qint32 pid = 0;
  qint32 parentPID = 0;
  QString name;
  std::optional<QString> executablePath;
  bool isApplication = false;
  double cpu = 0;
  quint64 memory = 0;
  double diskWriteRate = 0;
  double diskReadRate = 0;
  int threads = 0;
  quint64 startTime = 0;

  qint32 id() const { return pid; }
  ProcessUsage usage(double value) const {
    return ProcessUsage{pid, name, std::nullopt, executablePath, value, isApplication, startTime};
  }
  bool operator==(const ProcessRow&) const = default;
};

struct MetricState {
  double fraction = 0;
  QString headline = QStringLiteral("\u2014");
  QString detail;
  QList<double> history;
  QList<RankedProcess> topProcesses;
  bool operator==(const MetricState&) const = default;
};

struct DiskIOSnapshot {
  double read = 0;
  double write = 0;
  QList<double> readHistory;
  QList<double> writeHistory;

  double ceiling() const;
  QList<double> normalized(const QList<double>& values) const;
  bool operator==(const DiskIOSnapshot&) const = default;
};

struct MetricsSnapshot {
  MetricState cpu, memory, network, disk, battery, power;
  DiskIOSnapshot diskIO;

  MetricState& state(MetricKind kind);
  const MetricState& state(MetricKind kind) const;
  bool operator==(const MetricsSnapshot&) const = default;
};

namespace metrics {
inline constexpr int kHistoryLength = 60;
// Clamped to 0...1 (not a number counts as 0), in steps of 1/200, halves away from zero.
double roundFraction(double ratio);
// Non-finite values become 0; gauge histories clamp to 0...1, throughput histories only to >= 0.
void appendHistory(QList<double>& history, double value, bool clampToUnit);
}  // namespace metrics

}  // namespace navrillo
