/*
 * Reads a Linux server's metrics by running one shell probe over SSH and turning its labelled
 * output lines into a models::Metrics. read_metrics runs the probe and hands the text to parse,
 * which first collects raw figures by each line's key and then derives percentages, sizes and
 * rates. CPU and network figures come from the difference between two samples, so both are needed.
 * parse reports no error and shares no state between calls: figures it cannot use become zero,
 * stay absent or are left out.
 */
#include "poll/poll.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "ssh/exec.hpp"
#include "util/ids.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"

namespace polling {

// The first word of each echoed line is the key parse matches, so both must change together, as
// must the 0.3 second sleep and the divisor of the network rates. The network awk turns the colon
// into a space because a counter may follow the interface name without a gap. Cores come from
// /proc/cpuinfo, then getconf, then nproc, each tried only while the value is empty.
const std::string_view kProbe =
    "c1=$(awk '/^cpu /{print $2,$3,$4,$5,$6,$7,$8}' /proc/stat)\n"
    "n1=$(awk 'NR>2{sub(/:/,\" \"); if($1!=\"lo\"){rx+=$2; tx+=$10}} END{print rx+0, tx+0}' /proc/net/dev)\n"
    "sleep 0.3\n"
    "c2=$(awk '/^cpu /{print $2,$3,$4,$5,$6,$7,$8}' /proc/stat)\n"
    "n2=$(awk 'NR>2{sub(/:/,\" \"); if($1!=\"lo\"){rx+=$2; tx+=$10}} END{print rx+0, tx+0}' /proc/net/dev)\n"
    "echo \"CPU1 $c1\"\n"
    "echo \"CPU2 $c2\"\n"
    "echo \"NET1 $n1\"\n"
    "echo \"NET2 $n2\"\n"
    "echo \"MEMTOTAL $(awk '/^MemTotal:/{print $2}' /proc/meminfo)\"\n"
    "echo \"MEMAVAIL $(awk '/^MemAvailable:/{print $2}' /proc/meminfo)\"\n"
    "echo \"LOAD $(cut -d' ' -f1-3 /proc/loadavg)\"\n"
    "echo \"UPTIME $(cut -d' ' -f1 /proc/uptime)\"\n"
    "echo \"PROC $(ls -1 /proc | grep -cE '^[0-9]+$')\"\n"
    "cores=$(awk '/^processor[[:space:]]*:/ {n++} END {if(n>0) print n}' /proc/cpuinfo)\n"
    "[ -n \"$cores\" ] || cores=$(getconf _NPROCESSORS_ONLN 2>/dev/null)\n"
    "[ -n \"$cores\" ] || cores=$(nproc 2>/dev/null)\n"
    "echo \"CORES $cores\"\n"
    "df -kP | awk '$1 ~ /^\\/dev/ {print \"DISK\", $6, $3, $2, $5}'\n";

namespace {

// A whole word as a decimal floating-point number: optional sign, digits with an optional point
// and exponent, or "inf"/"infinity"/"nan" in any case. Hexadecimal forms are not numbers here.
std::optional<double> read_float(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars accepts a minus sign itself, so without this check "+-5" would pass as a number.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return std::nullopt;
  if (s.find('(') != std::string_view::npos) return std::nullopt;  // "nan(...)" is no number here
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Text left over, as in "12kB", rejects the whole word. This check can precede the range check
  // because from_chars also moves the end past a number that is out of range.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // A literal beyond the range of a double reads as infinity (or as zero when it is tiny).
    bool tiny = s.find_first_of("eE") != std::string_view::npos &&
                s.substr(s.find_first_of("eE") + 1).starts_with('-');
    // So 1e999 gives infinity and 1e-999 gives zero.
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Takes a whole word of decimal digits with at most one leading plus; "8.0", "-1" and 4294967296
// all give nothing.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

double first_or_zero(std::string_view rest) {
  auto n = nums(rest);
  return n.empty() ? 0.0 : n[0];
}

// Saturating conversion with the fraction dropped; not a number gives 0.
template <class U>
U to_unsigned(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // Converting a double outside the target's range is undefined, so the limits are handled before
  // the cast. The 64-bit maximum rounds up to 2^64 as a double, which is why equality must
  // saturate too.
  if (v >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
  return static_cast<U>(v);
}

// Received and transmitted byte counters of one network sample.
struct NetSample {
  bool present = false;
  double rx = 0;
  double tx = 0;
};

double finite_or_zero(double v) {
  return std::isfinite(v) ? v : 0.0;
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double d : v) s += d;
  return s;
}

}  // namespace

// Words that are not numbers are dropped and later ones move up: "12% x 7" gives 12 and 7. Callers
// that rely on positions therefore check the count.
std::vector<double> nums(std::string_view text) {
  std::vector<double> out;
  for (auto w : util::split_ascii_ws(text)) {
    while (!w.empty() && w.back() == '%') w.remove_suffix(1);
    if (auto v = read_float(w)) out.push_back(*v);
  }
  return out;
}

models::Metrics parse(std::string_view server_id, std::string_view output, std::string_view timestamp) {
  std::optional<std::vector<double>> cpu1, cpu2;
  NetSample net1, net2;
  double mem_total = 0, mem_avail = 0, uptime = 0;
  std::array<double, 3> load{};
  std::uint32_t procs = 0;
  std::optional<std::uint32_t> cores;
  std::vector<models::DiskUsage> disks;

  auto net_sample = [](std::string_view rest) {
    auto n = nums(rest);
    NetSample out;
    // Without exactly two finite, non-negative counters the sample stays not present, and no rate
    // is worked out from it.
    if (n.size() != 2) return out;
    for (double d : n)
      if (!std::isfinite(d) || d < 0) return out;
    return NetSample{true, n[0], n[1]};
  };

  std::size_t pos = 0;
  // A last line without a newline is still read; pos then becomes size + 1, which ends the loop.
  while (pos <= output.size()) {
    std::size_t nl = output.find('\n', pos);
    std::string_view raw =
        output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
    std::string line = util::trim_ascii_ws(raw);
    std::size_t sp = line.find(' ');
    // Trimming removes the space after a key whose value came out empty, so such a line is skipped
    // here and the initial value stays.
    if (sp == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, sp);
    std::string_view rest = std::string_view(line).substr(sp + 1);
    if (key == "CPU1")
      cpu1 = nums(rest);
    else if (key == "CPU2")
      cpu2 = nums(rest);
    else if (key == "NET1")
      net1 = net_sample(rest);
    else if (key == "NET2")
      net2 = net_sample(rest);
    else if (key == "MEMTOTAL")
      mem_total = first_or_zero(rest);
    else if (key == "MEMAVAIL")
      mem_avail = first_or_zero(rest);
    else if (key == "LOAD") {
      auto n = nums(rest);
      for (std::size_t i = 0; i < 3; ++i) load[i] = i < n.size() ? n[i] : 0.0;
    } else if (key == "UPTIME")
      uptime = first_or_zero(rest);
    else if (key == "PROC") {
      auto n = nums(rest);
      procs = n.empty() ? 0 : to_unsigned<std::uint32_t>(n[0]);
    } else if (key == "CORES") {
      auto w = util::split_ascii_ws(rest);
      // A later CORES line replaces an earlier one even when it is unreadable, leaving the count
      // absent rather than zero.
      cores.reset();
      if (w.size() == 1)
        if (auto c = read_u32(w[0]); c && *c > 0) cores = *c;
    } else if (key == "DISK") {
      auto w = util::split_ascii_ws(rest);
      if (w.size() < 4) continue;
      auto pct = w[3];
      while (!pct.empty() && pct.back() == '%') pct.remove_suffix(1);
      // The probe prints mount point, used, total and percentage in that order. df -kP counts in
      // KiB, so two divisions by 1024 give GiB: 52428800 becomes 50.
      disks.push_back({std::string(w[0]), read_float(w[1]).value_or(0.0) / 1024 / 1024,
                       read_float(w[2]).value_or(0.0) / 1024 / 1024, read_float(pct).value_or(0.0)});
    }
  }

  models::Metrics m;
  m.server_id = std::string(server_id);
  m.updated_at = std::string(timestamp);
  // The seven counters are user, nice, system, idle, iowait, irq and softirq, so indexes 3 and 4
  // below are the time spent idle or waiting for I/O.
  if (cpu1 && cpu2 && cpu1->size() >= 7 && cpu2->size() >= 7) {
    double delta = sum(*cpu2) - sum(*cpu1);
    if (delta > 0) {
      // If all counters together grew by 120 and the idle pair by 90, the CPU was 25 percent busy.
      // The clamp below matters because the idle pair can shrink or outgrow the total between
      // samples.
      double idle = ((*cpu2)[3] + (*cpu2)[4]) - ((*cpu1)[3] + (*cpu1)[4]);
      double pct = (1 - idle / delta) * 100;
      m.cpu_pct = pct < 0 ? 0 : pct > 100 ? 100 : pct;
    }
  }
  double used = mem_total - mem_avail;
  // Available memory exceeds the total when, for example, the MEMTOTAL line is missing; usage then
  // counts as zero.
  if (used < 0) used = 0;
  if (mem_total > 0) m.mem_pct = std::min(used / mem_total * 100, 100.0);
  m.mem_used_gb = used / 1024 / 1024;
  m.mem_total_gb = mem_total / 1024 / 1024;
  if (net1.present && net2.present && net2.rx >= net1.rx && net2.tx >= net1.tx) {
    // Bytes become kilobits per second over the probe's pause: 37500 more bytes are 300 kilobits,
    // which over 0.3 seconds gives 1000. Counters that went backwards never get here, since they
    // would yield a negative rate.
    double rx = (net2.rx - net1.rx) * 8 / 1000 / 0.3;
    double tx = (net2.tx - net1.tx) * 8 / 1000 / 0.3;
    // Counters near the top of a double overflow the rate: no usable measurement then.
    if (std::isfinite(rx) && std::isfinite(tx)) {
      m.net_rx_kbps = rx;
      m.net_tx_kbps = tx;
      m.network_available = true;
    }
  }
  m.uptime_sec = to_unsigned<std::uint64_t>(uptime);
  m.proc_count = procs;
  m.cpu_cores = cores;
  m.load_avg.values = load;
  m.disks = std::move(disks);

  // Hostile or overflowing figures ("inf", "nan", 1e999, sums beyond a double) would otherwise
  // reach the reply as values JSON cannot carry.
  for (double* d : {&m.cpu_pct, &m.mem_pct, &m.mem_used_gb, &m.mem_total_gb}) *d = finite_or_zero(*d);
  for (double& d : m.load_avg.values) d = finite_or_zero(d);
  for (auto& d : m.disks) {
    d.used_gb = finite_or_zero(d.used_gb);
    d.total_gb = finite_or_zero(d.total_gb);
    d.pct = finite_or_zero(d.pct);
  }
  return m;
}

util::Task<util::Result<models::Metrics>> read_metrics(const ssh::SshTarget& target, std::string server_id) {
  BV_CO_TRY(r, co_await ssh::exec(target, util::in_c_locale(kProbe)));
  // The clock is read once the output has arrived, so updated_at marks the end of the reading.
  co_return parse(server_id, r.output, util::now_iso());
}

}  // namespace polling
