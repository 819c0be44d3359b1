/*
 * Maps each metric kind to its text, symbol, colour and part of the snapshot, and keeps plotted
 * numbers within bounds. History values are cleaned as they are added, while disk activity is
 * scaled only when it is read.
 */
#include "monitor/metrics.hpp"

#include <algorithm>
#include <cmath>

namespace navrillo {

// A new kind must be added here too, or fromRaw, which searches this list, will not find it.
const std::array<MetricKind, 6>& MetricKinds::all() {
  static const std::array<MetricKind, 6> kinds{MetricKind::cpu,  MetricKind::memory,  MetricKind::network,
                                               MetricKind::disk, MetricKind::battery, MetricKind::power};
  return kinds;
}

QString MetricKinds::rawValue(MetricKind kind) {
  switch (kind) {
    case MetricKind::cpu:
      return QStringLiteral("cpu");
    case MetricKind::memory:
      return QStringLiteral("memory");
    case MetricKind::network:
      return QStringLiteral("network");
    case MetricKind::disk:
      return QStringLiteral("disk");
    case MetricKind::battery:
      return QStringLiteral("battery");
    case MetricKind::power:
      return QStringLiteral("power");
  }
  return {};
}

std::optional<MetricKind> MetricKinds::fromRaw(const QString& raw) {
  for (MetricKind k : all())
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

QString MetricKinds::symbol(MetricKind kind) {
  switch (kind) {
    case MetricKind::cpu:
      return QStringLiteral("cpu");
    case MetricKind::memory:
      return QStringLiteral("memorychip");
    case MetricKind::network:
      return QStringLiteral("antenna.radiowaves.left.and.right");
    case MetricKind::disk:
      return QStringLiteral("internaldrive");
    case MetricKind::battery:
      return QStringLiteral("battery.75percent");
    case MetricKind::power:
      return QStringLiteral("bolt.fill");
  }
  return {};
}

QColor metricColor(const Palette& palette, MetricKind kind) {
  switch (kind) {
    case MetricKind::cpu:
      return palette.cpu;
    case MetricKind::memory:
      return palette.memory;
    case MetricKind::disk:
      return palette.disk;
    case MetricKind::network:
    case MetricKind::battery:
      return palette.network;
    case MetricKind::power:
      return palette.danger;
  }
  return palette.danger;
}

// Reads and writes share one scale, so their curves stay comparable. Starting at 1 keeps
// normalized from dividing by zero; with a peak of 2000, a value of 500 becomes 0.25.
double DiskIOSnapshot::ceiling() const {
  double top = 1;
  for (double v : readHistory) top = std::max(top, v);
  for (double v : writeHistory) top = std::max(top, v);
  return top;
}

QList<double> DiskIOSnapshot::normalized(const QList<double>& values) const {
  const double c = ceiling();
  QList<double> out;
  out.reserve(values.size());
  for (double v : values) out.append(std::clamp(v / c, 0.0, 1.0));
  return out;
}

MetricState& MetricsSnapshot::state(MetricKind kind) {
  // The const overload holds the mapping. Casting const away is allowed because this overload is
  // reached only through a non-const object.
  return const_cast<MetricState&>(static_cast<const MetricsSnapshot*>(this)->state(kind));
}

const MetricState& MetricsSnapshot::state(MetricKind kind) const {
  switch (kind) {
    case MetricKind::cpu:
      return cpu;
    case MetricKind::memory:
      return memory;
    case MetricKind::network:
      return network;
    case MetricKind::disk:
      return disk;
    case MetricKind::battery:
      return battery;
    case MetricKind::power:
      return power;
  }
  return cpu;
}

namespace metrics {

double roundFraction(double ratio) {
  // NaN is replaced first, because clamp would let it through.
  if (std::isnan(ratio)) ratio = 0;
  ratio = std::clamp(ratio, 0.0, 1.0);
  // Rounds to steps of half a percent: 0.4237 times 200 is 84.74, which rounds to 85 and gives
  // 0.425.
  return std::round(ratio * 200.0) / 200.0;
}

void appendHistory(QList<double>& history, double value, bool clampToUnit) {
  // Infinity becomes 0 here, whereas roundFraction turns positive infinity into 1.
  if (!std::isfinite(value)) value = 0;
  value = clampToUnit ? std::clamp(value, 0.0, 1.0) : std::max(value, 0.0);
  history.append(value);
  // Drops the oldest values, the whole surplus at once if there are several.
  if (history.size() > kHistoryLength) history.remove(0, history.size() - kHistoryLength);
}

}  // namespace metrics
}  // namespace navrillo
