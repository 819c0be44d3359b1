#pragma once
// One live sample of a managed server's figures with its volumes. Samples are made on demand and
// handed on at once; nothing stores them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/records.hpp"

namespace models {

struct DiskUsage {
  std::string mount;  // "allocated" for the one volume of a Proxmox VE container
  double used_gb = 0;
  double total_gb = 0;
  double pct = 0;
  bool operator==(const DiskUsage&) const = default;
};

// The 1, 5 and 15 minute load averages: exactly three numbers on the wire.
struct LoadAvg {
  std::array<double, 3> values{};
  bool operator==(const LoadAvg&) const = default;
};

struct Metrics {
  std::string server_id;
  double cpu_pct = 0;
  double mem_pct = 0;
  double mem_used_gb = 0;
  double mem_total_gb = 0;
  std::vector<DiskUsage> disks;
  LoadAvg load_avg;
  std::uint64_t uptime_sec = 0;
  std::uint32_t proc_count = 0;
  std::optional<std::uint32_t> cpu_cores;  // left out when unknown
  double net_rx_kbps = 0;
  double net_tx_kbps = 0;
  bool network_available = false;
  std::string updated_at;
  bool operator==(const Metrics&) const = default;
};

// The message with which a member reports a team host's unreadable sample.
inline constexpr std::string_view kTeamMetricsUnreadable = "team metrics could not be read";

}  // namespace models

template <>
struct rec::Codec<models::LoadAvg> {
  static constexpr std::size_t N = 3;
  template <class S>
  static void read(S& s, models::LoadAvg& out) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (s.peek_kind() != rec::Kind::Array) rec::invalid_type(s, expected);
    s.begin_array();
    for (std::size_t i = 0; i < N; ++i) {
      if (!s.next_element()) s.fail("invalid length " + std::to_string(i) + ", expected " + expected);
      rec::Codec<double>::read(s, out.values[i]);
    }
    if (s.next_element()) s.too_many_elements(N);
  }
  template <class W>
  static void write(W& w, const models::LoadAvg& v) {
    w.begin_array();
    for (double d : v.values) w.floating(d);
    w.end_array();
  }
};

template <>
struct rec::Describe<models::DiskUsage> {
  using T = models::DiskUsage;
  static constexpr std::string_view name = "DiskUsage";
  static constexpr auto fields = rec::fields(rec::field("mount", &T::mount), rec::field("usedGb", &T::used_gb),
                                             rec::field("totalGb", &T::total_gb), rec::field("pct", &T::pct));
};

template <>
struct rec::Describe<models::Metrics> {
  using T = models::Metrics;
  static constexpr std::string_view name = "Metrics";
  static constexpr auto fields = rec::fields(
      rec::field("serverId", &T::server_id), rec::field("cpuPct", &T::cpu_pct), rec::field("memPct", &T::mem_pct),
      rec::field("memUsedGb", &T::mem_used_gb), rec::field("memTotalGb", &T::mem_total_gb),
      rec::field("disks", &T::disks), rec::field("loadAvg", &T::load_avg), rec::field("uptimeSec", &T::uptime_sec),
      rec::field("procCount", &T::proc_count), rec::field("cpuCores", &T::cpu_cores, rec::skip_none),
      rec::field("netRxKbps", &T::net_rx_kbps), rec::field("netTxKbps", &T::net_tx_kbps),
      rec::field("networkAvailable", &T::network_available, rec::defaulted), rec::field("updatedAt", &T::updated_at));
};
